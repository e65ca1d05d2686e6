#pragma once

#include <cstddef>
#include <cstdint>

namespace quarvel {

// Single-channel pyramid helpers of keypoint detection. Strides count samples. The 32-bit
// decimation copies 4-byte samples bit for bit, so it serves float and 32-bit integer images.

// Keeps every n-th sample of every n-th row: the destination has ceil(width / n) x
// ceil(height / n) samples. A factor below 1 writes nothing.
void decimate32(const void* src,
                size_t src_stride,
                void* dst,
                size_t dst_stride,
                size_t width,
                size_t height,
                int factor);
void decimate8u(const uint8_t* src,
                size_t src_stride,
                uint8_t* dst,
                size_t dst_stride,
                size_t width,
                size_t height,
                int factor);
void decimate32Parallel(const void* src,
                        size_t src_stride,
                        void* dst,
                        size_t dst_stride,
                        size_t width,
                        size_t height,
                        int factor);
void decimate8uParallel(const uint8_t* src,
                        size_t src_stride,
                        uint8_t* dst,
                        size_t dst_stride,
                        size_t width,
                        size_t height,
                        int factor);

// Doubles the sampling grid: the destination has (2w - 1) x (2h - 1) samples, the source samples on
// the even positions and midpoints between them.
void upsample2x32f(const float* src,
                   size_t src_stride,
                   float* dst,
                   size_t dst_stride,
                   size_t width,
                   size_t height);
void upsample2x32fParallel(const float* src,
                           size_t src_stride,
                           float* dst,
                           size_t dst_stride,
                           size_t width,
                           size_t height);

// Sample-wise product of two float images; returns 1.
int multiply32f(const float* a,
                int a_stride,
                const float* b,
                int b_stride,
                float* dst,
                int dst_stride,
                int width,
                int height);

}  // namespace quarvel
