#pragma once

#include <cstddef>
#include <cstdint>

namespace quarvel {

// Interpolation kernels on raw interleaved buffers. Strides count samples of the member's type
// (bytes for 8-bit samples). Pixel (x, y) covers [x, x + 1) x [y, y + 1); the centre-aligned
// resizers map destination pixel centres onto the source. Integer results are truncated toward
// zero and limited to 0..255. A precondition that fails (empty source, channel count below 1)
// makes a member return without writing.

// Nearest neighbour: the source pixel under the destination centre when enlarging, the one
// nearest to S i / D when reducing (ties take the lower pixel).
void resizeNearestU8(const uint8_t* src,
                     size_t src_stride,
                     size_t src_width,
                     size_t src_height,
                     uint8_t* dst,
                     size_t dst_stride,
                     size_t dst_width,
                     size_t dst_height,
                     int channels);
// One channel of any 4-byte sample type, copied bit for bit.
void resizeNearest32(const void* src,
                     int src_stride,
                     int src_width,
                     int src_height,
                     void* dst,
                     int dst_stride,
                     int dst_width,
                     int dst_height);
void resizeBilinearU8(const uint8_t* src,
                      size_t src_stride,
                      size_t src_width,
                      size_t src_height,
                      uint8_t* dst,
                      size_t dst_stride,
                      size_t dst_width,
                      size_t dst_height,
                      int channels);
// Cubic convolution with a = -0.5.
void resizeBicubicU8(const uint8_t* src,
                     size_t src_stride,
                     size_t src_width,
                     size_t src_height,
                     uint8_t* dst,
                     size_t dst_stride,
                     size_t dst_width,
                     size_t dst_height,
                     int channels);
// One float channel, contiguous rows, corner-aligned (destination column k samples source k * rx),
// weights from the single-precision table rounded to 1/1024. Throws std::bad_alloc when its
// scratch rows cannot be had.
void resizeBicubicFloat(
    const float* src, int src_width, int src_height, float* dst, int dst_width, int dst_height);
// Bilinear affine warp: destination (column j, row i) samples the source at (M0 j + M1 i + M2,
// M3 j + M4 i + M5). Pixels whose position falls outside [0, w - 1) x [0, h - 1) keep their value.
// 1, 3 or 4 channels; any other count writes nothing. Returns true.
bool warpAffineBilinearU8(const uint8_t* src,
                          int src_stride,
                          int src_width,
                          int src_height,
                          uint8_t* dst,
                          int dst_stride,
                          int dst_width,
                          int dst_height,
                          int channels,
                          const double* matrix);

// Bicubic samples (a = -0.75, weights from the 1025-entry tables). A position closer than 4
// pixels to an edge, or not a number, gives 0.
double sampleBicubicFloat(const float* src, int stride, int width, int height, double x, double y);
double sampleBicubicU8(const uint8_t* src, int stride, int width, int height, double x, double y);
void sampleBicubicU8Channels(const uint8_t* src,
                             int stride,
                             int width,
                             int height,
                             int channels,
                             double* out,
                             double x,
                             double y);
void sampleBicubicFloatChannels(const float* src,
                                int stride,
                                int width,
                                int height,
                                int channels,
                                double* out,
                                double x,
                                double y);

// The cubic weight tables: entry i holds (w(t), w(1 + t)) for t = i / 1024. Built once, safe to
// call from several threads at once.
const double (*initCubicWeightTable())[2];
const float (*initCubicWeightTableFloat())[2];

}  // namespace quarvel
