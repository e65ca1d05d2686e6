#include "stereo/gpu/dog_filter_kernel.h"

#include "gpu/context.h"
#include "gpu/gpu_exception.h"
#include "gpu/opencl/program_info.h"
#include "gpu/work_size.h"
#include "image/data_type.h"
#include "stereo/gpu/cuda_stereo_kernels.h"
#include "stereo/gpu/stereo_program.h"

#include <algorithm>
#include <string>
#include <vector>

namespace quarvel {

void DogFilterKernel::dogFilter(const gpu::any_image& src,
                                gpu::shared_device_buffer_typed<float>& disparity,
                                int col0,
                                int row0,
                                int ncols,
                                int nrows,
                                float threshold,
                                int imageWidth,
                                int imageHeight,
                                int channels) {
    switch (src.type) {
        case kDataTypeUInt8:
            return dogFilter(src.typedBuffer<unsigned char>(),
                             disparity,
                             col0,
                             row0,
                             ncols,
                             nrows,
                             threshold,
                             imageWidth,
                             imageHeight,
                             channels);
        case kDataTypeUInt16:
            return dogFilter(src.typedBuffer<unsigned short>(),
                             disparity,
                             col0,
                             row0,
                             ncols,
                             nrows,
                             threshold,
                             imageWidth,
                             imageHeight,
                             channels);
        case kDataTypeUInt32:
            return dogFilter(src.typedBuffer<unsigned int>(),
                             disparity,
                             col0,
                             row0,
                             ncols,
                             nrows,
                             threshold,
                             imageWidth,
                             imageHeight,
                             channels);
        case kDataTypeFloat32:
            return dogFilter(src.typedBuffer<float>(),
                             disparity,
                             col0,
                             row0,
                             ncols,
                             nrows,
                             threshold,
                             imageWidth,
                             imageHeight,
                             channels);
        default:
            throwUnsupportedDataType(static_cast<int>(src.type));
    }
}

void DogFilterKernel::dogFilter(const gpu::any_image& src,
                                gpu::shared_device_buffer_typed<float>& disparity,
                                int width,
                                int height,
                                int channels,
                                float threshold) {
    dogFilter(src, disparity, 0, 0, width, height, threshold, width, height, channels);
}

namespace {

template <class T>
void checkRegion(const gpu::shared_device_buffer_typed<T>& src,
                 int col0,
                 int row0,
                 int ncols,
                 int nrows,
                 int imageWidth,
                 int imageHeight,
                 int channels) {
    // The kernels read the image at every map pixel without a bounds test.
    if (col0 < 0 || row0 < 0 || static_cast<long long>(col0) + ncols > imageWidth ||
        static_cast<long long>(row0) + nrows > imageHeight) {
        throw gpu::gpu_exception("Texture filter region lies outside its image");
    }
    const long long samples =
        static_cast<long long>(imageWidth) * imageHeight * std::max(channels, 1);
    stereo::stereoInt(samples, "Texture filter image samples");
    if (src.size() < static_cast<size_t>(samples)) {
        throw gpu::gpu_exception("Texture filter image buffer is smaller than its image");
    }
}

}  // namespace

template <class T>
float DogFilterKernel::dogThreshold(const gpu::shared_device_buffer_typed<T>& src,
                                    int col0,
                                    int row0,
                                    int ncols,
                                    int nrows,
                                    int imageWidth,
                                    int channels) {
    const int offset = (col0 + row0 * imageWidth) * channels;
    const int stride = imageWidth * channels;
    const long long n = static_cast<long long>(ncols) * nrows;
    stereo::stereoInt(n, "Texture filter region");
    if (n <= 0) return 0.0f;
    const int backend = stereo::stereoBackend();
    if (backend == gpu::kBackendNone) return 0.0f;
    const std::uint64_t chunk = gpu::strip_size(static_cast<std::uint64_t>(n), 256, 1000000);
    gpu::shared_device_buffer_typed<float> partial(16);
    const auto& kernel = stereo::stereoKernel(std::string("getDogSum_") +
                                              stereo::stereoTypeSuffix(DataTypeOf<T>::code));
    float total = 0.0f;
    float count = 0.0f;
    float sums[16];
    for (long long start = 0; start < n; start += static_cast<long long>(chunk)) {
        const int m =
            static_cast<int>(std::min<long long>(static_cast<long long>(chunk), n - start));
        const int groups = std::min((m + 255) / 256, 16);
        const gpu::WorkSize ws(256, static_cast<std::uint32_t>(groups * 256));
        const int n0 = static_cast<int>(start);
        if (backend == gpu::kBackendCuda) {
            cuda::cuda_sum_dog(ws,
                               src.ptr(),
                               partial.ptr(),
                               offset,
                               stride,
                               ncols,
                               nrows,
                               n0,
                               m,
                               channels,
                               stereo::stereoStream());
        } else {
            kernel.run(ws, src, partial, offset, stride, ncols, nrows, n0, m, channels);
        }
        partial.download(sums, static_cast<size_t>(groups));
        for (int g = 0; g < groups; ++g) total += sums[g];
        count += static_cast<float>(channels * m);
    }
    return total / count * 0.02f;
}

template <class T>
void DogFilterKernel::dogFilter(const gpu::shared_device_buffer_typed<T>& src,
                                gpu::shared_device_buffer_typed<float>& disparity,
                                int col0,
                                int row0,
                                int ncols,
                                int nrows,
                                float threshold,
                                int imageWidth,
                                int imageHeight,
                                int channels) {
    if (threshold == -1.0f || ncols <= 0 || nrows <= 0) return;
    checkRegion(src, col0, row0, ncols, nrows, imageWidth, imageHeight, channels);
    if (disparity.size() < static_cast<size_t>(ncols) * static_cast<size_t>(nrows)) {
        throw gpu::gpu_exception("Texture filter map is smaller than its region");
    }
    if (threshold == -2.0f) {
        threshold = dogThreshold(src, col0, row0, ncols, nrows, imageWidth, channels);
    }
    if (channels != 1 && channels != 3) {
        throw ocl::ocl_exception("Unsupported channels number: " + std::to_string(channels) + "!");
    }
    const int backend = stereo::stereoBackend();
    if (backend == gpu::kBackendNone) return;
    const auto& kernel =
        stereo::stereoKernel(std::string("dog_filter_c") + std::to_string(channels) + "_" +
                             stereo::stereoTypeSuffix(DataTypeOf<T>::code));
    const std::uint64_t strip = gpu::strip_height(
        static_cast<std::uint64_t>(ncols), static_cast<std::uint64_t>(nrows), 16, 1000000);
    for (int r0 = 0; r0 < nrows; r0 += static_cast<int>(strip)) {
        const int rows = std::min(static_cast<int>(strip), nrows - r0);
        const gpu::WorkSize ws(
            16, 16, static_cast<std::uint32_t>(ncols), static_cast<std::uint32_t>(strip));
        const int src_row0 = row0 + r0;
        const int disp_col0 = 0;
        if (backend == gpu::kBackendCuda) {
            using Launch = void (*)(const gpu::WorkSize&,
                                    const T*,
                                    float*,
                                    int,
                                    int,
                                    int,
                                    int,
                                    int,
                                    int,
                                    int,
                                    int,
                                    float,
                                    CUstream_st*);
            const Launch launch = channels == 1
                                      ? static_cast<Launch>(&cuda::cuda_dog_filter_process_c1)
                                      : static_cast<Launch>(&cuda::cuda_dog_filter_process_c3);
            launch(ws,
                   src.ptr(),
                   disparity.ptr(),
                   col0,
                   src_row0,
                   disp_col0,
                   r0,
                   ncols,
                   rows,
                   imageWidth,
                   imageHeight,
                   threshold,
                   stereo::stereoStream());
            continue;
        }
        kernel.run(ws,
                   src,
                   disparity,
                   col0,
                   src_row0,
                   disp_col0,
                   r0,
                   ncols,
                   rows,
                   imageWidth,
                   imageHeight,
                   threshold);
    }
}

template void DogFilterKernel::dogFilter<unsigned char>(
    const gpu::shared_device_buffer_typed<unsigned char>&,
    gpu::shared_device_buffer_typed<float>&,
    int,
    int,
    int,
    int,
    float,
    int,
    int,
    int);
template void DogFilterKernel::dogFilter<unsigned short>(
    const gpu::shared_device_buffer_typed<unsigned short>&,
    gpu::shared_device_buffer_typed<float>&,
    int,
    int,
    int,
    int,
    float,
    int,
    int,
    int);
template void DogFilterKernel::dogFilter<unsigned int>(
    const gpu::shared_device_buffer_typed<unsigned int>&,
    gpu::shared_device_buffer_typed<float>&,
    int,
    int,
    int,
    int,
    float,
    int,
    int,
    int);
template void DogFilterKernel::dogFilter<float>(const gpu::shared_device_buffer_typed<float>&,
                                                gpu::shared_device_buffer_typed<float>&,
                                                int,
                                                int,
                                                int,
                                                int,
                                                float,
                                                int,
                                                int,
                                                int);

template float DogFilterKernel::dogThreshold<unsigned char>(
    const gpu::shared_device_buffer_typed<unsigned char>&, int, int, int, int, int, int);
template float DogFilterKernel::dogThreshold<unsigned short>(
    const gpu::shared_device_buffer_typed<unsigned short>&, int, int, int, int, int, int);
template float DogFilterKernel::dogThreshold<unsigned int>(
    const gpu::shared_device_buffer_typed<unsigned int>&, int, int, int, int, int, int);
template float DogFilterKernel::dogThreshold<float>(
    const gpu::shared_device_buffer_typed<float>&, int, int, int, int, int, int);

}  // namespace quarvel
