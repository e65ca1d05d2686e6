#pragma once

#include <cstddef>

namespace quarvel {

// Distance transforms of a single-channel float image, in place; the stride counts bytes and is a
// multiple of 4. Feature pixels hold 0 and the others a large value (1000000 is usual); a null
// image or a zero size returns at once. Work memory is taken before the image is touched, so
// std::bad_alloc leaves the image unchanged.

// Exact squared Euclidean transform: each sample becomes min over q of |p - q|^2 + f(q)
// (lower envelope of parabolas along the columns, then the rows), on all OpenMP threads.
void squaredDistanceTransform(float* image, size_t stride_bytes, size_t width, size_t height);

// The same on the calling thread; results equal those of squaredDistanceTransform.
void squaredDistanceTransformSerial(float* image, size_t stride_bytes, size_t width, size_t height);

// City-block counterpart: min over q of |dx| + |dy| + f(q), from running minima per line.
void cityBlockDistanceTransform(float* image, size_t stride_bytes, size_t width, size_t height);

}  // namespace quarvel
