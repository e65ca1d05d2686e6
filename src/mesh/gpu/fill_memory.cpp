#include "mesh/gpu/fill_memory.h"

#include "gpu/context.h"
#include "gpu/opencl/program_info.h"
#include "mesh/gpu/cuda_refine_kernels.h"
#include "mesh/gpu/launch_shapes.h"
#include "mesh/gpu/refinement_programs.h"

#include <stdexcept>

namespace quarvel {
namespace gpu {

template <class T>
void fill_memory(shared_device_buffer_typed<T>& buffer, T value, int count) {
    if (count <= 0) return;
    if (refinementBackend() == kBackendNone) return;
    requireElements(buffer, count, "of the fill");
    for (const LaunchStrip& strip : strips1D(count)) {
        Context context;
        if (context.type() == kBackendCuda) {
            cuda::cuda_fill_memory<T>(
                strip.ws, buffer.ptr(), value, strip.first, count, context.cudaStream());
        } else if (context.type() == kBackendOpenCL) {
            fillMemoryKernel<T>().run(strip.ws, buffer, value, strip.first, count);
        }
    }
}

template void fill_memory<unsigned char>(shared_device_buffer_typed<unsigned char>&,
                                         unsigned char,
                                         int);
template void fill_memory<unsigned short>(shared_device_buffer_typed<unsigned short>&,
                                          unsigned short,
                                          int);
template void fill_memory<unsigned int>(shared_device_buffer_typed<unsigned int>&,
                                        unsigned int,
                                        int);
template void fill_memory<float>(shared_device_buffer_typed<float>&, float, int);

namespace {

template <class T>
void fillImage(any_image& image, int count) {
    shared_device_buffer_typed<T> view = image.typedBuffer<T>();
    fill_memory<T>(view, T(0), count);
}

}  // namespace

void image_fill_zero(any_image& image) {
    const long long count =
        static_cast<long long>(image.width) * static_cast<long long>(image.height) * image.channels;
    switch (image.type) {
        case 2:
            return fillImage<unsigned char>(image, refinementInt(count, "Image samples"));
        case 4:
            return fillImage<unsigned short>(image, refinementInt(count, "Image samples"));
        case 7:
            return fillImage<unsigned int>(image, refinementInt(count, "Image samples"));
        case 8:
            return fillImage<float>(image, refinementInt(count, "Image samples"));
        default:
            throw std::runtime_error("Unsupported data type");
    }
}

}  // namespace gpu
}  // namespace quarvel
