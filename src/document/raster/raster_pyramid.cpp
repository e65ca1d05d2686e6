#include "document/raster/raster_pyramid.h"

#include "crs/ortho_projection.h"

#include <algorithm>
#include <cmath>

namespace quarvel {

namespace {

void checkLevel(int level) {
    if (level < 0 || level > RasterPyramid::kMaxLevel) throw raster_level_error(level);
}

// ceil(size / 2^level) without the overflow of (size + 2^level - 1) near the top of the range.
uint64_t levelSize(uint64_t size, int level) {
    checkLevel(level);
    const uint64_t mask = (uint64_t(1) << level) - 1;
    return (size >> level) + ((size & mask) != 0 ? 1 : 0);
}

// The start of a level along one axis. With the pixel-centre rule a coarser level starts
// (2^L - 1) / 2 level-0 pixels before the stored corner.
double levelStart(double lo, double hi, uint64_t size, int level, bool centred) {
    if (!centred || level == 0 || size == 0) return lo;
    return lo + ((hi - lo) * 0.5 / static_cast<double>(size)) * (1 - std::ldexp(1.0, level));
}

// The end of a level along one axis: the level covers whole pixels of its own size, so the
// corner moves out to the end of its last, partial pixel.
double levelEnd(double lo, double hi, uint64_t size, int level, double start) {
    if (level == 0 || size == 0) return hi;
    const double covered = static_cast<double>(levelSize(size, level)) * std::ldexp(1.0, level);
    return start + (hi - lo) * covered / static_cast<double>(size);
}

// The level-0 pixels [first, first + count) of tile index t along an axis, clipped to the
// raster; count is 0 for a tile that starts outside the raster or a pyramid without tiles.
void tileSpan(uint64_t t, uint64_t tile_size, uint64_t size, uint64_t& first, uint64_t& count) {
    first = 0;
    count = 0;
    if (tile_size == 0) return;
    const uint64_t tiles = size / tile_size + (size % tile_size != 0 ? 1 : 0);
    if (t >= tiles) return;
    first = t * tile_size;
    count = std::min(tile_size, size - first);
}

}  // namespace

uint64_t RasterPyramid::width(int level) const {
    return levelSize(width_, level);
}

uint64_t RasterPyramid::height(int level) const {
    return levelSize(height_, level);
}

vector2<double> RasterPyramid::minCorner(int level) const {
    checkLevel(level);
    const bool centred = origin_ == LevelOrigin::PixelCentre;
    return {levelStart(left_, right_, width_, level, centred),
            levelStart(top_, bottom_, height_, level, centred)};
}

vector2<double> RasterPyramid::maxCorner(int level) const {
    const vector2<double> start = minCorner(level);
    return {levelEnd(left_, right_, width_, level, start.x()),
            levelEnd(top_, bottom_, height_, level, start.y())};
}

double RasterPyramid::resolution(int level, const OrthoProjection& projection) const {
    const uint64_t w = width(level);
    const uint64_t h = height(level);
    if (w == 0 || h == 0) return 0;
    const vector2<double> lo = minCorner(level);
    const vector2<double> hi = maxCorner(level);
    const vector2<double> centre((lo.x() + hi.x()) * 0.5, (lo.y() + hi.y()) * 0.5);
    const auto scale = projection.metersPerUnit(centre);
    const double r = (std::abs(hi.x() - lo.x()) * scale.first / static_cast<double>(w) +
                      std::abs(hi.y() - lo.y()) * scale.second / static_cast<double>(h)) /
                     2;
    return std::isfinite(r) ? r : 0;
}

int RasterPyramid::levelForResolution(double metres, const OrthoProjection& projection) const {
    const int coarsest = std::max(level_count_ - 1, 0);
    const double base = resolution(0, projection);
    // NaN fails both tests, so a wanted size that is not a number also gives level 0.
    if (!(base > 0) || !(metres > 0)) return 0;
    const double level = std::floor(std::log(1.1 * metres / base) / std::log(2.0));
    // Compared in double before any conversion: the quotient is +inf for a wanted size near
    // the largest double.
    if (!(level > 0)) return 0;
    if (level >= coarsest) return coarsest;
    return static_cast<int>(level);
}

bool RasterPyramid::tileInBlock(uint64_t tile_x,
                                uint64_t tile_y,
                                int level,
                                uint64_t x,
                                uint64_t y,
                                uint64_t w,
                                uint64_t h) const {
    checkLevel(level);
    uint64_t x0, w0, y0, h0;
    tileSpan(tile_x, tile_width_, width_, x0, w0);
    tileSpan(tile_y, tile_height_, height_, y0, h0);
    // A block without pixels overlaps nothing, even inside a tile.
    if (w0 == 0 || h0 == 0 || w == 0 || h == 0) return false;
    // The block in level-0 pixels can pass 2^64 (a level of 62 times a 65-bit end); 128 bits
    // hold it exactly.
    using wide = unsigned __int128;
    const wide s = wide(1) << level;
    const wide bx0 = s * x;
    const wide bx1 = s * (wide(x) + w);
    const wide by0 = s * y;
    const wide by1 = s * (wide(y) + h);
    return bx0 < wide(x0) + w0 && by0 < wide(y0) + h0 && wide(x0) < bx1 && wide(y0) < by1;
}

void RasterPyramid::setSize(uint64_t w, uint64_t h) {
    width_ = w;
    height_ = h;
}

void RasterPyramid::setTileSize(uint64_t w, uint64_t h) {
    tile_width_ = w;
    tile_height_ = h;
}

void RasterPyramid::setExtent(const vector2<double>& min_corner,
                              const vector2<double>& max_corner) {
    left_ = min_corner.x();
    top_ = min_corner.y();
    right_ = max_corner.x();
    bottom_ = max_corner.y();
}

}  // namespace quarvel
