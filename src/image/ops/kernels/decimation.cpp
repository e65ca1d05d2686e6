#include "image/ops/kernels/decimation.h"

#include <cstring>

namespace quarvel {

namespace {

size_t ceilDiv(size_t a, size_t b) {
    return a / b + (a % b != 0 ? 1 : 0);
}

template <typename T>
void decimateRows(const T* src,
                  size_t src_stride,
                  T* dst,
                  size_t dst_stride,
                  size_t width,
                  size_t height,
                  int factor,
                  bool parallel) {
    if (factor < 1 || width == 0 || height == 0) return;
    const size_t n = static_cast<size_t>(factor);
    const size_t out_w = ceilDiv(width, n);
    const int64_t out_h = static_cast<int64_t>(ceilDiv(height, n));
#pragma omp parallel for schedule(static) if (parallel)
    for (int64_t j = 0; j < out_h; ++j) {
        const T* s = src + static_cast<size_t>(j) * n * src_stride;
        T* d = dst + static_cast<size_t>(j) * dst_stride;
        for (size_t i = 0; i < out_w; ++i) d[i] = s[i * n];
    }
}

// Four-byte samples are copied as raw 32-bit words so float NaN payloads survive unchanged.
void decimate32Impl(const void* src,
                    size_t src_stride,
                    void* dst,
                    size_t dst_stride,
                    size_t width,
                    size_t height,
                    int factor,
                    bool parallel) {
    decimateRows(static_cast<const uint32_t*>(src),
                 src_stride,
                 static_cast<uint32_t*>(dst),
                 dst_stride,
                 width,
                 height,
                 factor,
                 parallel);
}

void upsampleImpl(const float* src,
                  size_t src_stride,
                  float* dst,
                  size_t dst_stride,
                  size_t width,
                  size_t height,
                  bool parallel) {
    if (width == 0 || height == 0) return;
    const int64_t rows = static_cast<int64_t>(height);
#pragma omp parallel for schedule(static) if (parallel)
    for (int64_t y = 0; y < rows; ++y) {
        const float* s = src + static_cast<size_t>(y) * src_stride;
        float* d = dst + 2 * static_cast<size_t>(y) * dst_stride;
        for (size_t x = 0; x < width; ++x) d[2 * x] = s[x];
        for (size_t x = 0; x + 1 < width; ++x) d[2 * x + 1] = (s[x] + s[x + 1]) * 0.5f;
    }
    const size_t out_w = 2 * width - 1;
#pragma omp parallel for schedule(static) if (parallel)
    for (int64_t y = 0; y < rows - 1; ++y) {
        float* above = dst + 2 * static_cast<size_t>(y) * dst_stride;
        const float* below = above + 2 * dst_stride;
        float* d = above + dst_stride;
        for (size_t j = 0; j < out_w; ++j) d[j] = (above[j] + below[j]) * 0.5f;
    }
}

}  // namespace

void decimate32(const void* src,
                size_t src_stride,
                void* dst,
                size_t dst_stride,
                size_t width,
                size_t height,
                int factor) {
    decimate32Impl(src, src_stride, dst, dst_stride, width, height, factor, false);
}

void decimate8u(const uint8_t* src,
                size_t src_stride,
                uint8_t* dst,
                size_t dst_stride,
                size_t width,
                size_t height,
                int factor) {
    decimateRows(src, src_stride, dst, dst_stride, width, height, factor, false);
}

void decimate32Parallel(const void* src,
                        size_t src_stride,
                        void* dst,
                        size_t dst_stride,
                        size_t width,
                        size_t height,
                        int factor) {
    decimate32Impl(src, src_stride, dst, dst_stride, width, height, factor, true);
}

void decimate8uParallel(const uint8_t* src,
                        size_t src_stride,
                        uint8_t* dst,
                        size_t dst_stride,
                        size_t width,
                        size_t height,
                        int factor) {
    decimateRows(src, src_stride, dst, dst_stride, width, height, factor, true);
}

void upsample2x32f(const float* src,
                   size_t src_stride,
                   float* dst,
                   size_t dst_stride,
                   size_t width,
                   size_t height) {
    upsampleImpl(src, src_stride, dst, dst_stride, width, height, false);
}

void upsample2x32fParallel(const float* src,
                           size_t src_stride,
                           float* dst,
                           size_t dst_stride,
                           size_t width,
                           size_t height) {
    upsampleImpl(src, src_stride, dst, dst_stride, width, height, true);
}

int multiply32f(const float* a,
                int a_stride,
                const float* b,
                int b_stride,
                float* dst,
                int dst_stride,
                int width,
                int height) {
    for (int y = 0; y < height; ++y) {
        const float* ra = a + static_cast<std::ptrdiff_t>(y) * a_stride;
        const float* rb = b + static_cast<std::ptrdiff_t>(y) * b_stride;
        float* rd = dst + static_cast<std::ptrdiff_t>(y) * dst_stride;
        for (int x = 0; x < width; ++x) rd[x] = ra[x] * rb[x];
    }
    return 1;
}

}  // namespace quarvel
