#include "stereo/gpu/lr_check_kernel.h"

#include "gpu/context.h"
#include "gpu/gpu_exception.h"
#include "gpu/opencl/program_info.h"
#include "gpu/work_size.h"
#include "stereo/gpu/cuda_stereo_kernels.h"
#include "stereo/gpu/stereo_program.h"

#include <string>

namespace quarvel {
namespace {

void checkMapSize(const gpu::shared_device_buffer_typed<float>& map, int width, int height) {
    const long long n = stereo::stereoInt(static_cast<long long>(width) * height, "Map size");
    if (width < 1 || height < 1 || map.size() < static_cast<size_t>(n)) {
        throw gpu::gpu_exception("Disparity map of " + std::to_string(width) + "x" +
                                 std::to_string(height) + " does not fit its buffer");
    }
}

}  // namespace

void LRCheckKernel::lr_check(gpu::shared_device_buffer_typed<float>& first,
                             gpu::shared_device_buffer_typed<float>& second,
                             int width,
                             int height) {
    checkMapSize(first, width, height);
    checkMapSize(second, width, height);
    const int backend = stereo::stereoBackend();
    if (backend == gpu::kBackendNone) return;
    const auto& kernel = stereo::stereoKernel("lr_check");
    const std::uint64_t strip = gpu::strip_height(
        static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), 4, 1000000);
    for (int row0 = 0; row0 < height; row0 += static_cast<int>(strip)) {
        const gpu::WorkSize ws(
            64, 4, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(strip));
        if (backend == gpu::kBackendCuda) {
            CUstream_st* stream = stereo::stereoStream();
            cuda::lr_check(ws, first.ptr(), second.ptr(), width, height, row0, stream);
            cuda::lr_check(ws, second.ptr(), first.ptr(), width, height, row0, stream);
        } else {
            kernel.run(ws, first, second, width, height, row0);
            kernel.run(ws, second, first, width, height, row0);
        }
    }
}

void LRCheckKernel::coarse_lr_check(gpu::shared_device_buffer_typed<float>& disp,
                                    const gpu::shared_device_buffer_typed<float>& coarse,
                                    int width_l,
                                    int height_l,
                                    int width_r,
                                    int height_r) {
    checkMapSize(disp, width_l, height_l);
    checkMapSize(coarse, width_r, height_r);
    // The kernel reads coarse row y / 2 of every fine row without a test.
    if (height_r < (height_l - 1) / 2 + 1) {
        throw gpu::gpu_exception("Coarse map of " + std::to_string(height_r) +
                                 " rows is too short for a fine map of " +
                                 std::to_string(height_l));
    }
    const int backend = stereo::stereoBackend();
    if (backend == gpu::kBackendNone) return;
    const auto& kernel = stereo::stereoKernel("coarse_lr_check");
    const std::uint64_t strip = gpu::strip_height(
        static_cast<std::uint64_t>(width_l), static_cast<std::uint64_t>(height_l), 4, 1000000);
    for (int row0 = 0; row0 < height_l; row0 += static_cast<int>(strip)) {
        const gpu::WorkSize ws(
            64, 4, static_cast<std::uint32_t>(width_l), static_cast<std::uint32_t>(strip));
        if (backend == gpu::kBackendCuda) {
            cuda::coarse_lr_check(ws,
                                  disp.ptr(),
                                  coarse.ptr(),
                                  width_l,
                                  height_l,
                                  width_r,
                                  height_r,
                                  row0,
                                  stereo::stereoStream());
        } else {
            kernel.run(ws, disp, coarse, width_l, height_l, width_r, height_r, row0);
        }
    }
}

}  // namespace quarvel
