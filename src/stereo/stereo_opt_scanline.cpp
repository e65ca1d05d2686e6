#include "stereo/stereo_opt_scanline.h"

#include "core/exceptions.h"
#include "stereo/detail/checked_size.h"

#include <algorithm>
#include <climits>
#include <exception>

namespace quarvel {

namespace {

constexpr std::int32_t kUnreachable = 1000000;

// Runs body(row, scratch) over the tile rows in equal contiguous blocks, with one scratch
// object per thread made by make(); the first exception is raised after the loop.
template <class Make, class Body>
void scanRows(int rows, Make&& make, Body&& body) {
    StoredException failure;
#pragma omp parallel
    {
        decltype(make()) scratch;
        try {
            scratch = make();
        } catch (const std::exception& e) {
            failure.store(e);
        }
#pragma omp for schedule(static)
        for (int y = 0; y < rows; ++y) {
            if (failure.hasException()) continue;
            try {
                body(y, scratch);
            } catch (const std::exception& e) {
                failure.store(e);
            }
        }
    }
    failure.rethrow();
}

struct RowScratch {
    std::vector<std::int32_t> a;
    std::vector<std::int32_t> b;
    std::vector<std::int32_t> c;
    std::vector<std::int32_t> d;
    std::vector<std::int32_t> pen;
    std::vector<std::uint8_t> choice;
};

}  // namespace

bool StereoOptScanline::setDisparityRange(int minDisparity_, int disparityCount_, int third_) {
    minDisparity = minDisparity_;
    disparityCount = disparityCount_;
    third = third_;
    return true;
}

bool StereoOptScanline::prepareImages(
    const any_image& left_, const any_image& right_, int width, int height, int channels_) {
    left = left_;
    right = right_;
    imageWidth = width;
    imageHeight = height;
    channels = channels_;
    return true;
}

bool StereoOptScanline::prepare(const any_image& left_,
                                const any_image& right_,
                                std::size_t width,
                                std::size_t height,
                                std::size_t channels_) {
    if (width > INT_MAX || height > INT_MAX) return false;
    return prepareImages(left_,
                         right_,
                         static_cast<int>(width),
                         static_cast<int>(height),
                         static_cast<int>(channels_));
}

bool StereoOptScanline::optimize(std::size_t x0_,
                                 std::size_t y0_,
                                 std::size_t minDisparity_,
                                 std::size_t width,
                                 std::size_t height,
                                 std::size_t disparityCount_,
                                 const std::uint16_t* costs,
                                 float* disparity,
                                 float* cost) {
    if (width > INT_MAX || height > INT_MAX || disparityCount_ > INT_MAX) return false;
    setDisparityRange(static_cast<int>(static_cast<std::int64_t>(minDisparity_)),
                      static_cast<int>(disparityCount_),
                      1);
    const std::size_t n = detail::checkedProduct({width, height});
    std::vector<float> index(n, kInvalidDisparity);
    std::vector<float> second(n, kInvalidDisparity);
    if (!optimizeRows(static_cast<int>(x0_),
                      static_cast<int>(y0_),
                      static_cast<int>(width),
                      static_cast<int>(height),
                      costs,
                      index.data(),
                      second.data())) {
        return false;
    }
    const auto d0 = static_cast<float>(static_cast<std::int64_t>(minDisparity_));
    for (std::size_t i = 0; i < n; ++i) {
        const float k = index[i];
        if (k == kInvalidDisparity || !(k >= 1.0f) || k >= static_cast<float>(disparityCount_)) {
            continue;
        }
        const auto c = static_cast<float>(costs[i * disparityCount_ + static_cast<std::size_t>(k)]);
        if (cost[i] <= c) continue;
        cost[i] = c;
        disparity[i] = d0 + k;
    }
    return true;
}

void StereoOptScanline::penaltyRow(int y, std::vector<std::int32_t>& pen) const {
    const int W = tileWidth;
    pen.assign(static_cast<std::size_t>(std::max(W, 1)), 0);
    const int iy = y0 + y;
    const unsigned char* row = left.data + static_cast<std::size_t>(iy) * imageWidth * channels;
    for (int j = 0; j < W; ++j) {
        const int x = x0 + j;
        if (x >= imageWidth - 1 || x < 0) {
            pen[j] = 0;
            continue;
        }
        int sq = 0;
        const int k = channels == 3 ? 3 : 1;
        for (int c = 0; c < k; ++c) {
            const int d = int(row[(x + 1) * channels + c]) - int(row[x * channels + c]);
            sq += d * d;
        }
        const int limit = (k == 3 ? 3 : 1) * threshold * threshold;
        pen[j] = sq < limit ? lambda * factor : lambda;
    }
}

bool StereoOptSO::optimizeRows(int x0_,
                               int y0_,
                               int tileWidth_,
                               int tileHeight_,
                               const std::uint16_t* costs,
                               float* disparity,
                               float*) {
    if (!leftIsByte()) return false;
    x0 = x0_;
    y0 = y0_;
    tileWidth = tileWidth_;
    tileHeight = tileHeight_;
    const int D = entries();
    const int W = tileWidth;
    if (W <= 0 || D <= 0) return true;
    const std::size_t cells =
        detail::checkedProduct({static_cast<std::size_t>(W), static_cast<std::size_t>(D)});
    scanRows(
        tileHeight,
        [&] {
            RowScratch s;
            s.a.resize(cells);
            s.b.resize(cells);
            return s;
        },
        [&](int y, RowScratch& s) {
            penaltyRow(y, s.pen);
            const std::uint16_t* c = costs + static_cast<std::size_t>(y) * W * D;
            std::int32_t* L = s.a.data();
            std::int32_t* back = s.b.data();
            for (int d = 0; d < D; ++d) L[d] = c[d];
            for (int j = 1; j < W; ++j) {
                const std::int32_t* prev = L + static_cast<std::size_t>(j - 1) * D;
                const int a = static_cast<int>(std::min_element(prev, prev + D) - prev);
                const std::int32_t jump = prev[a] + s.pen[j - 1];
                std::int32_t* cur = L + static_cast<std::size_t>(j) * D;
                std::int32_t* bp = back + static_cast<std::size_t>(j) * D;
                const std::uint16_t* cj = c + static_cast<std::size_t>(j) * D;
                for (int d = 0; d < D; ++d) {
                    const bool stay = prev[d] < jump;
                    cur[d] = cj[d] + (stay ? prev[d] : jump);
                    bp[d] = stay ? d : a;
                }
            }
            const std::int32_t* last = L + static_cast<std::size_t>(W - 1) * D;
            int k = static_cast<int>(std::min_element(last, last + D) - last);
            float* out = disparity + static_cast<std::size_t>(y) * W;
            for (int j = W - 1; j >= 0; --j) {
                out[j] = static_cast<float>(k);
                if (j > 0) k = back[static_cast<std::size_t>(j) * D + k];
            }
        });
    return true;
}

bool StereoOptDP::optimizeRows(int x0_,
                               int y0_,
                               int tileWidth_,
                               int tileHeight_,
                               const std::uint16_t* costs,
                               float* disparity,
                               float* second) {
    if (!bothAreBytes()) return false;
    x0 = x0_;
    y0 = y0_;
    tileWidth = tileWidth_;
    tileHeight = tileHeight_;
    const int D = entries();
    const int W = tileWidth;
    if (W <= 0 || D <= 0) return true;
    const std::size_t cells =
        detail::checkedProduct({static_cast<std::size_t>(W), static_cast<std::size_t>(D)});
    const std::int32_t O = occlusionCost;
    // Choice codes: which predecessor each state took.
    enum : std::uint8_t { kFromM = 0, kFromS1 = 1, kFromS2 = 2 };
    scanRows(
        tileHeight,
        [&] {
            RowScratch s;
            s.a.resize(cells);
            s.b.resize(cells);
            s.c.resize(cells);
            s.choice.resize(cells * 3);
            return s;
        },
        [&](int y, RowScratch& s) {
            penaltyRow(y, s.pen);
            const std::uint16_t* c = costs + static_cast<std::size_t>(y) * W * D;
            std::int32_t* M = s.a.data();
            std::int32_t* S1 = s.b.data();
            std::int32_t* S2 = s.c.data();
            std::uint8_t* ch = s.choice.data();
            auto at = [D](int j, int d) { return static_cast<std::size_t>(j) * D + d; };
            for (int d = 0; d < D; ++d) {
                M[d] = c[d];
                S1[d] = S2[d] = kUnreachable;
            }
            for (int j = 1; j < W; ++j) {
                const std::int32_t p = s.pen[j - 1];
                for (int d = D - 1; d >= 0; --d) {
                    const std::int32_t cost = c[at(j, d)];
                    std::int32_t m = cost + M[at(j - 1, d)];
                    std::uint8_t mc = kFromM;
                    if (d >= 1 && cost + p + S1[at(j - 1, d - 1)] < m) {
                        m = cost + p + S1[at(j - 1, d - 1)];
                        mc = kFromS1;
                    }
                    if (cost + p + S2[at(j - 1, d)] < m) {
                        m = cost + p + S2[at(j - 1, d)];
                        mc = kFromS2;
                    }
                    M[at(j, d)] = m;
                    ch[at(j, d) * 3] = mc;
                    std::int32_t s1 = M[at(j - 1, d)] + O;
                    std::uint8_t s1c = kFromM;
                    if (d >= 1 && S1[at(j - 1, d - 1)] + O < s1) {
                        s1 = S1[at(j - 1, d - 1)] + O;
                        s1c = kFromS1;
                    }
                    S1[at(j, d)] = s1;
                    ch[at(j, d) * 3 + 1] = s1c;
                    if (d == D - 1) {
                        S2[at(j, d)] = kUnreachable;
                        ch[at(j, d) * 3 + 2] = kFromM;
                    } else {
                        std::int32_t s2 = M[at(j, d + 1)] + O;
                        std::uint8_t s2c = kFromM;
                        if (S2[at(j, d + 1)] + O < s2) {
                            s2 = S2[at(j, d + 1)] + O;
                            s2c = kFromS2;
                        }
                        S2[at(j, d)] = s2;
                        ch[at(j, d) * 3 + 2] = s2c;
                    }
                }
            }
            const std::int32_t* last = M + at(W - 1, 0);
            int d = static_cast<int>(std::min_element(last, last + D) - last);
            int j = W - 1;
            int state = kFromM;
            float* out = disparity + static_cast<std::size_t>(y) * W;
            // Walking back, the last cell seen in a column is the one the path entered it by.
            while (true) {
                out[j] = state == kFromM ? static_cast<float>(d) : 0.0f;
                if (j == 0) break;
                const std::uint8_t how = ch[at(j, d) * 3 + state];
                if (state == kFromM) {
                    if (how == kFromM) {
                        --j;
                    } else if (how == kFromS1) {
                        --j;
                        --d;
                        state = kFromS1;
                    } else {
                        --j;
                        state = kFromS2;
                    }
                } else if (state == kFromS1) {
                    if (how == kFromM) {
                        --j;
                        state = kFromM;
                    } else {
                        --j;
                        --d;
                    }
                } else {
                    // Right skip: the previous cell lies in the same column, one index up.
                    ++d;
                    state = how == kFromM ? kFromM : kFromS2;
                }
            }
            if (second != nullptr) {
                float* sec = second + static_cast<std::size_t>(y) * W;
                for (int k = 0; k < W; ++k) sec[k] = kInvalidDisparity;
            }
        });
    return true;
}

bool StereoOptRDP::optimizeRows(int x0_,
                                int y0_,
                                int tileWidth_,
                                int tileHeight_,
                                const std::uint16_t* costs,
                                float* disparity,
                                float* second) {
    if (!bothAreBytes()) return false;
    x0 = x0_;
    y0 = y0_;
    tileWidth = tileWidth_;
    tileHeight = tileHeight_;
    const int D = entries();
    const int W = tileWidth;
    if (W <= 0 || D <= 0) return true;
    const std::size_t cells =
        detail::checkedProduct({static_cast<std::size_t>(W), static_cast<std::size_t>(D)});
    scanRows(
        tileHeight,
        [&] {
            RowScratch s;
            s.a.resize(cells);
            s.b.resize(cells);
            s.c.resize(cells);
            return s;
        },
        [&](int y, RowScratch& s) {
            penaltyRow(y, s.pen);
            const std::uint16_t* c = costs + static_cast<std::size_t>(y) * W * D;
            std::int32_t* F = s.a.data();
            std::int32_t* B = s.b.data();
            std::int32_t* back = s.c.data();
            auto at = [D](int j, int d) { return static_cast<std::size_t>(j) * D + d; };
            for (int d = 0; d < D; ++d) F[d] = c[d];
            for (int j = 1; j < W; ++j) {
                const std::int32_t* prev = F + at(j - 1, 0);
                const int a = static_cast<int>(std::min_element(prev, prev + D) - prev);
                const std::int32_t jump = prev[a] + s.pen[j - 1];
                for (int d = 0; d < D; ++d) {
                    const bool stay = prev[d] < jump;
                    F[at(j, d)] = c[at(j, d)] + (stay ? prev[d] : jump);
                    back[at(j, d)] = stay ? d : a;
                }
            }
            for (int d = 0; d < D; ++d) B[at(W - 1, d)] = c[at(W - 1, d)];
            for (int j = W - 2; j >= 0; --j) {
                const std::int32_t* next = B + at(j + 1, 0);
                const std::int32_t jump = *std::min_element(next, next + D) + s.pen[j];
                for (int d = 0; d < D; ++d) B[at(j, d)] = c[at(j, d)] + std::min(next[d], jump);
            }
            const std::int32_t* last = F + at(W - 1, 0);
            int k = static_cast<int>(std::min_element(last, last + D) - last);
            const std::int32_t g = last[k];
            float* out = disparity + static_cast<std::size_t>(y) * W;
            float* sec = second != nullptr ? second + static_cast<std::size_t>(y) * W : nullptr;
            for (int j = W - 1; j >= 0; --j) {
                std::int64_t r = INT32_MAX;
                for (int d = 0; d < D; ++d) {
                    if (d == k) continue;
                    r = std::min<std::int64_t>(
                        r, std::int64_t(F[at(j, d)]) + B[at(j, d)] - c[at(j, d)]);
                }
                r -= g;
                out[j] = r >= minReliability ? static_cast<float>(k) : 0.0f;
                if (sec != nullptr) sec[j] = static_cast<float>(r);
                if (j > 0) k = back[at(j, k)];
            }
        });
    return true;
}

bool StereoOptORDP::resize(int width, int height, int channels_) {
    if (width != imageWidth || height != imageHeight || lineTable.empty()) {
        const std::size_t longest = static_cast<std::size_t>(std::max({width, height, 0}));
        lineTable.assign(
            detail::checkedProduct(
                {longest + 1, static_cast<std::size_t>(std::max(disparityCount, 1)), 3}),
            0);
        penaltyLine.assign(longest + 1, 0);
    }
    imageWidth = width;
    imageHeight = height;
    channels = channels_;
    return true;
}

bool StereoOptORDP::optimizeRows(int x0_,
                                 int y0_,
                                 int tileWidth_,
                                 int tileHeight_,
                                 const std::uint16_t* costs,
                                 float* disparity,
                                 float*) {
    if (!leftIsByte()) return false;
    x0 = x0_;
    y0 = y0_;
    tileWidth = tileWidth_;
    tileHeight = tileHeight_;
    if (tileWidth <= 0 || tileHeight <= 0) return true;
    const std::size_t n = detail::checkedProduct(
        {static_cast<std::size_t>(tileWidth), static_cast<std::size_t>(tileHeight)});
    std::vector<std::int32_t> index(n, 0);
    const std::size_t stride =
        static_cast<std::size_t>(imageWidth) * static_cast<std::size_t>(channels);
    optimizeBlock(costs,
                  tileWidth,
                  tileHeight,
                  index.data(),
                  left.data + static_cast<std::size_t>(y0) * stride +
                      static_cast<std::size_t>(x0) * static_cast<std::size_t>(channels),
                  stride);
    for (std::size_t i = 0; i < n; ++i) disparity[i] = static_cast<float>(index[i]);
    return true;
}

bool StereoOptORDP::optimizeImage(const std::uint16_t* costs,
                                  std::int32_t* disparity,
                                  const unsigned char* leftSamples) {
    optimizeBlock(costs,
                  imageWidth,
                  imageHeight,
                  disparity,
                  leftSamples,
                  static_cast<std::size_t>(imageWidth) * static_cast<std::size_t>(channels));
    return true;
}

void StereoOptORDP::optimizeBlock(const std::uint16_t* costs,
                                  int width,
                                  int height,
                                  std::int32_t* disparity,
                                  const unsigned char* samples,
                                  std::size_t sampleStride) {
    const int D = disparityCount;
    if (width <= 0 || height <= 0 || D <= 0) return;
    const int longest = std::max(width, height);
    const std::size_t need = detail::checkedProduct(
        {static_cast<std::size_t>(longest) + 1, static_cast<std::size_t>(D), 3});
    if (lineTable.size() < need) lineTable.assign(need, 0);
    if (penaltyLine.size() < static_cast<std::size_t>(longest) + 1) {
        penaltyLine.assign(static_cast<std::size_t>(longest) + 1, 0);
    }
    const int k = channels == 3 ? 3 : 1;
    const std::int64_t limit = static_cast<std::int64_t>(k) * threshold * threshold;
    const std::int64_t open = INT32_MAX;
    // Penalty of the step between two pixels of the left image.
    auto penalty = [&](const unsigned char* a, const unsigned char* b) {
        std::int64_t sq = 0;
        for (int c = 0; c < k; ++c) {
            const int d = int(a[c]) - int(b[c]);
            sq += d * d;
        }
        return static_cast<std::int32_t>(sq < limit ? lambda * factor : lambda);
    };
    std::int64_t* F = lineTable.data();
    std::int64_t* B = F + static_cast<std::size_t>(longest + 1) * D;
    std::int64_t* C = B + static_cast<std::size_t>(longest + 1) * D;
    // One pass along a line of n pixels: cost(i, d) gives the entry (open for excluded ones),
    // decide(i, totals) gets each pixel's totals F + B - c and the line's optimum.
    auto line = [&](int n, auto&& cost, auto&& pen, auto&& decide) {
        auto at = [D](int i, int d) { return static_cast<std::size_t>(i) * D + d; };
        for (int i = 0; i < n; ++i) {
            for (int d = 0; d < D; ++d) C[at(i, d)] = cost(i, d);
        }
        for (int d = 0; d < D; ++d) F[d] = C[d];
        for (int i = 1; i < n; ++i) {
            const std::int64_t* prev = F + at(i - 1, 0);
            const std::int64_t jump = *std::min_element(prev, prev + D) + pen(i - 1);
            for (int d = 0; d < D; ++d) {
                F[at(i, d)] = std::min(open, C[at(i, d)] + std::min(prev[d], jump));
            }
        }
        for (int d = 0; d < D; ++d) B[at(n - 1, d)] = C[at(n - 1, d)];
        for (int i = n - 2; i >= 0; --i) {
            const std::int64_t* next = B + at(i + 1, 0);
            const std::int64_t jump = *std::min_element(next, next + D) + pen(i);
            for (int d = 0; d < D; ++d) {
                B[at(i, d)] = std::min(open, C[at(i, d)] + std::min(next[d], jump));
            }
        }
        std::int64_t g = open;
        for (int d = 0; d < D; ++d) g = std::min(g, F[d] + B[d] - C[d]);
        for (int i = 0; i < n; ++i) {
            int unique = -1;
            int within = 0;
            for (int d = 0; d < D; ++d) {
                if (C[at(i, d)] >= open) continue;
                if (F[at(i, d)] + B[at(i, d)] - C[at(i, d)] <= g + margin) {
                    unique = d;
                    ++within;
                }
            }
            decide(i, within == 1 ? unique : 0);
        }
    };
    for (int y = 0; y < height; ++y) {
        const std::uint16_t* row = costs + static_cast<std::size_t>(y) * width * D;
        const unsigned char* s = samples + static_cast<std::size_t>(y) * sampleStride;
        line(
            width,
            [&](int i, int d) { return std::int64_t(row[static_cast<std::size_t>(i) * D + d]); },
            [&](int i) {
                return i + 1 < width ? penalty(s + (i + 1) * channels, s + i * channels) : 0;
            },
            [&](int i, int d) { disparity[static_cast<std::size_t>(y) * width + i] = d; });
    }
    for (int x = 0; x < width; ++x) {
        auto cell = [&](int y) { return static_cast<std::size_t>(y) * width + x; };
        line(
            height,
            [&](int i, int d) {
                const std::int32_t decided = disparity[cell(i)];
                if (decided != 0 && decided != d) return open;
                return std::int64_t(costs[cell(i) * D + d]);
            },
            [&](int i) {
                return i + 1 < height ? penalty(samples + (i + 1) * sampleStride + x * channels,
                                                samples + i * sampleStride + x * channels)
                                      : 0;
            },
            [&](int i, int d) {
                if (disparity[cell(i)] == 0) disparity[cell(i)] = d;
            });
    }
}

namespace {

constexpr std::int32_t kCvdpReward = 5;
constexpr std::int32_t kCvdpOcclusion = 25;
constexpr std::int32_t kCvdpUnreachable = 536870911;
enum : std::uint8_t { kStepMatch = 0, kStepLeftOcclusion = 1, kStepRightOcclusion = 2 };

// Flags the positions of a row where the samples x - 1, x, x + 1 (clamped) spread by more
// than 4 in some channel.
void variationFlags(const unsigned char* row, int width, int channels, std::uint8_t* out) {
    for (int x = 0; x < width; ++x) {
        std::uint8_t flag = 0;
        for (int c = 0; c < channels; ++c) {
            const int a = row[std::max(x - 1, 0) * channels + c];
            const int b = row[x * channels + c];
            const int d = row[std::min(x + 1, width - 1) * channels + c];
            if (std::max({a, b, d}) - std::min({a, b, d}) > 4) flag = 1;
        }
        out[x] = flag;
    }
}

// Spreads reliable runs along lines of n pixels, stride apart: run lengths, marks that stop the
// spreading, disparities changed in place.
void spreadRuns(std::int32_t* d, const std::uint8_t* mark, int n, std::ptrdiff_t stride) {
    std::vector<int> run(static_cast<std::size_t>(n));
    for (int i = 0; i < n;) {
        int j = i;
        while (j < n && d[j * stride] == d[i * stride]) ++j;
        for (int k = i; k < j; ++k) run[static_cast<std::size_t>(k)] = j - i;
        i = j;
    }
    std::vector<std::int32_t> original(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) original[static_cast<std::size_t>(i)] = d[i * stride];
    for (int i = 0; i < n; ++i) {
        const std::int32_t v = original[static_cast<std::size_t>(i)];
        const int r = run[static_cast<std::size_t>(i)];
        if (r < 15 || v < 1 || mark[i * stride]) continue;
        auto eligible = [&](int q) {
            const std::int32_t dq = original[static_cast<std::size_t>(q)];
            return !mark[q * stride] && (dq >= v || run[static_cast<std::size_t>(q)] <= 11) &&
                   (r >= 25 || dq != v + 1);
        };
        for (int q = i - 1; q >= 0 && eligible(q); --q) d[q * stride] = v;
        for (int q = i + 1; q < n && eligible(q); ++q) d[q * stride] = v;
    }
}

}  // namespace

bool StereoOptCVDP::optimizeRows(int x0_,
                                 int y0_,
                                 int tileWidth_,
                                 int tileHeight_,
                                 const std::uint16_t* costs,
                                 float* disparity,
                                 float*) {
    if (!bothAreBytes()) return false;
    // The costs and the output cover the whole image.
    if (x0_ != 0 || y0_ != 0 || tileWidth_ != imageWidth || tileHeight_ != imageHeight)
        return false;
    x0 = x0_;
    y0 = y0_;
    tileWidth = tileWidth_;
    tileHeight = tileHeight_;
    const int W = imageWidth;
    const int H = imageHeight;
    const int D = disparityCount;
    if (W <= 0 || H <= 0 || D <= 0) return true;
    const int K = channels;
    const std::size_t pixels =
        detail::checkedProduct({static_cast<std::size_t>(W), static_cast<std::size_t>(H)});
    // Cells 1 .. D of each column hold disparities 0 .. D - 1; cells 0 and D + 1 stay unreachable.
    const std::size_t cells =
        detail::checkedProduct({static_cast<std::size_t>(W), static_cast<std::size_t>(D) + 2});
    flags.assign(pixels, 0);
    steps.assign(cells, kStepMatch);
    cellSums.assign(cells, kCvdpUnreachable);
    std::vector<std::uint8_t> rightFlags(static_cast<std::size_t>(W));
    std::vector<std::int32_t> out(pixels, 0);
    auto cell = [D](int j, int i) { return static_cast<std::size_t>(j) * (D + 2) + i; };
    for (int y = 0; y < H; ++y) {
        const unsigned char* lrow = left.data + static_cast<std::size_t>(y) * W * K;
        const unsigned char* rrow = right.data + static_cast<std::size_t>(y) * W * K;
        std::uint8_t* lflags = flags.data() + static_cast<std::size_t>(y) * W;
        variationFlags(lrow, W, K, lflags);
        variationFlags(rrow, W, K, rightFlags.data());
        std::fill(cellSums.begin(), cellSums.end(), kCvdpUnreachable);
        const std::uint16_t* c = costs + static_cast<std::size_t>(y) * W * D;
        cellSums[cell(0, 1)] = c[0];
        steps[cell(0, 1)] = kStepMatch;
        for (int j = 1; j < W; ++j) {
            for (int i = std::min(D, j + 1); i >= 1; --i) {
                std::int32_t best = kCvdpUnreachable;
                std::uint8_t step = kStepMatch;
                const std::int32_t match = cellSums[cell(j - 1, i)];
                if (match < kCvdpUnreachable) best = match - kCvdpReward;
                const std::int32_t leftOcc = cellSums[cell(j, i + 1)];
                if (leftOcc < kCvdpUnreachable && lflags[j] &&
                    steps[cell(j, i + 1)] != kStepRightOcclusion &&
                    leftOcc + kCvdpOcclusion < best) {
                    best = leftOcc + kCvdpOcclusion;
                    step = kStepLeftOcclusion;
                }
                const std::int32_t rightOcc = cellSums[cell(j - 1, i - 1)];
                const int rx = j - i + 1;
                if (rightOcc < kCvdpUnreachable && rx >= 0 && rx < W && rightFlags[rx] &&
                    steps[cell(j - 1, i - 1)] != kStepLeftOcclusion &&
                    rightOcc + kCvdpOcclusion < best) {
                    best = rightOcc + kCvdpOcclusion;
                    step = kStepRightOcclusion;
                }
                if (best >= kCvdpUnreachable) continue;
                cellSums[cell(j, i)] = best + c[static_cast<std::size_t>(j) * D + (i - 1)];
                steps[cell(j, i)] = step;
            }
        }
        int bi = 1;
        for (int i = 1; i <= D; ++i) {
            if (cellSums[cell(W - 1, i)] < cellSums[cell(W - 1, bi)]) bi = i;
        }
        std::int32_t* row = out.data() + static_cast<std::size_t>(y) * W;
        int j = W - 1;
        int i = bi;
        int assigned = W;
        while (j >= 0 && i >= 1 && i <= D) {
            // The first cell met backwards in a column gives its disparity.
            if (assigned != j) {
                row[j] = (i - 1) % 256;
                assigned = j;
            }
            if (j == 0) break;
            const std::uint8_t step = steps[cell(j, i)];
            if (step == kStepMatch) {
                --j;
            } else if (step == kStepLeftOcclusion) {
                ++i;
            } else {
                --j;
                --i;
            }
        }
    }
    // Vertical fill between equal neighbours.
    for (int x = 0; x < W; ++x) {
        for (int y = 1; y + 1 < H; ++y) {
            const std::size_t at = static_cast<std::size_t>(y) * W + x;
            if (out[at - W] == out[at + W]) out[at] = out[at - W];
        }
    }
    // Vertical intensity edges, kept only where both horizontal neighbours are edges too.
    std::vector<std::uint8_t> edge(pixels, 0);
    for (int x = 0; x < W; ++x) {
        for (int y = 0; y + 2 < H; ++y) {
            for (int ch = 0; ch < K; ++ch) {
                const int a = left.data[(static_cast<std::size_t>(y) * W + x) * K + ch];
                const int b = left.data[(static_cast<std::size_t>(y + 1) * W + x) * K + ch];
                const int e = left.data[(static_cast<std::size_t>(y + 2) * W + x) * K + ch];
                if (std::max({a, b, e}) - std::min({a, b, e}) > 4) {
                    for (int k = 0; k < 3; ++k) edge[static_cast<std::size_t>(y + k) * W + x] = 1;
                }
            }
        }
    }
    std::vector<std::uint8_t> mark(pixels, 0);
    for (int y = 0; y < H; ++y) {
        for (int x = 1; x + 1 < W; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * W + x;
            mark[at] = edge[at] && edge[at - 1] && edge[at + 1];
        }
    }
    for (int x = 0; x < W; ++x) spreadRuns(out.data() + x, mark.data() + x, H, W);
    for (int y = 0; y < H; ++y) {
        spreadRuns(out.data() + static_cast<std::size_t>(y) * W,
                   flags.data() + static_cast<std::size_t>(y) * W,
                   W,
                   1);
    }
    for (std::size_t p = 0; p < pixels; ++p) {
        disparity[p] = out[p] == INT32_MAX ? kInvalidDisparity : static_cast<float>(out[p]);
    }
    return true;
}

}  // namespace quarvel
