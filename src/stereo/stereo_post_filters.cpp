#include "stereo/stereo_post_filters.h"

#include "core/select_kth.h"
#include "stereo/detail/checked_size.h"
#include "stereo/detail/parallel_rows.h"
#include "stereo/stereo_opt.h"
#include "stereo/stereo_opt_sg.h"
#include "stereo/stereo_region_filter.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace quarvel {

namespace {

template <class T>
T medianOf(T* v, int n) {
    if (n <= 0) return T(0);
    const int b = (n + 1) / 2;
    const int m = 2 * b - 1;
    if (b <= 5) {
        // Small windows: insertion sort of the first m values is a fixed comparison network in
        // effect and faster than selection for these sizes.
        for (int i = 1; i < m; ++i) {
            const T x = v[i];
            int j = i - 1;
            while (j >= 0 && x < v[j]) {
                v[j + 1] = v[j];
                --j;
            }
            v[j + 1] = x;
        }
        return v[b - 1];
    }
    return selectKth<T>(v, m, b - 1, 1);
}

}  // namespace

float medianInPlace(float* values, int n) {
    return medianOf(values, n);
}
std::int32_t medianInPlace(std::int32_t* values, int n) {
    return medianOf(values, n);
}

std::int32_t selectKthInt(std::int32_t* values, long n, long k, long stride) {
    return selectKth<int>(values, n, k, stride);
}

bool StereoMedianFilter::resize(std::size_t width_, std::size_t height_) {
    if (width_ != width || height_ != height || !copy) {
        copy.reset();
        width = height = 0;
        copy.reset(new float[std::max<std::size_t>(detail::checkedProduct({width_, height_}), 1)]);
    }
    width = width_;
    height = height_;
    return true;
}

bool StereoMedianFilter::apply(float* values) {
    const std::size_t n = width * height;
    if (n > 0) std::memcpy(copy.get(), values, n * sizeof(float));
    if (width <= 1 || height <= 1) return true;
    const float* src = copy.get();
    const auto w = static_cast<std::int64_t>(width);
    const auto h = static_cast<std::int64_t>(height);
    detail::parallelRows(h, [&](std::int64_t y) {
        float window[9];
        for (std::int64_t x = 0; x < w; ++x) {
            int count = 0;
            for (std::int64_t yy = std::max<std::int64_t>(y - 1, 0);
                 yy <= std::min<std::int64_t>(y + 1, h - 1);
                 ++yy) {
                for (std::int64_t xx = std::max<std::int64_t>(x - 1, 0);
                     xx <= std::min<std::int64_t>(x + 1, w - 1);
                     ++xx) {
                    const float v = src[yy * w + xx];
                    if (v != kInvalidDisparity) window[count++] = v;
                }
            }
            values[y * w + x] = count >= 5 ? medianInPlace(window, count) : kInvalidDisparity;
        }
    });
    return true;
}

StereoSpeckleFilter::StereoSpeckleFilter(int minRegionSize_) : minRegionSize(minRegionSize_) {}

bool StereoSpeckleFilter::resize(int width_, int height_) {
    if (width_ != width || height_ != height || !labels) {
        labels.reset();
        const auto w = static_cast<std::size_t>(std::max(width_, 0));
        const auto h = static_cast<std::size_t>(std::max(height_, 0));
        labels.reset(new std::int32_t[std::max<std::size_t>(detail::checkedProduct({w, h}), 1)]);
    }
    width = width_;
    height = height_;
    return true;
}

bool StereoSpeckleFilter::apply(float* values) {
    const int n = labelRegions(values, labels.get(), width, height, kInvalidDisparity, 4.0f);
    if (n == 0) return true;
    const std::int64_t total = static_cast<std::int64_t>(width) * height;
    std::vector<std::int64_t> counts(static_cast<std::size_t>(n), 0);
    for (std::int64_t i = 0; i < total; ++i) ++counts[static_cast<std::size_t>(labels[i])];
    for (std::int64_t i = 0; i < total; ++i) {
        if (counts[static_cast<std::size_t>(labels[i])] < minRegionSize) {
            values[i] = kInvalidDisparity;
        }
    }
    return true;
}

bool StereoHoleFiller::resize(int width_, int height_) {
    if (width_ != width || height_ != height || !directional) {
        directional.reset();
        const auto w = static_cast<std::size_t>(std::max(width_, 0));
        const auto h = static_cast<std::size_t>(std::max(height_, 0));
        directional.reset(new float[std::max<std::size_t>(detail::checkedProduct({w, h, 8}), 1)]);
    }
    width = width_;
    height = height_;
    return true;
}

bool StereoHoleFiller::apply(float* values) {
    const std::int64_t w = width;
    const std::int64_t h = height;
    if (w <= 0 || h <= 0) return true;
    float* dir = directional.get();
    for (int r = 0; r < 8; ++r) {
        const SgDirection& d = kSgDirections[r];
        const std::vector<std::int64_t> starts = sgPathStarts(d, w, h);
        const auto paths = static_cast<std::int64_t>(starts.size() / 2);
#pragma omp parallel for schedule(dynamic, 1)
        for (std::int64_t i = 0; i < paths; ++i) {
            std::int64_t x = starts[2 * i];
            std::int64_t y = starts[2 * i + 1];
            float last = kInvalidDisparity;
            // The first eight directions take the same step twice, so no parity is needed.
            while (x >= 0 && y >= 0 && x < w && y < h) {
                const float v = values[y * w + x];
                if (v != kInvalidDisparity) last = v;
                dir[(y * w + x) * 8 + r] = last;
                x += d.colSteps[0];
                y += d.rowSteps[0];
            }
        }
    }
    for (std::int64_t i = 0; i < w * h; ++i) {
        if (values[i] != kInvalidDisparity) continue;
        const float* v = dir + i * 8;
        if (std::find(v, v + 8, kInvalidDisparity) != v + 8) continue;
        float s[8];
        std::copy(v, v + 8, s);
        std::partial_sort(s, s + 2, s + 8);
        values[i] = s[1];
    }
    return true;
}

}  // namespace quarvel
