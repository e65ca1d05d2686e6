#include "image/ops/fill_holes.h"

#include "core/exceptions.h"
#include "image/detail/image_ops_support.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

namespace quarvel {

namespace {

// Average of n (1..4) samples: exact integer sums (truncating division), floats added in
// collection order.
template <class T>
T averageOf(const T* const* samples, int channel, int n) {
    if (n == 1) return samples[0][channel];
    if constexpr (std::is_floating_point_v<T>) {
        T sum = samples[0][channel];
        for (int i = 1; i < n; ++i) sum += samples[i][channel];
        if (n == 2) return sum * T(0.5);
        if (n == 3) return sum / T(3);
        return sum * T(0.25);
    } else if constexpr (std::is_signed_v<T>) {
        __int128 sum = 0;
        for (int i = 0; i < n; ++i) sum += samples[i][channel];
        return static_cast<T>(sum / n);
    } else {
        unsigned __int128 sum = 0;
        for (int i = 0; i < n; ++i) sum += samples[i][channel];
        return static_cast<T>(sum / static_cast<unsigned>(n));
    }
}

template <class T>
bool isCovered(T v) {
    return !(v == T(0));
}

template <class T>
T fullCoverage() {
    if constexpr (std::is_floating_point_v<T>)
        return T(1);
    else
        return std::numeric_limits<T>::max();
}

}  // namespace

template <class T>
void fillHolesFromPyramid(typed_image<T>& image, typed_image<unsigned char>& mask, int levels) {
    if (levels == 0 || image.empty() || mask.empty()) return;
    if (image.height < 2 && image.width < 2) return;
    // A mask that does not cover the image cannot say which pixels are holes.
    if (mask.width != image.width || mask.height != image.height || mask.channels != 1)
        throw image_size_mismatch("Image size mismatch: mask " + std::to_string(mask.width) + "x" +
                                  std::to_string(mask.height) + "x" +
                                  std::to_string(mask.channels) + ", image " +
                                  std::to_string(image.width) + "x" + std::to_string(image.height));
    const size_t W = image.width, H = image.height;
    const size_t K = static_cast<size_t>(image.channels);
    const size_t w = (W + 1) / 2, h = (H + 1) / 2;
    typed_image<T> reduced(w, h, image.channels);
    typed_image<unsigned char> reduced_mask(w, h, 1);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            reduced_mask.row(y)[x] = 0;
            const T* valid[4];
            int n = 0;
            const size_t xs[2] = {2 * x, 2 * x + 1};
            const size_t ys[2] = {2 * y, 2 * y + 1};
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i) {
                    if (xs[i] >= W || ys[j] >= H) continue;
                    if (mask.row(ys[j])[xs[i]] == 0) continue;
                    valid[n++] = image.pixel(xs[i], ys[j]);
                }
            if (n == 0) continue;
            T* dst = reduced.pixel(x, y);
            for (size_t k = 0; k < K; ++k) dst[k] = averageOf(valid, static_cast<int>(k), n);
            reduced_mask.row(y)[x] = 255;
        }
    }
    fillHolesFromPyramid(reduced, reduced_mask, levels - 1);
    for (size_t y = 0; y < H; ++y) {
        for (size_t x = 0; x < W; ++x) {
            unsigned char& m = mask.row(y)[x];
            if (m != 0) continue;
            const double fx = (x + 0.5) * 0.5 - 0.5;
            const double fy = (y + 0.5) * 0.5 - 0.5;
            if (fx < 0.0 || fy < 0.0) continue;
            const size_t i = static_cast<size_t>(std::floor(fx));
            const size_t j = static_cast<size_t>(std::floor(fy));
            if (i + 1 >= w || j + 1 >= h) continue;
            if (reduced_mask.row(j)[i] == 0 || reduced_mask.row(j)[i + 1] == 0 ||
                reduced_mask.row(j + 1)[i] == 0 || reduced_mask.row(j + 1)[i + 1] == 0)
                continue;
            const double ax = fx - static_cast<double>(i);
            const double ay = fy - static_cast<double>(j);
            const T* p00 = reduced.pixel(i, j);
            const T* p10 = reduced.pixel(i + 1, j);
            const T* p01 = reduced.pixel(i, j + 1);
            const T* p11 = reduced.pixel(i + 1, j + 1);
            T* dst = image.pixel(x, y);
            for (size_t k = 0; k < K; ++k) {
                const double v = static_cast<double>(p00[k]) * (1 - ax) * (1 - ay) +
                                 static_cast<double>(p10[k]) * ax * (1 - ay) +
                                 static_cast<double>(p01[k]) * (1 - ax) * ay +
                                 static_cast<double>(p11[k]) * ax * ay;
                dst[k] = detail::sampleFromDouble<T>(v);
            }
            m = 255;
        }
    }
}

template <class T>
void pullPushFill(typed_image<T>& image, bool parallel) {
    if (image.empty()) return;
    const size_t w = image.width, h = image.height;
    if (w < 2 && h < 2) return;
    if (image.channels < 1) return;
    const size_t c = static_cast<size_t>(image.channels);
    const size_t cov = c - 1;
    const size_t W = (w + 1) / 2, H = (h + 1) / 2;
    typed_image<T> coarse(W, H, image.channels);
    const int64_t coarse_rows = static_cast<int64_t>(H);
#pragma omp parallel for schedule(static) if (parallel)
    for (int64_t yy = 0; yy < coarse_rows; ++yy) {
        const size_t Y = static_cast<size_t>(yy);
        for (size_t X = 0; X < W; ++X) {
            const T* sources[4];
            int n = 0;
            sources[n++] = image.pixel(2 * X, 2 * Y);
            if (2 * Y + 1 < h) sources[n++] = image.pixel(2 * X, 2 * Y + 1);
            if (2 * X + 1 < w) sources[n++] = image.pixel(2 * X + 1, 2 * Y);
            if (2 * X + 1 < w && 2 * Y + 1 < h) sources[n++] = image.pixel(2 * X + 1, 2 * Y + 1);
            double s = 0.0;
            for (int i = 0; i < n; ++i) s += static_cast<double>(sources[i][cov]);
            const bool covered = s != 0.0;
            const double r = covered ? 1.0 / s : 0.0;
            T* dst = coarse.pixel(X, Y);
            for (size_t k = 0; k < cov; ++k) {
                double v = 0.0;
                for (int i = 0; i < n; ++i) {
                    if constexpr (std::is_same_v<T, float>)
                        v += static_cast<double>(sources[i][cov] * sources[i][k]);
                    else
                        v += static_cast<double>(sources[i][cov]) *
                             static_cast<double>(sources[i][k]);
                }
                dst[k] = detail::sampleFromDouble<T>(v * r);
            }
            dst[cov] = covered ? T(1) : T(0);
        }
    }
    pullPushFill(coarse, parallel);
    const int64_t rows = static_cast<int64_t>(h);
#pragma omp parallel for schedule(static) if (parallel)
    for (int64_t yy = 0; yy < rows; ++yy) {
        const size_t y = static_cast<size_t>(yy);
        for (size_t x = 0; x < w; ++x) {
            T* px = image.pixel(x, y);
            if (!(px[cov] == T(0))) continue;
            const double gx = std::max(0.0, (x + 0.5) * 0.5 - 0.5);
            const double gy = std::max(0.0, (y + 0.5) * 0.5 - 0.5);
            const size_t x0 = static_cast<size_t>(gx);
            const size_t y0 = static_cast<size_t>(gy);
            const double dx = gx - static_cast<double>(x0);
            const double dy = gy - static_cast<double>(y0);
            const T* neighbours[4];
            double weights[4];
            int n = 0;
            const bool tl = y0 < H;
            const bool bl = y0 + 1 < H;
            if (tl) {
                neighbours[n] = coarse.pixel(x0, y0);
                weights[n++] = (1 - dx) * (1 - dy);
            }
            if (bl) {
                neighbours[n] = coarse.pixel(x0, y0 + 1);
                weights[n++] = (1 - dx) * dy;
            }
            if (tl && x0 + 1 < W) {
                neighbours[n] = coarse.pixel(x0 + 1, y0);
                weights[n++] = dx * (1 - dy);
            }
            if (bl && x0 + 1 < W) {
                neighbours[n] = coarse.pixel(x0 + 1, y0 + 1);
                weights[n++] = dx * dy;
            }
            double a = 0.0;
            for (int i = 0; i < n; ++i) a += weights[i];
            const double inv = 1.0 / a;
            for (size_t k = 0; k < cov; ++k) {
                double v = 0.0;
                for (int i = 0; i < n; ++i) v += static_cast<double>(neighbours[i][k]) * weights[i];
                px[k] = detail::sampleFromDouble<T>(v * inv);
            }
        }
    }
}

void pullPushFill(any_image& image, bool parallel) {
    if (image.empty()) return;
    detail::dispatchImageType(image.type, [&](auto tag) {
        using T = decltype(tag);
        typed_image<T> view = typed_image<T>::fromAnyImage(image);
        pullPushFill(view, parallel);
    });
}

template <class T>
void dilateCoverage(typed_image<T>& image) {
    if (image.empty() || image.width == 0 || image.height == 0 || image.channels < 1) return;
    const size_t w = image.width, h = image.height;
    const size_t c = static_cast<size_t>(image.channels);
    const size_t cov = c - 1;
    const T full = fullCoverage<T>();
    auto at = [&](size_t x, size_t y) -> T& { return image.row(y)[x * c + cov]; };
    for (size_t y = 0; y < h; ++y) {
        int64_t d = isCovered(at(0, y)) ? 0 : -2;
        for (size_t j = 0; j < w; ++j) {
            if (j + 1 < w && isCovered(at(j + 1, y))) d = static_cast<int64_t>(j) + 1;
            if (d >= static_cast<int64_t>(j) - 1) at(j, y) = full;
        }
    }
    for (size_t i = 0; i + 1 < h; ++i)
        for (size_t x = 0; x < w; ++x)
            if (isCovered(at(x, i + 1))) at(x, i) = full;
    for (size_t i = h - 1; i >= 1; --i)
        for (size_t x = 0; x < w; ++x)
            if (isCovered(at(x, i - 1))) at(x, i) = full;
}

void dilateCoverage(any_image& image) {
    if (image.empty()) return;
    detail::dispatchImageType(image.type, [&](auto tag) {
        using T = decltype(tag);
        typed_image<T> view = typed_image<T>::fromAnyImage(image);
        dilateCoverage(view);
    });
}

template void fillHolesFromPyramid(typed_image<signed char>&, typed_image<unsigned char>&, int);
template void fillHolesFromPyramid(typed_image<unsigned char>&, typed_image<unsigned char>&, int);
template void fillHolesFromPyramid(typed_image<short>&, typed_image<unsigned char>&, int);
template void fillHolesFromPyramid(typed_image<unsigned short>&, typed_image<unsigned char>&, int);
template void fillHolesFromPyramid(typed_image<int>&, typed_image<unsigned char>&, int);
template void fillHolesFromPyramid(typed_image<unsigned int>&, typed_image<unsigned char>&, int);
template void fillHolesFromPyramid(typed_image<long>&, typed_image<unsigned char>&, int);
template void fillHolesFromPyramid(typed_image<unsigned long>&, typed_image<unsigned char>&, int);
template void fillHolesFromPyramid(typed_image<float>&, typed_image<unsigned char>&, int);
template void fillHolesFromPyramid(typed_image<double>&, typed_image<unsigned char>&, int);
template void pullPushFill(typed_image<signed char>&, bool);
template void pullPushFill(typed_image<unsigned char>&, bool);
template void pullPushFill(typed_image<short>&, bool);
template void pullPushFill(typed_image<unsigned short>&, bool);
template void pullPushFill(typed_image<int>&, bool);
template void pullPushFill(typed_image<unsigned int>&, bool);
template void pullPushFill(typed_image<long>&, bool);
template void pullPushFill(typed_image<unsigned long>&, bool);
template void pullPushFill(typed_image<float>&, bool);
template void pullPushFill(typed_image<double>&, bool);
template void dilateCoverage(typed_image<signed char>&);
template void dilateCoverage(typed_image<unsigned char>&);
template void dilateCoverage(typed_image<short>&);
template void dilateCoverage(typed_image<unsigned short>&);
template void dilateCoverage(typed_image<int>&);
template void dilateCoverage(typed_image<unsigned int>&);
template void dilateCoverage(typed_image<long>&);
template void dilateCoverage(typed_image<unsigned long>&);
template void dilateCoverage(typed_image<float>&);
template void dilateCoverage(typed_image<double>&);

}  // namespace quarvel
