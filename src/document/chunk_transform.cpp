#include "document/chunk_transform.h"

#include <cmath>
#include <stdexcept>

namespace quarvel {

void ChunkTransform::clearTranslation() {
    translation_value = vector3<double>();
    has_translation = false;
    translation_locked = false;
}

void ChunkTransform::clearRotation() {
    rotation_value = matrix3x3<double>::identityMatrix();
    has_rotation = false;
    rotation_locked = false;
}

void ChunkTransform::clearScale() {
    scale_value = 1.0;
    has_scale = false;
    scale_locked = false;
}

matrix4x4<double> ChunkTransform::matrix() const {
    matrix4x4<double> t = matrix4x4<double>::identityMatrix();
    const vector3<double> translation_part = translation();
    for (int i = 0; i < 3; ++i) t(i, 3) = translation_part[i];
    matrix4x4<double> r = matrix4x4<double>::identityMatrix();
    const matrix3x3<double> rotation_part = rotation();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r(i, j) = rotation_part(i, j);
    matrix4x4<double> s = matrix4x4<double>::identityMatrix();
    const double scale_part = scale();
    s(0, 0) = s(1, 1) = s(2, 2) = scale_part;
    return t * r * s;
}

void ChunkTransform::setMatrix(const matrix4x4<double>& m) {
    // The corner comes from project files; a zero or non-finite one would store an infinite
    // translation.
    if (m(3, 3) == 0 || !std::isfinite(m(3, 3)))
        throw std::runtime_error("Invalid chunk transform: zero homogeneous term");
    const double w = 1.0 / m(3, 3);
    translation_value = vector3<double>(m(0, 3) * w, m(1, 3) * w, m(2, 3) * w);
    double sum_all = 0;
    for (int j = 0; j < 3; ++j) {
        double sum = 0;
        for (int i = 0; i < 3; ++i) sum += m(i, j) * m(i, j);
        sum_all += sum;
        const double length = sum > 0 ? std::sqrt(sum) : sum;
        const double k = length != 0 ? 1.0 / length : 0.0;
        for (int i = 0; i < 3; ++i) rotation_value(i, j) = m(i, j) * k;
    }
    const double mean = sum_all / 3;
    scale_value = mean > 0 ? std::sqrt(mean) : 0.0;
    has_translation = has_rotation = has_scale = true;
}

}  // namespace quarvel
