#include "stereo/gpu/census_kernel.h"

#include "gpu/context.h"
#include "gpu/gpu_exception.h"
#include "gpu/opencl/program_info.h"
#include "gpu/work_size.h"
#include "image/data_type.h"
#include "stereo/gpu/cuda_stereo_kernels.h"
#include "stereo/gpu/stereo_program.h"

#include <string>

namespace quarvel {

int censusWords(int windowSize, int channels) {
    const int per_word = 32 / channels;
    return (per_word + windowSize * windowSize - 1) / per_word;
}

void CensusKernel::census(const gpu::any_image& image,
                          gpu::shared_device_buffer_typed<unsigned int>& signatures,
                          int width,
                          int height,
                          int channels,
                          int windowSize,
                          int firstRow,
                          int rowCount) {
    switch (image.type) {
        case kDataTypeUInt8:
            return census(image.typedBuffer<unsigned char>(),
                          signatures,
                          width,
                          height,
                          channels,
                          windowSize,
                          firstRow,
                          rowCount);
        case kDataTypeUInt16:
            return census(image.typedBuffer<unsigned short>(),
                          signatures,
                          width,
                          height,
                          channels,
                          windowSize,
                          firstRow,
                          rowCount);
        case kDataTypeUInt32:
            return census(image.typedBuffer<unsigned int>(),
                          signatures,
                          width,
                          height,
                          channels,
                          windowSize,
                          firstRow,
                          rowCount);
        case kDataTypeFloat32:
            return census(image.typedBuffer<float>(),
                          signatures,
                          width,
                          height,
                          channels,
                          windowSize,
                          firstRow,
                          rowCount);
        default:
            throwUnsupportedDataType(static_cast<int>(image.type));
    }
}

template <class T>
void CensusKernel::census(const gpu::shared_device_buffer_typed<T>& src,
                          gpu::shared_device_buffer_typed<unsigned int>& signatures,
                          int width,
                          int height,
                          int channels,
                          int windowSize,
                          int firstRow,
                          int rowCount) {
    if (rowCount == 0) rowCount = height;
    // The tile of a work-group holds 16 + 2r samples per row; an even side would read past it.
    if (windowSize < 1 || windowSize % 2 == 0 || windowSize > 31) {
        throw gpu::gpu_exception("Census window side " + std::to_string(windowSize) +
                                 " is not an odd number from 1 to 31");
    }
    if (width <= 0 || rowCount <= 0 || height <= 0) return;
    if (firstRow < 0 || rowCount < 0 || firstRow + rowCount > height) {
        throw gpu::gpu_exception("Census rows " + std::to_string(firstRow) + " + " +
                                 std::to_string(rowCount) + " lie outside an image of " +
                                 std::to_string(height) + " rows");
    }
    if (channels != 1 && channels != 3) {
        throw ocl::ocl_exception("Unsupported channels number: " + std::to_string(channels) + "!");
    }
    const long long words =
        static_cast<long long>(censusWords(windowSize, channels)) * width * rowCount;
    stereo::stereoInt(words, "Census signature words");
    stereo::stereoInt(static_cast<long long>(width) * height * channels, "Census image samples");
    if (signatures.size() < static_cast<size_t>(words)) {
        throw gpu::gpu_exception("Census signature buffer of " + std::to_string(signatures.size()) +
                                 " words is smaller than " + std::to_string(words));
    }
    if (src.size() < static_cast<size_t>(width) * height * channels) {
        throw gpu::gpu_exception("Census source buffer is smaller than its image");
    }
    const int backend = stereo::stereoBackend();
    if (backend == gpu::kBackendNone) return;
    const int radius = (windowSize - 1) / 2;
    const int lheight = 16 + 2 * radius;
    const int lstep = channels * lheight;
    const int src_step = width * channels;
    const int offset_y = firstRow & ~15;
    // Rows from the aligned start to the last output row, so every output row is covered.
    const int launch_rows = firstRow + rowCount - offset_y;
    const std::uint64_t strip = gpu::strip_width(
        static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(rowCount), 16, 1000000);
    const size_t local_bytes = static_cast<size_t>(lstep) * lheight * sizeof(T);
    if (backend == gpu::kBackendCuda) {
        // Overloaded per sample type: the cast picks this one.
        using Launch = void (*)(const gpu::WorkSize&,
                                const T*,
                                unsigned int*,
                                int,
                                int,
                                int,
                                int,
                                int,
                                int,
                                int,
                                int,
                                int,
                                int,
                                int,
                                int,
                                CUstream_st*);
        const Launch launch = channels == 1 ? static_cast<Launch>(&cuda::census_c1)
                                            : static_cast<Launch>(&cuda::census_c3);
        for (int col0 = 0; col0 < width; col0 += static_cast<int>(strip)) {
            const gpu::WorkSize ws(
                16, 16, static_cast<std::uint32_t>(strip), static_cast<std::uint32_t>(launch_rows));
            launch(ws,
                   src.ptr(),
                   signatures.ptr(),
                   src_step,
                   width,
                   height,
                   radius,
                   lstep,
                   lheight,
                   col0,
                   firstRow,
                   rowCount,
                   windowSize,
                   offset_y,
                   static_cast<int>(local_bytes),
                   stereo::stereoStream());
        }
        return;
    }
    const auto& kernel = stereo::stereoKernel(std::string("census_c") + std::to_string(channels) +
                                              "_" + stereo::stereoTypeSuffix(DataTypeOf<T>::code));
    const auto local = ocl::KernelArg::localMemory(local_bytes);
    for (int col0 = 0; col0 < width; col0 += static_cast<int>(strip)) {
        const gpu::WorkSize ws(
            16, 16, static_cast<std::uint32_t>(strip), static_cast<std::uint32_t>(launch_rows));
        kernel.run(ws,
                   src,
                   signatures,
                   src_step,
                   width,
                   height,
                   radius,
                   lstep,
                   lheight,
                   col0,
                   firstRow,
                   rowCount,
                   windowSize,
                   offset_y,
                   local);
    }
}

template void CensusKernel::census<unsigned char>(
    const gpu::shared_device_buffer_typed<unsigned char>&,
    gpu::shared_device_buffer_typed<unsigned int>&,
    int,
    int,
    int,
    int,
    int,
    int);
template void CensusKernel::census<unsigned short>(
    const gpu::shared_device_buffer_typed<unsigned short>&,
    gpu::shared_device_buffer_typed<unsigned int>&,
    int,
    int,
    int,
    int,
    int,
    int);
template void CensusKernel::census<unsigned int>(
    const gpu::shared_device_buffer_typed<unsigned int>&,
    gpu::shared_device_buffer_typed<unsigned int>&,
    int,
    int,
    int,
    int,
    int,
    int);
template void CensusKernel::census<float>(const gpu::shared_device_buffer_typed<float>&,
                                          gpu::shared_device_buffer_typed<unsigned int>&,
                                          int,
                                          int,
                                          int,
                                          int,
                                          int,
                                          int);

}  // namespace quarvel
