#pragma once

#include <cstddef>
#include <cstdint>

namespace quarvel {

// Canny edges of a single-channel image: Sobel gradients, non-maximum suppression along the
// gradient quantised to four directions and hysteresis between the two thresholds (the smaller is
// the low one, whatever the order). The destination gets 255 on edges and 0 elsewhere; it is
// written only at the end, so std::bad_alloc from the work memory leaves it untouched. Strides
// count elements of the pointer's type.
void cannyEdges8u(const uint8_t* src,
                  size_t src_stride,
                  uint8_t* dst,
                  size_t dst_stride,
                  size_t width,
                  size_t height,
                  int threshold1,
                  int threshold2);
void cannyEdges32f(const float* src,
                   size_t src_stride,
                   uint8_t* dst,
                   size_t dst_stride,
                   size_t width,
                   size_t height,
                   float threshold1,
                   float threshold2);

}  // namespace quarvel
