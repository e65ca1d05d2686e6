#include "stereo/gpu/downscale_kernel.h"

#include "gpu/context.h"
#include "gpu/gpu_exception.h"
#include "gpu/opencl/program_info.h"
#include "gpu/work_size.h"
#include "image/data_type.h"
#include "stereo/gpu/cuda_stereo_kernels.h"
#include "stereo/gpu/stereo_program.h"

#include <stdexcept>
#include <string>

namespace quarvel {

void DownscaleKernel::downscale(const gpu::any_image& src,
                                gpu::any_image& dst,
                                int src_width,
                                int src_height,
                                int width,
                                int height,
                                int channels) {
    if (src.type != dst.type) throw std::runtime_error("Unsupported data type (type mismatch)");
    switch (src.type) {
        case kDataTypeUInt8: {
            auto out = dst.typedBuffer<unsigned char>();
            return downscale(src.typedBuffer<unsigned char>(),
                             out,
                             src_width,
                             src_height,
                             width,
                             height,
                             channels);
        }
        case kDataTypeUInt16: {
            auto out = dst.typedBuffer<unsigned short>();
            return downscale(src.typedBuffer<unsigned short>(),
                             out,
                             src_width,
                             src_height,
                             width,
                             height,
                             channels);
        }
        case kDataTypeUInt32: {
            auto out = dst.typedBuffer<unsigned int>();
            return downscale(src.typedBuffer<unsigned int>(),
                             out,
                             src_width,
                             src_height,
                             width,
                             height,
                             channels);
        }
        case kDataTypeFloat32: {
            auto out = dst.typedBuffer<float>();
            return downscale(
                src.typedBuffer<float>(), out, src_width, src_height, width, height, channels);
        }
        default:
            throwUnsupportedDataType(static_cast<int>(src.type));
    }
}

template <class T>
void DownscaleKernel::downscale(const gpu::shared_device_buffer_typed<T>& src,
                                gpu::shared_device_buffer_typed<T>& dst,
                                int src_width,
                                int src_height,
                                int width,
                                int height,
                                int channels) {
    if (width <= 0 || height <= 0) return;
    if (channels != 1 && channels != 3) {
        throw ocl::ocl_exception("Unsupported channels number: " + std::to_string(channels) + "!");
    }
    // Every output window must hold its centre tap, or the mean would divide by zero.
    if (src_width < 1 || src_height < 1 || 2LL * (width - 1) >= src_width ||
        2LL * (height - 1) >= src_height) {
        throw gpu::gpu_exception("Downscale from " + std::to_string(src_width) + "x" +
                                 std::to_string(src_height) + " to " + std::to_string(width) + "x" +
                                 std::to_string(height) + " is not a halving");
    }
    const long long src_samples = static_cast<long long>(src_width) * src_height * channels;
    const long long dst_samples = static_cast<long long>(width) * height * channels;
    stereo::stereoInt(src_samples, "Downscale source samples");
    if (src.size() < static_cast<size_t>(src_samples) ||
        dst.size() < static_cast<size_t>(dst_samples)) {
        throw gpu::gpu_exception("Downscale buffers are smaller than their images");
    }
    const int backend = stereo::stereoBackend();
    if (backend == gpu::kBackendNone) return;
    const auto& kernel =
        stereo::stereoKernel(std::string("downscale_c") + std::to_string(channels) + "_" +
                             stereo::stereoTypeSuffix(DataTypeOf<T>::code));
    const std::uint64_t strip = gpu::strip_width(
        static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), 16, 1000000);
    for (int col0 = 0; col0 < width; col0 += static_cast<int>(strip)) {
        const gpu::WorkSize ws(
            16, 16, static_cast<std::uint32_t>(strip), static_cast<std::uint32_t>(height));
        if (backend == gpu::kBackendCuda) {
            // Overloaded per sample type: the cast picks this one.
            using Launch =
                void (*)(const gpu::WorkSize&, const T*, T*, int, int, int, int, int, CUstream_st*);
            const Launch typed = channels == 1 ? static_cast<Launch>(&cuda::cuda_downscale_c1)
                                               : static_cast<Launch>(&cuda::cuda_downscale_c3);
            typed(ws,
                  src.ptr(),
                  dst.ptr(),
                  src_width,
                  src_height,
                  width,
                  height,
                  col0,
                  stereo::stereoStream());
        } else {
            kernel.run(ws, src, dst, src_width, src_height, width, height, col0);
        }
    }
}

template void DownscaleKernel::downscale<unsigned char>(
    const gpu::shared_device_buffer_typed<unsigned char>&,
    gpu::shared_device_buffer_typed<unsigned char>&,
    int,
    int,
    int,
    int,
    int);
template void DownscaleKernel::downscale<unsigned short>(
    const gpu::shared_device_buffer_typed<unsigned short>&,
    gpu::shared_device_buffer_typed<unsigned short>&,
    int,
    int,
    int,
    int,
    int);
template void DownscaleKernel::downscale<unsigned int>(
    const gpu::shared_device_buffer_typed<unsigned int>&,
    gpu::shared_device_buffer_typed<unsigned int>&,
    int,
    int,
    int,
    int,
    int);
template void DownscaleKernel::downscale<float>(const gpu::shared_device_buffer_typed<float>&,
                                                gpu::shared_device_buffer_typed<float>&,
                                                int,
                                                int,
                                                int,
                                                int,
                                                int);

}  // namespace quarvel
