#pragma once

#include "gpu/any_image.h"
#include "gpu/shared_device_buffer.h"

namespace quarvel {

// Rejects disparities in flat image areas: a disparity becomes gpu::invalid_disparity when the
// largest channel distance between the pixel's sample and its 5 x 5 Gaussian mean is at most the
// threshold. Threshold -1 switches the filter off, -2 takes 2 % of the mean distance over the
// region. Stateless.
class DogFilterKernel {
public:
    // Region form: map pixel (i, j) (row length ncols) belongs to image pixel (col0 + i,
    // row0 + j); the region lies inside the imageWidth x imageHeight image.
    void dogFilter(const gpu::any_image& src,
                   gpu::shared_device_buffer_typed<float>& disparity,
                   int col0,
                   int row0,
                   int ncols,
                   int nrows,
                   float threshold,
                   int imageWidth,
                   int imageHeight,
                   int channels);

    // Whole-image form.
    void dogFilter(const gpu::any_image& src,
                   gpu::shared_device_buffer_typed<float>& disparity,
                   int width,
                   int height,
                   int channels,
                   float threshold);

    template <class T>
    void dogFilter(const gpu::shared_device_buffer_typed<T>& src,
                   gpu::shared_device_buffer_typed<float>& disparity,
                   int col0,
                   int row0,
                   int ncols,
                   int nrows,
                   float threshold,
                   int imageWidth,
                   int imageHeight,
                   int channels);

    template <class T>
    float dogThreshold(const gpu::shared_device_buffer_typed<T>& src,
                       int col0,
                       int row0,
                       int ncols,
                       int nrows,
                       int imageWidth,
                       int channels);
};

}  // namespace quarvel
