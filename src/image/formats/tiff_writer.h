#pragma once

#include "image/formats/image_writer.h"

#include <cstdint>
#include <memory>

namespace quarvel {

// Writes one image as a TIFF through libtiff on the caller's stream: strips of 32 rows, or tiles
// when MetaTag::TileWidth and TileLength are both set; compression from MetaTag::Compression
// (LZW when absent); 8- to 64-bit integer and 16- to 64-bit float samples except the 64-bit
// integers; the directory tags of the metadata, and its EXIF and GPS tags as sub-directories
// written in close (which needs a stream that can be read back, such as a std::iostream).
// Images too large for classic TIFF offsets are written as BigTIFF. close always releases the
// handle.
class ImageWriterTIFF : public ImageWriter {
public:
    ImageWriterTIFF();
    ~ImageWriterTIFF() override;

    bool open(std::ostream& stream, const ImageInfo& header) override;
    bool close() override;
    bool writeScanline(int row, const void* data) override;
    bool writeTile(int x, int y, const void* data) override;
    // Finishes the current page and starts another in the same file with its own header (size,
    // layout, type, tiling); rows or tiles written next go to the new page. Pyramids and
    // image/mask pairs are stored this way, one page per level. False when nothing is open or
    // the header cannot be written.
    bool nextPage(const ImageInfo& header);

private:
    bool checkHeader(const ImageInfo& header, uint16_t& format, uint16_t& bits);
    bool setupDirectory(const ImageInfo& header, uint16_t format, uint16_t bits);

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quarvel
