#pragma once

#include "core/vector.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel {

class OrthoProjection;

// A level number that no pyramid can have (negative, or so deep that 2^level pixels of level 0
// no longer fit the 64-bit pixel arithmetic).
class raster_level_error : public std::runtime_error {
public:
    explicit raster_level_error(int level)
        : std::runtime_error("Invalid raster level: " + std::to_string(level)) {}
};

// The geometry shared by the elevation model and the orthomosaic: an extent in projection units,
// a level-0 size in pixels, a tile size and a pyramid in which level L has pixels 2^L times
// larger than level 0. The two assets differ only in where a coarser level starts: the elevation
// model keeps the level-0 corner (LevelOrigin::Corner), the orthomosaic moves it back so that the
// centre of pixel i of level L lies on the centre of level-0 pixel i * 2^L
// (LevelOrigin::PixelCentre).
//
// A plain value without a lock: builders set it before the asset is published, readers use it on
// a loaded asset. An empty raster (size 0 on an axis) keeps its stored extent on that axis at
// every level and has resolution 0; nothing here divides by a size of 0.
class RasterPyramid {
public:
    enum class LevelOrigin { Corner, PixelCentre };

    // The deepest level the pixel arithmetic allows; deeper levels throw raster_level_error.
    static constexpr int kMaxLevel = 62;

    explicit RasterPyramid(LevelOrigin origin) : origin_(origin) {}

    // Size of a level in pixels: ceil(size / 2^level).
    uint64_t width(int level = 0) const;
    uint64_t height(int level = 0) const;
    // Projection coordinates of the outer corner of pixel (0, 0), respectively of the far corner
    // of the last pixel, of a level. Level 0 gives (left, top) and (right, bottom) exactly.
    vector2<double> minCorner(int level = 0) const;
    vector2<double> maxCorner(int level = 0) const;
    // Mean ground size in metres of one pixel of a level, measured at the level's centre in the
    // given projection; 0 for an empty raster or when the projection gives no finite scale there.
    double resolution(int level, const OrthoProjection& projection) const;
    // The level whose pixels best match a wanted ground size in metres; a level up to 10 %
    // coarser than wanted still counts. Always within [0, max(levelCount - 1, 0)]; 0 when the
    // wanted size is not positive or level 0 has no resolution.
    int levelForResolution(double metres, const OrthoProjection& projection) const;

    // Whether the stored tile at column tile_x, row tile_y (counted in level-0 tiles) overlaps
    // the block of w x h pixels at column x, row y of a level. A tile is clipped to the raster;
    // one starting outside it covers nothing. Touching edges do not overlap.
    bool tileInBlock(uint64_t tile_x,
                     uint64_t tile_y,
                     int level,
                     uint64_t x,
                     uint64_t y,
                     uint64_t w,
                     uint64_t h) const;
    // tileInBlock over a tile list (records with members x and y), stopping at the first hit.
    template <typename Tile>
    bool anyTileInBlock(const std::vector<Tile>& tiles,
                        int level,
                        uint64_t x,
                        uint64_t y,
                        uint64_t w,
                        uint64_t h) const {
        for (const Tile& tile : tiles) {
            if (tileInBlock(tile.x, tile.y, level, x, y, w, h)) return true;
        }
        return false;
    }

    double left() const { return left_; }
    double top() const { return top_; }
    double right() const { return right_; }
    double bottom() const { return bottom_; }
    uint64_t tileWidth() const { return tile_width_; }
    uint64_t tileHeight() const { return tile_height_; }
    int levelCount() const { return level_count_; }
    int tileLevelCount() const { return tile_level_count_; }

    // Setters store the values only: no lock, no modification mark, no notification.
    void setSize(uint64_t w, uint64_t h);
    void setTileSize(uint64_t w, uint64_t h);
    void setTileLevelCount(int n) { tile_level_count_ = n; }
    void setLevelCount(int n) { level_count_ = n; }
    // (left, top) from min_corner, (right, bottom) from max_corner; they need not be ordered
    // (a north-up raster has top > bottom).
    void setExtent(const vector2<double>& min_corner, const vector2<double>& max_corner);

private:
    LevelOrigin origin_;
    double left_ = 0;
    double top_ = 0;
    double right_ = 0;
    double bottom_ = 0;
    uint64_t width_ = 0;
    uint64_t height_ = 0;
    uint64_t tile_width_ = 0;
    uint64_t tile_height_ = 0;
    int level_count_ = 0;
    int tile_level_count_ = 0;
};

}  // namespace quarvel
