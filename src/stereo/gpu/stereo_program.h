#pragma once

#include <memory>
#include <string>

struct CUstream_st;

namespace quarvel {
namespace ocl {
class ProgramInfo;
class KernelInfo;
}  // namespace ocl

namespace stereo {

// The one OpenCL program that holds every kernel of the GPU stereo matcher, built from the
// embedded OpenCL C sources of kernels/stereo on first use on each device. Created on the first
// call (thread-safe) and kept until exit; its name is empty, so the engine announces its builds.
const ocl::ProgramInfo* stereoProgram();

// A kernel record of the stereo program, created once per name and kept until exit.
const ocl::KernelInfo& stereoKernel(const std::string& name);

// OpenCL suffix of the stereo kernels' sample types: "uchar", "ushort", "uint", "float" for the
// data type codes 2, 4, 7 and 8; std::runtime_error "Unsupported data type: <name>" otherwise.
const char* stereoTypeSuffix(int data_type);

// The backend that an operation of the stereo kernels runs on, from the calling thread's active
// GPU context: gpu::kBackendCuda (the CUDA host wrappers), gpu::kBackendOpenCL (the kernel
// records of stereoProgram) or gpu::kBackendNone without an active context, in which case the
// operation launches nothing. Operations test their arguments before they ask.
int stereoBackend();

// The CUDA stream of the calling thread's active context, for the CUDA host wrappers.
CUstream_st* stereoStream();

// A size or count that a kernel takes as a 32-bit int; gpu_exception naming `what` beyond.
int stereoInt(long long value, const char* what);

}  // namespace stereo
}  // namespace quarvel
