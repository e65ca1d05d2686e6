#include "stereo/gpu/aggr/sg16u.h"

#include "gpu/context.h"
#include "gpu/gpu_exception.h"
#include "gpu/opencl/engine.h"
#include "gpu/opencl/program_info.h"
#include "gpu/work_size.h"
#include "image/data_type.h"
#include "stereo/gpu/cuda_stereo_kernels.h"
#include "stereo/gpu/stereo_program.h"

#include <algorithm>
#include <string>
#include <vector>

namespace quarvel {

const int sg_directions[16][6] = {
    {1, 1, 0, 0, 1, 0},
    {-1, -1, 0, 0, 1, 0},
    {0, 0, 1, 1, 0, 1},
    {0, 0, -1, -1, 0, 1},
    {1, 1, 1, 1, 1, 0},
    {-1, -1, -1, -1, 1, 0},
    {-1, -1, 1, 1, 0, 1},
    {1, 1, -1, -1, 0, 1},
    {1, 1, 0, 1, 1, 0},
    {1, 1, 0, -1, 1, 0},
    {-1, -1, 0, 1, 1, 0},
    {-1, -1, 0, -1, 1, 0},
    {0, 1, 1, 1, 0, 1},
    {0, -1, 1, 1, 0, 1},
    {0, 1, -1, -1, 0, 1},
    {0, -1, -1, -1, 0, 1},
};

namespace {

constexpr int kRecordInts = 5;
constexpr int kEmptyRecords = 16;

bool inside(long long x, long long y, int w, int h) {
    return x >= 0 && y >= 0 && x < w && y < h;
}

void requireMultipleOf32(int disp_num) {
    if (disp_num % 32 != 0) {
        throw ocl::ocl_exception("Wrong disparity number: " + std::to_string(disp_num) +
                                 "! (not aligned)");
    }
}

constexpr int kCudaMaxGridY = 65535;

void checkWorkSizes(const gpu::Context& context) {
    const size_t group = context.maxWorkGroupSize();
    const std::vector<size_t> items = context.maxWorkItemSizes();
    if (group == 0 || items.size() < 2 || items[0] == 0 || items[1] == 0) {
        throw ocl::ocl_exception(
            "To small work sizes: workgroup size=" + std::to_string(group) +
            ", workitem size[0, 1]=" + std::to_string(items.empty() ? 0 : items[0]) + ", " +
            std::to_string(items.size() < 2 ? 0 : items[1]));
    }
}

std::string wavefrontSuffix(size_t wavefront) {
    if (wavefront == 32 || wavefront == 64 || wavefront == 16) return std::to_string(wavefront);
    return "1";
}

}  // namespace

size_t SemiGlobalKernel::pathIntsPerDirection(int ncols, int nrows) {
    return (2 * static_cast<size_t>(nrows) + 2 * static_cast<size_t>(ncols) + 12) * kRecordInts;
}

int SemiGlobalKernel::build_paths(int ncols, int nrows, int* out, int direction) {
    const int* dir = sg_directions[direction];
    const int W = ncols;
    const int H = nrows;
    int count = 0;
    auto visit = [&](int x, int y) {
        const int parity = (x * dir[4] + y * dir[5]) & 1;
        const int enter_x = parity == 1 ? dir[0] : dir[1];
        const int enter_y = parity == 1 ? dir[2] : dir[3];
        if (inside(
                static_cast<long long>(x) - enter_x, static_cast<long long>(y) - enter_y, W, H)) {
            return;
        }
        // The path leaves the start with the other step, then alternates.
        const int first_x = parity == 1 ? dir[1] : dir[0];
        const int first_y = parity == 1 ? dir[3] : dir[2];
        const long long pair_x = first_x + enter_x;
        const long long pair_y = first_y + enter_y;
        // Paths are straight, so jumping whole step pairs finds the last pixel inside.
        long long pairs = 0;
        for (long long jump : {50LL, 5LL, 1LL}) {
            while (inside(x + (pairs + jump) * pair_x, y + (pairs + jump) * pair_y, W, H)) {
                pairs += jump;
            }
        }
        long long length = 2 * pairs + 1;
        if (inside(x + pairs * pair_x + first_x, y + pairs * pair_y + first_y, W, H)) ++length;
        int* record = out + static_cast<size_t>(count) * kRecordInts;
        record[0] = x + W * y;
        record[1] = static_cast<int>(length);
        record[2] = first_x + W * first_y;
        record[3] = enter_x + W * enter_y;
        record[4] = W * H * direction;
        ++count;
    };
    if (W >= 2 && H >= 2) {
        const int border = 2 * W + 2 * H - 4;
        for (int i = 0; i < border; ++i) {
            if (i < W - 1) {
                visit(i, 0);
            } else if (i < 2 * W - 2) {
                visit(2 * W - 2 - i, H - 1);
            } else if (i < 2 * W + H - 3) {
                visit(W - 1, i - 2 * W + 2);
            } else {
                visit(0, 2 * W + 2 * H - 4 - i);
            }
        }
    } else {
        // A single row or column: every pixel is a border pixel.
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) visit(x, y);
        }
    }
    std::fill(out + static_cast<size_t>(count) * kRecordInts,
              out + static_cast<size_t>(count + kEmptyRecords) * kRecordInts,
              0);
    return count + kEmptyRecords;
}

int SemiGlobalKernel::directions_per_launch(int ncols, int nrows) const {
    int n = num_directions;
    if (n <= 1) return n;
    gpu::Context context;
    const long long threads = static_cast<long long>(context.maxThreads());
    long long T = 2LL * n * (static_cast<long long>(ncols) + nrows);
    while (true) {
        T /= 2;
        if (T <= 2 * threads) return n;
        n /= 2;
        if (n <= 1) return n;
    }
}

void SemiGlobalKernel::memzero(gpu::shared_device_buffer& buffer, size_t bytes) {
    if (bytes == 0) return;
    if (bytes > buffer.size() - buffer.offset() || buffer.offset() != 0) {
        throw gpu::gpu_exception("Cannot clear " + std::to_string(bytes) +
                                 " bytes of a buffer of " + std::to_string(buffer.size()));
    }
    const int backend = stereo::stereoBackend();
    if (backend == gpu::kBackendNone) return;
    if (backend == gpu::kBackendCuda) {
        cuda::cuda_memzero(buffer.cudaPtr(), bytes, stereo::stereoStream());
        return;
    }
    const int words = stereo::stereoInt(static_cast<long long>(bytes / 4), "Cleared words");
    const std::uint32_t groups =
        std::min<std::uint32_t>((static_cast<std::uint32_t>(words) + 255) / 256, 128);
    const gpu::WorkSize ws(256, std::max<std::uint32_t>(groups, 1) * 256);
    stereo::stereoKernel("memzero").run(ws, buffer, words);
}

void SemiGlobalKernel::smooth(const gpu::any_image& image,
                              gpu::shared_device_buffer_typed<unsigned int>& P2map,
                              int col0,
                              int row0,
                              int ncols,
                              int nrows,
                              int width,
                              int height,
                              int channels,
                              int direction) {
    const std::string suffix = stereo::stereoTypeSuffix(static_cast<int>(image.type));
    if (direction < 0 || direction >= 16) {
        throw gpu::gpu_exception("Aggregation direction " + std::to_string(direction) +
                                 " is not one of the 16");
    }
    if (ncols <= 0 || nrows <= 0) return;
    if (col0 < 0 || row0 < 0 || col0 + ncols > width || row0 + nrows > height) {
        throw gpu::gpu_exception("Aggregation region lies outside its image");
    }
    const long long plane = static_cast<long long>(ncols) * nrows;
    stereo::stereoInt(plane * (direction + 1), "P2 map index");
    stereo::stereoInt(static_cast<long long>(width) * height * channels, "Image samples");
    if (P2map.size() < static_cast<size_t>(plane * (direction + 1))) {
        throw gpu::gpu_exception("P2 map buffer is smaller than its planes");
    }
    gpu::Context context;
    if (context.type() == gpu::kBackendNone)
        gpu::throwFailure(__FILE__, __LINE__, "No GPU context!");
    const int backend = stereo::stereoBackend();
    if (backend == gpu::kBackendNone) return;
    const int* dir = sg_directions[direction];
    const int im_offs = channels * (col0 + row0 * width);
    const int im_step = channels * width;
    const int costs_offs = ncols * nrows * direction;
    const gpu::WorkSize ws(
        16, 16, static_cast<std::uint32_t>(ncols), static_cast<std::uint32_t>(nrows));
    if (backend == gpu::kBackendCuda) {
        const auto launch = [&](const auto* im) {
            cuda::cuda_smooth(ws,
                              im,
                              P2map.ptr(),
                              ncols,
                              nrows,
                              P1,
                              P2,
                              dir[0],
                              dir[1],
                              dir[2],
                              dir[3],
                              dir[4],
                              dir[5],
                              im_offs,
                              im_step,
                              costs_offs,
                              channels,
                              stereo::stereoStream());
        };
        switch (image.type) {
            case kDataTypeUInt8:
                return launch(image.typedBuffer<unsigned char>().ptr());
            case kDataTypeUInt16:
                return launch(image.typedBuffer<unsigned short>().ptr());
            case kDataTypeUInt32:
                return launch(image.typedBuffer<unsigned int>().ptr());
            default:
                return launch(image.typedBuffer<float>().ptr());
        }
    }
    stereo::stereoKernel("smooth_" + suffix)
        .run(ws,
             image.buffer,
             P2map,
             ncols,
             nrows,
             P1,
             P2,
             dir[0],
             dir[1],
             dir[2],
             dir[3],
             dir[4],
             dir[5],
             im_offs,
             im_step,
             costs_offs,
             channels);
}

int SemiGlobalKernel::uploadPaths(
    gpu::shared_device_buffer_typed<int>& paths, int ncols, int nrows, int first, int last) {
    const size_t per_direction = pathIntsPerDirection(ncols, nrows);
    std::vector<int> host(per_direction * static_cast<size_t>(last - first), 0);
    size_t records = 0;
    for (int r = first; r < last; ++r) {
        records +=
            static_cast<size_t>(build_paths(ncols, nrows, host.data() + records * kRecordInts, r));
    }
    paths.upload(host.data(), host.size());
    return static_cast<int>(records);
}

void SemiGlobalKernel::checkSetup(int ncols, int nrows) const {
    if (num_directions < 0 || num_directions > 16) {
        throw gpu::gpu_exception("Aggregation takes 0 to 16 directions, not " +
                                 std::to_string(num_directions));
    }
    stereo::stereoInt(static_cast<long long>(ncols) * nrows * 16, "Aggregation region");
}

void SemiGlobalKernel::aggregate_paths(gpu::shared_device_buffer_typed<unsigned short>& dsi,
                                       gpu::shared_device_buffer_typed<unsigned short>& sum,
                                       gpu::shared_device_buffer_typed<unsigned int>& P2map,
                                       gpu::shared_device_buffer_typed<int>& paths,
                                       int ncols,
                                       int nrows,
                                       int disp_num,
                                       int first,
                                       int last) {
    gpu::Context context;
    if (context.type() == gpu::kBackendNone) return;
    const int R = uploadPaths(paths, ncols, nrows, first, last);
    checkWorkSizes(context);
    const size_t G = context.maxWorkGroupSize();
    const size_t S0 = context.maxWorkItemSizes()[0];
    int nblocks = 1;
    long long B = disp_num;
    while (B > static_cast<long long>(G) || B > static_cast<long long>(S0)) {
        if (B <= 32) {
            throw ocl::ocl_exception("Too small max workgroup size: " + std::to_string(G) + "!");
        }
        ++nblocks;
        B = (disp_num + nblocks - 1) / nblocks;
        B = (B + 31) / 32 * 32;
    }
    const int backend = stereo::stereoBackend();
    if (backend == gpu::kBackendNone) return;
    const int p1 = P1;
    if (backend == gpu::kBackendCuda) {
        // A CUDA grid holds at most 65535 blocks along y, one path each; an OpenCL range has no
        // such bound. Paths that do not fit go direction by direction.
        if (R > kCudaMaxGridY) {
            if (last - first > 1) {
                for (int r = first; r < last; ++r) {
                    aggregate_paths(dsi, sum, P2map, paths, ncols, nrows, disp_num, r, r + 1);
                }
                return;
            }
            throw gpu::gpu_exception("Aggregation direction of " + std::to_string(R) +
                                     " paths exceeds the " + std::to_string(kCudaMaxGridY) +
                                     " blocks of a CUDA grid");
        }
        // One path per block, synchronised at every hand-over (the kernels' width-1 form).
        CUstream_st* stream = stereo::stereoStream();
        const auto* dsi_words = reinterpret_cast<const unsigned int*>(dsi.ptr());
        auto* sum_words = reinterpret_cast<unsigned int*>(sum.ptr());
        if (nblocks == 1 &&
            (disp_num == 64 || disp_num == 128 || disp_num == 192 || disp_num == 256)) {
            const gpu::WorkSize ws(32, 1, 32, static_cast<std::uint32_t>(R));
            const auto launch = disp_num == 64    ? &cuda::cuda_aggregate64
                                : disp_num == 128 ? &cuda::cuda_aggregate128
                                : disp_num == 192 ? &cuda::cuda_aggregate192
                                                  : &cuda::cuda_aggregate256;
            launch(ws, dsi_words, sum_words, P2map.ptr(), paths.ptr(), p1, stream);
            return;
        }
        const auto block = static_cast<std::uint32_t>(B);
        const gpu::WorkSize ws(block, 1, block, static_cast<std::uint32_t>(R));
        const int row_bytes = disp_num * 2;
        if (nblocks == 1) {
            cuda::cuda_aggregate_b1(ws,
                                    dsi_words,
                                    sum_words,
                                    P2map.ptr(),
                                    paths.ptr(),
                                    row_bytes,
                                    ncols,
                                    nrows,
                                    p1,
                                    stream);
        } else {
            cuda::cuda_aggregate_bn(ws,
                                    dsi_words,
                                    sum_words,
                                    P2map.ptr(),
                                    paths.ptr(),
                                    row_bytes,
                                    ncols,
                                    nrows,
                                    p1,
                                    disp_num,
                                    nblocks,
                                    stream);
        }
        return;
    }
    const size_t wavefront = context.engine()->deviceInfo.wavefrontWidth;
    const std::string variant = wavefrontSuffix(wavefront);
    if (nblocks == 1 && (disp_num == 64 || disp_num == 128 || disp_num == 192 || disp_num == 256)) {
        const std::uint32_t local_y = wavefront >= 32 ? 2 : 1;
        const gpu::WorkSize ws(32, local_y, 32, static_cast<std::uint32_t>(R));
        stereo::stereoKernel("aggregate" + std::to_string(disp_num) + "_" + variant)
            .run(ws, dsi, sum, P2map, paths, p1);
        return;
    }
    const auto block = static_cast<std::uint32_t>(B);
    const gpu::WorkSize ws(block, 1, block, static_cast<std::uint32_t>(R));
    const auto row = ocl::KernelArg::localMemory(static_cast<size_t>(disp_num) * 2);
    if (nblocks == 1) {
        stereo::stereoKernel("aggregate_b1_" + variant)
            .run(ws, dsi, sum, P2map, paths, row, ncols, nrows, p1);
    } else {
        stereo::stereoKernel("aggregate_bn_" + variant)
            .run(ws, dsi, sum, P2map, paths, row, ncols, nrows, p1, disp_num, nblocks);
    }
}

void SemiGlobalKernel::aggregate_paths_ranged(
    gpu::shared_device_buffer_typed<unsigned short>& dsi,
    gpu::shared_device_buffer_typed<unsigned short>& sum,
    gpu::shared_device_buffer_typed<unsigned int>& P2map,
    gpu::shared_device_buffer_typed<int>& paths,
    const gpu::shared_device_buffer_typed<int>& disps_offset,
    const gpu::shared_device_buffer_typed<short>& disps_min,
    const gpu::shared_device_buffer_typed<unsigned short>& disps_num,
    int ncols,
    int nrows,
    int first,
    int last,
    int width,
    int col0,
    int row0) {
    if (width == 0) width = ncols;
    gpu::Context context;
    if (context.type() == gpu::kBackendNone) return;
    const int R = uploadPaths(paths, ncols, nrows, first, last);
    checkWorkSizes(context);
    const int backend = stereo::stereoBackend();
    if (backend == gpu::kBackendNone) return;
    const gpu::WorkSize ws(4, 16, static_cast<std::uint32_t>(R), 16);
    const unsigned short p1 = static_cast<unsigned short>(P1);
    if (backend == gpu::kBackendCuda) {
        cuda::cuda_aggregate_ranged(ws,
                                    dsi.ptr(),
                                    sum.ptr(),
                                    P2map.ptr(),
                                    paths.ptr(),
                                    disps_offset.ptr(),
                                    disps_min.ptr(),
                                    disps_num.ptr(),
                                    col0,
                                    row0,
                                    ncols,
                                    width,
                                    p1,
                                    R,
                                    stereo::stereoStream());
        return;
    }
    stereo::stereoKernel("aggregate_ranged")
        .run(ws,
             dsi,
             sum,
             P2map,
             paths,
             disps_offset,
             disps_min,
             disps_num,
             col0,
             row0,
             ncols,
             width,
             p1,
             R);
}

void SemiGlobalKernel::aggregate(gpu::shared_device_buffer_typed<unsigned short>& dsi,
                                 gpu::shared_device_buffer_typed<unsigned short>& sum,
                                 const gpu::any_image& image,
                                 gpu::shared_device_buffer_typed<unsigned int>& P2map,
                                 gpu::shared_device_buffer_typed<int>& paths,
                                 int col0,
                                 int row0,
                                 int ncols,
                                 int nrows,
                                 int width,
                                 int height,
                                 int channels,
                                 int disp_num) {
    requireMultipleOf32(disp_num);
    checkSetup(ncols, nrows);
    if (ncols <= 0 || nrows <= 0 || disp_num <= 0) return;
    const long long costs = static_cast<long long>(ncols) * nrows * disp_num;
    const size_t bytes = static_cast<size_t>(stereo::stereoInt(costs * 2, "Cost volume bytes"));
    if (dsi.size() < static_cast<size_t>(costs) || sum.size() < static_cast<size_t>(costs)) {
        throw gpu::gpu_exception("Cost volume buffers hold fewer than " + std::to_string(costs) +
                                 " costs");
    }
    memzero(sum, bytes);
    for (int r = 0; r < num_directions; ++r) {
        smooth(image, P2map, col0, row0, ncols, nrows, width, height, channels, r);
    }
    const int n = directions_per_launch(ncols, nrows);
    for (int first = 0; n > 0 && first < num_directions; first += n) {
        aggregate_paths(dsi,
                        sum,
                        P2map,
                        paths,
                        ncols,
                        nrows,
                        disp_num,
                        first,
                        std::min(first + n, num_directions));
    }
    sum.download(dsi, costs);
}

void SemiGlobalKernel::aggregate_ranged(
    gpu::shared_device_buffer_typed<unsigned short>& dsi,
    gpu::shared_device_buffer_typed<unsigned short>& sum,
    const gpu::any_image& image,
    gpu::shared_device_buffer_typed<unsigned int>& P2map,
    gpu::shared_device_buffer_typed<int>& paths,
    const gpu::shared_device_buffer_typed<int>& disps_offset,
    const gpu::shared_device_buffer_typed<short>& disps_min,
    const gpu::shared_device_buffer_typed<unsigned short>& disps_num,
    int col0,
    int row0,
    int ncols,
    int nrows,
    int width,
    int height,
    int channels,
    long long volume,
    bool tile_ranges) {
    checkSetup(ncols, nrows);
    if (ncols <= 0 || nrows <= 0) return;
    const size_t bytes = static_cast<size_t>(stereo::stereoInt(volume * 2, "Cost volume bytes"));
    if (volume < 0 || dsi.size() < static_cast<size_t>(volume) ||
        sum.size() < static_cast<size_t>(volume)) {
        throw gpu::gpu_exception("Cost volume buffers hold fewer than " + std::to_string(volume) +
                                 " costs");
    }
    memzero(sum, bytes);
    for (int r = 0; r < num_directions; ++r) {
        smooth(image, P2map, col0, row0, ncols, nrows, width, height, channels, r);
    }
    const int n = directions_per_launch(ncols, nrows);
    for (int first = 0; n > 0 && first < num_directions; first += n) {
        aggregate_paths_ranged(dsi,
                               sum,
                               P2map,
                               paths,
                               disps_offset,
                               disps_min,
                               disps_num,
                               ncols,
                               nrows,
                               first,
                               std::min(first + n, num_directions),
                               tile_ranges ? ncols : width,
                               tile_ranges ? 0 : col0,
                               tile_ranges ? 0 : row0);
    }
    sum.download(dsi, static_cast<size_t>(volume));
}

}  // namespace quarvel
