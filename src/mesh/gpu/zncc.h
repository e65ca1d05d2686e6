#pragma once

#include "gpu/any_image.h"
#include "gpu/shared_device_buffer.h"

namespace quarvel {
namespace gpu {

// The windowed ZNCC of the reference photo `image0` with the warped neighbour `image10` at every
// pixel whose `mask10` is 2 and every channel (`cn` 1 or 3), then its derivative with respect to
// the warped intensity: `zncc10` (-1 where the window is degenerate), the per-pixel coefficients
// `alpha_`, `beta_`, `gamma_`, `dzncc10` (-1 where no derivative exists) and `dzncc10_weight`
// (max(0, zncc)). Other pixels keep what the buffers held, so the caller clears them first.
// Returns when the device has finished. std::runtime_error "Unsupported data type" when the
// images' types differ or are not 2, 4, 7, 8, or `cn` is not 1 or 3; gpu_exception for buffers
// smaller than width x height (x cn), before any launch.
void calcZNCCPair(const any_image& image0,
                  const any_image& image10,
                  const shared_device_buffer_typed<unsigned char>& mask10,
                  shared_device_buffer_typed<float>& alpha_,
                  shared_device_buffer_typed<float>& beta_,
                  shared_device_buffer_typed<float>& gamma_,
                  shared_device_buffer_typed<float>& zncc10,
                  shared_device_buffer_typed<float>& dzncc10,
                  shared_device_buffer_typed<float>& dzncc10_weight,
                  int width,
                  int height,
                  int cn);

// The two passes on typed pixel buffers of T.
template <class T>
void calcZNCCByChannels(const shared_device_buffer_typed<T>& image0,
                        const shared_device_buffer_typed<T>& image10,
                        const shared_device_buffer_typed<unsigned char>& mask10,
                        shared_device_buffer_typed<float>& zncc10,
                        shared_device_buffer_typed<float>& alpha_,
                        shared_device_buffer_typed<float>& beta_,
                        shared_device_buffer_typed<float>& gamma_,
                        int width,
                        int height,
                        int cn);
template <class T>
void calcDZNCCByChannels(const shared_device_buffer_typed<T>& image0,
                         const shared_device_buffer_typed<T>& image10,
                         const shared_device_buffer_typed<unsigned char>& mask10,
                         const shared_device_buffer_typed<float>& zncc10,
                         const shared_device_buffer_typed<float>& alpha_,
                         const shared_device_buffer_typed<float>& beta_,
                         const shared_device_buffer_typed<float>& gamma_,
                         shared_device_buffer_typed<float>& dzncc10,
                         shared_device_buffer_typed<float>& dzncc10_weight,
                         int width,
                         int height,
                         int cn);

// The largest `dzncc10_weight` of any channel over the pixels in state 2; 0 when there is none.
// Allocates a one-float result on the current context (its failure without a context).
float getVarianceMax(const shared_device_buffer_typed<unsigned char>& mask10,
                     const shared_device_buffer_typed<float>& dzncc10_weight,
                     int width,
                     int height,
                     int cn);

// Rewrites the weights of every state-2 pixel in place: the Gaussian mean of `weight10` over its
// full 7 x 7 window (0 when part of the window lies outside the image or has state 0), plus the
// running sum over the channels of sqrt(weight / dzncc_max), clamped to 1. dzncc_max 0 counts
// as 1.
void normalizeDZNCCWeight(const shared_device_buffer_typed<float>& weight10,
                          const shared_device_buffer_typed<unsigned char>& mask10,
                          shared_device_buffer_typed<float>& dzncc10_weight,
                          int width,
                          int height,
                          int cn,
                          float dzncc_max);

// Sums over the state-2 pixels with a derivative in every channel of the channel means of
// `zncc10` and `dzncc10`, and their count.
void sumZNCC(const shared_device_buffer_typed<float>& zncc10,
             const shared_device_buffer_typed<float>& dzncc10,
             const shared_device_buffer_typed<unsigned char>& mask10,
             float* sum_zncc,
             float* sum_dzncc,
             unsigned int* npixels,
             int width,
             int height,
             int cn);

}  // namespace gpu
}  // namespace quarvel
