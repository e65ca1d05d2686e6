#include "image/gaussian_blur.h"

#include "image/image_conversion.h"
#include "image/ops/kernels/convolution_kernel.h"
#include "image/ops/kernels/separable_filter.h"

#include <new>

namespace quarvel {

any_image gaussianBlurImage(const any_image& image, int kernel_size, float sigma) {
    if (image.data == nullptr) return any_image();
    if (image.width == 0 || image.height == 0) {
        if (dataTypeSize(image.type) == 0) throwUnsupportedDataType(image.type);
        return image;  // no samples to blur
    }
    const ChannelLayout layout = image.channelLayout();
    const typed_image<float> work = typed_image<float>::fromAnyImage(
        convertImageScaled(image, layout, kDataTypeFloat32, false));

    // The kernel is checked before the output is allocated, so bad arguments cost nothing.
    const gaussian_kernel kernel(kernel_size, sigma);
    typed_image<float> filtered(work.width, work.height, work.channels);
    filtered.roles = work.roles;
    if (!filterSeparable(work.data,
                         work.stride,
                         filtered.data,
                         filtered.stride,
                         work.width,
                         work.height,
                         work.channels,
                         kernel.taps(),
                         kernel.size(),
                         kernel.taps(),
                         kernel.size(),
                         true)) {
        // The kernel is odd by construction, so only the filter's work memory can be missing.
        throw std::bad_alloc();
    }
    return convertImageScaled(any_image::fromTypedImage(filtered), layout, image.type, false);
}

}  // namespace quarvel
