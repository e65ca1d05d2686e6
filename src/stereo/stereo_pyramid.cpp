#include "stereo/detail/parallel_rows.h"
#include "stereo/disparity_ops.h"
#include "stereo/image_halving.h"
#include "stereo/stereo_cpu.h"
#include "stereo/stereo_dump.h"
#include "stereo/stereo_private.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel {
namespace {

constexpr float kInvalid = std::numeric_limits<float>::max();
constexpr std::int16_t kNoFirst = 32767;
constexpr std::uint16_t kNoCount = 65535;
constexpr int kTileSize = 1024;
constexpr int kTileMargin = 32;

void report(const std::function<void(double)>& progress, double percent) {
    if (progress) progress(percent);
}

std::function<void(double)> adaptor(const std::function<void(double)>& target,
                                    double from,
                                    double to) {
    StereoProgressAdaptor a;
    a.target = target;
    a.from = from;
    a.to = to;
    return a.callback();
}

bool packedInput(const any_image& image) {
    return image.empty() || image.stride == image.width * static_cast<std::size_t>(image.channels) *
                                                stereoSampleSize(image.type);
}

template <class T>
void copyWindow(const typed_image<T>& source, int x0, int y0, int ww, int wh, std::vector<T>& out) {
    for (int r = 0; r < wh; ++r) {
        const T* row = source.row(static_cast<std::size_t>(y0 + r)) + x0;
        std::copy(row, row + ww, out.begin() + static_cast<std::ptrdiff_t>(r) * ww);
    }
}

typed_image<float> deepCopy(const typed_image<float>& image) {
    typed_image<float> copy(image.width, image.height, image.channels);
    for (std::size_t y = 0; y < image.height; ++y) {
        std::copy(image.row(y), image.row(y) + image.width * image.channels, copy.row(y));
    }
    return copy;
}

// A coarse level whose disparities scatter can widen a pixel's range past the next level's width;
// the matcher refuses such a range, and a disparity beyond the width pairs no two columns, so the
// count is cut to the widest range the matcher takes. Upsampled counts are multiples of 8, which
// keeps every pixel's cost run 16-byte aligned; the cut keeps that too.
void clampRangeCounts(typed_image<std::uint16_t>& counts, std::size_t width) {
    const auto limit =
        static_cast<std::uint16_t>(std::min<std::size_t>((width + 7) / 8 * 8, 65528));
    for (std::size_t y = 0; y < counts.height; ++y) {
        std::uint16_t* row = counts.row(y);
        for (std::size_t x = 0; x < counts.width; ++x)
            if (row[x] != kNoCount && row[x] > limit) row[x] = limit;
    }
}

}  // namespace

void StereoPrivate::estimateRanges(const typed_image<float>& disparity,
                                   typed_image<std::int16_t>& rangeMin,
                                   typed_image<std::uint16_t>& rangeNum) {
    const int width = static_cast<int>(disparity.width);
    const int height = static_cast<int>(disparity.height);
    rangeMin.resize(disparity.width, disparity.height, disparity.empty() ? 0 : 1);
    rangeNum.resize(disparity.width, disparity.height, disparity.empty() ? 0 : 1);
    if (disparity.empty()) return;
    std::vector<int> rounded(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const float* row = disparity.row(static_cast<std::size_t>(y));
        for (int x = 0; x < width; ++x) {
            const float v = row[x];
            const double r = std::floor(static_cast<double>(v) + 0.5);
            rounded[static_cast<std::size_t>(y) * width + x] =
                v == kInvalid || !(std::fabs(r) < 1e9) ? INT_MAX : static_cast<int>(r);
        }
    }
    detail::parallelRows(height, [&](std::int64_t y) {
        std::vector<std::int16_t> window;
        window.reserve(31 * 31);
        for (int x = 0; x < width; ++x) {
            const int own = rounded[static_cast<std::size_t>(y) * width + x];
            const int radius = own == INT_MAX ? 15 : 5;
            window.clear();
            std::int16_t mn = std::numeric_limits<std::int16_t>::max();
            std::int16_t mx = std::numeric_limits<std::int16_t>::min();
            for (int yy = std::max<int>(0, static_cast<int>(y) - radius);
                 yy <= std::min(height - 1, static_cast<int>(y) + radius);
                 ++yy) {
                for (int xx = std::max(0, x - radius); xx <= std::min(width - 1, x + radius);
                     ++xx) {
                    const int v = rounded[static_cast<std::size_t>(yy) * width + xx];
                    if (v == INT_MAX) continue;
                    const auto s = static_cast<std::int16_t>(v);
                    window.push_back(s);
                    mn = std::min(mn, s);
                    mx = std::max(mx, s);
                }
            }
            std::int16_t& first = rangeMin.row(static_cast<std::size_t>(y))[x];
            std::uint16_t& count = rangeNum.row(static_cast<std::size_t>(y))[x];
            if (window.empty()) {
                first = kNoFirst;
                count = 0;
                continue;
            }
            const std::size_t mid = window.size() / 2;
            std::nth_element(
                window.begin(), window.begin() + static_cast<std::ptrdiff_t>(mid), window.end());
            const std::int16_t m = window[mid];
            const auto lo = alignDown(static_cast<std::int16_t>(std::max(m - 12, mn - 3)), 4);
            const auto hi = static_cast<std::int16_t>(std::min(m + 12, mx + 4));
            first = lo;
            count = static_cast<std::uint16_t>(alignUp(static_cast<std::int16_t>(hi - lo + 1), 4));
        }
    });
}

bool StereoPrivate::matchRanged(const any_image& left,
                                const any_image& right,
                                const typed_image<std::int16_t>& rangeMin,
                                const typed_image<std::uint16_t>& rangeNum,
                                typed_image<float>& disparity,
                                typed_image<float>& cost,
                                const StereoParams& params,
                                const std::function<void(double)>& progress) {
    disparity.resize(left.width, left.height, 1);
    cost.resize(left.width, left.height, 1);
    if (disparity.stride != disparity.width || cost.stride != cost.width || !packedInput(left) ||
        !packedInput(right) || (!rangeMin.empty() && rangeMin.stride != rangeMin.width) ||
        (!rangeNum.empty() && rangeNum.stride != rangeNum.width)) {
        throw std::runtime_error("Non-continuous matrix");
    }
    disparity.fill(kInvalid);
    cost.fill(kInvalid);
    if (rangeMin.empty() || rangeNum.empty()) {
        throw std::runtime_error("Disparity range should not be Null");
    }
    if (rangeMin.width != left.width || rangeMin.height != left.height ||
        rangeNum.width != left.width || rangeNum.height != left.height) {
        throw image_size_mismatch("Disparity range does not cover the image");
    }
    const int width = static_cast<int>(left.width);
    const int height = static_cast<int>(left.height);
    StereoCpu matcher(stereoCpuParams(params));
    const auto [nx, ny] = tileCount(width, height, kTileSize);
    const auto [tw, th] = tileSize(width, height, kTileSize);
    const std::size_t bufferSize =
        static_cast<std::size_t>(tw + 2 * kTileMargin) * (th + 2 * kTileMargin);
    std::vector<float> tileDisparity(bufferSize);
    std::vector<float> tileCost(bufferSize);
    std::vector<std::int16_t> tileFirst(bufferSize);
    std::vector<std::uint16_t> tileCount(bufferSize);
    if (!matcher.prepare(left, right, nullptr, left.width, left.height, left.channels))
        return false;
    std::uint64_t evaluations = 0;
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
            const int x = i * tw;
            const int y = j * th;
            const int x0 = std::max(0, x - kTileMargin);
            const int y0 = std::max(0, y - kTileMargin);
            const int ww = std::min(width, x + tw + kTileMargin) - x0;
            const int wh = std::min(height, y + th + kTileMargin) - y0;
            const auto n = static_cast<std::ptrdiff_t>(ww) * wh;
            std::fill(tileDisparity.begin(), tileDisparity.begin() + n, kInvalid);
            std::fill(tileCost.begin(), tileCost.begin() + n, kInvalid);
            copyWindow(rangeMin, x0, y0, ww, wh, tileFirst);
            copyWindow(rangeNum, x0, y0, ww, wh, tileCount);
            for (std::ptrdiff_t k = 0; k < n; ++k)
                evaluations += tileCount[static_cast<std::size_t>(k)];
            if (!matcher.matchRanges(x0,
                                     y0,
                                     ww,
                                     wh,
                                     tileFirst.data(),
                                     tileCount.data(),
                                     tileDisparity.data(),
                                     tileCost.data())) {
                return false;
            }
            const int ownWidth = std::min(tw, width - x);
            const int ownHeight = std::min(th, height - y);
            for (int r = 0; r < ownHeight; ++r) {
                const std::size_t from = static_cast<std::size_t>(r + y - y0) * ww + (x - x0);
                std::copy(tileDisparity.begin() + static_cast<std::ptrdiff_t>(from),
                          tileDisparity.begin() + static_cast<std::ptrdiff_t>(from) + ownWidth,
                          disparity.row(static_cast<std::size_t>(y + r)) + x);
                std::copy(tileCost.begin() + static_cast<std::ptrdiff_t>(from),
                          tileCost.begin() + static_cast<std::ptrdiff_t>(from) + ownWidth,
                          cost.row(static_cast<std::size_t>(y + r)) + x);
            }
            report(progress, (j * nx + i + 1) * 100.0 / (nx * ny));
        }
    }
    statistics.evaluations += evaluations;
    return true;
}

bool StereoPrivate::matchHierarchicalCpu(const any_image& left,
                                         const any_image& right,
                                         typed_image<float>& disparity,
                                         const StereoParams& params,
                                         const std::function<void(double)>& progress) {
    typed_image<float> disparityRight;
    return matchPyramid(left, right, disparity, disparityRight, false, params, progress);
}

bool StereoPrivate::matchPyramid(const any_image& left,
                                 const any_image& right,
                                 typed_image<float>& disparityLeft,
                                 typed_image<float>& disparityRight,
                                 bool twoSided,
                                 const StereoParams& params,
                                 const std::function<void(double)>& progress) {
    int levels = 1;
    if (params.disp_num > 32) {
        levels = 2;
        while (16LL << levels < params.disp_num) ++levels;
    }
    const int X = levels;
    std::vector<int> first(static_cast<std::size_t>(X) + 1);
    std::vector<int> count(static_cast<std::size_t>(X) + 1);
    first[X] = params.disp_min;
    count[X] = params.disp_num;
    for (int k = X - 1; k >= 0; --k) {
        first[k] = first[k + 1] / 2;
        count[k] = (count[k + 1] + 1) / 2;
    }
    std::vector<any_image> pyramidL(static_cast<std::size_t>(X) + 1);
    std::vector<any_image> pyramidR(static_cast<std::size_t>(X) + 1);
    pyramidL[X] = left;
    pyramidR[X] = right;
    for (int k = X - 1; k >= 0; --k) {
        pyramidL[k] = downsampleGaussian(pyramidL[k + 1]);
        pyramidR[k] = downsampleGaussian(pyramidR[k + 1]);
    }
    {
        const auto [tw, th] =
            tileSize(static_cast<int>(left.width), static_cast<int>(left.height), kTileSize);
        const std::string type = left.type == right.type ? std::to_string(left.type)
                                                         : "(" + std::to_string(left.type) + "-" +
                                                               std::to_string(right.type) + ")";
        std::cout << "[CPU] estimating " << left.width << "x" << left.height << "x"
                  << params.disp_num << " disparity using " << tw << "x" << th << "x" << type
                  << " tiles" << std::endl;
    }

    // Progress: a matching step on level l weighs 4^l, one per matched side.
    auto rightMatched = [&](int l) { return l < X || twoSided; };
    double total = 0.0;
    for (int l = 0; l <= X; ++l) total += (rightMatched(l) ? 2.0 : 1.0) * std::pow(4.0, l);
    double done = 0.0;
    auto stepProgress = [&](int l) {
        const double weight = std::pow(4.0, l);
        auto callback = adaptor(progress, 100.0 * done / total, 100.0 * (done + weight) / total);
        done += weight;
        return callback;
    };

    typed_image<float> levelLeft;
    typed_image<float> levelRight;
    typed_image<float> costLeft;
    typed_image<float> costRight;
    typed_image<std::int16_t> minLeft;
    typed_image<std::uint16_t> numLeft;
    typed_image<std::int16_t> minRight;
    typed_image<std::uint16_t> numRight;
    typed_image<float> savedRightHalf;
    bool haveRightRanges = false;

    for (int l = 0; l <= X; ++l) {
        typed_image<float>& dispL = l == X ? disparityLeft : levelLeft;
        typed_image<float>& dispR = l == X ? disparityRight : levelRight;
        const bool matchRight = rightMatched(l);
        const bool rightRangesNext = l < X - 1 || (l == X - 1 && twoSided);

        StereoParams leftParams = params;
        leftParams.disp_min = first[l];
        leftParams.disp_num = count[l];
        leftParams.lr_check = false;
        if (l < X) leftParams.texture_threshold = -1.0f;
        if (l == 0) leftParams.hierarchical = false;
        StereoParams rightParams = leftParams;
        rightParams.disp_min = -(first[l] + count[l]);

        if (l == 0) {
            if (!computeDisparity(
                    pyramidL[0], pyramidR[0], dispL, leftParams, stepProgress(0), false)) {
                return false;
            }
            if (matchRight &&
                !computeDisparity(
                    pyramidR[0], pyramidL[0], dispR, rightParams, stepProgress(0), false)) {
                return false;
            }
        } else {
            if (!matchRanged(pyramidL[l],
                             pyramidR[l],
                             minLeft,
                             numLeft,
                             dispL,
                             costLeft,
                             leftParams,
                             stepProgress(l))) {
                return false;
            }
            if (matchRight) {
                if (!haveRightRanges)
                    throw std::runtime_error("Disparity range should not be Null");
                if (!matchRanged(pyramidR[l],
                                 pyramidL[l],
                                 minRight,
                                 numRight,
                                 dispR,
                                 costRight,
                                 rightParams,
                                 stepProgress(l))) {
                    return false;
                }
            }
        }

        const std::string base = params.debug_prefix + "l" + std::to_string(l);
        if (params.debug) {
            (void)dumpImage(pyramidL[l], base + "_l.png");
            (void)dumpColored(dispL, base + "_d_l_raw.png");
            (void)dumpImage(pyramidR[l], base + "_r.png");
            if (matchRight) (void)dumpColored(dispR, base + "_d_r_raw.png");
            if (l > 0) {
                (void)dumpColored(minLeft, base + "_l_min.png", kNoFirst);
                (void)dumpColored(numLeft, base + "_l_num.png", kNoCount);
                if (matchRight) {
                    (void)dumpColored(minRight, base + "_r_min.png", kNoFirst);
                    (void)dumpColored(numRight, base + "_r_num.png", kNoCount);
                }
            }
        }
        if (params.lr_check) {
            if (matchRight) {
                checkConsistency(dispL, dispR);
            } else if (!savedRightHalf.empty()) {
                checkConsistencyHalf(dispL, savedRightHalf);
            }
        }
        if (!twoSided && l == X - 1) savedRightHalf = deepCopy(dispR);
        removeSpeckles(dispL, 5, 4.0f);
        if (matchRight) removeSpeckles(dispR, 5, 4.0f);
        if (params.debug) {
            (void)dumpColored(dispL, base + "_d_l.png");
            if (matchRight) (void)dumpColored(dispR, base + "_d_r.png");
            (void)dumpFloatTiff(dispL, base + "_d_l_fp32.tif");
            if (matchRight) (void)dumpFloatTiff(dispR, base + "_d_r_fp32.tif");
        }
        if (l == X) return true;

        estimateRanges(dispL, minLeft, numLeft);
        upsampleDisparityRange(minLeft, pyramidL[l + 1].width, pyramidL[l + 1].height, kNoFirst);
        upsampleDisparityRange(numLeft, pyramidL[l + 1].width, pyramidL[l + 1].height, kNoCount);
        clampRangeCounts(numLeft, pyramidL[l + 1].width);
        haveRightRanges = false;
        if (rightRangesNext) {
            estimateRanges(dispR, minRight, numRight);
            upsampleDisparityRange(
                minRight, pyramidR[l + 1].width, pyramidR[l + 1].height, kNoFirst);
            upsampleDisparityRange(
                numRight, pyramidR[l + 1].width, pyramidR[l + 1].height, kNoCount);
            clampRangeCounts(numRight, pyramidR[l + 1].width);
            haveRightRanges = true;
        }
    }
    return true;
}

}  // namespace quarvel
