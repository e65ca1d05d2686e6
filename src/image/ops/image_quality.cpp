#include "image/ops/image_quality.h"

#include "core/exceptions.h"
#include "image/channel_layout.h"
#include "image/image_conversion.h"
#include "image/ops/kernels/canny.h"
#include "image/ops/kernels/convolution_kernel.h"
#include "image/ops/kernels/separable_filter.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <vector>

namespace quarvel {

namespace {

// filterSeparable fails only for even kernels (never here) or when its work memory is missing;
// the image would then be left uninitialised, so that is an allocation failure.
void filterOrThrow(const typed_image<float>& src,
                   typed_image<float>& dst,
                   const basic_kernel& row,
                   const basic_kernel& column) {
    if (!filterSeparable(src.data,
                         src.stride,
                         dst.data,
                         dst.stride,
                         src.width,
                         src.height,
                         1,
                         row.taps(),
                         row.size(),
                         column.taps(),
                         column.size(),
                         true))
        throw std::bad_alloc();
}

}  // namespace

typed_image<float> gaussianGradientMagnitude(const typed_image<float>& image, float sigma) {
    if (image.empty()) return typed_image<float>();
    const int t = static_cast<int>(4.0f * sigma);
    const int n = 2 * t + 1;
    const gaussian_kernel gauss(n, sigma);
    const deriv_kernel deriv(n, sigma);
    typed_image<float> dx(image.width, image.height, 1);
    typed_image<float> dy(image.width, image.height, 1);
    filterOrThrow(image, dx, deriv, gauss);
    filterOrThrow(image, dy, gauss, deriv);
    typed_image<float> out(image.width, image.height, 1);
    for (size_t y = 0; y < image.height; ++y) {
        const float* a = dx.row(y);
        const float* b = dy.row(y);
        float* o = out.row(y);
        for (size_t x = 0; x < image.width; ++x) o[x] = std::sqrt(a[x] * a[x] + b[x] * b[x]);
    }
    return out;
}

float imageQuality(const any_image& photo, const typed_image<unsigned char>& mask) {
    if (photo.empty()) return 0.0f;
    const bool masked = !mask.empty();
    if (masked && (mask.width != photo.width || mask.height != photo.height || mask.channels != 1))
        throw image_size_mismatch("Wrong mask size");
    const typed_image<float> gray = typed_image<float>::fromAnyImage(
        convertImageScaled(photo, ChannelLayout(ChannelLayout::Gray), kDataTypeFloat32, false));
    const size_t w = gray.width, h = gray.height;
    const gaussian_kernel smooth(9, 2.0f);
    typed_image<float> smoothed(w, h, 1);
    filterOrThrow(gray, smoothed, smooth, smooth);
    typed_image<unsigned char> edges(w, h, 1);
    cannyEdges32f(smoothed.data, smoothed.stride, edges.data, edges.stride, w, h, 0.04f, 0.4f);
    const typed_image<float> a = gaussianGradientMagnitude(gray, 2.0f);
    const typed_image<float> b = gaussianGradientMagnitude(gray, 2.8f);

    auto rated = [&](size_t x, size_t y) { return !masked || mask.row(y)[x] != 0; };
    float m = 0.0f;
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            if (rated(x, y)) m = std::max(m, b.row(y)[x]);
    const float threshold = 0.05f * m;

    // 2.8 squared in single precision, as a double.
    const double kLargeScaleSquared = static_cast<double>(2.8f * 2.8f);
    std::vector<float> blurs;
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            const float bv = b.row(y)[x];
            if (!(bv > threshold) || edges.row(y)[x] == 0 || !rated(x, y)) continue;
            const float r = a.row(y)[x] / bv;
            if (!(r > 1.0f && r < 1.4f)) continue;
            const double r2 = static_cast<double>(r) * r;
            blurs.push_back(
                static_cast<float>(std::sqrt((kLargeScaleSquared - 4.0 * r2) / (r2 - 1.0))));
        }
    if (blurs.empty()) return 0.0f;
    std::sort(blurs.begin(), blurs.end());
    const float median = blurs[blurs.size() / 2];
    return median != 0.0f ? 1.0f / median : 0.0f;
}

}  // namespace quarvel
