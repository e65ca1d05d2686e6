#include "stereo/gpu/disparity_range_kernel.h"

#include "gpu/context.h"
#include "gpu/gpu_exception.h"
#include "gpu/opencl/program_info.h"
#include "gpu/work_size.h"
#include "stereo/gpu/cuda_stereo_kernels.h"
#include "stereo/gpu/stereo_program.h"

#include <string>

namespace quarvel {

void DisparityRangeKernel::estimate_disparity_range(
    const gpu::shared_device_buffer_typed<float>& disp,
    gpu::shared_device_buffer_typed<short>& disp_min,
    gpu::shared_device_buffer_typed<unsigned short>& disp_num,
    int src_width,
    int src_height,
    int width,
    int height) {
    if (src_width < 1 || src_height < 1 || width < 0 || height < 0 ||
        static_cast<long long>(width) > 2LL * src_width ||
        static_cast<long long>(height) > 2LL * src_height) {
        throw gpu::gpu_exception("Range estimation from " + std::to_string(src_width) + "x" +
                                 std::to_string(src_height) + " to " + std::to_string(width) + "x" +
                                 std::to_string(height) + " is not a halving");
    }
    if (width == 0 || height == 0) return;
    const long long fine = static_cast<long long>(width) * height;
    stereo::stereoInt(fine, "Range map size");
    if (disp.size() < static_cast<size_t>(src_width) * static_cast<size_t>(src_height) ||
        disp_min.size() < static_cast<size_t>(fine) ||
        disp_num.size() < static_cast<size_t>(fine)) {
        throw gpu::gpu_exception("Range estimation buffers are smaller than their maps");
    }
    const int backend = stereo::stereoBackend();
    if (backend == gpu::kBackendNone) return;
    const std::uint64_t strip = gpu::strip_width(
        static_cast<std::uint64_t>(src_width), static_cast<std::uint64_t>(src_height), 16, 1000000);
    const auto& kernel = stereo::stereoKernel("estimate_disparity_range");
    for (int col0 = 0; col0 < src_width; col0 += static_cast<int>(strip)) {
        const gpu::WorkSize ws(
            16, 16, static_cast<std::uint32_t>(strip), static_cast<std::uint32_t>(src_height));
        if (backend == gpu::kBackendCuda) {
            cuda::cuda_estimate_disparity_range(ws,
                                                disp.ptr(),
                                                disp_min.ptr(),
                                                disp_num.ptr(),
                                                src_width,
                                                src_height,
                                                width,
                                                height,
                                                col0,
                                                stereo::stereoStream());
        } else {
            kernel.run(ws, disp, disp_min, disp_num, src_width, src_height, width, height, col0);
        }
    }
}

void DisparityRangeKernel::prefix_sum_exclusive(
    const gpu::shared_device_buffer_typed<unsigned short>& values,
    gpu::shared_device_buffer_typed<int>& prefix,
    int col0,
    int row0,
    int ncols,
    int nrows,
    int width) {
    if (ncols <= 0 || nrows <= 0) return;
    if (col0 < 0 || row0 < 0 || col0 + ncols > width) {
        throw gpu::gpu_exception("Prefix-sum tile lies outside its map");
    }
    const int n = stereo::stereoInt(static_cast<long long>(ncols) * nrows, "Tile size");
    const long long last = static_cast<long long>(row0 + nrows - 1) * width + col0 + ncols - 1;
    stereo::stereoInt(last, "Range map index");
    if (values.size() <= static_cast<size_t>(last) || prefix.size() < static_cast<size_t>(n)) {
        throw gpu::gpu_exception("Prefix-sum buffers are smaller than the tile");
    }
    const int backend = stereo::stereoBackend();
    if (backend == gpu::kBackendNone) return;
    const auto& kernel = stereo::stereoKernel("prefix_sum_exclusive");
    const int offset = col0 + row0 * width;
    for (long long sum_n = 0; sum_n < n; sum_n = sum_n == 0 ? 1 : 2 * sum_n) {
        const std::uint32_t items = static_cast<std::uint32_t>(sum_n == 0 ? n : (n + 1) / 2);
        const gpu::WorkSize ws(256, items);
        const int s = static_cast<int>(sum_n);
        if (backend == gpu::kBackendCuda) {
            cuda::cuda_prefix_sum_exclusive(ws,
                                            values.ptr(),
                                            prefix.ptr(),
                                            offset,
                                            width,
                                            ncols,
                                            nrows,
                                            s,
                                            stereo::stereoStream());
        } else {
            kernel.run(ws, values, prefix, offset, width, ncols, nrows, s);
        }
    }
}

}  // namespace quarvel
