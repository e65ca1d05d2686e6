#pragma once

#include <cstdint>

namespace quarvel {

// Rectangular-window filters of interleaved images, each channel separately: window sums or means
// and window minima or maxima over kw x kh samples (both odd) centred on the output, borders
// replicated. Strides count elements of the sample type. Source and destination may be the same
// buffer: each source row is read before the output row that could overwrite it is written.
// An even window size writes nothing; a 1 x 1 window, or an image narrower or lower than the
// window, is copied unchanged.
// The image is swept in fixed bands of rows on all OpenMP threads; results do not depend on the
// thread count.

// Rounded window mean (half up).
void boxFilter8u(const uint8_t* src,
                 int src_stride,
                 uint8_t* dst,
                 int dst_stride,
                 int width,
                 int height,
                 int channels,
                 int kw,
                 int kh);
// Window sum, saturated at 65535.
void boxSum16u(const uint16_t* src,
               int src_stride,
               uint16_t* dst,
               int dst_stride,
               int width,
               int height,
               int channels,
               int kw,
               int kh);
// Window sum modulo 2^32 (exact whenever it fits).
void boxSum32s(const int32_t* src,
               int src_stride,
               int32_t* dst,
               int dst_stride,
               int width,
               int height,
               int channels,
               int kw,
               int kh);
// Window sum accumulated in double precision.
void boxSum32f(const float* src,
               int src_stride,
               float* dst,
               int dst_stride,
               int width,
               int height,
               int channels,
               int kw,
               int kh);
void minFilter16u(const uint16_t* src,
                  int src_stride,
                  uint16_t* dst,
                  int dst_stride,
                  int width,
                  int height,
                  int channels,
                  int kw,
                  int kh);
void minFilter32f(const float* src,
                  int src_stride,
                  float* dst,
                  int dst_stride,
                  int width,
                  int height,
                  int channels,
                  int kw,
                  int kh);
void maxFilter32f(const float* src,
                  int src_stride,
                  float* dst,
                  int dst_stride,
                  int width,
                  int height,
                  int channels,
                  int kw,
                  int kh);

// Horizontal passes: running window sums (ends replicated) or clipped-window extremes of one row
// of width x channels samples, radius rx.
void rowBoxSum8u(const uint8_t* src, int64_t* dst, int width, int channels, int rx);
void rowBoxSum16u(const uint16_t* src, int64_t* dst, int width, int channels, int rx);
void rowBoxSum32s(const int32_t* src, int64_t* dst, int width, int channels, int rx);
void rowBoxSum32f(const float* src, double* dst, int width, int channels, int rx);
void rowMin16u(const uint16_t* src, uint16_t* dst, int width, int channels, int rx);
void rowMin32s(const int32_t* src, int32_t* dst, int width, int channels, int rx);
void rowMin32f(const float* src, float* dst, int width, int channels, int rx);
void rowMax32f(const float* src, float* dst, int width, int channels, int rx);

}  // namespace quarvel
