#include "dense/depth_image.h"

#include "document/raster/depth_maps.h"
#include "image/typed_image.h"

#include <cmath>

namespace quarvel {

DepthImage::DepthImage(size_t w, size_t h, float* external)
    : width(w), height(h), externalPixels(external) {
    if (external == nullptr && w != 0 && h != 0) pixels.assign(w * h, 0.0f);
}

void DepthImage::resize(size_t w, size_t h) {
    width = w;
    height = h;
    pixels.resize(w * h, 0.0f);
    externalPixels = nullptr;
}

size_t DepthImage::validCount() const {
    const float* d = data();
    if (d == nullptr) return 0;
    size_t n = 0;
    for (size_t i = 0; i < width * height; ++i)
        if (d[i] != 0.0f) ++n;
    return n;
}

void DepthImage::borderWeights(float* weights, bool parallel) const {
    typed_image<float> view;
    view.width = width;
    view.height = height;
    view.channels = 1;
    view.stride = width;
    view.data = const_cast<float*>(data());
    depthWeights(view, weights, parallel);
}

matrix3x4<double> DepthImage::worldToCamera() const {
    const matrix3x3<double> r = transform.rotation();
    const vector3<double> c = transformCenter(transform);
    matrix3x4<double> out;
    for (int i = 0; i < 3; ++i) {
        double t = 0;
        for (int k = 0; k < 3; ++k) {
            out.m[i * 4 + k] = r.m[k * 3 + i];
            t += r.m[k * 3 + i] * c[k];
        }
        out.m[i * 4 + 3] = -t;
    }
    return out;
}

double transformScale(const matrix4x4<double>& m) {
    double s = 0;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) s += m(i, k) * m(i, k);
    s /= 3;
    return s > 0 ? std::sqrt(s) : 0.0;
}

vector3<double> transformCenter(const matrix4x4<double>& m) {
    return vector3<double>(m(0, 3), m(1, 3), m(2, 3)) * (1.0 / m(3, 3));
}

}  // namespace quarvel
