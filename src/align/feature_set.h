#pragma once

#include "align/keypoint.h"

#include <cstddef>
#include <cstdint>

namespace quarvel {

// The detectors' working container: the keypoints of one photo, optionally with one float row
// of `dimension` values per point (the values descriptors are made from, or float descriptors).
// Rows are 64-byte aligned for vector loads. Owns both arrays; not locked: parallel steps fill
// private sets and append them under a critical section.
class FeatureSet {
public:
    uint64_t width = 0;
    uint64_t height = 0;
    // Downscale of the photo's first octave; 0 means the photo was doubled (factor 0.5).
    int32_t scale = 0;

    FeatureSet() = default;
    FeatureSet(const FeatureSet& other);
    FeatureSet& operator=(const FeatureSet& other);
    ~FeatureSet();

    void swap(FeatureSet& other) noexcept;

    size_t count() const { return count_; }
    size_t dimension() const { return dimension_; }
    KeyPoint* points() { return points_; }
    const KeyPoint* points() const { return points_; }
    float* values() { return values_; }
    const float* values() const { return values_; }
    float* row(size_t i) { return values_ + i * dimension_; }
    const float* row(size_t i) const { return values_ + i * dimension_; }

    // Count and dimension 0; storage, sizes and scale kept.
    void clear() {
        count_ = 0;
        dimension_ = 0;
    }
    size_t capacity() const;
    // Grows the arrays to exactly n points and n x dimension floats when smaller; std::bad_alloc
    // leaves the set as it was.
    void reserve(size_t n);
    // Room for n points of the given dimension, then count n; new points and rows are not
    // initialised.
    void resize(size_t n, size_t dimension);
    void resize(size_t n) { resize(n, dimension_); }
    // Appends a point and, when the dimension is above 0, dimension floats from row.
    void pushBack(const KeyPoint& point, const float* row);
    // Appends every point and row of other. An empty set first takes other's dimension;
    // different dimensions throw std::runtime_error "Incompatible dimensions" and change nothing.
    void append(const FeatureSet& other);
    // The points whose mask byte is non-zero, with their rows, into out (which must be another
    // set), with this set's width, height and scale.
    void filter(const uint8_t* mask, FeatureSet& out) const;

private:
    void reserveFor(size_t n, size_t dimension);

    KeyPoint* points_ = nullptr;
    float* values_ = nullptr;
    size_t point_capacity_ = 0;
    size_t value_capacity_ = 0;
    size_t count_ = 0;
    size_t dimension_ = 0;
};

}  // namespace quarvel
