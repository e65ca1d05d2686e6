#include "gpu/resample.h"

#include "gpu/context.h"
#include "gpu/cuda_kernels.h"
#include "gpu/gpu_exception.h"
#include "gpu/image_program.h"
#include "gpu/launch_checks.h"
#include "gpu/opencl/program_info.h"
#include "gpu/work_size.h"

#include <string>

namespace quarvel {
namespace {

int floatOffset(const gpu::shared_device_buffer& buffer) {
    const size_t bytes = buffer.clOffset();
    if (bytes % sizeof(float) != 0) {
        throw gpu::gpu_exception("Float image view at byte offset " + std::to_string(bytes) +
                                 " is not a whole sample offset");
    }
    return gpu::kernelInt(bytes / sizeof(float));
}

// One launch of a filter pass or resampler over OpenCL: memory objects and element offsets
// travel as separate arguments, so views reach the kernels at their offsets.
void filterPass(const ocl::KernelInfo& kernel,
                const gpu::WorkSize& ws,
                const gpu::shared_device_buffer_typed<float>& src,
                size_t src_stride,
                gpu::shared_device_buffer_typed<float>& dst,
                size_t dst_stride,
                size_t width,
                size_t height,
                const gpu::shared_device_buffer_typed<float>& taps,
                int size) {
    const cl_mem src_memory = src.clBuffer();
    const cl_mem dst_memory = dst.clBuffer();
    const int anchor = (size - 1) / 2;
    kernel.run(ws,
               src_memory,
               floatOffset(src),
               gpu::kernelInt(src_stride),
               dst_memory,
               floatOffset(dst),
               gpu::kernelInt(dst_stride),
               gpu::kernelInt(width),
               gpu::kernelInt(height),
               taps,
               anchor);
}

void checkPlane(size_t rows, size_t stride, size_t width) {
    gpu::checkIndexRange(rows, stride, width);
}

// The backend of the thread's context. A pass without one fails instead of returning, which
// would hand back an untouched destination as if it were the result.
int requireGpuBackend(const gpu::Context& context) {
    const int backend = context.type();
    if (backend != gpu::kBackendCuda && backend != gpu::kBackendOpenCL) {
        gpu::throwFailure(__FILE__, __LINE__, "No GPU context!");
    }
    return backend;
}

}  // namespace

namespace ocl {

void linear_row_filter_32f_c1(const gpu::shared_device_buffer_typed<float>& src,
                              size_t src_stride,
                              gpu::shared_device_buffer_typed<float>& dst,
                              size_t dst_stride,
                              size_t width,
                              size_t height,
                              const gpu::shared_device_buffer_typed<float>& taps,
                              int size) {
    requireGpuBackend(gpu::Context());
    gpu::checkTapCount(size);
    if (width == 0 || height == 0) return;
    checkPlane(height, src_stride, width);
    checkPlane(height, dst_stride, width);
    const gpu::WorkSize ws(32,
                           8,
                           32 * gpu::divup(static_cast<std::uint32_t>(gpu::kernelInt(width)), 128),
                           static_cast<std::uint32_t>(gpu::kernelInt(height)));
    filterPass(*gpu::linearRowFilterKernel(size),
               ws,
               src,
               src_stride,
               dst,
               dst_stride,
               width,
               height,
               taps,
               size);
}

void linear_column_filter_32f_c1(const gpu::shared_device_buffer_typed<float>& src,
                                 size_t src_stride,
                                 gpu::shared_device_buffer_typed<float>& dst,
                                 size_t dst_stride,
                                 size_t width,
                                 size_t height,
                                 const gpu::shared_device_buffer_typed<float>& taps,
                                 int size) {
    requireGpuBackend(gpu::Context());
    gpu::checkTapCount(size);
    if (width == 0 || height == 0) return;
    checkPlane(height, src_stride, width);
    checkPlane(height, dst_stride, width);
    const gpu::WorkSize ws(16,
                           16,
                           static_cast<std::uint32_t>(gpu::kernelInt(width)),
                           16 * gpu::divup(static_cast<std::uint32_t>(gpu::kernelInt(height)), 64));
    filterPass(*gpu::linearColumnFilterKernel(size),
               ws,
               src,
               src_stride,
               dst,
               dst_stride,
               width,
               height,
               taps,
               size);
}

}  // namespace ocl

namespace gpu {

void filter_separable_32f_c1(const shared_device_buffer_typed<float>& src,
                             size_t src_stride,
                             shared_device_buffer_typed<float>& dst,
                             size_t dst_stride,
                             size_t width,
                             size_t height,
                             const shared_device_buffer_typed<float>& row_taps,
                             int row_size,
                             const shared_device_buffer_typed<float>& column_taps,
                             int column_size,
                             shared_device_buffer_typed<float>& temp) {
    Context context;
    const int backend = requireGpuBackend(context);
    checkTapCount(row_size);
    checkTapCount(column_size);
    if (width == 0 || height == 0) return;
    checkPlane(height, src_stride, width);
    checkPlane(height, dst_stride, width);
    checkPlane(height, width, width);
    if (backend == kBackendCuda) {
        filter_sep_32f_c1(src.ptr(),
                          static_cast<long>(src_stride),
                          dst.ptr(),
                          static_cast<long>(dst_stride),
                          width,
                          height,
                          row_taps.ptr(),
                          row_size,
                          column_taps.ptr(),
                          column_size,
                          temp,
                          context.cudaStream());
        return;
    }
    temp.reserve(width * height, 1.1f);
    ocl::linear_row_filter_32f_c1(src, src_stride, temp, width, width, height, row_taps, row_size);
    ocl::linear_column_filter_32f_c1(
        temp, width, dst, dst_stride, width, height, column_taps, column_size);
}

void upsample_32f_c1(const shared_device_buffer_typed<float>& src,
                     size_t src_stride,
                     shared_device_buffer_typed<float>& dst,
                     size_t dst_stride,
                     size_t width,
                     size_t height) {
    Context context;
    const int backend = requireGpuBackend(context);
    if (width == 0 || height == 0) return;
    checkPlane(height, src_stride, width);
    checkPlane(2 * height - 1, dst_stride, 2 * width - 1);
    if (backend == kBackendCuda) {
        image_upsample_32f_c1(src.ptr(),
                              static_cast<long>(src_stride),
                              dst.ptr(),
                              static_cast<long>(dst_stride),
                              width,
                              height,
                              context.cudaStream());
        return;
    }
    const WorkSize ws(32, 8, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    const cl_mem src_memory = src.clBuffer();
    const cl_mem dst_memory = dst.clBuffer();
    upsampleKernel().run(ws,
                         src_memory,
                         floatOffset(src),
                         gpu::kernelInt(src_stride),
                         dst_memory,
                         floatOffset(dst),
                         gpu::kernelInt(dst_stride),
                         gpu::kernelInt(width),
                         gpu::kernelInt(height));
}

void downsample_32f_c1(const shared_device_buffer_typed<float>& src,
                       size_t src_stride,
                       shared_device_buffer_typed<float>& dst,
                       size_t dst_stride,
                       size_t width,
                       size_t height,
                       int factor) {
    Context context;
    const int backend = requireGpuBackend(context);
    checkFactor(factor);
    if (width == 0 || height == 0) return;
    const size_t f = static_cast<size_t>(factor);
    const size_t dw = (width + f - 1) / f;
    const size_t dh = (height + f - 1) / f;
    checkPlane(height, src_stride, width);
    checkPlane(dh, dst_stride, dw);
    if (backend == kBackendCuda) {
        image_downsample_32f_c1(src.ptr(),
                                static_cast<long>(src_stride),
                                dst.ptr(),
                                static_cast<long>(dst_stride),
                                width,
                                height,
                                factor,
                                context.cudaStream());
        return;
    }
    const WorkSize ws(32, 8, static_cast<std::uint32_t>(dw), static_cast<std::uint32_t>(dh));
    const cl_mem src_memory = src.clBuffer();
    const cl_mem dst_memory = dst.clBuffer();
    downsampleKernel().run(ws,
                           src_memory,
                           floatOffset(src),
                           gpu::kernelInt(src_stride),
                           dst_memory,
                           floatOffset(dst),
                           gpu::kernelInt(dst_stride),
                           gpu::kernelInt(dw),
                           gpu::kernelInt(dh),
                           factor);
}

}  // namespace gpu
}  // namespace quarvel
