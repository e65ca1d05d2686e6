#include "align/gpu_keypoint_list.h"

#include <stdexcept>
#include <utility>

namespace quarvel {
namespace gpu {

void KeyPointList::ensureCounter() {
    if (counter_.empty()) {
        counter_.resize(1);
        setCount(0);
    }
}

uint32_t KeyPointList::count() const {
    if (counter_.empty()) return 0;
    uint32_t n = 0;
    counter_.download(&n, 1);
    return n;
}

void KeyPointList::reserve(size_t n) {
    ensureCounter();
    if (points_.size() < n) points_.reserve(n, 1.1f);
}

void KeyPointList::setCount(uint32_t n) {
    if (counter_.empty()) counter_.resize(1);
    counter_.upload(&n, 1);
}

void KeyPointList::upload(const FeatureSet& set) {
    if (set.count() > UINT32_MAX) throw std::runtime_error("point count overflow");
    if (capacity() < set.count()) reserve(2 * set.count());
    ensureCounter();
    setCount(static_cast<uint32_t>(set.count()));
    if (set.count() > 0) points_.upload(set.points(), set.count());
    width = static_cast<uint32_t>(set.width);
    height = static_cast<uint32_t>(set.height);
    baseFactor = set.scale;
}

void KeyPointList::download(FeatureSet& set) const {
    const uint32_t n = count();
    if (n > capacity()) throw std::runtime_error("point count overflow");
    set.resize(n, 0);
    set.width = width;
    set.height = height;
    set.scale = baseFactor;
    if (n > 0) points_.download(set.points(), n);
}

void KeyPointList::swap(KeyPointList& other) {
    std::swap(width, other.width);
    std::swap(height, other.height);
    std::swap(baseFactor, other.baseFactor);
    counter_.swap(other.counter_);
    points_.swap(other.points_);
}

}  // namespace gpu
}  // namespace quarvel
