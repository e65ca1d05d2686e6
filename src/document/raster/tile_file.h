#pragma once

#include "core/utf8_fstream.h"
#include "image/formats/tiff_reader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quarvel {

// Copies the region of cw x rh pixels at column c0, row r0 of the page reader has selected to
// dest (the region's first pixel; rows stride bytes apart), in the page's own sample layout.
// The region is clipped to the page: pixels the page lacks are left alone. scratch holds one
// decoded TIFF tile or row between calls. what names the file in messages. file_io_error
// "TIFFReadTile: unexpected error in <what>" (or TIFFReadScanline) when decoding fails,
// "Can't read tile: <what>: ..." for pages or tiles too large to be a raster tile.
void readPageRegion(ImageReader& reader,
                    const std::string& what,
                    uint64_t c0,
                    uint64_t r0,
                    uint64_t cw,
                    uint64_t rh,
                    unsigned char* dest,
                    size_t stride,
                    std::vector<unsigned char>& scratch);

// The largest page side a raster product writes (tiles are at most a few thousand pixels).
constexpr uint64_t kMaxTilePageSide = uint64_t(1) << 16;

// One TIFF tile file of a raster product (elevation model, orthomosaic), opened for region
// reads: a page is selected, then rectangles of it are copied into caller memory. Only the TIFF
// tiles or strips that a region touches are decoded. Page sides are capped so that a file that
// claims an absurd size cannot size a buffer. One thread at a time; each read opens its own.
class TileFile {
public:
    // file_io_error "Can't open file: <path>" when the file cannot be opened, "Can't read tile:
    // <path>: not a TIFF file" when it holds no readable TIFF.
    explicit TileFile(const std::string& path);
    ~TileFile();
    TileFile(const TileFile&) = delete;
    TileFile& operator=(const TileFile&) = delete;

    // file_io_error "TIFFSetDirectory: page <n> missing in <path>" for a page the file lacks.
    void selectPage(int page);
    // Header of the selected page: size, channel count, data type code.
    const ImageInfo& info() const { return reader_.info(); }

    // readPageRegion on the selected page.
    void readRegion(
        uint64_t c0, uint64_t r0, uint64_t cw, uint64_t rh, unsigned char* dest, size_t stride) {
        readPageRegion(reader_, path_, c0, r0, cw, rh, dest, stride, scratch_);
    }

    const std::string& path() const { return path_; }

private:
    std::string path_;
    utf8::ifstream stream_;
    ImageReaderTIFF reader_;
    std::vector<unsigned char> scratch_;
};

}  // namespace quarvel
