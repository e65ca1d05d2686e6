// Block reads of an orthomosaic: image and validity-mask pages of the tile files at any level,
// and the level-0 partition of image keys.

#include "core/exceptions.h"
#include "document/raster/orthomosaic.h"
#include "document/raster/tile_file.h"
#include "image/data_type.h"
#include "image/typed_image.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quarvel {

namespace {

// Pixel arithmetic of deep levels and far tiles exceeds 64 bits; 128-bit intermediates keep
// every comparison exact instead of wrapping.
using Wide = unsigned __int128;

// Where one tile meets a block, in pixels of the level read.
struct Overlap {
    uint64_t c0, r0, columns, rows;  // region inside the tile's page
    uint64_t dx, dy;                 // its place in the block
};

// The part of the tile with level-0 box [x0, x0 + w0) x [y0, y0 + h0) that the block of w x h
// pixels at (x, y) of a level with scale s covers; false when they do not overlap.
bool overlap(Wide x0,
             Wide y0,
             Wide w0,
             Wide h0,
             Wide s,
             uint64_t x,
             uint64_t y,
             uint64_t w,
             uint64_t h,
             Overlap& out) {
    if (!(s * x < x0 + w0 && s * y < y0 + h0 && x0 < s * (Wide(x) + w) && y0 < s * (Wide(y) + h)))
        return false;
    // In level pixels; these lie within the raster and so fit 64 bits.
    const uint64_t left = static_cast<uint64_t>(x0 / s);
    const uint64_t top = static_cast<uint64_t>(y0 / s);
    const uint64_t tile_columns = static_cast<uint64_t>((w0 + s - 1) / s);
    const uint64_t tile_rows = static_cast<uint64_t>((h0 + s - 1) / s);
    out.c0 = x > left ? x - left : 0;
    out.r0 = y > top ? y - top : 0;
    const uint64_t c1 = std::min<uint64_t>(x + w - left, tile_columns);
    const uint64_t r1 = std::min<uint64_t>(y + h - top, tile_rows);
    if (out.c0 >= c1 || out.r0 >= r1) return false;
    out.columns = c1 - out.c0;
    out.rows = r1 - out.r0;
    out.dx = left + out.c0 - x;
    out.dy = top + out.r0 - y;
    return true;
}

}  // namespace

void Orthomosaic::read(int level,
                       uint64_t x,
                       uint64_t y,
                       uint64_t w,
                       uint64_t h,
                       any_image& image,
                       typed_image<unsigned char>& mask) const {
    readBlock(level, x, y, w, h, &image, &mask);
}

void Orthomosaic::readImage(
    int level, uint64_t x, uint64_t y, uint64_t w, uint64_t h, any_image& image) const {
    readBlock(level, x, y, w, h, &image, nullptr);
}

void Orthomosaic::readMask(int level,
                           uint64_t x,
                           uint64_t y,
                           uint64_t w,
                           uint64_t h,
                           typed_image<unsigned char>& mask) const {
    readBlock(level, x, y, w, h, nullptr, &mask);
}

void Orthomosaic::readBlock(int level,
                            uint64_t x,
                            uint64_t y,
                            uint64_t w,
                            uint64_t h,
                            any_image* image,
                            typed_image<unsigned char>* mask) const {
    if (level < 0 || level > kMaxLevel) throw raster_level_error(level);
    const ChannelLayout layout = channelLayout();
    if (image != nullptr) {
        image->allocate(w, h, layout.count, data_type_);
        for (int k = 0; k < ChannelRoles::kRoleCount; ++k) {
            const int role = layout.roles[k];
            image->roles[k] = role >= 0 && role < layout.count ? role : -1;
        }
        image->setZero();
    }
    if (mask != nullptr) {
        if (mask->width != w || mask->height != h || mask->channels != 1 ||
            (mask->data == nullptr && w != 0 && h != 0))
            *mask = typed_image<unsigned char>(w, h, 1);
        mask->setZero();
    }
    if (tiles_.empty() || w == 0 || h == 0) return;

    const int m = tileLevelCount();
    const int stored = m >= 1 ? m * (level / m) : 0;
    const int last = m >= 1 ? std::min(levelCount(), stored + m) : levelCount();
    const int page = 2 * (last - level - 1);
    // A level beyond the pyramid has no page in any tile file.
    if (page < 0) return;
    const Wide s = Wide(1) << level;
    const Wide tile_w = Wide(tileWidth()) << stored;
    const Wide tile_h = Wide(tileHeight()) << stored;
    const Wide full_w = width(0);
    const Wide full_h = height(0);
    if (tile_w == 0 || tile_h == 0) return;

    const size_t pixel = image != nullptr ? image->sampleSize() * image->channels : 0;
    for (const Tile& tile : tiles_) {
        if (tile.level != stored) continue;
        const Wide x0 = tile_w * tile.x;
        const Wide y0 = tile_h * tile.y;
        if (x0 >= full_w || y0 >= full_h) continue;
        Overlap o;
        if (!overlap(x0,
                     y0,
                     std::min(tile_w, full_w - x0),
                     std::min(tile_h, full_h - y0),
                     s,
                     x,
                     y,
                     w,
                     h,
                     o))
            continue;
        TileFile file(tile.path);
        if (image != nullptr) {
            file.selectPage(page);
            if (file.info().data_type != data_type_ || file.info().channels != image->channels)
                throw file_io_error("Can't read tile: " + tile.path);
            file.readRegion(o.c0,
                            o.r0,
                            o.columns,
                            o.rows,
                            image->data + o.dy * image->stride + o.dx * pixel,
                            image->stride);
        }
        if (mask != nullptr) {
            file.selectPage(page + 1);
            if (file.info().data_type != kDataTypeUInt8 || file.info().channels != 1)
                throw file_io_error("Can't read tile: " + tile.path);
            file.readRegion(o.c0,
                            o.r0,
                            o.columns,
                            o.rows,
                            mask->data + o.dy * mask->stride + o.dx,
                            mask->stride);
        }
    }
}

void Orthomosaic::readPartition(
    uint64_t x, uint64_t y, uint64_t w, uint64_t h, typed_image<unsigned int>& keys) const {
    if (keys.width != w || keys.height != h || keys.channels != 1 ||
        (keys.data == nullptr && w != 0 && h != 0))
        keys = typed_image<unsigned int>(w, h, 1);
    keys.fill(kNoImage);
    if (w == 0 || h == 0) return;
    const Wide tile_w = tileWidth();
    const Wide tile_h = tileHeight();
    const Wide full_w = width(0);
    const Wide full_h = height(0);
    if (tile_w == 0 || tile_h == 0) return;
    for (const Tile& tile : tiles_) {
        if (tile.level > 0) continue;
        const Wide x0 = tile_w * tile.x;
        const Wide y0 = tile_h * tile.y;
        if (x0 >= full_w || y0 >= full_h) continue;
        Overlap o;
        if (!overlap(x0,
                     y0,
                     std::min(tile_w, full_w - x0),
                     std::min(tile_h, full_h - y0),
                     1,
                     x,
                     y,
                     w,
                     h,
                     o))
            continue;
        TileFile file(tile.mask);
        file.selectPage(0);
        if (file.info().data_type != kDataTypeUInt32 || file.info().channels != 1)
            throw file_io_error("Can't read tile: " + tile.mask);
        file.readRegion(o.c0,
                        o.r0,
                        o.columns,
                        o.rows,
                        reinterpret_cast<unsigned char*>(keys.data + o.dy * keys.stride + o.dx),
                        keys.stride * sizeof(unsigned int));
    }
}

int Orthomosaic::imageKeyAt(const vector2<double>& point) const {
    const double w = static_cast<double>(width(0));
    const double h = static_cast<double>(height(0));
    const double column = (point[0] - left()) * w / (right() - left());
    const double row = (point[1] - top()) * h / (bottom() - top());
    // NaN (an empty extent) fails these tests as well.
    if (!(column >= 0 && column < w && row >= 0 && row < h)) return -1;
    typed_image<unsigned int> key;
    readPartition(static_cast<uint64_t>(column), static_cast<uint64_t>(row), 1, 1, key);
    return static_cast<int>(key.data[0]);
}

}  // namespace quarvel
