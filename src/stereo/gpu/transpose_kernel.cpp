#include "stereo/gpu/transpose_kernel.h"

#include "gpu/context.h"
#include "gpu/gpu_exception.h"
#include "gpu/opencl/program_info.h"
#include "gpu/stereo_constants.h"
#include "gpu/work_size.h"
#include "stereo/gpu/cuda_stereo_kernels.h"
#include "stereo/gpu/stereo_program.h"

#include <string>

namespace quarvel {

void TransposeKernel::transpose(const gpu::shared_device_buffer_typed<unsigned int>& src,
                                int srcStep,
                                gpu::shared_device_buffer_typed<unsigned int>& dst,
                                int dstStep,
                                int width,
                                int height,
                                int slices) {
    if (srcStep % 64 != 0 || dstStep % 64 != 0 || srcStep < 0 || dstStep < 0) {
        throw ocl::ocl_exception("Wrong stride step: " + std::to_string(srcStep) + " and " +
                                 std::to_string(dstStep) + "!");
    }
    const int word = static_cast<int>(gpu::uint_size());
    const int step0 = srcStep / word;
    const int step1 = dstStep / word;
    if (width <= 0 || height <= 0 || slices <= 0) return;
    // The pitches must cover the rows rounded up to 32 elements (16 words), which the kernel
    // reads and writes without bounds.
    if (step0 < 16 * ((height + 31) / 32) || step1 < 16 * ((width + 31) / 32)) {
        throw gpu::gpu_exception("Transpose pitches " + std::to_string(srcStep) + " and " +
                                 std::to_string(dstStep) + " are shorter than the rows");
    }
    const int backend = stereo::stereoBackend();
    if (backend == gpu::kBackendNone) return;
    const std::uint32_t gx = static_cast<std::uint32_t>((width + 31) / 32);
    const std::uint32_t gy = static_cast<std::uint32_t>((height + 31) / 32);
    const gpu::WorkSize ws(16, 16, 16 * gx, 16 * gy);
    if (backend == gpu::kBackendCuda) {
        cuda::cuda_transpose(
            ws, src.ptr(), step0, dst.ptr(), step1, width, height, slices, stereo::stereoStream());
        return;
    }
    stereo::stereoKernel("transpose").run(ws, src, step0, dst, step1, width, height, slices);
}

}  // namespace quarvel
