#include "stereo/stereo_aggr.h"

#include "core/exceptions.h"
#include "stereo/detail/checked_size.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace quarvel {

namespace {

// Box sum of radius r along `count` lines of n values, stride apart, in place; lines beyond the
// ends repeat the first and last line. copy holds count * n values, sum n values.
void boxLines(std::uint16_t* base,
              std::int64_t count,
              std::int64_t n,
              std::int64_t stride,
              std::int64_t r,
              std::uint16_t* copy,
              std::uint16_t* sum) {
    for (std::int64_t l = 0; l < count; ++l) std::memcpy(copy + l * n, base + l * stride, n * 2);
    auto line = [&](std::int64_t m) {
        return copy + std::clamp<std::int64_t>(m, 0, count - 1) * n;
    };
    std::fill(sum, sum + n, 0);
    for (std::int64_t m = -r; m <= r; ++m) {
        const std::uint16_t* in = line(m);
        for (std::int64_t v = 0; v < n; ++v) sum[v] = static_cast<std::uint16_t>(sum[v] + in[v]);
    }
    for (std::int64_t l = 0; l < count; ++l) {
        std::uint16_t* out = base + l * stride;
        if (l > 0) {
            const std::uint16_t* add = line(l + r);
            const std::uint16_t* sub = line(l - 1 - r);
            for (std::int64_t v = 0; v < n; ++v) {
                sum[v] = static_cast<std::uint16_t>(sum[v] + add[v] - sub[v]);
            }
        }
        std::memcpy(out, sum, n * 2);
    }
}

// Minimum of radius r along lines, clipped to the lines that exist.
void minLines(std::uint16_t* base,
              std::int64_t count,
              std::int64_t n,
              std::int64_t stride,
              std::int64_t r,
              std::uint16_t* copy) {
    for (std::int64_t l = 0; l < count; ++l) std::memcpy(copy + l * n, base + l * stride, n * 2);
    for (std::int64_t l = 0; l < count; ++l) {
        std::uint16_t* out = base + l * stride;
        const std::int64_t first = std::max<std::int64_t>(0, l - r);
        const std::int64_t last = std::min<std::int64_t>(count - 1, l + r);
        std::memcpy(out, copy + first * n, n * 2);
        for (std::int64_t m = first + 1; m <= last; ++m) {
            const std::uint16_t* in = copy + m * n;
            for (std::int64_t v = 0; v < n; ++v) out[v] = std::min(out[v], in[v]);
        }
    }
}

template <class LineOp>
void twoPasses(
    std::uint16_t* costs, std::int64_t width, std::int64_t height, std::int64_t n, LineOp&& op) {
    StoredException failure;
#pragma omp parallel
    {
        std::vector<std::uint16_t> scratch;
        try {
            scratch.resize(static_cast<std::size_t>(std::max(width, height) * n + n));
        } catch (const std::exception& e) {
            failure.store(e);
        }
#pragma omp for schedule(static)
        for (std::int64_t y = 0; y < height; ++y) {
            if (failure.hasException()) continue;
            op(costs + y * width * n, width, n, n, 0, scratch.data());
        }
#pragma omp for schedule(static)
        for (std::int64_t x = 0; x < width; ++x) {
            if (failure.hasException()) continue;
            op(costs + x * n, height, n, width * n, 1, scratch.data());
        }
    }
    failure.rethrow();
}

}  // namespace

bool StereoAggr::prepare(const any_image&, const any_image&, std::size_t, std::size_t, int) {
    return false;
}

bool StereoAggr::aggregate(
    std::size_t, std::size_t, std::size_t, std::size_t, std::size_t, std::size_t, std::uint16_t*) {
    return false;
}

StereoAggrBox::StereoAggrBox(int windowWidth_, int windowHeight_)
    : windowWidth(windowWidth_), windowHeight(windowHeight_) {}

void StereoAggrBox::setDisparityRange(int minDisparity_, int disparityCount_, int third_) {
    minDisparity = minDisparity_;
    disparityCount = disparityCount_;
    third = third_;
}

bool StereoAggrBox::aggregate(int, int, int width, int height, std::uint16_t* costs) {
    if (width <= 0 || height <= 0) return true;
    const std::int64_t n = static_cast<std::int64_t>(disparityCount) * third;
    const std::int64_t radius[2] = {(windowWidth - 1) / 2, (windowHeight - 1) / 2};
    twoPasses(costs,
              width,
              height,
              n,
              [&](std::uint16_t* base,
                  std::int64_t count,
                  std::int64_t values,
                  std::int64_t stride,
                  int axis,
                  std::uint16_t* scratch) {
                  boxLines(
                      base, count, values, stride, radius[axis], scratch, scratch + count * values);
              });
    return true;
}

bool StereoAggrBox::prepare(const any_image&, const any_image&, std::size_t, std::size_t, int) {
    return true;
}

bool StereoAggrBox::aggregate(std::size_t x0,
                              std::size_t y0,
                              std::size_t minDisparity_,
                              std::size_t width,
                              std::size_t height,
                              std::size_t disparityCount_,
                              std::uint16_t* costs) {
    setDisparityRange(static_cast<int>(minDisparity_), static_cast<int>(disparityCount_), 1);
    return aggregate(static_cast<int>(x0),
                     static_cast<int>(y0),
                     static_cast<int>(width),
                     static_cast<int>(height),
                     costs);
}

StereoAggrASW::StereoAggrASW(int windowWidth_,
                             int windowHeight_,
                             float gammaSpatial_,
                             float gammaColour_)
    : windowWidth(windowWidth_),
      windowHeight(windowHeight_),
      gammaSpatial(gammaSpatial_),
      gammaColour(gammaColour_) {
    colourWeights.resize(768);
    for (int i = 0; i < 768; ++i) colourWeights[i] = std::exp(-float(i) / gammaColour);
    const int rw = (windowWidth - 1) / 2;
    const int rh = (windowHeight - 1) / 2;
    const int count = std::max(windowWidth, 1) * std::max(windowHeight, 1);
    spatialWeights.assign((static_cast<std::size_t>(count) + 3) / 4 * 4, 0.0f);
    for (int i = -rw; i < windowWidth - rw; ++i) {
        for (int j = -rh; j < windowHeight - rh; ++j) {
            spatialWeights[static_cast<std::size_t>(i + rw) *
                               static_cast<std::size_t>(windowHeight) +
                           static_cast<std::size_t>(j + rh)] =
                std::exp(-std::sqrt(float(i * i + j * j)) / gammaSpatial);
        }
    }
}

bool StereoAggrASW::setDisparityRange(int minDisparity_, int disparityCount_, int third_) {
    minDisparity = minDisparity_;
    disparityCount = disparityCount_;
    third = third_;
    return true;
}

bool StereoAggrASW::prepareImages(
    const any_image& left_, const any_image& right_, int width_, int height_, int channels_) {
    left = left_;
    right = right_;
    width = width_;
    height = height_;
    channels = channels_;
    return true;
}

bool StereoAggrASW::prepare(const any_image& left_,
                            const any_image& right_,
                            std::size_t width_,
                            std::size_t height_,
                            int channels_) {
    if (width_ > 0x7fffffff || height_ > 0x7fffffff) return false;
    return prepareImages(
        left_, right_, static_cast<int>(width_), static_cast<int>(height_), channels_);
}

bool StereoAggrASW::aggregate(int, int y0, int width_, int rows, std::uint16_t* costs) {
    if (width_ < width) return false;
    return aggregateBlock(0, y0, width_, rows, costs);
}

bool StereoAggrASW::aggregate(std::size_t x0,
                              std::size_t y0,
                              std::size_t minDisparity_,
                              std::size_t width_,
                              std::size_t height_,
                              std::size_t disparityCount_,
                              std::uint16_t* costs) {
    setDisparityRange(static_cast<int>(minDisparity_), static_cast<int>(disparityCount_), 1);
    return aggregateBlock(static_cast<std::int64_t>(x0),
                          static_cast<std::int64_t>(y0),
                          static_cast<std::int64_t>(width_),
                          static_cast<std::int64_t>(height_),
                          costs);
}

bool StereoAggrASW::aggregateBlock(
    std::int64_t x0, std::int64_t y0, std::int64_t w, std::int64_t h, std::uint16_t* costs) {
    if (left.type != kDataTypeUInt8 || right.type != kDataTypeUInt8) return false;
    if (left.data == nullptr || right.data == nullptr || (channels != 1 && channels != 3)) {
        return false;
    }
    const std::int64_t n = static_cast<std::int64_t>(disparityCount) * third;
    original_.assign(costs,
                     costs + detail::checkedProduct({static_cast<std::size_t>(w),
                                                     static_cast<std::size_t>(h),
                                                     static_cast<std::size_t>(n)}));
    const int rw = (windowWidth - 1) / 2;
    const int rh = (windowHeight - 1) / 2;
    const std::int64_t W = width;
    const std::int64_t H = height;
    const int K = channels;
    auto distance = [K](const unsigned char* a, const unsigned char* b) {
        int s = 0;
        for (int c = 0; c < K; ++c) s += std::abs(int(a[c]) - int(b[c]));
        return s;
    };
#pragma omp parallel for schedule(static)
    for (std::int64_t row = 0; row < h; ++row) {
        const std::int64_t y = y0 + row;
        for (std::int64_t col = 0; col < w; ++col) {
            const std::int64_t x = x0 + col;
            const unsigned char* pl = left.data + (y * W + x) * K;
            for (std::int64_t k = 0; k < n; ++k) {
                const std::int64_t d = minDisparity + k / third;
                const std::int64_t xr = x - d;
                std::uint16_t& out = costs[(row * w + col) * n + k];
                if (xr < 0 || xr >= W) {
                    out = 65535;
                    continue;
                }
                const unsigned char* pr = right.data + (y * W + xr) * K;
                double num = 0.0;
                double den = 0.0;
                for (int i = -rw; i < windowWidth - rw; ++i) {
                    for (int j = -rh; j < windowHeight - rh; ++j) {
                        const std::int64_t qc = col + i;
                        const std::int64_t qr = row + j;
                        const std::int64_t qx = x + i;
                        const std::int64_t qy = y + j;
                        const std::int64_t qxr = xr + i;
                        if (qc < 0 || qc >= w || qr < 0 || qr >= h || qy < 0 || qy >= H || qx < 0 ||
                            qx >= W || qxr < 0 || qxr >= W) {
                            continue;
                        }
                        const float s = spatialWeights[static_cast<std::size_t>(i + rw) *
                                                           static_cast<std::size_t>(windowHeight) +
                                                       static_cast<std::size_t>(j + rh)];
                        const float wl = colourWeights[static_cast<std::size_t>(
                                             distance(left.data + (qy * W + qx) * K, pl))] *
                                         s;
                        const float wr = colourWeights[static_cast<std::size_t>(
                                             distance(right.data + (qy * W + qxr) * K, pr))] *
                                         s;
                        const double wt = static_cast<double>(wl) * wr;
                        num += wt * original_[static_cast<std::size_t>((qr * w + qc) * n + k)];
                        den += wt;
                    }
                }
                const double a = den > 0.0 ? num / den : 0.0;
                out = static_cast<std::uint16_t>(std::min(65535.0, std::trunc(a * 255.0)));
            }
        }
    }
    return true;
}

CostMinFilter::CostMinFilter(int window_) : window(window_) {}

bool CostMinFilter::apply(std::size_t,
                          std::size_t,
                          std::size_t,
                          std::size_t width,
                          std::size_t height,
                          std::size_t disparityCount,
                          std::uint16_t* costs) {
    if (window <= 1 || width == 0 || height == 0) return true;
    const std::int64_t r = (window - 1) / 2;
    twoPasses(costs,
              static_cast<std::int64_t>(width),
              static_cast<std::int64_t>(height),
              static_cast<std::int64_t>(disparityCount),
              [&](std::uint16_t* base,
                  std::int64_t count,
                  std::int64_t values,
                  std::int64_t stride,
                  int,
                  std::uint16_t* scratch) { minLines(base, count, values, stride, r, scratch); });
    return true;
}

}  // namespace quarvel
