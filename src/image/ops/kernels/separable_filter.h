#pragma once

#include <cstddef>

namespace quarvel {

// Classes of a one-dimensional kernel, told apart once per call so that mirrored taps can be
// paired.
enum : int { kKernelGeneral = 0, kKernelSymmetric = 1, kKernelAntisymmetric = 2 };

// Symmetry class of a kernel of `length` taps (exact float comparison of the mirrored taps; the
// centre tap takes no part, and a one-tap kernel is symmetric).
int kernelSymmetry(const float* taps, int length);

// Filters a `float` image with a row kernel along each row and then a column kernel down each
// column; borders replicate the edge samples. Strides count floats; channels are interleaved and
// filtered separately. Source and destination may be the same buffer (the whole row-filtered image
// is kept), so filtering in place is safe. Taps are applied as a correlation: tap r + j weights the
// sample j positions further on. Returns false, writing nothing, when a kernel length is even or
// not positive, the channel count is negative or the work memory cannot be had. Runs on all OpenMP
// threads; `allow_vector` permits the single-precision vector column pass.
bool filterSeparable(const float* src,
                     size_t src_stride,
                     float* dst,
                     size_t dst_stride,
                     size_t width,
                     size_t height,
                     int channels,
                     const float* row_taps,
                     int row_length,
                     const float* column_taps,
                     int column_length,
                     bool allow_vector);

// The same filter on the calling thread only, for use inside callers' own parallel loops; its
// output equals filterSeparable's for the same arguments.
bool filterSeparableFloat(const float* src,
                          size_t src_stride,
                          float* dst,
                          size_t dst_stride,
                          size_t width,
                          size_t height,
                          int channels,
                          const float* row_taps,
                          int row_length,
                          const float* column_taps,
                          int column_length,
                          bool allow_vector);

}  // namespace quarvel
