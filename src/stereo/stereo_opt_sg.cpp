#include "stereo/stereo_opt_sg.h"

#include "core/cpu_info.h"
#include "core/exceptions.h"
#include "core/parallel.h"
#include "stereo/cost_buffer.h"
#include "stereo/detail/checked_size.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <exception>

namespace quarvel {

const SgDirection kSgDirections[16] = {
    {{1, 1}, {0, 0}, 0},
    {{-1, -1}, {0, 0}, 0},
    {{0, 0}, {1, 1}, 1},
    {{0, 0}, {-1, -1}, 1},
    {{1, 1}, {1, 1}, 0},
    {{-1, -1}, {-1, -1}, 0},
    {{-1, -1}, {1, 1}, 1},
    {{1, 1}, {-1, -1}, 1},
    {{1, 1}, {0, 1}, 0},
    {{1, 1}, {0, -1}, 0},
    {{-1, -1}, {0, 1}, 0},
    {{-1, -1}, {0, -1}, 0},
    {{0, 1}, {1, 1}, 1},
    {{0, -1}, {1, 1}, 1},
    {{0, 1}, {-1, -1}, 1},
    {{0, -1}, {-1, -1}, 1},
};

namespace {

inline int parityOf(const SgDirection& dir, std::int64_t col, std::int64_t row) {
    return static_cast<int>((dir.parityAxis == 0 ? col : row) & 1);
}

inline bool insideTile(std::int64_t col, std::int64_t row, std::int64_t w, std::int64_t h) {
    return col >= 0 && row >= 0 && col < w && row < h;
}

double penaltyScale(int type) {
    switch (type) {
        case kDataTypeUInt8:
            return 0.25;
        case kDataTypeUInt16:
            return 0.0009765625;
        case kDataTypeUInt32:
            return 1.4901161193847656e-8;
        case kDataTypeFloat32:
        case kDataTypeFloat64:
            return 64.0;
        default:
            throwUnsupportedDataType(type);
    }
}

template <class T>
double sampleDifference(const unsigned char* data,
                        std::size_t imageWidth,
                        int channels,
                        std::int64_t ax,
                        std::int64_t ay,
                        std::int64_t bx,
                        std::int64_t by) {
    const T* s = reinterpret_cast<const T*>(data);
    const T* a = s + (static_cast<std::size_t>(ay) * imageWidth + static_cast<std::size_t>(ax)) *
                         static_cast<std::size_t>(channels);
    const T* b = s + (static_cast<std::size_t>(by) * imageWidth + static_cast<std::size_t>(bx)) *
                         static_cast<std::size_t>(channels);
    double d = std::fabs(static_cast<double>(a[0]) - static_cast<double>(b[0]));
    if (channels == 3) {
        d = std::max(d, std::fabs(static_cast<double>(a[1]) - static_cast<double>(b[1])));
        d = std::max(d, std::fabs(static_cast<double>(a[2]) - static_cast<double>(b[2])));
    }
    return d;
}

// Lprev scratch: two runs of disparityCount values, each with eight guard values on both sides
// that hold the saturation value, so the neighbours d - 1 and d + 1 load without tests.
constexpr std::size_t kGuard = 8;

inline std::size_t scratchRun(std::size_t count) {
    return count + 2 * kGuard;
}

}  // namespace

std::vector<std::int64_t> sgPathStarts(const SgDirection& dir,
                                       std::int64_t width,
                                       std::int64_t height) {
    std::vector<std::int64_t> starts;
    if (width <= 0 || height <= 0) return starts;
    auto consider = [&](std::int64_t col, std::int64_t row) {
        const int s = 1 - parityOf(dir, col, row);
        if (!insideTile(col - dir.colSteps[s], row - dir.rowSteps[s], width, height)) {
            starts.push_back(col);
            starts.push_back(row);
        }
    };
    // Each border pixel once, also for tiles one pixel wide or high.
    for (std::int64_t col = 0; col < width; ++col) consider(col, 0);
    if (height > 1) {
        for (std::int64_t col = 0; col < width; ++col) consider(col, height - 1);
    }
    for (std::int64_t row = 1; row + 1 < height; ++row) {
        consider(0, row);
        if (width > 1) consider(width - 1, row);
    }
    return starts;
}

StereoOptSG::StereoOptSG(int paths, int p1_, int p2_, int minCurvature, int leftRightCheck)
    : selector(minCurvature, leftRightCheck), p1(p1_), p2(p2_) {
    pathCount = paths == 4 ? 4 : (paths == 8 ? 8 : 16);
    const int features = cpuFeatures();
    useSse2 = (features & kCpuSse2) != 0;
    useSsse3 = (features & kCpuSsse3) != 0;
    useSse41 = (features & kCpuSse41) != 0;
    // The wide form saturates exactly like the SSE4.1 form and so gives the same sums.
    useAvx2 = useSse41 && (features & kCpuAvx) != 0 && __builtin_cpu_supports("avx2") ? 1 : 0;
}

bool StereoOptSG::prepare(const any_image& left,
                          const any_image& right,
                          std::size_t width,
                          std::size_t height,
                          std::size_t channels_) {
    // The penalty maps read the left image through these sizes; an image that disagrees with
    // them would be read out of bounds.
    if (left.data != nullptr && (left.width != width || left.height != height ||
                                 left.channels != static_cast<int>(channels_))) {
        return false;
    }
    image = left;
    imageWidth = width;
    imageHeight = height;
    channels = static_cast<int>(channels_);
    return selector.prepare(left, right, width, height, channels_);
}

bool StereoOptSG::tileInsideImage(std::size_t x0_,
                                  std::size_t y0_,
                                  std::size_t width,
                                  std::size_t height) const {
    return x0_ <= imageWidth && width <= imageWidth - x0_ && y0_ <= imageHeight &&
           height <= imageHeight - y0_;
}

void StereoOptSG::reserveTile(std::size_t width, std::size_t height, std::size_t count) {
    if (width == tileWidth && height == tileHeight && count == disparityCount &&
        penalties.data() != nullptr) {
        return;
    }
    sums.release();
    penalties.release();
    tileWidth = tileHeight = disparityCount = 0;
    sums.resize(detail::checkedProduct({width, height, count}));
    penalties.resize(detail::checkedProduct({width, height, 2}));
    tileWidth = width;
    tileHeight = height;
    disparityCount = count;
}

void StereoOptSG::penaltyRow(int direction,
                             std::int64_t row,
                             double scale,
                             std::uint16_t* map) const {
    const SgDirection& dir = kSgDirections[direction];
    const auto w = static_cast<std::int64_t>(tileWidth);
    const auto h = static_cast<std::int64_t>(tileHeight);
    const int floor = p1 + 1;
    std::uint16_t* out = map + row * w;
    for (std::int64_t col = 0; col < w; ++col) {
        const int s = 1 - parityOf(dir, col, row);
        const std::int64_t qc = col - dir.colSteps[s];
        const std::int64_t qr = row - dir.rowSteps[s];
        long long p = p2;
        if (image.data != nullptr && insideTile(qc, qr, w, h)) {
            const std::int64_t ax = static_cast<std::int64_t>(x0) + col;
            const std::int64_t ay = static_cast<std::int64_t>(y0) + row;
            const std::int64_t bx = static_cast<std::int64_t>(x0) + qc;
            const std::int64_t by = static_cast<std::int64_t>(y0) + qr;
            double diff = 0.0;
            switch (image.type) {
                case kDataTypeUInt8:
                    diff = sampleDifference<unsigned char>(
                        image.data, imageWidth, channels, ax, ay, bx, by);
                    break;
                case kDataTypeUInt16:
                    diff = sampleDifference<unsigned short>(
                        image.data, imageWidth, channels, ax, ay, bx, by);
                    break;
                case kDataTypeUInt32:
                    diff = sampleDifference<std::uint32_t>(
                        image.data, imageWidth, channels, ax, ay, bx, by);
                    break;
                case kDataTypeFloat32:
                    diff =
                        sampleDifference<float>(image.data, imageWidth, channels, ax, ay, bx, by);
                    break;
                default:
                    diff =
                        sampleDifference<double>(image.data, imageWidth, channels, ax, ay, bx, by);
                    break;
            }
            // A non-finite or huge contrast divides p2 down to the floor below.
            const double t = std::trunc(scale * diff);
            if (!(t < 2147483647.0)) {
                p = 0;
            } else if (t >= 1.0) {
                p = p2 / static_cast<long long>(t);
            }
        }
        p = std::max<long long>(p, floor);
        out[col] = static_cast<std::uint16_t>(std::min<long long>(p, 65535));
    }
}

void StereoOptSG::accumulatePath(const std::uint16_t* costs,
                                 std::uint16_t* sumsOut,
                                 const std::uint16_t* penalty,
                                 std::uint16_t* lprev,
                                 std::int64_t col,
                                 std::int64_t row,
                                 const int colSteps[2],
                                 const int rowSteps[2],
                                 int parity) const {
    const auto w = static_cast<std::int64_t>(tileWidth);
    const auto h = static_cast<std::int64_t>(tileHeight);
    const auto n = static_cast<std::int64_t>(disparityCount);
    std::uint16_t* prev = lprev;
    std::uint16_t* cur = lprev + scratchRun(disparityCount);
    std::int64_t m = 0;
    std::fill(prev, prev + n, 0);
    int s = parity;
    while (insideTile(col, row, w, h)) {
        const std::int64_t pixel = row * w + col;
        const std::uint16_t* c = costs + pixel * n;
        std::uint16_t* sum = sumsOut + pixel * n;
        const std::int64_t P = penalty[pixel];
        std::int64_t newMin = 0;
        for (std::int64_t d = 0; d < n; ++d) {
            std::int64_t best = std::min<std::int64_t>(prev[d] - m, P);
            if (d > 0) best = std::min<std::int64_t>(best, prev[d - 1] - m + p1);
            if (d + 1 < n) best = std::min<std::int64_t>(best, prev[d + 1] - m + p1);
            const std::int64_t L = c[d] + best;
            cur[d] = static_cast<std::uint16_t>(L);
            sum[d] = static_cast<std::uint16_t>(sum[d] + L);
            if (d == 0 || cur[d] < newMin) newMin = cur[d];
        }
        m = newMin;
        std::swap(prev, cur);
        col += colSteps[s];
        row += rowSteps[s];
        s ^= 1;
    }
}

namespace {

// Horizontal minimum of eight signed 16-bit values with SSE2 only.
inline int hminEpi16(__m128i v) {
    v = _mm_min_epi16(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_min_epi16(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    v = _mm_min_epi16(v, _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<short>(_mm_cvtsi128_si32(v) & 0xffff);
}

template <class Self>
void signedSaturatingPath(const Self& self,
                          const std::uint16_t* costs,
                          std::uint16_t* sumsOut,
                          const std::uint16_t* penalty,
                          std::uint16_t* lprev,
                          std::int64_t col,
                          std::int64_t row,
                          const int colSteps[2],
                          const int rowSteps[2],
                          int parity) {
    const auto w = static_cast<std::int64_t>(self.tileWidth);
    const auto h = static_cast<std::int64_t>(self.tileHeight);
    const auto n = static_cast<std::int64_t>(self.disparityCount);
    const std::size_t run = scratchRun(self.disparityCount);
    std::uint16_t* prev = lprev + kGuard;
    std::uint16_t* cur = lprev + run + kGuard;
    for (std::size_t i = 0; i < kGuard; ++i) {
        prev[-1 - static_cast<std::int64_t>(i)] = cur[-1 - static_cast<std::int64_t>(i)] = 0x7fff;
        prev[n + static_cast<std::int64_t>(i)] = cur[n + static_cast<std::int64_t>(i)] = 0x7fff;
    }
    std::fill(prev, prev + n, 0);
    const __m128i p1v = _mm_set1_epi16(static_cast<short>(self.p1));
    int m = 0;
    int s = parity;
    while (insideTile(col, row, w, h)) {
        const std::int64_t pixel = row * w + col;
        const __m128i* c = reinterpret_cast<const __m128i*>(costs + pixel * n);
        __m128i* sum = reinterpret_cast<__m128i*>(sumsOut + pixel * n);
        const __m128i mv = _mm_set1_epi16(static_cast<short>(m));
        const __m128i pv = _mm_set1_epi16(static_cast<short>(std::min<int>(penalty[pixel], 32767)));
        __m128i minv = _mm_set1_epi16(0x7fff);
        for (std::int64_t j = 0; j < n / 8; ++j) {
            const std::uint16_t* q = prev + 8 * j;
            const __m128i a =
                _mm_subs_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(q)), mv);
            const __m128i lo =
                _mm_subs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q - 1)), mv);
            const __m128i hi =
                _mm_subs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1)), mv);
            __m128i t = _mm_min_epi16(a, _mm_adds_epi16(lo, p1v));
            t = _mm_min_epi16(t, _mm_adds_epi16(hi, p1v));
            t = _mm_min_epi16(t, pv);
            const __m128i L = _mm_adds_epi16(t, _mm_loadu_si128(c + j));
            _mm_store_si128(reinterpret_cast<__m128i*>(cur + 8 * j), L);
            _mm_store_si128(sum + j, _mm_adds_epi16(_mm_load_si128(sum + j), L));
            minv = _mm_min_epi16(minv, L);
        }
        m = hminEpi16(minv);
        std::swap(prev, cur);
        col += colSteps[s];
        row += rowSteps[s];
        s ^= 1;
    }
}

}  // namespace

void StereoOptSG::accumulatePathSse2(const std::uint16_t* costs,
                                     std::uint16_t* sumsOut,
                                     const std::uint16_t* penalty,
                                     std::uint16_t* lprev,
                                     std::int64_t col,
                                     std::int64_t row,
                                     const int colSteps[2],
                                     const int rowSteps[2],
                                     int parity) const {
    signedSaturatingPath(
        *this, costs, sumsOut, penalty, lprev, col, row, colSteps, rowSteps, parity);
}

void StereoOptSG::accumulatePathSsse3(const std::uint16_t* costs,
                                      std::uint16_t* sumsOut,
                                      const std::uint16_t* penalty,
                                      std::uint16_t* lprev,
                                      std::int64_t col,
                                      std::int64_t row,
                                      const int colSteps[2],
                                      const int rowSteps[2],
                                      int parity) const {
    // The neighbour loads from the guarded scratch need no byte alignment instruction, so the
    // SSSE3 form shares the SSE2 arithmetic and gives the same sums.
    signedSaturatingPath(
        *this, costs, sumsOut, penalty, lprev, col, row, colSteps, rowSteps, parity);
}

__attribute__((target("sse4.1"))) void StereoOptSG::accumulatePathSse41(
    const std::uint16_t* costs,
    std::uint16_t* sumsOut,
    const std::uint16_t* penalty,
    std::uint16_t* lprev,
    std::int64_t col,
    std::int64_t row,
    const int colSteps[2],
    const int rowSteps[2],
    int parity) const {
    const auto w = static_cast<std::int64_t>(tileWidth);
    const auto h = static_cast<std::int64_t>(tileHeight);
    const auto n = static_cast<std::int64_t>(disparityCount);
    const std::size_t run = scratchRun(disparityCount);
    std::uint16_t* prev = lprev + kGuard;
    std::uint16_t* cur = lprev + run + kGuard;
    for (std::int64_t i = 1; i <= static_cast<std::int64_t>(kGuard); ++i) {
        prev[-i] = cur[-i] = 0xffff;
        prev[n - 1 + i] = cur[n - 1 + i] = 0xffff;
    }
    std::fill(prev, prev + n, 0);
    const __m128i p1v = _mm_set1_epi16(static_cast<short>(p1));
    int m = 0;
    int s = parity;
    while (insideTile(col, row, w, h)) {
        const std::int64_t pixel = row * w + col;
        const __m128i* c = reinterpret_cast<const __m128i*>(costs + pixel * n);
        __m128i* sum = reinterpret_cast<__m128i*>(sumsOut + pixel * n);
        const __m128i mv = _mm_set1_epi16(static_cast<short>(m));
        const __m128i pv = _mm_set1_epi16(static_cast<short>(penalty[pixel]));
        __m128i minv = _mm_set1_epi16(-1);
        for (std::int64_t j = 0; j < n / 8; ++j) {
            const std::uint16_t* q = prev + 8 * j;
            const __m128i a =
                _mm_subs_epu16(_mm_load_si128(reinterpret_cast<const __m128i*>(q)), mv);
            const __m128i lo =
                _mm_subs_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q - 1)), mv);
            const __m128i hi =
                _mm_subs_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1)), mv);
            __m128i t = _mm_min_epu16(a, _mm_adds_epu16(lo, p1v));
            t = _mm_min_epu16(t, _mm_adds_epu16(hi, p1v));
            t = _mm_min_epu16(t, pv);
            const __m128i L = _mm_adds_epu16(t, _mm_loadu_si128(c + j));
            _mm_store_si128(reinterpret_cast<__m128i*>(cur + 8 * j), L);
            _mm_store_si128(sum + j, _mm_adds_epu16(_mm_load_si128(sum + j), L));
            minv = _mm_min_epu16(minv, L);
        }
        m = _mm_cvtsi128_si32(_mm_minpos_epu16(minv)) & 0xffff;
        std::swap(prev, cur);
        col += colSteps[s];
        row += rowSteps[s];
        s ^= 1;
    }
}

__attribute__((target("avx2"))) void StereoOptSG::accumulatePathAvx2(const std::uint16_t* costs,
                                                                     std::uint16_t* sumsOut,
                                                                     const std::uint16_t* penalty,
                                                                     std::uint16_t* lprev,
                                                                     std::int64_t col,
                                                                     std::int64_t row,
                                                                     const int colSteps[2],
                                                                     const int rowSteps[2],
                                                                     int parity) const {
    const auto w = static_cast<std::int64_t>(tileWidth);
    const auto h = static_cast<std::int64_t>(tileHeight);
    const auto n = static_cast<std::int64_t>(disparityCount);
    const std::size_t run = scratchRun(disparityCount);
    std::uint16_t* prev = lprev + kGuard;
    std::uint16_t* cur = lprev + run + kGuard;
    for (std::int64_t i = 1; i <= static_cast<std::int64_t>(kGuard); ++i) {
        prev[-i] = cur[-i] = 0xffff;
        prev[n - 1 + i] = cur[n - 1 + i] = 0xffff;
    }
    std::fill(prev, prev + n, 0);
    const __m256i p1v = _mm256_set1_epi16(static_cast<short>(p1));
    int m = 0;
    int s = parity;
    while (insideTile(col, row, w, h)) {
        const std::int64_t pixel = row * w + col;
        const std::uint16_t* c = costs + pixel * n;
        std::uint16_t* sum = sumsOut + pixel * n;
        const __m256i mv = _mm256_set1_epi16(static_cast<short>(m));
        const __m256i pv = _mm256_set1_epi16(static_cast<short>(penalty[pixel]));
        __m256i minv = _mm256_set1_epi16(-1);
        for (std::int64_t j = 0; j < n; j += 16) {
            const std::uint16_t* q = prev + j;
            const __m256i a =
                _mm256_subs_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)), mv);
            const __m256i lo =
                _mm256_subs_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q - 1)), mv);
            const __m256i hi =
                _mm256_subs_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1)), mv);
            __m256i t = _mm256_min_epu16(a, _mm256_adds_epu16(lo, p1v));
            t = _mm256_min_epu16(t, _mm256_adds_epu16(hi, p1v));
            t = _mm256_min_epu16(t, pv);
            const __m256i L =
                _mm256_adds_epu16(t, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + j)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(cur + j), L);
            __m256i* sp = reinterpret_cast<__m256i*>(sum + j);
            _mm256_storeu_si256(sp, _mm256_adds_epu16(_mm256_loadu_si256(sp), L));
            minv = _mm256_min_epu16(minv, L);
        }
        const __m128i half =
            _mm_min_epu16(_mm256_castsi256_si128(minv), _mm256_extracti128_si256(minv, 1));
        m = _mm_cvtsi128_si32(_mm_minpos_epu16(half)) & 0xffff;
        std::swap(prev, cur);
        col += colSteps[s];
        row += rowSteps[s];
        s ^= 1;
    }
}

void StereoOptSG::accumulatePathRanged(const CostBuffer& source,
                                       CostBuffer& target,
                                       const std::uint16_t* penalty,
                                       std::int64_t col,
                                       std::int64_t row,
                                       const int colSteps[2],
                                       const int rowSteps[2],
                                       int parity) const {
    // Small per-path arrays: the ranged form serves the narrow per-pixel intervals of the
    // coarse-to-fine matcher, where a path is short and its counts small.
    const auto w = static_cast<std::int64_t>(source.width);
    const auto h = static_cast<std::int64_t>(source.height);
    std::vector<std::uint16_t> prev;
    std::vector<std::uint16_t> cur;
    std::int64_t fprev = 0;
    std::int64_t m = 32767;
    int s = parity;
    while (insideTile(col, row, w, h)) {
        const auto c0 = static_cast<std::uint64_t>(col);
        const auto r0 = static_cast<std::uint64_t>(row);
        const std::int64_t f = source.minDisparity(c0, r0);
        const std::int64_t n = source.disparityCount(c0, r0);
        const std::uint16_t* c = source.pixelCosts(c0, r0);
        std::uint16_t* sum = target.pixelCosts(c0, r0);
        const std::int64_t P = penalty[row * w + col];
        cur.resize(static_cast<std::size_t>(n));
        const auto nprev = static_cast<std::int64_t>(prev.size());
        std::int64_t newMin = 32767;
        for (std::int64_t i = 0; i < n; ++i) {
            std::int64_t L = c[i];
            if (nprev > 0) {
                const std::int64_t d = f + i;
                auto at = [&](std::int64_t disp) -> std::int64_t {
                    return prev[static_cast<std::size_t>(
                        std::clamp<std::int64_t>(disp - fprev, 0, nprev - 1))];
                };
                std::int64_t best = std::min<std::int64_t>(at(d) - m, P);
                best = std::min<std::int64_t>(best, at(d - 1) - m + p1);
                best = std::min<std::int64_t>(best, at(d + 1) - m + p1);
                L += best;
            }
            cur[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(L);
            sum[i] = static_cast<std::uint16_t>(sum[i] + L);
            newMin = std::min<std::int64_t>(newMin, cur[static_cast<std::size_t>(i)]);
        }
        m = newMin;
        fprev = f;
        prev.swap(cur);
        col += colSteps[s];
        row += rowSteps[s];
        s ^= 1;
    }
}

void StereoOptSG::accumulatePathRangedSse2(const CostBuffer& source,
                                           CostBuffer& target,
                                           const std::uint16_t* penalty,
                                           std::int64_t col,
                                           std::int64_t row,
                                           const int colSteps[2],
                                           const int rowSteps[2],
                                           int parity) const {
    const auto w = static_cast<std::int64_t>(source.width);
    const auto h = static_cast<std::int64_t>(source.height);
    // prev and cur hold whole vectors; ext holds the previous values re-read over the current
    // interval, one guard value on each side, clamped to the ends of the previous interval.
    std::vector<std::int16_t> prev;
    std::vector<std::int16_t> cur;
    std::vector<std::int16_t> ext;
    std::int64_t fprev = 0;
    std::int64_t nprev = 0;
    int m = 32767;
    const __m128i p1v = _mm_set1_epi16(static_cast<short>(std::min(p1, 32767)));
    int s = parity;
    while (insideTile(col, row, w, h)) {
        const auto c0 = static_cast<std::uint64_t>(col);
        const auto r0 = static_cast<std::uint64_t>(row);
        const std::int64_t f = source.minDisparity(c0, r0);
        const std::int64_t n = source.disparityCount(c0, r0);
        const __m128i* c = reinterpret_cast<const __m128i*>(source.pixelCosts(c0, r0));
        __m128i* sum = reinterpret_cast<__m128i*>(target.pixelCosts(c0, r0));
        cur.resize(static_cast<std::size_t>(n));
        __m128i minv = _mm_set1_epi16(0x7fff);
        if (nprev > 0 && n > 0) {
            ext.resize(static_cast<std::size_t>(n + 2));
            for (std::int64_t i = 0; i < n + 2; ++i) {
                ext[static_cast<std::size_t>(i)] = prev[static_cast<std::size_t>(
                    std::clamp<std::int64_t>(f + i - 1 - fprev, 0, nprev - 1))];
            }
            const __m128i mv = _mm_set1_epi16(static_cast<short>(m));
            const __m128i pv =
                _mm_set1_epi16(static_cast<short>(std::min<int>(penalty[row * w + col], 32767)));
            for (std::int64_t j = 0; j < n / 8; ++j) {
                const std::int16_t* q = ext.data() + 1 + 8 * j;
                const __m128i a =
                    _mm_subs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), mv);
                const __m128i lo =
                    _mm_subs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q - 1)), mv);
                const __m128i hi =
                    _mm_subs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1)), mv);
                __m128i t = _mm_min_epi16(a, _mm_adds_epi16(lo, p1v));
                t = _mm_min_epi16(t, _mm_adds_epi16(hi, p1v));
                t = _mm_min_epi16(t, pv);
                const __m128i L = _mm_adds_epi16(t, _mm_load_si128(c + j));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(cur.data() + 8 * j), L);
                _mm_store_si128(sum + j, _mm_adds_epi16(_mm_load_si128(sum + j), L));
                minv = _mm_min_epi16(minv, L);
            }
        } else {
            for (std::int64_t j = 0; j < n / 8; ++j) {
                const __m128i L = _mm_load_si128(c + j);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(cur.data() + 8 * j), L);
                _mm_store_si128(sum + j, _mm_adds_epi16(_mm_load_si128(sum + j), L));
                minv = _mm_min_epi16(minv, L);
            }
        }
        m = hminEpi16(minv);
        fprev = f;
        nprev = n;
        prev.swap(cur);
        col += colSteps[s];
        row += rowSteps[s];
        s ^= 1;
    }
}

void StereoOptSG::walkPath(int form,
                           const std::uint16_t* costs,
                           const std::uint16_t* penalty,
                           std::uint16_t* lprev,
                           int direction,
                           std::int64_t col,
                           std::int64_t row) const {
    const SgDirection& dir = kSgDirections[direction];
    const int parity = parityOf(dir, col, row);
    std::uint16_t* out = sums.data();
    switch (form) {
        case 4:
            accumulatePathAvx2(
                costs, out, penalty, lprev, col, row, dir.colSteps, dir.rowSteps, parity);
            break;
        case 3:
            accumulatePathSse41(
                costs, out, penalty, lprev, col, row, dir.colSteps, dir.rowSteps, parity);
            break;
        case 2:
            accumulatePathSsse3(
                costs, out, penalty, lprev, col, row, dir.colSteps, dir.rowSteps, parity);
            break;
        case 1:
            accumulatePathSse2(
                costs, out, penalty, lprev, col, row, dir.colSteps, dir.rowSteps, parity);
            break;
        default:
            accumulatePath(
                costs, out, penalty, lprev, col, row, dir.colSteps, dir.rowSteps, parity);
            break;
    }
}

bool StereoOptSG::optimize(std::size_t x0_,
                           std::size_t y0_,
                           std::size_t minDisparity_,
                           std::size_t width,
                           std::size_t height,
                           std::size_t count,
                           const std::uint16_t* costs,
                           float* disparity,
                           float* cost) {
    const double scale = image.data == nullptr ? 0.0 : penaltyScale(image.type);
    if (image.data != nullptr && !tileInsideImage(x0_, y0_, width, height)) return false;
    reserveTile(width, height, count);
    x0 = x0_;
    y0 = y0_;
    minDisparity = minDisparity_;
    std::fill(sums.data(), sums.data() + sums.size(), 0);
    const auto h = static_cast<std::int64_t>(height);
    const bool vector8 = count % 8 == 0 && count > 0;
    const int form = !vector8                       ? 0
                     : (useAvx2 && count % 16 == 0) ? 4
                     : useSse41                     ? 3
                     : useSsse3                     ? 2
                     : useSse2                      ? 1
                                                    : 0;
    StoredException failure;
    const std::size_t scratch = 2 * scratchRun(count);
#pragma omp parallel
    {
        AlignedArray<std::uint16_t> lprev;
        try {
            lprev.resize(scratch);
        } catch (const std::exception& e) {
            failure.store(e);
        }
        // Sums of non-negative values, saturating or wrapping, do not depend on the order in
        // which the directions add to them; so each of the first eight directions is walked
        // together with its opposite (the same lines backwards) while the line is in cache.
        for (int r = 0; r < pathCount; r += (r < 8 ? 2 : 1)) {
            const SgDirection& dir = kSgDirections[r];
            const bool paired = r < 8;
            std::uint16_t* forward = penalties.data();
            std::uint16_t* backward = penalties.data() + width * height;
#pragma omp for schedule(static)
            for (std::int64_t row = 0; row < h; ++row) {
                if (failure.hasException()) continue;
                penaltyRow(r, row, scale, forward);
                if (paired) penaltyRow(r + 1, row, scale, backward);
            }
            // The starts are the same on every thread; each computes them once per direction.
            std::vector<std::int64_t> starts;
            try {
                if (!failure.hasException()) {
                    starts = sgPathStarts(dir, static_cast<std::int64_t>(width), h);
                }
            } catch (const std::exception& e) {
                failure.store(e);
            }
            const auto pathTotal = static_cast<std::int64_t>(starts.size() / 2);
            const auto planned =
                static_cast<std::int64_t>(width == 0 || height == 0 ? 0 : 2 * (width + height));
#pragma omp for schedule(dynamic, 1)
            for (std::int64_t i = 0; i < planned; ++i) {
                if (failure.hasException() || i >= pathTotal) continue;
                std::int64_t col = starts[2 * i];
                std::int64_t prow = starts[2 * i + 1];
                walkPath(form, costs, forward, lprev.data(), r, col, prow);
                if (!paired) continue;
                // The opposite direction starts where this line leaves the tile.
                const auto w = static_cast<std::int64_t>(width);
                while (insideTile(col + dir.colSteps[0], prow + dir.rowSteps[0], w, h)) {
                    col += dir.colSteps[0];
                    prow += dir.rowSteps[0];
                }
                walkPath(form, costs, backward, lprev.data(), r + 1, col, prow);
            }
        }
    }
    failure.rethrow();
    return selector.optimize(
        x0_, y0_, minDisparity_, width, height, count, sums.data(), disparity, cost);
}

bool StereoOptSG::optimizeBuffer(CostBuffer& buffer, float* disparity, float* cost) {
    const double scale = image.data == nullptr ? 0.0 : penaltyScale(image.type);
    if (image.data != nullptr &&
        !tileInsideImage(buffer.x0, buffer.y0, buffer.width, buffer.height)) {
        return false;
    }
    reserveTile(buffer.width, buffer.height, 1);
    x0 = buffer.x0;
    y0 = buffer.y0;
    CostBuffer target(buffer);
    target.clearCosts();
    // The vector form needs whole, aligned groups of eight disparities at every pixel.
    bool vectorRanges = useSse2 != 0;
    if (buffer.isUniform()) {
        vectorRanges =
            vectorRanges && buffer.disparityCount_ % 8 == 0 && buffer.minDisparity_ % 8 == 0;
    } else {
        for (std::size_t i = 0; vectorRanges && i < buffer.disparityCounts.size(); ++i) {
            vectorRanges = buffer.disparityCounts[i] % 8 == 0 && buffer.minDisparities[i] % 8 == 0;
        }
    }
    const auto w = static_cast<std::int64_t>(buffer.width);
    const auto h = static_cast<std::int64_t>(buffer.height);
    StoredException failure;
    for (int r = 0; r < pathCount; ++r) {
        const SgDirection& dir = kSgDirections[r];
#pragma omp parallel for schedule(static)
        for (std::int64_t row = 0; row < h; ++row) penaltyRow(r, row, scale, penalties.data());
        const std::vector<std::int64_t> starts = sgPathStarts(dir, w, h);
        const auto pathTotal = static_cast<std::int64_t>(starts.size() / 2);
#pragma omp parallel for schedule(dynamic, 1)
        for (std::int64_t i = 0; i < pathTotal; ++i) {
            const std::int64_t col = starts[2 * i];
            const std::int64_t row = starts[2 * i + 1];
            try {
                if (vectorRanges) {
                    accumulatePathRangedSse2(buffer,
                                             target,
                                             penalties.data(),
                                             col,
                                             row,
                                             dir.colSteps,
                                             dir.rowSteps,
                                             parityOf(dir, col, row));
                } else {
                    accumulatePathRanged(buffer,
                                         target,
                                         penalties.data(),
                                         col,
                                         row,
                                         dir.colSteps,
                                         dir.rowSteps,
                                         parityOf(dir, col, row));
                }
            } catch (const std::exception& e) {
                failure.store(e);
            } catch (...) {
                failure.storeUnknown();
            }
        }
    }
    failure.rethrow();
    buffer.swap(target);
    return selector.optimizeBuffer(buffer, disparity, cost);
}

}  // namespace quarvel
