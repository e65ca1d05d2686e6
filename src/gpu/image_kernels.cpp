#include "gpu/image_kernels.h"

#include "gpu/context.h"
#include "gpu/cuda_kernels.h"
#include "gpu/gpu_exception.h"
#include "gpu/image_program.h"
#include "gpu/launch_checks.h"
#include "gpu/opencl/program_info.h"
#include "gpu/work_size.h"
#include "image/data_type.h"

#include <climits>
#include <stdexcept>
#include <string>

namespace quarvel {
namespace gpu {
namespace {

// The device kernels are built for 8-, 16- and 32-bit samples only; other codes are refused.
template <class Body>
void dispatchKernelType(int data_type, Body&& body) {
    switch (data_type) {
        case kDataTypeInt8:
            body(static_cast<signed char>(0));
            break;
        case kDataTypeUInt8:
            body(static_cast<unsigned char>(0));
            break;
        case kDataTypeInt16:
            body(static_cast<short>(0));
            break;
        case kDataTypeUInt16:
            body(static_cast<unsigned short>(0));
            break;
        case kDataTypeInt32:
            body(0);
            break;
        case kDataTypeUInt32:
            body(0u);
            break;
        case kDataTypeFloat32:
            body(0.0f);
            break;
        default:
            throwUnsupportedDataType(data_type);
    }
}

template <class T>
const ocl::KernelInfo& kernelOf(const ocl::KernelInfo* (*table)(int)) {
    return *table(DataTypeOf<T>::code);
}

// The element offset of a buffer view, as an OpenCL kernel argument.
template <class T>
int elementOffset(const shared_device_buffer& buffer) {
    const size_t bytes = buffer.clOffset();
    if (bytes % sizeof(T) != 0 || bytes / sizeof(T) > static_cast<size_t>(INT_MAX)) {
        throw gpu_exception("Device image view at byte offset " + std::to_string(bytes) +
                            " is not a whole element offset the kernels can take");
    }
    return static_cast<int>(bytes / sizeof(T));
}

// The backend of the thread's context. A launch without one fails instead of returning, which
// would pass unwritten pixels off as a result.
int requireGpuBackend(const Context& context) {
    const int backend = context.type();
    if (backend != kBackendCuda && backend != kBackendOpenCL) {
        throwFailure(__FILE__, __LINE__, "No GPU context!");
    }
    return backend;
}

}  // namespace

template <class T>
void convert_rgb2gray_typed(const shared_device_buffer_typed<T>& src,
                            long src_pitch,
                            shared_device_buffer_typed<float>& dst,
                            long dst_pitch,
                            size_t width,
                            size_t height,
                            int channels,
                            int red,
                            int green,
                            int blue) {
    Context context;
    const int backend = requireGpuBackend(context);
    if (width == 0 || height == 0) return;
    // The RGB kernels index in 32-bit signed arithmetic on both backends.
    checkIndexRange(height, static_cast<size_t>(src_pitch), width * static_cast<size_t>(channels));
    checkIndexRange(height, static_cast<size_t>(dst_pitch), width);
    if (backend == kBackendCuda) {
        image_convert_rgb2gray<T, float>(src.ptr(),
                                         src_pitch,
                                         dst.ptr(),
                                         dst_pitch,
                                         width,
                                         height,
                                         channels,
                                         red,
                                         green,
                                         blue,
                                         context.cudaStream());
        return;
    }
    const WorkSize ws(32, 8, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    kernelOf<T>(rgb2grayKernel)
        .runTiled(ws,
                  src,
                  kernelInt(static_cast<size_t>(src_pitch)),
                  dst,
                  kernelInt(static_cast<size_t>(dst_pitch)),
                  kernelInt(width),
                  kernelInt(height),
                  channels,
                  red,
                  green,
                  blue);
}

template <class T>
void convert_single2gray_typed(const shared_device_buffer_typed<T>& src,
                               long src_pitch,
                               shared_device_buffer_typed<float>& dst,
                               long dst_pitch,
                               size_t width,
                               size_t height,
                               int channels,
                               int channel) {
    Context context;
    const int backend = requireGpuBackend(context);
    if (width == 0 || height == 0) return;
    if (backend == kBackendCuda) {
        image_convert_single2gray<T, float>(src.ptr(),
                                            src_pitch,
                                            dst.ptr(),
                                            dst_pitch,
                                            width,
                                            height,
                                            channels,
                                            channel,
                                            context.cudaStream());
        return;
    }
    // The OpenCL kernels take 32-bit sizes and pitches.
    checkIndexRange(height, static_cast<size_t>(src_pitch), width * static_cast<size_t>(channels));
    checkIndexRange(height, static_cast<size_t>(dst_pitch), width);
    const WorkSize ws(32, 8, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    kernelOf<T>(single2grayKernel)
        .run(ws,
             src,
             kernelInt(static_cast<size_t>(src_pitch)),
             dst,
             kernelInt(static_cast<size_t>(dst_pitch)),
             kernelInt(width),
             kernelInt(height),
             channels,
             channel);
}

template <class T>
void downscale_image_typed(const shared_device_buffer_typed<T>& src,
                           int src_pitch,
                           shared_device_buffer_typed<T>& dst,
                           int dst_pitch,
                           int width,
                           int height,
                           int channels,
                           int factor) {
    Context context;
    const int backend = requireGpuBackend(context);
    checkFactor(factor);
    if (width <= 0 || height <= 0) return;
    if (backend == kBackendCuda) {
        image_downscale<T>(src.ptr(),
                           src_pitch,
                           dst.ptr(),
                           dst_pitch,
                           width,
                           height,
                           channels,
                           factor,
                           context.cudaStream());
        return;
    }
    const cl_mem src_memory = src.clBuffer();
    const cl_mem dst_memory = dst.clBuffer();
    const int src_offset = elementOffset<T>(src);
    const int dst_offset = elementOffset<T>(dst);
    const WorkSize ws(32, 8, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    kernelOf<T>(downscaleKernel)
        .runTiled(ws,
                  src_memory,
                  src_offset,
                  src_pitch,
                  dst_memory,
                  dst_offset,
                  dst_pitch,
                  width,
                  height,
                  channels,
                  factor);
}

void convert_image(const any_image& source,
                   any_image& destination,
                   const ChannelLayout& layout,
                   int data_type) {
    if (data_type != kDataTypeFloat32 || layout.count != 1) {
        throw std::runtime_error("Unsupported conversion");
    }
    // The destination is reallocated before the source is read, so one object cannot be both.
    if (&source == &destination) {
        throw std::runtime_error("Gray conversion needs a destination other than its source");
    }
    destination.allocate(source.width, source.height, 1, kDataTypeFloat32);
    const int c = source.channels;
    const ChannelRoles& roles = source.roles;
    auto inside = [c](int role) { return role >= 0 && role < c; };
    const bool rgb = inside(roles.red) && inside(roles.green) && inside(roles.blue);
    const int channel = inside(roles.gray) ? roles.gray : 0;
    dispatchKernelType(static_cast<int>(source.type), [&](auto tag) {
        using T = decltype(tag);
        const shared_device_buffer_typed<T> src = source.typedBuffer<T>();
        shared_device_buffer_typed<float> dst = destination.typedBuffer<float>();
        const long src_pitch = static_cast<long>(source.elementStride());
        const long dst_pitch = static_cast<long>(destination.elementStride());
        if (rgb) {
            convert_rgb2gray_typed<T>(src,
                                      src_pitch,
                                      dst,
                                      dst_pitch,
                                      source.width,
                                      source.height,
                                      c,
                                      roles.red,
                                      roles.green,
                                      roles.blue);
        } else {
            convert_single2gray_typed<T>(
                src, src_pitch, dst, dst_pitch, source.width, source.height, c, channel);
        }
    });
}

void downscale_image(const any_image& source, any_image& destination, int factor) {
    if (source.buffer.empty() || factor <= 0) return;
    const size_t f = static_cast<size_t>(factor);
    if (f > source.width || f > source.height) return;
    const size_t w = source.width / f;
    const size_t h = source.height / f;
    // The view holds its own share of the source pixels, so they outlive a reallocation of the
    // destination even when the destination is the source.
    any_image view = source;
    view.width = w * f;
    view.height = h * f;
    const ChannelRoles roles = source.roles;
    destination.allocate(w, h, view.channels, static_cast<int>(view.type));
    dispatchKernelType(static_cast<int>(view.type), [&](auto tag) {
        using T = decltype(tag);
        const shared_device_buffer_typed<T> src = view.typedBuffer<T>();
        shared_device_buffer_typed<T> dst = destination.typedBuffer<T>();
        checkIndexRange(
            view.height, view.elementStride(), view.width * static_cast<size_t>(view.channels));
        checkIndexRange(h, destination.elementStride(), w * static_cast<size_t>(view.channels));
        downscale_image_typed<T>(src,
                                 kernelInt(view.elementStride()),
                                 dst,
                                 kernelInt(destination.elementStride()),
                                 kernelInt(w),
                                 kernelInt(h),
                                 view.channels,
                                 factor);
    });
    destination.roles = roles;
    destination.roles.resetOutOfRange(destination.channels);
}

template void convert_rgb2gray_typed<signed char>(const shared_device_buffer_typed<signed char>&,
                                                  long,
                                                  shared_device_buffer_typed<float>&,
                                                  long,
                                                  size_t,
                                                  size_t,
                                                  int,
                                                  int,
                                                  int,
                                                  int);
template void convert_rgb2gray_typed<unsigned char>(
    const shared_device_buffer_typed<unsigned char>&,
    long,
    shared_device_buffer_typed<float>&,
    long,
    size_t,
    size_t,
    int,
    int,
    int,
    int);
template void convert_rgb2gray_typed<short>(const shared_device_buffer_typed<short>&,
                                            long,
                                            shared_device_buffer_typed<float>&,
                                            long,
                                            size_t,
                                            size_t,
                                            int,
                                            int,
                                            int,
                                            int);
template void convert_rgb2gray_typed<unsigned short>(
    const shared_device_buffer_typed<unsigned short>&,
    long,
    shared_device_buffer_typed<float>&,
    long,
    size_t,
    size_t,
    int,
    int,
    int,
    int);
template void convert_rgb2gray_typed<int>(const shared_device_buffer_typed<int>&,
                                          long,
                                          shared_device_buffer_typed<float>&,
                                          long,
                                          size_t,
                                          size_t,
                                          int,
                                          int,
                                          int,
                                          int);
template void convert_rgb2gray_typed<unsigned int>(const shared_device_buffer_typed<unsigned int>&,
                                                   long,
                                                   shared_device_buffer_typed<float>&,
                                                   long,
                                                   size_t,
                                                   size_t,
                                                   int,
                                                   int,
                                                   int,
                                                   int);
template void convert_rgb2gray_typed<float>(const shared_device_buffer_typed<float>&,
                                            long,
                                            shared_device_buffer_typed<float>&,
                                            long,
                                            size_t,
                                            size_t,
                                            int,
                                            int,
                                            int,
                                            int);
template void convert_single2gray_typed<signed char>(const shared_device_buffer_typed<signed char>&,
                                                     long,
                                                     shared_device_buffer_typed<float>&,
                                                     long,
                                                     size_t,
                                                     size_t,
                                                     int,
                                                     int);
template void convert_single2gray_typed<unsigned char>(
    const shared_device_buffer_typed<unsigned char>&,
    long,
    shared_device_buffer_typed<float>&,
    long,
    size_t,
    size_t,
    int,
    int);
template void convert_single2gray_typed<short>(const shared_device_buffer_typed<short>&,
                                               long,
                                               shared_device_buffer_typed<float>&,
                                               long,
                                               size_t,
                                               size_t,
                                               int,
                                               int);
template void convert_single2gray_typed<unsigned short>(
    const shared_device_buffer_typed<unsigned short>&,
    long,
    shared_device_buffer_typed<float>&,
    long,
    size_t,
    size_t,
    int,
    int);
template void convert_single2gray_typed<int>(const shared_device_buffer_typed<int>&,
                                             long,
                                             shared_device_buffer_typed<float>&,
                                             long,
                                             size_t,
                                             size_t,
                                             int,
                                             int);
template void convert_single2gray_typed<unsigned int>(
    const shared_device_buffer_typed<unsigned int>&,
    long,
    shared_device_buffer_typed<float>&,
    long,
    size_t,
    size_t,
    int,
    int);
template void convert_single2gray_typed<float>(const shared_device_buffer_typed<float>&,
                                               long,
                                               shared_device_buffer_typed<float>&,
                                               long,
                                               size_t,
                                               size_t,
                                               int,
                                               int);
template void downscale_image_typed<signed char>(const shared_device_buffer_typed<signed char>&,
                                                 int,
                                                 shared_device_buffer_typed<signed char>&,
                                                 int,
                                                 int,
                                                 int,
                                                 int,
                                                 int);
template void downscale_image_typed<unsigned char>(const shared_device_buffer_typed<unsigned char>&,
                                                   int,
                                                   shared_device_buffer_typed<unsigned char>&,
                                                   int,
                                                   int,
                                                   int,
                                                   int,
                                                   int);
template void downscale_image_typed<short>(const shared_device_buffer_typed<short>&,
                                           int,
                                           shared_device_buffer_typed<short>&,
                                           int,
                                           int,
                                           int,
                                           int,
                                           int);
template void downscale_image_typed<unsigned short>(
    const shared_device_buffer_typed<unsigned short>&,
    int,
    shared_device_buffer_typed<unsigned short>&,
    int,
    int,
    int,
    int,
    int);
template void downscale_image_typed<int>(const shared_device_buffer_typed<int>&,
                                         int,
                                         shared_device_buffer_typed<int>&,
                                         int,
                                         int,
                                         int,
                                         int,
                                         int);
template void downscale_image_typed<unsigned int>(const shared_device_buffer_typed<unsigned int>&,
                                                  int,
                                                  shared_device_buffer_typed<unsigned int>&,
                                                  int,
                                                  int,
                                                  int,
                                                  int,
                                                  int);
template void downscale_image_typed<float>(const shared_device_buffer_typed<float>&,
                                           int,
                                           shared_device_buffer_typed<float>&,
                                           int,
                                           int,
                                           int,
                                           int,
                                           int);

}  // namespace gpu
}  // namespace quarvel
