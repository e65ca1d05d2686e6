#pragma once

#include "core/matrix.h"
#include "core/vector.h"

namespace quarvel {

// The similarity from a chunk's own coordinates to its world coordinates: a rotation, a
// translation and a uniform scale, each of which may be absent (then identity, zero and 1) and
// each of which may be locked against changes by alignment. A plain value.
struct ChunkTransform {
    vector3<double> translation_value;
    matrix3x3<double> rotation_value = matrix3x3<double>::identityMatrix();
    double scale_value = 1.0;
    bool has_translation = false;
    bool has_rotation = false;
    bool has_scale = false;
    bool translation_locked = false;
    bool rotation_locked = false;
    bool scale_locked = false;

    void clear() { *this = ChunkTransform(); }
    vector3<double> translation() const {
        return has_translation ? translation_value : vector3<double>();
    }
    void setTranslation(const vector3<double>& t) {
        translation_value = t;
        has_translation = true;
    }
    void clearTranslation();
    matrix3x3<double> rotation() const {
        return has_rotation ? rotation_value : matrix3x3<double>::identityMatrix();
    }
    void setRotation(const matrix3x3<double>& r) {
        rotation_value = r;
        has_rotation = true;
    }
    void clearRotation();
    double scale() const { return has_scale ? scale_value : 1.0; }
    void setScale(double s) {
        scale_value = s;
        has_scale = true;
    }
    void clearScale();
    void setLocked(bool locked) { translation_locked = rotation_locked = scale_locked = locked; }
    // True when rotation, translation and scale are all present.
    bool isComplete() const { return has_translation && has_rotation && has_scale; }

    // translation · rotation · scale: p ↦ s R p + T.
    matrix4x4<double> matrix() const;
    // std::runtime_error for a matrix whose corner element is 0 or not finite.
    // Splits a similarity into its parts (columns scaled to unit length, scale the root mean
    // square of the column lengths); all three become present, the locks stay.
    void setMatrix(const matrix4x4<double>& m);
};

}  // namespace quarvel
