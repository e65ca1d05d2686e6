#include "stereo/gpu/hamming_kernel.h"

#include "gpu/context.h"
#include "gpu/gpu_exception.h"
#include "gpu/opencl/program_info.h"
#include "gpu/work_size.h"
#include "stereo/gpu/cuda_stereo_kernels.h"
#include "stereo/gpu/stereo_program.h"

#include <algorithm>
#include <string>

namespace quarvel {

int hammingGroupEdge(size_t limit) {
    if (limit < 32) {
        throw gpu::gpu_exception("Too small max workgroup size: " + std::to_string(limit) + "!");
    }
    int d = 4;
    while (32 * static_cast<size_t>(d) * static_cast<size_t>(d) > limit) d /= 2;
    return d;
}

namespace {

int groupEdge(const ocl::KernelInfo& kernel) {
    gpu::Context context;
    size_t limit = context.maxWorkGroupSize();
    if (context.type() == gpu::kBackendOpenCL) limit = std::min(limit, kernel.maxWorkGroupSize());
    return hammingGroupEdge(limit);
}

void checkSignatures(const gpu::shared_device_buffer_typed<unsigned int>& src_l,
                     const gpu::shared_device_buffer_typed<unsigned int>& src_r,
                     int col0,
                     int ncols,
                     int nrows,
                     int width,
                     int nbuffs,
                     int src_row0,
                     int src_nrows) {
    if (col0 < 0 || ncols < 0 || nrows < 0 || col0 + ncols > width || src_row0 < 0 ||
        src_row0 + nrows > src_nrows || nbuffs < 1) {
        throw gpu::gpu_exception("Cost tile " + std::to_string(ncols) + "x" +
                                 std::to_string(nrows) + " at column " + std::to_string(col0) +
                                 " lies outside the signatures of width " + std::to_string(width));
    }
    const long long words =
        static_cast<long long>(nbuffs) *
        stereo::stereoInt(static_cast<long long>(width) * src_nrows, "Signature plane");
    stereo::stereoInt(words, "Signature words");
    if (src_l.size() < static_cast<size_t>(words) || src_r.size() < static_cast<size_t>(words)) {
        throw gpu::gpu_exception("Signature buffers hold fewer than " + std::to_string(words) +
                                 " words");
    }
}

}  // namespace

void HammingKernel::hamming(const gpu::shared_device_buffer_typed<unsigned int>& src_l,
                            const gpu::shared_device_buffer_typed<unsigned int>& src_r,
                            gpu::shared_device_buffer_typed<unsigned short>& dst,
                            int col0,
                            int row0,
                            int ncols,
                            int nrows,
                            int width,
                            int height,
                            int nbuffs,
                            int src_row0,
                            int src_nrows) {
    if (disp_num % 32 != 0) {
        throw gpu::gpu_exception("Wrong disparity number: " + std::to_string(disp_num) +
                                 "! (not aligned)");
    }
    if (src_row0 == -1) src_row0 = row0;
    if (src_nrows == -1) src_nrows = height;
    const auto& kernel = stereo::stereoKernel("hamming");
    gpu::Context context;
    if (context.type() == gpu::kBackendNone) return;
    const int d = groupEdge(kernel);
    if (ncols <= 0 || nrows <= 0 || disp_num <= 0) return;
    checkSignatures(src_l, src_r, col0, ncols, nrows, width, nbuffs, src_row0, src_nrows);
    const long long costs = static_cast<long long>(ncols) * nrows * disp_num;
    stereo::stereoInt(costs, "Cost volume");
    if (dst.size() < static_cast<size_t>(costs)) {
        throw gpu::gpu_exception("Cost volume buffer holds fewer than " + std::to_string(costs) +
                                 " costs");
    }
    const int backend = stereo::stereoBackend();
    if (backend == gpu::kBackendNone) return;
    const gpu::WorkSize ws(32,
                           static_cast<std::uint32_t>(d),
                           static_cast<std::uint32_t>(d),
                           32,
                           static_cast<std::uint32_t>(ncols),
                           static_cast<std::uint32_t>(nrows));
    if (backend == gpu::kBackendCuda) {
        cuda::cuda_hamming(ws,
                           src_l.ptr(),
                           src_r.ptr(),
                           dst.ptr(),
                           col0,
                           row0,
                           ncols,
                           nrows,
                           src_row0,
                           src_nrows,
                           width,
                           height,
                           nbuffs,
                           disp_min,
                           disp_num,
                           match_max,
                           stereo::stereoStream());
        return;
    }
    kernel.run(ws,
               src_l,
               src_r,
               dst,
               col0,
               row0,
               ncols,
               nrows,
               src_row0,
               src_nrows,
               width,
               height,
               nbuffs,
               disp_min,
               disp_num,
               match_max);
}

void HammingKernel::hamming_ranged(const gpu::shared_device_buffer_typed<unsigned int>& src_l,
                                   const gpu::shared_device_buffer_typed<unsigned int>& src_r,
                                   gpu::shared_device_buffer_typed<unsigned short>& dst,
                                   const gpu::shared_device_buffer_typed<int>& disps_offset,
                                   const gpu::shared_device_buffer_typed<short>& disps_min,
                                   const gpu::shared_device_buffer_typed<unsigned short>& disps_num,
                                   int col0,
                                   int row0,
                                   int ncols,
                                   int nrows,
                                   int width,
                                   int height,
                                   int nbuffs,
                                   int src_row0,
                                   int src_nrows,
                                   int is_disp_range_global) {
    if (src_row0 == -1) src_row0 = row0;
    if (src_nrows == -1) src_nrows = height;
    const auto& kernel = stereo::stereoKernel("hamming_ranged");
    gpu::Context context;
    if (context.type() == gpu::kBackendNone) return;
    const int d = groupEdge(kernel);
    if (ncols <= 0 || nrows <= 0) return;
    checkSignatures(src_l, src_r, col0, ncols, nrows, width, nbuffs, src_row0, src_nrows);
    const int backend = stereo::stereoBackend();
    if (backend == gpu::kBackendNone) return;
    const gpu::WorkSize ws(32,
                           static_cast<std::uint32_t>(d),
                           static_cast<std::uint32_t>(d),
                           32,
                           static_cast<std::uint32_t>(ncols),
                           static_cast<std::uint32_t>(nrows));
    if (backend == gpu::kBackendCuda) {
        cuda::cuda_hamming_ranged(ws,
                                  src_l.ptr(),
                                  src_r.ptr(),
                                  dst.ptr(),
                                  disps_offset.ptr(),
                                  disps_min.ptr(),
                                  disps_num.ptr(),
                                  col0,
                                  row0,
                                  is_disp_range_global,
                                  ncols,
                                  nrows,
                                  src_row0,
                                  src_nrows,
                                  width,
                                  height,
                                  nbuffs,
                                  match_max,
                                  stereo::stereoStream());
        return;
    }
    kernel.run(ws,
               src_l,
               src_r,
               dst,
               disps_offset,
               disps_min,
               disps_num,
               col0,
               row0,
               is_disp_range_global,
               ncols,
               nrows,
               src_row0,
               src_nrows,
               width,
               height,
               nbuffs,
               match_max);
}

}  // namespace quarvel
