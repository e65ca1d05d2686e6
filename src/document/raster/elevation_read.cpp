#include "core/exceptions.h"
#include "document/raster/elevation.h"
#include "document/raster/tile_file.h"
#include "image/typed_image.h"

#include <algorithm>
#include <string>

namespace quarvel {

namespace {

// Pixel arithmetic of deep levels and far tiles exceeds 64 bits; 128-bit intermediates keep
// every comparison exact instead of wrapping.
using Wide = unsigned __int128;

constexpr int kFloat32 = 8;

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
    TileFile file(path);
    file.selectPage(page);
    const ImageInfo& info = file.info();
    // A page of another layout cannot hold heights; the block keeps its no-data value there.
    if (info.channels != 1 || info.data_type != kFloat32) return;
    file.readRegion(c0,
                    r0,
                    cw,
                    rh,
                    reinterpret_cast<unsigned char*>(image.data + dy * image.stride + dx),
                    image.stride * sizeof(float));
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
