#include "stereo/gpu/wta_kernel.h"

#include "gpu/context.h"
#include "gpu/gpu_exception.h"
#include "gpu/opencl/program_info.h"
#include "gpu/stereo_constants.h"
#include "gpu/work_size.h"
#include "stereo/gpu/cuda_stereo_kernels.h"
#include "stereo/gpu/stereo_program.h"

#include <string>

namespace quarvel {
namespace {

struct SelectionArea {
    int offset_x = 0;
    int offset_y = 0;
    int ncols = 0;
    int nrows = 0;
};

SelectionArea selectionArea(int ncols, int nrows, int border_flags, int border) {
    SelectionArea area;
    area.offset_x = (border_flags & 1) ? border : 0;
    area.offset_y = (border_flags & 2) ? border : 0;
    area.ncols = ncols - ((border_flags & 4) ? border : 0);
    area.nrows = nrows - ((border_flags & 8) ? border : 0);
    return area;
}

void checkMap(const gpu::shared_device_buffer_typed<float>& map,
              long long col0,
              long long row0,
              long long ncols,
              long long nrows,
              long long width,
              int is_global) {
    if (map.empty()) return;
    const long long last =
        is_global ? (row0 + nrows - 1) * width + col0 + ncols - 1 : ncols * nrows - 1;
    stereo::stereoInt(last, "Disparity map index");
    if (map.size() <= static_cast<size_t>(last)) {
        throw gpu::gpu_exception("Disparity map buffer of " + std::to_string(map.size()) +
                                 " values is too small for the selection");
    }
}

}  // namespace

void WtaKernel::wta(const gpu::shared_device_buffer_typed<unsigned short>& dsi,
                    int dsiStepBytes,
                    gpu::shared_device_buffer_typed<float>& disp,
                    gpu::shared_device_buffer_typed<float>& conf,
                    int col0,
                    int row0,
                    int ncols,
                    int nrows,
                    int width,
                    int disp_min,
                    int disp_num,
                    int border_flags,
                    int border,
                    int is_global) {
    const int dsi_step = dsiStepBytes / static_cast<int>(gpu::cost_size());
    const SelectionArea area = selectionArea(ncols, nrows, border_flags, border);
    if (area.ncols <= area.offset_x || area.nrows <= area.offset_y || disp_num <= 0) return;
    if (dsi_step < ncols || col0 < 0 || row0 < 0 || (is_global && col0 + ncols > width)) {
        throw gpu::gpu_exception("Selection tile does not fit its cost volume or map");
    }
    const long long costs = static_cast<long long>(nrows) * disp_num * dsi_step;
    stereo::stereoInt(costs, "Cost volume");
    if (dsi.size() < static_cast<size_t>(costs)) {
        throw gpu::gpu_exception("Cost volume buffer holds fewer than " + std::to_string(costs) +
                                 " costs");
    }
    checkMap(disp, col0, row0, ncols, nrows, width, is_global);
    checkMap(conf, col0, row0, ncols, nrows, width, is_global);
    const int backend = stereo::stereoBackend();
    if (backend == gpu::kBackendNone) return;
    const gpu::WorkSize ws(
        16, 16, static_cast<std::uint32_t>(area.ncols), static_cast<std::uint32_t>(area.nrows));
    const int is_conf_null = conf.empty() ? 1 : 0;
    if (backend == gpu::kBackendCuda) {
        cuda::cuda_wta(ws,
                       dsi.ptr(),
                       dsi_step,
                       disp.ptr(),
                       conf.ptr(),
                       col0,
                       row0,
                       area.offset_x,
                       area.offset_y,
                       area.ncols,
                       area.nrows,
                       width,
                       disp_min,
                       disp_num,
                       lr_check,
                       is_global,
                       is_conf_null,
                       stereo::stereoStream());
        return;
    }
    // An empty buffer has no memory object; the kernel never reads it when is_conf_null is set.
    const gpu::shared_device_buffer_typed<float>& conf_arg = conf.empty() ? disp : conf;
    stereo::stereoKernel("wta").run(ws,
                                    dsi,
                                    dsi_step,
                                    disp,
                                    conf_arg,
                                    col0,
                                    row0,
                                    area.offset_x,
                                    area.offset_y,
                                    area.ncols,
                                    area.nrows,
                                    width,
                                    disp_min,
                                    disp_num,
                                    lr_check,
                                    is_global,
                                    is_conf_null);
}

void WtaKernel::wta_ranged(const gpu::shared_device_buffer_typed<unsigned short>& dsi,
                           gpu::shared_device_buffer_typed<float>& disp,
                           gpu::shared_device_buffer_typed<float>& conf,
                           const gpu::shared_device_buffer_typed<int>& disps_offset,
                           const gpu::shared_device_buffer_typed<short>& disps_min,
                           const gpu::shared_device_buffer_typed<unsigned short>& disps_num,
                           int col0,
                           int row0,
                           int ncols,
                           int nrows,
                           int width,
                           int border_flags,
                           int border,
                           int is_global) {
    const SelectionArea area = selectionArea(ncols, nrows, border_flags, border);
    if (area.ncols <= area.offset_x || area.nrows <= area.offset_y) return;
    if (col0 < 0 || row0 < 0 || (is_global && col0 + ncols > width)) {
        throw gpu::gpu_exception("Selection tile does not fit its map");
    }
    checkMap(disp, col0, row0, ncols, nrows, width, is_global);
    checkMap(conf, col0, row0, ncols, nrows, width, is_global);
    if (disps_offset.size() < static_cast<size_t>(ncols) * static_cast<size_t>(nrows)) {
        throw gpu::gpu_exception("Offset buffer is smaller than the selection tile");
    }
    const int backend = stereo::stereoBackend();
    if (backend == gpu::kBackendNone) return;
    const gpu::WorkSize ws(
        16, 16, static_cast<std::uint32_t>(area.ncols), static_cast<std::uint32_t>(area.nrows));
    const int is_conf_null = conf.empty() ? 1 : 0;
    if (backend == gpu::kBackendCuda) {
        cuda::cuda_wta_ranged(ws,
                              dsi.ptr(),
                              disp.ptr(),
                              conf.ptr(),
                              disps_offset.ptr(),
                              disps_min.ptr(),
                              disps_num.ptr(),
                              col0,
                              row0,
                              area.offset_x,
                              area.offset_y,
                              area.ncols,
                              area.nrows,
                              ncols,
                              width,
                              is_global,
                              is_conf_null,
                              stereo::stereoStream());
        return;
    }
    const gpu::shared_device_buffer_typed<float>& conf_arg = conf.empty() ? disp : conf;
    stereo::stereoKernel("wta_ranged")
        .run(ws,
             dsi,
             disp,
             conf_arg,
             disps_offset,
             disps_min,
             disps_num,
             col0,
             row0,
             area.offset_x,
             area.offset_y,
             area.ncols,
             area.nrows,
             ncols,
             width,
             is_global,
             is_conf_null);
}

void WtaKernel::fill_mem(gpu::shared_device_buffer_typed<float>& buffer,
                         int col0,
                         int row0,
                         int ncols,
                         int nrows,
                         float value,
                         int width) {
    if (ncols <= 0 || nrows <= 0 || buffer.empty()) return;
    if (col0 < 0 || row0 < 0 || col0 + ncols > width) {
        throw gpu::gpu_exception("Fill rectangle lies outside its map");
    }
    checkMap(buffer, col0, row0, ncols, nrows, width, 1);
    const int backend = stereo::stereoBackend();
    if (backend == gpu::kBackendNone) return;
    const int offset = col0 + row0 * width;
    const gpu::WorkSize ws(
        16, 16, static_cast<std::uint32_t>(ncols), static_cast<std::uint32_t>(nrows));
    if (backend == gpu::kBackendCuda) {
        cuda::cuda_fill_memory(
            ws, buffer.ptr(), offset, width, ncols, nrows, value, stereo::stereoStream());
        return;
    }
    stereo::stereoKernel("fill_mem").run(ws, buffer, offset, width, ncols, nrows, value);
}

}  // namespace quarvel
