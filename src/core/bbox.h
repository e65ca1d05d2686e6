#pragma once

#include "core/matrix.h"
#include "core/vector.h"

#include <algorithm>
#include <limits>

namespace quarvel {

// An axis-aligned box given by its corners. A box is empty when on some axis its minimum exceeds
// its maximum; the default box is the empty one with minima at the largest finite value and
// maxima at its negative, so that adding points grows it from nothing.
template <typename T>
struct bbox3 {
    vector3<T> min{std::numeric_limits<T>::max(),
                   std::numeric_limits<T>::max(),
                   std::numeric_limits<T>::max()};
    vector3<T> max{std::numeric_limits<T>::lowest(),
                   std::numeric_limits<T>::lowest(),
                   std::numeric_limits<T>::lowest()};

    bool isEmpty() const {
        for (int k = 0; k < 3; ++k)
            if (min[k] > max[k]) return true;
        return false;
    }
    void add(const vector3<T>& p) {
        for (int k = 0; k < 3; ++k) {
            min[k] = std::min(min[k], p[k]);
            max[k] = std::max(max[k], p[k]);
        }
    }
    void add(const bbox3& other) {
        if (other.isEmpty()) return;
        add(other.min);
        add(other.max);
    }
};

// The same in the plane.
template <typename T>
struct bbox2 {
    vector2<T> min{std::numeric_limits<T>::max(), std::numeric_limits<T>::max()};
    vector2<T> max{std::numeric_limits<T>::lowest(), std::numeric_limits<T>::lowest()};

    bool isEmpty() const { return min[0] > max[0] || min[1] > max[1]; }
    void add(const vector2<T>& p) {
        for (int k = 0; k < 2; ++k) {
            min[k] = std::min(min[k], p[k]);
            max[k] = std::max(max[k], p[k]);
        }
    }
};

// A box in its own frame: the columns of rotation are its axes, center and size are given in
// the enclosing coordinates. A point p lies inside when every component of
// rotationᵀ (p - center) is within half the matching size. The cleared box has the identity
// rotation and zero center and size.
template <typename T>
struct oriented_bbox3 {
    matrix3x3<T> rotation = matrix3x3<T>::identityMatrix();
    vector3<T> center;
    vector3<T> size;

    bool operator==(const oriented_bbox3& o) const {
        for (int k = 0; k < 3; ++k)
            if (center[k] != o.center[k] || size[k] != o.size[k]) return false;
        return rotation == o.rotation;
    }
    bool operator!=(const oriented_bbox3& o) const { return !(*this == o); }
};

}  // namespace quarvel
