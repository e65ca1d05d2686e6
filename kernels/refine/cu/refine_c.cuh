// Compiles the OpenCL C text of the refinement kernels (kernels/refine) as CUDA device code:
// the built-ins and vector arithmetic of the shared bridge (gpu/cu/opencl_c.cuh) plus the bit
// casts, atomics and conversions that the refinement text uses. A CUDA source includes this
// header, then the OpenCL files inside a namespace of its own, then gpu/cu/opencl_c_end.cuh and
// refine_c_end.cuh before its host code. Built with -fmad=false, matching "FP_CONTRACT OFF" of
// the OpenCL programs.
#pragma once

#include "gpu/cu/opencl_c.cuh"

#include <cuda_runtime.h>

namespace quarvel {
namespace opencl_c {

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
