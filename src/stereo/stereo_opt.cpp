#include "stereo/stereo_opt.h"

#include "core/exceptions.h"
#include "stereo/cost_buffer.h"
#include "stereo/detail/parallel_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace quarvel {

bool StereoOpt::prepare(const any_image&, const any_image&, std::size_t, std::size_t, std::size_t) {
    return false;
}

bool StereoOpt::optimize(std::size_t,
                         std::size_t,
                         std::size_t,
                         std::size_t,
                         std::size_t,
                         std::size_t,
                         const std::uint16_t*,
                         float*,
                         float*) {
    return false;
}

bool StereoOpt::optimizeBuffer(CostBuffer&, float*, float*) {
    return false;
}

float subpixelOffset(float a, float b) {
    if (static_cast<double>(a + b) > 0.01) {
        if (a < b) {
            const float r = a / b;
            return (r * r + r) * 0.25f - 0.5f;
        }
        const float r = b / a;
        return 0.5f - (r * r + r) * 0.25f;
    }
    return 0.0f;
}

StereoOptWTA::StereoOptWTA(int minCurvature_, int leftRightCheck_)
    : minCurvature(minCurvature_), leftRightCheck(leftRightCheck_) {}

bool StereoOptWTA::prepare(const any_image&,
                           const any_image&,
                           std::size_t width,
                           std::size_t height,
                           std::size_t channels_) {
    imageWidth = width;
    imageHeight = height;
    channels = static_cast<int>(channels_);
    return true;
}

bool StereoOptWTA::optimize(std::size_t x0_,
                            std::size_t y0_,
                            std::size_t minDisparity_,
                            std::size_t width,
                            std::size_t height,
                            std::size_t disparityCount_,
                            const std::uint16_t* costs,
                            float* disparity,
                            float* cost) {
    x0 = x0_;
    y0 = y0_;
    minDisparity = minDisparity_;
    tileWidth = width;
    tileHeight = height;
    disparityCount = disparityCount_;
    const auto n = static_cast<std::int64_t>(disparityCount_);
    const auto w = static_cast<std::int64_t>(width);
    const auto W = static_cast<std::int64_t>(imageWidth);
    const auto d0 = static_cast<std::int64_t>(minDisparity_);
    detail::parallelRows(static_cast<std::int64_t>(height), [&](std::int64_t y) {
        const std::uint16_t* rowCosts = costs + y * w * n;
        for (std::int64_t k = 0; k < w; ++k) {
            const std::int64_t x = static_cast<std::int64_t>(x0_) + k;
            const std::int64_t lo = std::min(n, std::max<std::int64_t>(0, x - d0 - W + 1));
            const std::int64_t hi = std::min(n, std::max<std::int64_t>(0, x - d0 + 1));
            if (lo >= hi) continue;
            const std::uint16_t* c = rowCosts + k * n;
            std::int64_t o = lo;
            for (std::int64_t i = lo + 1; i < hi; ++i) {
                if (c[i] < c[o]) o = i;
            }
            if (o == lo || o == hi - 1) continue;
            if (int(c[o - 1]) + int(c[o + 1]) - 2 * int(c[o]) < minCurvature) continue;
            if (leftRightCheck != 0) {
                // Every tile pixel of this row that meets the same right column: k + m - o.
                const std::int64_t mBegin = std::clamp<std::int64_t>(o - k, 0, n);
                const std::int64_t mEnd = std::clamp<std::int64_t>(o + w - k, 0, n);
                int best = c[o];
                std::int64_t arg = o;
                for (std::int64_t m = mBegin; m < mEnd; ++m) {
                    const int v = rowCosts[(k + m - o) * n + m];
                    if (v < best) {
                        best = v;
                        arg = m;
                    }
                }
                if (std::llabs(arg - o) > 1) continue;
            }
            float& outCost = cost[y * w + k];
            if (outCost <= static_cast<float>(c[o])) continue;
            const float a = static_cast<float>(c[o - 1]) - static_cast<float>(c[o]);
            const float b = static_cast<float>(c[o + 1]) - static_cast<float>(c[o]);
            outCost = static_cast<float>(c[o]);
            disparity[y * w + k] =
                static_cast<float>(d0) + (static_cast<float>(o) + subpixelOffset(a, b));
        }
    });
    return true;
}

bool StereoOptWTA::optimizeBuffer(CostBuffer& buffer, float* disparity, float* cost) {
    const auto w = static_cast<std::int64_t>(buffer.width);
    const auto W = static_cast<std::int64_t>(imageWidth);
    const auto bx0 = static_cast<std::int64_t>(buffer.x0);
    constexpr int kNone = std::numeric_limits<int>::max();
    StoredException failure;
    const auto rows = static_cast<std::int64_t>(buffer.height);
#pragma omp parallel
    {
        std::vector<int> leftDisp;
        std::vector<int> rightDisp;
        std::vector<int> rightCost;
        try {
            leftDisp.resize(static_cast<std::size_t>(std::max<std::int64_t>(w, 0)));
            rightDisp.resize(imageWidth);
            rightCost.resize(imageWidth);
        } catch (const std::exception& e) {
            failure.store(e);
        }
#pragma omp for schedule(static)
        for (std::int64_t y = 0; y < rows; ++y) {
            if (failure.hasException()) continue;
            try {
                std::fill(leftDisp.begin(), leftDisp.end(), kNone);
                std::fill(rightDisp.begin(), rightDisp.end(), kNone);
                std::fill(rightCost.begin(), rightCost.end(), kNone);
                for (std::int64_t k = 0; k < w; ++k) {
                    const auto col = static_cast<std::uint64_t>(k);
                    const auto row = static_cast<std::uint64_t>(y);
                    const std::int64_t x = bx0 + k;
                    const std::int64_t f = buffer.minDisparity(col, row);
                    const std::int64_t n = buffer.disparityCount(col, row);
                    const std::uint16_t* c = buffer.pixelCosts(col, row);
                    const std::int64_t v = x - f;
                    const std::int64_t lo = std::min(n, std::max<std::int64_t>(0, v - W + 1));
                    const std::int64_t hi = std::min(n, std::max<std::int64_t>(0, v + 1));
                    if (lo >= hi) continue;
                    std::int64_t o = lo;
                    for (std::int64_t i = lo; i < hi; ++i) {
                        if (c[i] < c[o]) o = i;
                        if (c[i] < rightCost[v - i]) {
                            rightCost[v - i] = c[i];
                            rightDisp[v - i] = static_cast<int>(f + i);
                        }
                    }
                    if (o == lo || o == hi - 1) continue;
                    if (int(c[o - 1]) + int(c[o + 1]) - 2 * int(c[o]) < minCurvature) continue;
                    float& outCost = cost[y * w + k];
                    if (!(outCost > static_cast<float>(c[o]))) continue;
                    const float a = static_cast<float>(c[o - 1]) - static_cast<float>(c[o]);
                    const float b = static_cast<float>(c[o + 1]) - static_cast<float>(c[o]);
                    outCost = static_cast<float>(c[o]);
                    leftDisp[k] = static_cast<int>(f + o);
                    disparity[y * w + k] =
                        static_cast<float>(f) + (static_cast<float>(o) + subpixelOffset(a, b));
                }
                if (leftRightCheck != 0) {
                    for (std::int64_t k = 0; k < w; ++k) {
                        if (leftDisp[k] == kNone) continue;
                        const std::int64_t D = leftDisp[k];
                        const std::int64_t r = rightDisp[bx0 + k - D];
                        if (std::llabs(r - D) > 1) {
                            disparity[y * w + k] = kInvalidDisparity;
                            cost[y * w + k] = kInvalidDisparity;
                        }
                    }
                }
            } catch (const std::exception& e) {
                failure.store(e);
            } catch (...) {
                failure.storeUnknown();
            }
        }
    }
    failure.rethrow();
    return true;
}

}  // namespace quarvel
