#include "core/exceptions.h"
#include "core/utf8_fstream.h"
#include "document/raster/elevation.h"
#include "image/formats/tiff_reader.h"
#include "image/typed_image.h"

#include <algorithm>
#include <string>
#include <vector>

namespace quarvel {

namespace {

// Pixel arithmetic of deep levels and far tiles exceeds 64 bits; 128-bit intermediates keep
// every comparison exact instead of wrapping.
using Wide = unsigned __int128;

constexpr int kFloat32 = 8;
// A tile page is never larger than this many samples on a side; a file that claims more is not
// one of the model's tiles and is not allowed to size a buffer.
constexpr uint64_t kMaxPageSide = 1u << 16;

// Copies the region (c0, r0, cw x rh) of one page of a tile file into image at (dx, dy).
void readTileRegion(const std::string& path,
                    int page,
                    uint64_t c0,
                    uint64_t r0,
                    uint64_t cw,
                    uint64_t rh,
                    typed_image<float>& image,
                    uint64_t dx,
                    uint64_t dy) {
    utf8::ifstream stream(path, std::ios_base::in | std::ios_base::binary);
    ImageReaderTIFF reader;
    if (!reader.open(stream, MetadataMap()))
        throw file_io_error("Can't read elevation tile: " + path);
    if (!reader.selectImage(page)) {
        throw file_io_error("TIFFSetDirectory: page " + std::to_string(page) + " missing in " +
                            path);
    }
    const ImageInfo info = reader.info();
    // A page of another layout cannot hold heights; the block keeps its no-data value there.
    if (info.channels != 1 || info.data_type != kFloat32) return;
    if (info.width > kMaxPageSide || info.height > kMaxPageSide)
        throw file_io_error("Can't read elevation tile: " + path + ": page too large");
    // The file decides how much of the region exists.
    if (c0 >= info.width || r0 >= info.height) return;
    cw = std::min(cw, info.width - c0);
    rh = std::min(rh, info.height - r0);

    auto put = [&](uint64_t row, uint64_t column, const float* source, uint64_t count) {
        std::copy_n(source, count, image.data + (dy + row - r0) * image.stride + dx + column - c0);
    };
    if (info.isTiled()) {
        const uint64_t tw = static_cast<uint64_t>(info.tile_width);
        const uint64_t th = static_cast<uint64_t>(info.tile_height);
        if (tw > kMaxPageSide || th > kMaxPageSide)
            throw file_io_error("Can't read elevation tile: " + path + ": tiles too large");
        std::vector<float> buffer(tw * th);
        for (uint64_t ty = r0 / th * th; ty < r0 + rh; ty += th) {
            for (uint64_t tx = c0 / tw * tw; tx < c0 + cw; tx += tw) {
                if (!reader.readTile(static_cast<int>(tx), static_cast<int>(ty), buffer.data()))
                    throw file_io_error("TIFFReadTile: unexpected error in " + path);
                const uint64_t x_begin = std::max(tx, c0);
                const uint64_t x_end = std::min(tx + tw, c0 + cw);
                for (uint64_t y = std::max(ty, r0); y < std::min(ty + th, r0 + rh); ++y)
                    put(y,
                        x_begin,
                        buffer.data() + (y - ty) * tw + (x_begin - tx),
                        x_end - x_begin);
            }
        }
    } else {
        // Compressed strips decode front to back only, so rows are read from the top.
        std::vector<float> row(info.width);
        for (uint64_t y = 0; y < r0 + rh; ++y) {
            if (!reader.readScanline(static_cast<int>(y), row.data()))
                throw file_io_error("TIFFReadScanline: unexpected error in " + path);
            if (y >= r0) put(y, c0, row.data() + c0, cw);
        }
    }
    reader.close();
}

}  // namespace

void Elevation::read(
    int level, uint64_t x, uint64_t y, uint64_t w, uint64_t h, typed_image<float>& image) const {
    if (level < 0 || level > kMaxLevel) throw raster_level_error(level);
    if (image.width != w || image.height != h || image.channels != 1 ||
        (image.data == nullptr && w != 0 && h != 0)) {
        image = typed_image<float>(w, h, 1);
    }
    for (uint64_t row = 0; row < h; ++row)
        std::fill_n(image.data + row * image.stride, w, nodata_value_);

    const int k = tileLevelCount();
    const int stored = k >= 1 ? k * (level / k) : 0;
    const int page = level - stored;
    if (tiles_.empty() || w == 0 || h == 0) return;

    const Wide s = Wide(1) << level;
    const Wide block_x0 = s * x;
    const Wide block_x1 = s * (Wide(x) + w);
    const Wide block_y0 = s * y;
    const Wide block_y1 = s * (Wide(y) + h);
    const Wide tile_w = Wide(tileWidth()) << stored;
    const Wide tile_h = Wide(tileHeight()) << stored;
    const Wide full_w = width(0);
    const Wide full_h = height(0);
    if (tile_w == 0 || tile_h == 0) return;

    for (const Tile& tile : tiles_) {
        if (tile.level != stored) continue;
        const Wide x0 = tile_w * tile.x;
        const Wide y0 = tile_h * tile.y;
        // A tile starting outside the raster covers nothing.
        if (x0 >= full_w || y0 >= full_h) continue;
        const Wide w0 = std::min(tile_w, full_w - x0);
        const Wide h0 = std::min(tile_h, full_h - y0);
        if (!(block_x0 < x0 + w0 && block_y0 < y0 + h0 && x0 < block_x1 && y0 < block_y1)) continue;
        // In level pixels; all of these fit 64 bits since they lie within the raster.
        const uint64_t left = static_cast<uint64_t>(x0 / s);
        const uint64_t top = static_cast<uint64_t>(y0 / s);
        const uint64_t columns = static_cast<uint64_t>((w0 + s - 1) / s);
        const uint64_t rows = static_cast<uint64_t>((h0 + s - 1) / s);
        const uint64_t c0 = x > left ? x - left : 0;
        const uint64_t c1 = std::min<uint64_t>(x + w - left, columns);
        const uint64_t r0 = y > top ? y - top : 0;
        const uint64_t r1 = std::min<uint64_t>(y + h - top, rows);
        if (c0 >= c1 || r0 >= r1) continue;
        readTileRegion(
            tile.path, page, c0, r0, c1 - c0, r1 - r0, image, left + c0 - x, top + r0 - y);
    }
}

}  // namespace quarvel
