#include "document/raster/elevation_cache.h"

#include "core/exceptions.h"
#include "document/raster/elevation.h"
#include "image/typed_image.h"

#include <algorithm>
#include <cmath>

namespace quarvel {

void ElevationCache::setElevation(const std::shared_ptr<Elevation>& elevation) {
    if (!elevation) throw null_elevation();
    elevation_ = elevation;
    width_ = elevation->width(0);
    height_ = elevation->height(0);
    nodata_ = elevation->nodataValue();
}

std::size_t ElevationCache::pieceCount() const {
    MutexLock lock(mutex_);
    return recency_.size();
}

ElevationCache::Piece ElevationCache::piece(uint64_t x0, uint64_t y0) {
    const Key key(x0, y0);
    auto found = index_.find(key);
    if (found != index_.end() && found->second->second) {
        recency_.splice(recency_.begin(), recency_, found->second);
        return found->second->second;
    }
    auto image = std::make_shared<typed_image<float>>();
    elevation_->read(
        0, x0, y0, std::min(kPieceSize, width_ - x0), std::min(kPieceSize, height_ - y0), *image);
    if (found != index_.end()) {
        recency_.erase(found->second);
        index_.erase(found);
    }
    recency_.emplace_front(key, image);
    index_[key] = recency_.begin();
    while (recency_.size() > capacity_ && !recency_.empty()) {
        index_.erase(recency_.back().first);
        recency_.pop_back();
    }
    return image;
}

float ElevationCache::pixel(uint64_t column, uint64_t row) {
    Piece p = piece(column / kPieceSize * kPieceSize, row / kPieceSize * kPieceSize);
    if (!p || !p->data || p->width == 0 || p->height == 0) return nodata_;
    const uint64_t c = std::min<uint64_t>(column % kPieceSize, p->width - 1);
    const uint64_t r = std::min<uint64_t>(row % kPieceSize, p->height - 1);
    return p->data[r * p->stride + c];
}

float ElevationCache::altitude(const vector2<double>& point, bool bilinear) {
    MutexLock lock(mutex_);
    if (!elevation_ || width_ == 0 || height_ == 0) return nodata_;
    const vector2<double> lo = elevation_->minCorner(0);
    const vector2<double> hi = elevation_->maxCorner(0);
    const double span_x = hi.x() - lo.x();
    const double span_y = hi.y() - lo.y();
    // A raster of no extent has no pixel under any point.
    if (span_x == 0.0 || span_y == 0.0) return nodata_;
    const double u = (point.x() - lo.x()) * static_cast<double>(width_) / span_x;
    const double v = (point.y() - lo.y()) * static_cast<double>(height_) / span_y;
    // Written so that NaN coordinates fall outside too.
    if (!(u >= 0.0 && v >= 0.0 && u < static_cast<double>(width_) &&
          v < static_cast<double>(height_)))
        return nodata_;
    if (!bilinear) return pixel(static_cast<uint64_t>(u), static_cast<uint64_t>(v));

    const double us = u - 0.5;
    const double vs = v - 0.5;
    const int64_t c = static_cast<int64_t>(us);  // toward zero: the first half pixel extrapolates
    const int64_t r = static_cast<int64_t>(vs);
    const uint64_t last_c = width_ - 1;
    const uint64_t last_r = height_ - 1;
    const uint64_t c0 = std::min<uint64_t>(static_cast<uint64_t>(c), last_c);
    const uint64_t c1 = std::min<uint64_t>(static_cast<uint64_t>(c) + 1, last_c);
    const uint64_t r0 = std::min<uint64_t>(static_cast<uint64_t>(r), last_r);
    const uint64_t r1 = std::min<uint64_t>(static_cast<uint64_t>(r) + 1, last_r);
    const float fx = static_cast<float>(us - static_cast<double>(c));
    const float fy = static_cast<float>(vs - static_cast<double>(r));
    const float samples[4] = {pixel(c0, r0), pixel(c1, r0), pixel(c0, r1), pixel(c1, r1)};
    const float weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    float weight_sum = 0;
    float value_sum = 0;
    for (int i = 0; i < 4; ++i) {
        if (samples[i] == nodata_) continue;
        weight_sum += weights[i];
        value_sum += samples[i] * weights[i];
    }
    if (weight_sum == 0.0f) return nodata_;
    const float result = value_sum / weight_sum;
    return std::isfinite(result) ? result : nodata_;
}

void ElevationCache::read(uint64_t x, uint64_t y, typed_image<float>& image) {
    MutexLock lock(mutex_);
    if (!elevation_) throw null_elevation();
    const uint64_t x_end = std::min<uint64_t>(x + image.width, width_);
    const uint64_t y_end = std::min<uint64_t>(y + image.height, height_);
    for (uint64_t r0 = y / kPieceSize * kPieceSize; r0 < y_end; r0 += kPieceSize) {
        for (uint64_t c0 = x / kPieceSize * kPieceSize; c0 < x_end; c0 += kPieceSize) {
            Piece p = piece(c0, r0);
            if (!p || !p->data) throw null_image();
            const uint64_t cb = std::max(c0, x);
            const uint64_t ce = std::min(c0 + p->width, x_end);
            for (uint64_t row = std::max(r0, y); row < std::min(r0 + p->height, y_end); ++row) {
                if (cb >= ce) break;
                std::copy_n(p->data + (row - r0) * p->stride + (cb - c0),
                            ce - cb,
                            image.data + (row - y) * image.stride + (cb - x));
            }
        }
    }
}

}  // namespace quarvel
