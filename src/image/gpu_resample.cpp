#include "image/gpu_resample.h"

#include "image/ops/kernels/separable_filter.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <stdexcept>

namespace quarvel {
namespace {

std::atomic<decltype(GpuResampleHooks::filter_separable)> g_filter{nullptr};
std::atomic<decltype(GpuResampleHooks::upsample)> g_upsample{nullptr};
std::atomic<decltype(GpuResampleHooks::downsample)> g_downsample{nullptr};

void checkKernelSize(int size) {
    if (size < 1 || size > 32) throw std::runtime_error("Invalid kernel size");
}

// The processor filter takes odd kernels centred on the sample; an even kernel, anchored at
// (size - 1) / 2, is the odd kernel one longer with a leading zero tap.
int centredTaps(const float* taps, int size, float* out) {
    if (size % 2 == 1) {
        for (int i = 0; i < size; ++i) out[i] = taps[i];
        return size;
    }
    out[0] = 0.0f;
    for (int i = 0; i < size; ++i) out[i + 1] = taps[i];
    return size + 1;
}

}  // namespace

void setGpuResampleHooks(const GpuResampleHooks& hooks) {
    g_filter.store(hooks.filter_separable, std::memory_order_release);
    g_upsample.store(hooks.upsample, std::memory_order_release);
    g_downsample.store(hooks.downsample, std::memory_order_release);
}

GpuResampleHooks gpuResampleHooks() {
    GpuResampleHooks hooks;
    hooks.filter_separable = g_filter.load(std::memory_order_acquire);
    hooks.upsample = g_upsample.load(std::memory_order_acquire);
    hooks.downsample = g_downsample.load(std::memory_order_acquire);
    return hooks;
}

void filter_separable_32f_c1(const float* src,
                             size_t src_stride,
                             float* dst,
                             size_t dst_stride,
                             size_t width,
                             size_t height,
                             const float* row_taps,
                             int row_size,
                             const float* column_taps,
                             int column_size) {
    checkKernelSize(row_size);
    checkKernelSize(column_size);
    const auto hook = g_filter.load(std::memory_order_acquire);
    if (hook != nullptr && hook(src,
                                src_stride,
                                dst,
                                dst_stride,
                                width,
                                height,
                                row_taps,
                                row_size,
                                column_taps,
                                column_size)) {
        return;
    }
    if (width == 0 || height == 0) return;
    float row[33], column[33];
    const int rn = centredTaps(row_taps, row_size, row);
    const int cn = centredTaps(column_taps, column_size, column);
    if (!filterSeparable(
            src, src_stride, dst, dst_stride, width, height, 1, row, rn, column, cn, true))
        throw std::bad_alloc();
}

void upsample_32f_c1(const float* src,
                     size_t src_stride,
                     float* dst,
                     size_t dst_stride,
                     size_t width,
                     size_t height) {
    const auto hook = g_upsample.load(std::memory_order_acquire);
    if (hook != nullptr && hook(src, src_stride, dst, dst_stride, width, height)) {
        return;
    }
    const std::int64_t rows = static_cast<std::int64_t>(height);
    // One source sample writes the up to four destination samples to its lower right.
#pragma omp parallel for schedule(static)
    for (std::int64_t yi = 0; yi < rows; ++yi) {
        const size_t y = static_cast<size_t>(yi);
        const float* s0 = src + y * src_stride;
        const float* s1 = y + 1 < height ? s0 + src_stride : nullptr;
        float* d0 = dst + 2 * y * dst_stride;
        float* d1 = s1 != nullptr ? d0 + dst_stride : nullptr;
        for (size_t x = 0; x < width; ++x) {
            const bool right = x + 1 < width;
            d0[2 * x] = s0[x];
            if (right) d0[2 * x + 1] = 0.5f * (s0[x] + s0[x + 1]);
            if (d1 != nullptr) {
                d1[2 * x] = 0.5f * (s0[x] + s1[x]);
                if (right) d1[2 * x + 1] = 0.25f * (s0[x] + s0[x + 1] + s1[x] + s1[x + 1]);
            }
        }
    }
}

void downsample_32f_c1(const float* src,
                       size_t src_stride,
                       float* dst,
                       size_t dst_stride,
                       size_t width,
                       size_t height,
                       int factor) {
    if (factor < 1) throw std::runtime_error("Invalid downsampling factor");
    const auto hook = g_downsample.load(std::memory_order_acquire);
    if (hook != nullptr && hook(src, src_stride, dst, dst_stride, width, height, factor)) {
        return;
    }
    const size_t f = static_cast<size_t>(factor);
    const size_t dw = downsampledSize(width, factor);
    const std::int64_t rows = static_cast<std::int64_t>(downsampledSize(height, factor));
#pragma omp parallel for schedule(static)
    for (std::int64_t yi = 0; yi < rows; ++yi) {
        const size_t y = static_cast<size_t>(yi);
        const float* s = src + y * f * src_stride;
        float* d = dst + y * dst_stride;
        for (size_t x = 0; x < dw; ++x) d[x] = s[x * f];
    }
}

}  // namespace quarvel
