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

}  // namespace opencl_c
}  // namespace quarvel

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
