#include "stereo/stereo_cost_rows.h"

#include "core/exceptions.h"
#include "image/ops/kernels/separable_filter.h"
#include "stereo/cost_buffer.h"
#include "stereo/detail/checked_size.h"
#include "stereo/detail/parallel_rows.h"
#include "stereo/stereo_opt.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quarvel {

bool StereoCostRows::setDisparityRange(int minDisparity_, int disparityCount_, int) {
    minDisparity = minDisparity_;
    disparityCount = disparityCount_;
    return true;
}

bool StereoCostRows::prepare(const any_image& left,
                             const any_image& right,
                             const float* priorDisparity,
                             std::uint64_t width_,
                             std::uint64_t height_,
                             int channels_) {
    if (width_ > 0x7fffffff || height_ > 0x7fffffff) return false;
    return prepareImages(left,
                         right,
                         priorDisparity,
                         static_cast<int>(width_),
                         static_cast<int>(height_),
                         channels_);
}

void StereoCostRows::pixelRun(
    int x, int y, std::int64_t d0, std::int64_t count, unsigned short* out) const {
    for (std::int64_t k = 0; k < count; ++k) {
        std::int64_t xr = x - (d0 + k);
        if (xr < 0 || xr >= width) {
            if (!clampsRightColumn()) continue;
            xr = std::clamp<std::int64_t>(xr, 0, width - 1);
        }
        out[k] =
            static_cast<unsigned short>(std::min(pairCost(x, y, static_cast<int>(xr)), maxCost));
    }
}

bool StereoCostRows::compute(std::size_t x0,
                             std::size_t y0,
                             std::size_t minDisparity_,
                             std::size_t width_,
                             std::size_t height_,
                             std::size_t disparityCount_,
                             unsigned short* costs) {
    if (!ready()) return false;
    const auto d0 = static_cast<std::int64_t>(minDisparity_);
    const auto n = static_cast<std::int64_t>(disparityCount_);
    detail::parallelRows(static_cast<std::int64_t>(height_), [&](std::int64_t row) {
        for (std::size_t col = 0; col < width_; ++col) {
            unsigned short* out =
                costs + (static_cast<std::size_t>(row) * width_ + col) * disparityCount_;
            // Right columns outside the image keep a defined value for the optimisers.
            std::fill(out, out + n, static_cast<unsigned short>(maxCost));
            pixelRun(static_cast<int>(x0 + col),
                     static_cast<int>(y0 + static_cast<std::size_t>(row)),
                     d0,
                     n,
                     out);
        }
    });
    return true;
}

bool StereoCostRows::computeBuffer(CostBuffer& buffer) {
    if (!ready()) return false;
    StoredException failure;
    const auto rows = static_cast<std::int64_t>(buffer.height);
#pragma omp parallel for schedule(static)
    for (std::int64_t row = 0; row < rows; ++row) {
        try {
            const auto r = static_cast<std::uint64_t>(row);
            for (std::uint64_t col = 0; col < buffer.width; ++col) {
                const int n = buffer.disparityCount(col, r);
                unsigned short* out = buffer.pixelCosts(col, r);
                std::fill(out, out + n, static_cast<unsigned short>(maxCost));
                pixelRun(static_cast<int>(buffer.x0 + col),
                         static_cast<int>(buffer.y0 + r),
                         buffer.minDisparity(col, r),
                         n,
                         out);
            }
        } catch (const std::exception& e) {
            failure.store(e);
        } catch (...) {
            failure.storeUnknown();
        }
    }
    failure.rethrow();
    return true;
}

bool StereoCostAD::prepareImages(const any_image& left_,
                                 const any_image& right_,
                                 const float*,
                                 int width_,
                                 int height_,
                                 int channels_) {
    left = left_;
    right = right_;
    width = width_;
    height = height_;
    channels = channels_;
    return true;
}

bool StereoCostAD::ready() const {
    return left.type == kDataTypeUInt8 && right.type == kDataTypeUInt8 && left.data != nullptr &&
           right.data != nullptr && (channels == 1 || channels == 3);
}

bool StereoCostAD::computeRows(int, int y0, int, int, unsigned short* costs) {
    if (left.type != kDataTypeUInt8 || right.type != kDataTypeUInt8) return false;
    if (channels != 1 && channels != 3) return true;
    for (int x = 0; x < width; ++x) {
        pixelRun(x,
                 y0,
                 minDisparity,
                 disparityCount,
                 costs + static_cast<std::size_t>(x) * static_cast<std::size_t>(disparityCount));
    }
    return true;
}

int StereoCostAD::pairCost(int x, int y, int xr) const {
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    const unsigned char* l = left.data + (row + static_cast<std::size_t>(x)) * channels;
    const unsigned char* r = right.data + (row + static_cast<std::size_t>(xr)) * channels;
    int sum = 0;
    for (int c = 0; c < channels; ++c) sum += std::abs(int(l[c]) - int(r[c]));
    return sum;
}

int StereoCostSD::pairCost(int x, int y, int xr) const {
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    const unsigned char* l = left.data + (row + static_cast<std::size_t>(x)) * channels;
    const unsigned char* r = right.data + (row + static_cast<std::size_t>(xr)) * channels;
    int sum = 0;
    for (int c = 0; c < channels; ++c) {
        const int d = int(l[c]) - int(r[c]);
        sum += d * d;
    }
    return sum;
}

StereoCostRank::StereoCostRank(int windowWidth_, int windowHeight_, int maxCost_)
    : StereoCostRows(maxCost_), windowWidth(windowWidth_), windowHeight(windowHeight_) {}

bool StereoCostRank::setDisparityRange(int minDisparity_, int disparityCount_, int third) {
    if (third != 1) return false;
    return StereoCostRows::setDisparityRange(minDisparity_, disparityCount_, third);
}

namespace {

void rankTransform(const unsigned char* src,
                   int width,
                   int height,
                   int channels,
                   int windowWidth,
                   int windowHeight,
                   std::uint16_t* out) {
    const int rx = (windowWidth - 1) / 2;
    const int ry = (windowHeight - 1) / 2;
    detail::parallelRows(height, [&](std::int64_t y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                const std::size_t at =
                    (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * channels +
                    c;
                if (x < rx || x >= width - rx || y < ry || y >= height - ry) {
                    out[at] = 0;
                    continue;
                }
                const unsigned char centre = src[at];
                int rank = 0;
                for (int j = -ry; j < windowHeight - ry; ++j) {
                    for (int i = -rx; i < windowWidth - rx; ++i) {
                        const std::size_t n = ((static_cast<std::size_t>(y + j)) * width +
                                               static_cast<std::size_t>(x + i)) *
                                                  channels +
                                              c;
                        if (src[n] < centre) ++rank;
                    }
                }
                out[at] = static_cast<std::uint16_t>(rank);
            }
        }
    });
}

}  // namespace

bool StereoCostRank::prepareImages(const any_image& left,
                                   const any_image& right,
                                   const float*,
                                   int width_,
                                   int height_,
                                   int channels_) {
    ranked_ = false;
    if (width_ != width || height_ != height || channels_ != channels) {
        const std::size_t n =
            detail::checkedProduct({static_cast<std::size_t>(std::max(width_, 0)),
                                    static_cast<std::size_t>(std::max(height_, 0)),
                                    static_cast<std::size_t>(std::max(channels_, 0))});
        leftRanks.assign(n, 0);
        rightRanks.assign(n, 0);
    }
    width = width_;
    height = height_;
    channels = channels_;
    if (left.type != kDataTypeUInt8 || right.type != kDataTypeUInt8) return false;
    if (left.data == nullptr || right.data == nullptr) return false;
    rankTransform(left.data, width, height, channels, windowWidth, windowHeight, leftRanks.data());
    rankTransform(
        right.data, width, height, channels, windowWidth, windowHeight, rightRanks.data());
    ranked_ = true;
    return true;
}

bool StereoCostRank::ready() const {
    return ranked_ && (channels == 1 || channels == 3);
}

int StereoCostRank::pairCost(int x, int y, int xr) const {
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    const std::uint16_t* l = leftRanks.data() + (row + static_cast<std::size_t>(x)) * channels;
    const std::uint16_t* r = rightRanks.data() + (row + static_cast<std::size_t>(xr)) * channels;
    int sum = 0;
    for (int c = 0; c < channels; ++c) sum += std::abs(int(l[c]) - int(r[c]));
    return sum;
}

bool StereoCostRank::computeRows(int, int y0, int, int rows, unsigned short* costs) {
    if (!ranked_) return false;
    if (channels != 1 && channels != 3) return true;
    const auto n = static_cast<std::size_t>(disparityCount);
    detail::parallelRows(rows, [&](std::int64_t r) {
        unsigned short* row =
            costs + static_cast<std::size_t>(r) * static_cast<std::size_t>(width) * n;
        for (int x = 0; x < width; ++x) {
            pixelRun(x,
                     y0 + static_cast<int>(r),
                     minDisparity,
                     disparityCount,
                     row + static_cast<std::size_t>(x) * n);
        }
    });
    return true;
}

bool StereoCostMI::setDisparityRange(int minDisparity_, int disparityCount_, int third) {
    if (third != 1) return false;
    return StereoCostRows::setDisparityRange(minDisparity_, disparityCount_, third);
}

bool StereoCostMI::prepareImages(const any_image& left,
                                 const any_image& right,
                                 const float* priorDisparity,
                                 int width_,
                                 int height_,
                                 int channels_) {
    leftSamples = rightSamples = nullptr;
    width = width_;
    height = height_;
    if (channels_ != 1 && channels_ != 3) return false;
    if (channels_ != channels || table.empty()) {
        table.assign(static_cast<std::size_t>(channels_) * 256 * 256, 0);
    }
    channels = channels_;
    if (left.type != kDataTypeUInt8 || right.type != kDataTypeUInt8) return false;
    // Without a prior the table cannot be learnt.
    if (priorDisparity == nullptr || left.data == nullptr || right.data == nullptr) return false;
    const int K = channels;
    std::vector<double> hist(static_cast<std::size_t>(K) * 65536, 0.0);
    double N = 0.0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float p = priorDisparity[static_cast<std::size_t>(y) * width + x];
            if (p == kInvalidDisparity || !std::isfinite(p)) continue;
            const double n = std::round(static_cast<double>(p));
            const double xr = x - n;
            if (xr < 0 || xr >= width) continue;
            const std::size_t li = (static_cast<std::size_t>(y) * width + x) * K;
            const std::size_t ri =
                (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(xr)) * K;
            for (int c = 0; c < K; ++c) {
                hist[static_cast<std::size_t>(c) * 65536 + left.data[li + c] * 256u +
                     right.data[ri + c]] += 1.0;
            }
            N += 1.0;
        }
    }
    if (N == 0.0) return false;
    float g[7];
    float gs = 0.0f;
    for (int t = -3; t <= 3; ++t) gs += g[t + 3] = std::exp(-float(t * t) / 18.0f);
    for (float& v : g) v /= gs;
    const float one = 1.0f;
    const float floorP = static_cast<float>(0.1 / N);
    const double lo = std::log(0.1 / N) / N;
    const double hi = -lo;
    const int Z = maxCost / K - 1;
    std::vector<float> P(65536), PL(256), PR(256), hJ(65536), hL(256), hR(256);
    for (int c = 0; c < K; ++c) {
        std::fill(PL.begin(), PL.end(), 0.0f);
        std::fill(PR.begin(), PR.end(), 0.0f);
        for (int a = 0; a < 256; ++a) {
            for (int b = 0; b < 256; ++b) {
                const float v = static_cast<float>(
                    hist[static_cast<std::size_t>(c) * 65536 + a * 256u + b] / N);
                P[a * 256u + b] = v;
                PL[a] += v;
                PR[b] += v;
            }
        }
        filterSeparable(P.data(), 256, P.data(), 256, 256, 256, 1, g, 7, g, 7, false);
        filterSeparable(PL.data(), 256, PL.data(), 256, 256, 1, 1, g, 7, &one, 1, false);
        filterSeparable(PR.data(), 256, PR.data(), 256, 256, 1, 1, g, 7, &one, 1, false);
        const auto entropy = [&](float v) {
            return static_cast<float>(-std::log(std::max(v, floorP)) / N);
        };
        for (std::size_t i = 0; i < 65536; ++i) hJ[i] = entropy(P[i]);
        for (std::size_t i = 0; i < 256; ++i) {
            hL[i] = entropy(PL[i]);
            hR[i] = entropy(PR[i]);
        }
        filterSeparable(hJ.data(), 256, hJ.data(), 256, 256, 256, 1, g, 7, g, 7, false);
        filterSeparable(hL.data(), 256, hL.data(), 256, 256, 1, 1, g, 7, &one, 1, false);
        filterSeparable(hR.data(), 256, hR.data(), 256, 256, 1, 1, g, 7, &one, 1, false);
        for (int a = 0; a < 256; ++a) {
            for (int b = 0; b < 256; ++b) {
                const double mi = static_cast<double>(hJ[a * 256u + b]) - hL[a] - hR[b];
                const double v = (std::clamp(mi, lo, hi) - lo) * Z / (hi - lo);
                table[static_cast<std::size_t>(c) * 65536 + a * 256u + b] =
                    static_cast<std::uint16_t>(std::max(0.0, std::trunc(v)));
            }
        }
    }
    left_ = left;
    right_ = right;
    leftSamples = left.data;
    rightSamples = right.data;
    return true;
}

bool StereoCostMI::ready() const {
    return leftSamples != nullptr && rightSamples != nullptr;
}

int StereoCostMI::pairCost(int x, int y, int xr) const {
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    const unsigned char* l = leftSamples + (row + static_cast<std::size_t>(x)) * channels;
    const unsigned char* r = rightSamples + (row + static_cast<std::size_t>(xr)) * channels;
    int sum = 0;
    for (int c = 0; c < channels; ++c)
        sum += table[static_cast<std::size_t>(c) * 65536 + l[c] * 256u + r[c]];
    return sum;
}

bool StereoCostMI::computeRows(int x0, int y0, int w, int rows, unsigned short* costs) {
    if (!ready()) return false;
    const auto n = static_cast<std::size_t>(disparityCount);
    detail::parallelRows(rows, [&](std::int64_t r) {
        for (int x = x0; x < x0 + w; ++x) {
            pixelRun(
                x,
                y0 + static_cast<int>(r),
                minDisparity,
                disparityCount,
                costs + (static_cast<std::size_t>(r) * w + static_cast<std::size_t>(x - x0)) * n);
        }
    });
    return true;
}

}  // namespace quarvel
