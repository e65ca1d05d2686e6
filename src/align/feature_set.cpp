#include "align/feature_set.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace quarvel {

namespace {

constexpr size_t kValueAlignment = 64;

float* allocateValues(size_t count) {
    if (count > std::numeric_limits<size_t>::max() / sizeof(float) - kValueAlignment) {
        throw std::bad_alloc();
    }
    size_t bytes = count * sizeof(float);
    bytes = (bytes + kValueAlignment - 1) / kValueAlignment * kValueAlignment;
    void* p = std::aligned_alloc(kValueAlignment, bytes == 0 ? kValueAlignment : bytes);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<float*>(p);
}

}  // namespace

FeatureSet::FeatureSet(const FeatureSet& other)
    : width(other.width), height(other.height), scale(other.scale) {
    if (other.count_ == 0) return;
    resize(other.count_, other.dimension_);
    std::memcpy(points_, other.points_, count_ * sizeof(KeyPoint));
    if (dimension_ > 0) std::memcpy(values_, other.values_, count_ * dimension_ * sizeof(float));
}

FeatureSet& FeatureSet::operator=(const FeatureSet& other) {
    if (this != &other) {
        FeatureSet copy(other);
        swap(copy);
    }
    return *this;
}

FeatureSet::~FeatureSet() {
    std::free(points_);
    std::free(values_);
}

void FeatureSet::swap(FeatureSet& other) noexcept {
    std::swap(width, other.width);
    std::swap(height, other.height);
    std::swap(scale, other.scale);
    std::swap(points_, other.points_);
    std::swap(values_, other.values_);
    std::swap(point_capacity_, other.point_capacity_);
    std::swap(value_capacity_, other.value_capacity_);
    std::swap(count_, other.count_);
    std::swap(dimension_, other.dimension_);
}

size_t FeatureSet::capacity() const {
    if (dimension_ == 0) return point_capacity_;
    return std::min(point_capacity_, value_capacity_ / dimension_);
}

void FeatureSet::reserve(size_t n) {
    reserveFor(n, dimension_);
}

void FeatureSet::reserveFor(size_t n, size_t dimension) {
    if (dimension > 0 && n > std::numeric_limits<size_t>::max() / sizeof(float) / dimension) {
        throw std::bad_alloc();
    }
    const size_t floats = n * dimension;
    float* new_values = nullptr;
    if (floats > value_capacity_) {
        new_values = allocateValues(floats);
        if (values_ != nullptr) std::memcpy(new_values, values_, value_capacity_ * sizeof(float));
    }
    if (n > point_capacity_) {
        if (n > std::numeric_limits<size_t>::max() / sizeof(KeyPoint)) {
            std::free(new_values);
            throw std::bad_alloc();
        }
        void* p = std::realloc(points_, n * sizeof(KeyPoint));
        if (p == nullptr) {
            std::free(new_values);
            throw std::bad_alloc();
        }
        points_ = static_cast<KeyPoint*>(p);
        point_capacity_ = n;
    }
    if (new_values != nullptr) {
        std::free(values_);
        values_ = new_values;
        value_capacity_ = floats;
    }
}

void FeatureSet::resize(size_t n, size_t dimension) {
    reserveFor(n, dimension);
    dimension_ = dimension;
    count_ = n;
}

void FeatureSet::pushBack(const KeyPoint& point, const float* row) {
    if (capacity() < count_ + 1) reserve(count_ + std::max<size_t>(count_ / 2, 512));
    points_[count_] = point;
    if (dimension_ > 0) {
        std::memcpy(values_ + count_ * dimension_, row, dimension_ * sizeof(float));
    }
    ++count_;
}

void FeatureSet::append(const FeatureSet& other) {
    const size_t dimension = count_ == 0 ? other.dimension_ : dimension_;
    if (dimension != other.dimension_) throw std::runtime_error("Incompatible dimensions");
    if (count_ == 0) dimension_ = dimension;
    if (capacity() < count_ + other.count_) reserve(count_ + other.count_);
    if (other.count_ == 0) return;
    std::memcpy(points_ + count_, other.points_, other.count_ * sizeof(KeyPoint));
    if (dimension_ > 0) {
        std::memcpy(values_ + count_ * dimension_,
                    other.values_,
                    other.count_ * dimension_ * sizeof(float));
    }
    count_ += other.count_;
}

void FeatureSet::filter(const uint8_t* mask, FeatureSet& out) const {
    size_t kept = 0;
    for (size_t i = 0; i < count_; ++i) kept += mask[i] != 0;
    out.resize(kept, dimension_);
    out.width = width;
    out.height = height;
    out.scale = scale;
    size_t j = 0;
    for (size_t i = 0; i < count_; ++i) {
        if (mask[i] == 0) continue;
        out.points_[j] = points_[i];
        if (dimension_ > 0) {
            std::memcpy(out.row(j), row(i), dimension_ * sizeof(float));
        }
        ++j;
    }
}

}  // namespace quarvel
