// Compiles the OpenCL C text of the refinement kernels (kernels/refine) as CUDA device code:
// the built-ins of the stereo bridge (gpu/cu/opencl_c.cuh) plus the vector arithmetic, bit
// casts, atomics and conversions that the refinement text uses. A CUDA source includes this
// header, then the OpenCL files inside a namespace of its own, then gpu/cu/opencl_c_end.cuh and
// refine_c_end.cuh before its host code. Built with -fmad=false, matching "FP_CONTRACT OFF" of
// the OpenCL programs.
#pragma once

#include "gpu/cu/opencl_c.cuh"

#include <cuda_runtime.h>

namespace quarvel {
namespace opencl_c {

__device__ inline float2 operator+(float2 a, float2 b) {
    return make_float2(a.x + b.x, a.y + b.y);
}
__device__ inline float2 operator-(float2 a, float2 b) {
    return make_float2(a.x - b.x, a.y - b.y);
}
__device__ inline float2 operator*(float2 a, float s) {
    return make_float2(a.x * s, a.y * s);
}
__device__ inline float3 operator+(float3 a, float3 b) {
    return make_float3(a.x + b.x, a.y + b.y, a.z + b.z);
}
__device__ inline float3 operator-(float3 a, float3 b) {
    return make_float3(a.x - b.x, a.y - b.y, a.z - b.z);
}
__device__ inline float3 operator-(float3 a) {
    return make_float3(-a.x, -a.y, -a.z);
}
__device__ inline float3 operator*(float3 a, float s) {
    return make_float3(a.x * s, a.y * s, a.z * s);
}
__device__ inline float3 operator*(float s, float3 a) {
    return make_float3(a.x * s, a.y * s, a.z * s);
}
__device__ inline float3 operator/(float3 a, float s) {
    return make_float3(a.x / s, a.y / s, a.z / s);
}
__device__ inline float dot(float3 a, float3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
__device__ inline float length(float3 a) {
    return sqrtf(dot(a, a));
}
__device__ inline float3 normalize(float3 a) {
    return a / length(a);
}
__device__ inline float3 cross(float3 a, float3 b) {
    return make_float3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

__device__ inline uint as_uint(float v) {
    return __float_as_uint(v);
}
__device__ inline float as_float(uint v) {
    return __uint_as_float(v);
}

__device__ inline uint atomic_cmpxchg(volatile uint* p, uint cmp, uint val) {
    return atomicCAS(const_cast<uint*>(p), cmp, val);
}
__device__ inline float atomic_xchg(volatile float* p, float val) {
    return atomicExch(const_cast<float*>(p), val);
}
__device__ inline uint atomic_add(volatile uint* p, uint v) {
    return atomicAdd(const_cast<uint*>(p), v);
}

// Float to int toward zero, saturating, 0 for NaN, as OpenCL's convert_int_sat of an integral
// value.
__device__ inline int convert_int_sat(float v) {
    return __float2int_rz(v);
}

}  // namespace opencl_c
}  // namespace quarvel

#define REFINE_FN __device__ inline
