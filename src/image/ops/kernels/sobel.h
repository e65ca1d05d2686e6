#pragma once

#include <cstddef>
#include <cstdint>

namespace quarvel {

// 3 x 3 Sobel derivatives with replicated borders, one derivative per call, each channel of an
// interleaved image differentiated separately, without normalisation. Strides count elements of
// the pointer's type (bytes for 8-bit input). X rises to the right, Y downwards; the diagonal rises
// towards the lower right and the anti-diagonal towards the upper right. 8-bit results lie in
// -1020..1020.
void sobelX8u(const uint8_t* src,
              size_t src_stride,
              int16_t* dst,
              size_t dst_stride,
              size_t width,
              size_t height,
              int channels);
void sobelY8u(const uint8_t* src,
              size_t src_stride,
              int16_t* dst,
              size_t dst_stride,
              size_t width,
              size_t height,
              int channels);
void sobelX32f(const float* src,
               size_t src_stride,
               float* dst,
               size_t dst_stride,
               size_t width,
               size_t height,
               int channels);
void sobelY32f(const float* src,
               size_t src_stride,
               float* dst,
               size_t dst_stride,
               size_t width,
               size_t height,
               int channels);
void sobelDiagonal8u(const uint8_t* src,
                     size_t src_stride,
                     int16_t* dst,
                     size_t dst_stride,
                     size_t width,
                     size_t height,
                     int channels);
void sobelAntiDiagonal8u(const uint8_t* src,
                         size_t src_stride,
                         int16_t* dst,
                         size_t dst_stride,
                         size_t width,
                         size_t height,
                         int channels);

}  // namespace quarvel
