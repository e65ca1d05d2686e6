#include "image/ops/kernels/sobel.h"

namespace quarvel {

namespace {

// Accumulator per input type: exact integers for 8-bit samples, single precision for floats.
template <typename In>
struct SobelAcc {
    using type = float;
};
template <>
struct SobelAcc<uint8_t> {
    using type = int;
};

// The vertical derivative: a column difference d smoothed along the row by (1 2 1), the terms added
// in the order d(x - 1), 2 d(x), d(x + 1) so float results do not depend on the sweep.
template <typename In, typename Out>
void sobelYImpl(const In* src,
                size_t src_stride,
                Out* dst,
                size_t dst_stride,
                size_t width,
                size_t height,
                int channels) {
    using Acc = typename SobelAcc<In>::type;
    if (width == 0 || height == 0 || channels <= 0) return;
    const size_t c = static_cast<size_t>(channels);
    for (size_t y = 0; y < height; ++y) {
        const In* above = src + (y > 0 ? y - 1 : 0) * src_stride;
        const In* below = src + (y + 1 < height ? y + 1 : height - 1) * src_stride;
        Out* out = dst + y * dst_stride;
        for (size_t x = 0; x < width; ++x) {
            const size_t left = (x > 0 ? x - 1 : 0) * c;
            const size_t right = (x + 1 < width ? x + 1 : width - 1) * c;
            for (size_t ch = 0; ch < c; ++ch) {
                const size_t i = x * c + ch;
                const Acc d_left =
                    static_cast<Acc>(below[left + ch]) - static_cast<Acc>(above[left + ch]);
                const Acc d_mid = static_cast<Acc>(below[i]) - static_cast<Acc>(above[i]);
                const Acc d_right =
                    static_cast<Acc>(below[right + ch]) - static_cast<Acc>(above[right + ch]);
                out[i] = static_cast<Out>(d_left + 2 * d_mid + d_right);
            }
        }
    }
}

// The horizontal derivative: a row difference e smoothed down the column by (1 2 1), the terms
// added in the order e(y - 1), 2 e(y), e(y + 1).
template <typename In, typename Out>
void sobelXImpl(const In* src,
                size_t src_stride,
                Out* dst,
                size_t dst_stride,
                size_t width,
                size_t height,
                int channels) {
    using Acc = typename SobelAcc<In>::type;
    if (width == 0 || height == 0 || channels <= 0) return;
    const size_t c = static_cast<size_t>(channels);
    for (size_t y = 0; y < height; ++y) {
        const In* rows[3] = {src + (y > 0 ? y - 1 : 0) * src_stride,
                             src + y * src_stride,
                             src + (y + 1 < height ? y + 1 : height - 1) * src_stride};
        Out* out = dst + y * dst_stride;
        for (size_t x = 0; x < width; ++x) {
            const size_t left = (x > 0 ? x - 1 : 0) * c;
            const size_t right = (x + 1 < width ? x + 1 : width - 1) * c;
            for (size_t ch = 0; ch < c; ++ch) {
                Acc e[3];
                for (int k = 0; k < 3; ++k)
                    e[k] = static_cast<Acc>(rows[k][right + ch]) -
                           static_cast<Acc>(rows[k][left + ch]);
                out[x * c + ch] = static_cast<Out>(e[0] + 2 * e[1] + e[2]);
            }
        }
    }
}

// Diagonal kernels applied directly as 3 x 3 correlations with clamped reads; exact in integers.
void sobelKernel8u(const uint8_t* src,
                   size_t src_stride,
                   int16_t* dst,
                   size_t dst_stride,
                   size_t width,
                   size_t height,
                   int channels,
                   const int (&kernel)[3][3]) {
    if (width == 0 || height == 0 || channels <= 0) return;
    const size_t c = static_cast<size_t>(channels);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* rows[3] = {src + (y > 0 ? y - 1 : 0) * src_stride,
                                  src + y * src_stride,
                                  src + (y + 1 < height ? y + 1 : height - 1) * src_stride};
        int16_t* out = dst + y * dst_stride;
        for (size_t x = 0; x < width; ++x) {
            const size_t cols[3] = {
                (x > 0 ? x - 1 : 0) * c, x * c, (x + 1 < width ? x + 1 : width - 1) * c};
            for (size_t ch = 0; ch < c; ++ch) {
                int sum = 0;
                for (int r = 0; r < 3; ++r)
                    for (int k = 0; k < 3; ++k) sum += kernel[r][k] * rows[r][cols[k] + ch];
                out[x * c + ch] = static_cast<int16_t>(sum);
            }
        }
    }
}

constexpr int kDiagonal[3][3] = {{-2, -1, 0}, {-1, 0, 1}, {0, 1, 2}};
constexpr int kAntiDiagonal[3][3] = {{0, 1, 2}, {-1, 0, 1}, {-2, -1, 0}};

}  // namespace

void sobelX8u(const uint8_t* src,
              size_t src_stride,
              int16_t* dst,
              size_t dst_stride,
              size_t width,
              size_t height,
              int channels) {
    sobelXImpl(src, src_stride, dst, dst_stride, width, height, channels);
}

void sobelY8u(const uint8_t* src,
              size_t src_stride,
              int16_t* dst,
              size_t dst_stride,
              size_t width,
              size_t height,
              int channels) {
    sobelYImpl(src, src_stride, dst, dst_stride, width, height, channels);
}

void sobelX32f(const float* src,
               size_t src_stride,
               float* dst,
               size_t dst_stride,
               size_t width,
               size_t height,
               int channels) {
    sobelXImpl(src, src_stride, dst, dst_stride, width, height, channels);
}

void sobelY32f(const float* src,
               size_t src_stride,
               float* dst,
               size_t dst_stride,
               size_t width,
               size_t height,
               int channels) {
    sobelYImpl(src, src_stride, dst, dst_stride, width, height, channels);
}

void sobelDiagonal8u(const uint8_t* src,
                     size_t src_stride,
                     int16_t* dst,
                     size_t dst_stride,
                     size_t width,
                     size_t height,
                     int channels) {
    sobelKernel8u(src, src_stride, dst, dst_stride, width, height, channels, kDiagonal);
}

void sobelAntiDiagonal8u(const uint8_t* src,
                         size_t src_stride,
                         int16_t* dst,
                         size_t dst_stride,
                         size_t width,
                         size_t height,
                         int channels) {
    sobelKernel8u(src, src_stride, dst, dst_stride, width, height, channels, kAntiDiagonal);
}

}  // namespace quarvel
