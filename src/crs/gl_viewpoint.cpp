#include "crs/gl_viewpoint.h"

#include <cmath>

namespace quarvel {

double similarityScale(const matrix4x4<double>& m) {
    double sum = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) sum += m(i, j) * m(i, j);
    return std::sqrt(sum / 3);
}

GLViewpoint GLViewpoint::inverseTransform(const matrix4x4<double>& m) const {
    matrix4x4<double> inv;
    m.inverse(inv);
    GLViewpoint out = *this;
    out.position = inv.transformPoint(position);
    out.rotation = inv.rotation() * rotation;
    // A zero scale of m has no finite inverse scale; keep the viewpoint's own instead of storing
    // infinity.
    const double s = similarityScale(m);
    out.scale = s > 0 ? scale / s : scale;
    return out;
}

}  // namespace quarvel
