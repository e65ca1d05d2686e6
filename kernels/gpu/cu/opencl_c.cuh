// Compiles the OpenCL C stereo kernels of kernels/stereo as CUDA device code, so that both
// backends run one text of every kernel. A CUDA source includes this header, then the OpenCL
// files inside a namespace of its own, then opencl_c_end.cuh before its host code.
//
// Only the built-ins that the stereo kernels use are mapped. Work-item queries follow the
// OpenCL meaning with a zero global offset: the host code never passes offsets, it hands the
// first row or column to the kernels as arguments instead. The CUDA sources are built with
// -fmad=false, matching "FP_CONTRACT OFF" of the OpenCL program.
#pragma once

#include <cuda_runtime.h>

#include <cmath>
#include <cstddef>

typedef unsigned char uchar;
typedef unsigned short ushort;
typedef unsigned int uint;

namespace quarvel {
namespace opencl_c {

__device__ inline size_t get_local_id(unsigned d) {
    return d == 0 ? threadIdx.x : d == 1 ? threadIdx.y : threadIdx.z;
}
__device__ inline size_t get_group_id(unsigned d) {
    return d == 0 ? blockIdx.x : d == 1 ? blockIdx.y : blockIdx.z;
}
__device__ inline size_t get_local_size(unsigned d) {
    return d == 0 ? blockDim.x : d == 1 ? blockDim.y : blockDim.z;
}
__device__ inline size_t get_num_groups(unsigned d) {
    return d == 0 ? gridDim.x : d == 1 ? gridDim.y : gridDim.z;
}
__device__ inline size_t get_global_id(unsigned d) {
    return get_group_id(d) * get_local_size(d) + get_local_id(d);
}
__device__ inline size_t get_global_size(unsigned d) {
    return get_num_groups(d) * get_local_size(d);
}

constexpr int CLK_LOCAL_MEM_FENCE = 1;
constexpr int CLK_GLOBAL_MEM_FENCE = 2;

// Every barrier of the stereo kernels guards work-group memory, which __syncthreads covers.
__device__ inline void barrier(int) {
    __syncthreads();
}

__device__ inline uint mul24(uint a, uint b) {
    return __umul24(a, b);
}
__device__ inline int mul24(int a, int b) {
    return __mul24(a, b);
}

__device__ inline uint atomic_add(uint* p, uint v) {
    return atomicAdd(p, v);
}
__device__ inline int atomic_add(int* p, int v) {
    return atomicAdd(p, v);
}

// OpenCL clamp: min(max(x, lo), hi) for integers, fmin(fmax(x, lo), hi) for floats.
__device__ inline int clamp(int x, int lo, int hi) {
    return min(max(x, lo), hi);
}
__device__ inline float clamp(float x, float lo, float hi) {
    return fminf(fmaxf(x, lo), hi);
}

// Conversions toward zero. The CUDA float-to-integer conversions already saturate to the
// 32-bit range and give 0 for NaN, as the OpenCL _sat forms do; the narrow types clamp again.
__device__ inline int convert_int_rtz(float v) {
    return __float2int_rz(v);
}
__device__ inline uint convert_uint_rtz(float v) {
    return __float2uint_rz(v);
}
__device__ inline uint convert_uint_sat_rtz(float v) {
    return __float2uint_rz(v);
}
__device__ inline ushort convert_ushort_sat_rtz(float v) {
    return static_cast<ushort>(min(__float2uint_rz(v), 65535u));
}
__device__ inline uchar convert_uchar_sat_rtz(float v) {
    return static_cast<uchar>(min(__float2uint_rz(v), 255u));
}
// Without a rounding suffix OpenCL converts floats toward zero as well.
__device__ inline uchar convert_uchar_sat(float v) {
    return convert_uchar_sat_rtz(v);
}
__device__ inline ushort convert_ushort_sat(float v) {
    return convert_ushort_sat_rtz(v);
}
__device__ inline uint convert_uint_sat(float v) {
    return convert_uint_sat_rtz(v);
}

}  // namespace opencl_c
}  // namespace quarvel

// OpenCL vector arithmetic on the CUDA vector types, component by component as OpenCL defines
// it, with a scalar operand applied to every component. These live next to the types (global
// namespace), so argument-dependent lookup finds them from any namespace of the device code.
#define QUARVEL_OPENCL_VECTOR_OPS(V, APPLY)                            \
    __device__ inline V operator+(V a, V b) {                          \
        return APPLY(a, +, b);                                         \
    }                                                                  \
    __device__ inline V operator-(V a, V b) {                          \
        return APPLY(a, -, b);                                         \
    }                                                                  \
    __device__ inline V operator*(V a, V b) {                          \
        return APPLY(a, *, b);                                         \
    }                                                                  \
    __device__ inline V operator/(V a, V b) {                          \
        return APPLY(a, /, b);                                         \
    }                                                                  \
    __device__ inline V operator*(V a, float s) {                      \
        return a * quarvel_opencl_splat(V{}, s);                       \
    }                                                                  \
    __device__ inline V operator*(float s, V a) {                      \
        return quarvel_opencl_splat(V{}, s) * a;                       \
    }                                                                  \
    __device__ inline V operator/(V a, float s) {                      \
        return a / quarvel_opencl_splat(V{}, s);                       \
    }                                                                  \
    __device__ inline V operator-(V a) {                               \
        return a * -1.0f; /* an exact change of sign */                \
    }                                                                  \
    __device__ inline V& operator+=(V& a, V b) {                       \
        return a = a + b;                                              \
    }                                                                  \
    __device__ inline V& operator-=(V& a, V b) {                       \
        return a = a - b;                                              \
    }                                                                  \
    __device__ inline V& operator*=(V& a, float s) {                   \
        return a = a * s;                                              \
    }                                                                  \
    __device__ inline V& operator/=(V& a, float s) {                   \
        return a = a / s;                                              \
    }

__device__ inline float2 quarvel_opencl_splat(float2, float s) {
    return make_float2(s, s);
}
__device__ inline float3 quarvel_opencl_splat(float3, float s) {
    return make_float3(s, s, s);
}
__device__ inline float4 quarvel_opencl_splat(float4, float s) {
    return make_float4(s, s, s, s);
}
#define QUARVEL_APPLY2(a, op, b) make_float2(a.x op b.x, a.y op b.y)
#define QUARVEL_APPLY3(a, op, b) make_float3(a.x op b.x, a.y op b.y, a.z op b.z)
#define QUARVEL_APPLY4(a, op, b) make_float4(a.x op b.x, a.y op b.y, a.z op b.z, a.w op b.w)
QUARVEL_OPENCL_VECTOR_OPS(float2, QUARVEL_APPLY2)
QUARVEL_OPENCL_VECTOR_OPS(float3, QUARVEL_APPLY3)
QUARVEL_OPENCL_VECTOR_OPS(float4, QUARVEL_APPLY4)
#undef QUARVEL_APPLY2
#undef QUARVEL_APPLY3
#undef QUARVEL_APPLY4
#undef QUARVEL_OPENCL_VECTOR_OPS

// Geometric built-ins of three-float vectors. The sums run left to right without fused
// multiply-adds (the sources are built with -fmad=false), as the OpenCL program is.
__device__ inline float dot(float3 a, float3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
__device__ inline float3 cross(float3 a, float3 b) {
    return make_float3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
// The sum of squares can leave the float range where the length itself does not; such vectors
// are scaled by a power of two first, which changes no digit of the result.
__device__ inline float quarvel_opencl_length_scale(float3 v) {
    const float m = fmaxf(fabsf(v.x), fmaxf(fabsf(v.y), fabsf(v.z)));
    if (m > 1.0e18f && m <= 3.4028235e38f) return 0x1p-80f;
    if (m > 0.0f && m < 1.0e-18f) return 0x1p+80f;
    return 1.0f;
}
__device__ inline float length(float3 v) {
    const float s = quarvel_opencl_length_scale(v);
    if (s == 1.0f) return sqrtf(dot(v, v));
    const float3 w = v * s;
    return sqrtf(dot(w, w)) / s;
}
// A zero vector stays zero, as OpenCL's normalize leaves it.
__device__ inline float3 normalize(float3 v) {
    const float3 w = v * quarvel_opencl_length_scale(v);
    const float l2 = dot(w, w);
    if (l2 == 0.0f) return v;
    return w / sqrtf(l2);
}

#define __kernel __global__
#define __global
#define __constant __constant__
#define __local __shared__
#define STEREO_FN __device__ inline
#define LOCAL_MEM
// The launch passes the byte count of the work-group memory as this parameter and as the
// dynamic shared size of the launch; the kernel reaches the memory through LOCAL_BIND.
#define LOCAL_PARAM(T, name) int name##_bytes
#define LOCAL_BIND(T, name)                                               \
    extern __shared__ __align__(16) unsigned char stereo_dynamic_local[]; \
    T* name = reinterpret_cast<T*>(stereo_dynamic_local)
