#pragma once

#include "core/mutex.h"
#include "core/vector.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <utility>

namespace quarvel {

class Elevation;
template <class T>
class typed_image;

// Heights of one elevation model under points of its projection plane, from 256 x 256 pieces
// of level 0 read once through Elevation::read and kept in a least-recently-used list. Owned by
// its user; altitude() and read() lock the cache for their whole run, so one cache may serve
// several threads. setElevation is called before the cache is shared; one cache serves one
// model.
class ElevationCache {
public:
    static constexpr std::size_t kDefaultCapacity = 1024;
    static constexpr uint64_t kPieceSize = 256;

    explicit ElevationCache(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

    // null_elevation for an empty pointer.
    void setElevation(const std::shared_ptr<Elevation>& elevation);
    std::shared_ptr<Elevation> elevation() const { return elevation_; }

    // The height at a point in the model's projection coordinates, nearest or bilinear (samples
    // holding no data are left out of the weights); the model's no-data value outside the
    // raster, over no-data cells, or without a model. Tile read errors pass on.
    float altitude(const vector2<double>& point, bool bilinear);
    // The level-0 heights of the rectangle at (x, y) the size of image (one channel, not
    // resized); parts beyond the raster are not written. null_image when a piece is missing.
    void read(uint64_t x, uint64_t y, typed_image<float>& image);

    std::size_t pieceCount() const;

private:
    using Key = std::pair<uint64_t, uint64_t>;
    using Piece = std::shared_ptr<typed_image<float>>;

    // Both with the mutex held.
    Piece piece(uint64_t x0, uint64_t y0);
    float pixel(uint64_t column, uint64_t row);

    std::size_t capacity_;
    std::shared_ptr<Elevation> elevation_;
    uint64_t width_ = 0;
    uint64_t height_ = 0;
    float nodata_ = -32767.0f;
    std::list<std::pair<Key, Piece>> recency_;  // most recent first
    std::map<Key, std::list<std::pair<Key, Piece>>::iterator> index_;
    mutable Mutex mutex_;
};

}  // namespace quarvel
