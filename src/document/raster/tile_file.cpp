#include "document/raster/tile_file.h"

#include "core/exceptions.h"

#include <algorithm>
#include <cstring>

namespace quarvel {

TileFile::TileFile(const std::string& path) : path_(path) {
    const file_io_error unopened("Can't open file: " + path);
    if (path.empty()) throw unopened;
    try {
        stream_.open(path, std::ios_base::in | std::ios_base::binary);
    } catch (const file_io_error&) {
        throw unopened;
    }
    if (!stream_.good()) throw unopened;
    if (!reader_.open(stream_, MetadataMap()))
        throw file_io_error("Can't read tile: " + path + ": not a TIFF file");
}

TileFile::~TileFile() {
    reader_.close();
}

void TileFile::selectPage(int page) {
    if (!reader_.selectImage(page)) {
        throw file_io_error("TIFFSetDirectory: page " + std::to_string(page) + " missing in " +
                            path_);
    }
    const ImageInfo& header = reader_.info();
    if (header.width > kMaxTilePageSide || header.height > kMaxTilePageSide)
        throw file_io_error("Can't read tile: " + path_ + ": page too large");
}

void readPageRegion(ImageReader& reader,
                    const std::string& what,
                    uint64_t c0,
                    uint64_t r0,
                    uint64_t cw,
                    uint64_t rh,
                    unsigned char* dest,
                    size_t stride,
                    std::vector<unsigned char>& scratch) {
    const ImageInfo& header = reader.info();
    const size_t pixel = header.pixelSize();
    if (header.width > kMaxTilePageSide || header.height > kMaxTilePageSide)
        throw file_io_error("Can't read tile: " + what + ": page too large");
    if (pixel == 0) throw file_io_error("Can't read tile: " + what + ": unknown sample type");
    // The file decides how much of the region exists.
    if (c0 >= header.width || r0 >= header.height) return;
    cw = std::min(cw, header.width - c0);
    rh = std::min(rh, header.height - r0);
    if (cw == 0 || rh == 0) return;

    auto put = [&](uint64_t row, uint64_t column, const unsigned char* source, uint64_t count) {
        std::memcpy(dest + (row - r0) * stride + (column - c0) * pixel, source, count * pixel);
    };
    if (header.isTiled()) {
        const uint64_t tw = static_cast<uint64_t>(header.tile_width);
        const uint64_t th = static_cast<uint64_t>(header.tile_height);
        if (tw > kMaxTilePageSide || th > kMaxTilePageSide)
            throw file_io_error("Can't read tile: " + what + ": tiles too large");
        scratch.resize(tw * th * pixel);
        for (uint64_t ty = r0 / th * th; ty < r0 + rh; ty += th) {
            for (uint64_t tx = c0 / tw * tw; tx < c0 + cw; tx += tw) {
                if (!reader.readTile(static_cast<int>(tx), static_cast<int>(ty), scratch.data()))
                    throw file_io_error("TIFFReadTile: unexpected error in " + what);
                const uint64_t x_begin = std::max(tx, c0);
                const uint64_t x_end = std::min(tx + tw, c0 + cw);
                const uint64_t y_end = std::min(ty + th, r0 + rh);
                for (uint64_t y = std::max(ty, r0); y < y_end; ++y) {
                    put(y,
                        x_begin,
                        scratch.data() + ((y - ty) * tw + (x_begin - tx)) * pixel,
                        x_end - x_begin);
                }
            }
        }
    } else {
        // Compressed strips decode front to back only, so rows are read from the top.
        scratch.resize(header.width * pixel);
        for (uint64_t y = 0; y < r0 + rh; ++y) {
            if (!reader.readScanline(static_cast<int>(y), scratch.data()))
                throw file_io_error("TIFFReadScanline: unexpected error in " + what);
            if (y >= r0) put(y, c0, scratch.data() + c0 * pixel, cw);
        }
    }
}

}  // namespace quarvel
