// CUDA form of the buffer fill: the OpenCL C text of kernels/refine compiled as CUDA, one kernel
// per element type.
#include "gpu/cu/launch.cuh"
#include "mesh/gpu/cuda_refine_kernels.h"
#include "refine/cu/device_records.cuh"

// clang-format off
// The OpenCL part keeps its order: the bridge, the shared helpers, then the kernel text.
#include "refine/cu/refine_c.cuh"

namespace quarvel {
namespace cuda {
namespace refine_device {
namespace {
using namespace ::quarvel::opencl_c;
namespace u8 {
typedef uchar pixel_t;
#define FILL_MEMORY_KERNEL fill_memory
#include "refine/fill_memory.cl"
#undef FILL_MEMORY_KERNEL
}  // namespace u8
namespace u16 {
typedef ushort pixel_t;
#define FILL_MEMORY_KERNEL fill_memory
#include "refine/fill_memory.cl"
#undef FILL_MEMORY_KERNEL
}  // namespace u16
namespace u32 {
typedef uint pixel_t;
#define FILL_MEMORY_KERNEL fill_memory
#include "refine/fill_memory.cl"
#undef FILL_MEMORY_KERNEL
}  // namespace u32
namespace f32 {
typedef float pixel_t;
#define FILL_MEMORY_KERNEL fill_memory
#include "refine/fill_memory.cl"
#undef FILL_MEMORY_KERNEL
}  // namespace f32
}  // namespace
}  // namespace refine_device
}  // namespace cuda
}  // namespace quarvel

#include "gpu/cu/opencl_c_end.cuh"
#include "refine/cu/refine_c_end.cuh"
// clang-format on

namespace quarvel {
namespace cuda {
namespace {

template <class T>
struct FillKernel;
template <>
struct FillKernel<unsigned char> {
    static constexpr auto kernel = refine_device::u8::fill_memory;
};
template <>
struct FillKernel<unsigned short> {
    static constexpr auto kernel = refine_device::u16::fill_memory;
};
template <>
struct FillKernel<unsigned int> {
    static constexpr auto kernel = refine_device::u32::fill_memory;
};
template <>
struct FillKernel<float> {
    static constexpr auto kernel = refine_device::f32::fill_memory;
};

}  // namespace

template <class T>
void cuda_fill_memory(
    const gpu::WorkSize& ws, T* data, T value, int offset, int n, CUstream_st* stream) {
    launchStereoKernel(FillKernel<T>::kernel, ws, 0, stream, 20, data, value, offset, n);
}

template void cuda_fill_memory<unsigned char>(
    const gpu::WorkSize&, unsigned char*, unsigned char, int, int, CUstream_st*);
template void cuda_fill_memory<unsigned short>(
    const gpu::WorkSize&, unsigned short*, unsigned short, int, int, CUstream_st*);
template void cuda_fill_memory<unsigned int>(
    const gpu::WorkSize&, unsigned int*, unsigned int, int, int, CUstream_st*);
template void cuda_fill_memory<float>(const gpu::WorkSize&, float*, float, int, int, CUstream_st*);

}  // namespace cuda
}  // namespace quarvel
