#pragma once

#include <memory>
#include <string>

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

// The backend that an operation of the stereo kernels runs on: true for OpenCL, false when the
// calling thread has no active GPU context (the operation then launches nothing). The kernels
// exist only as OpenCL code, so a CUDA context gets cuda::cuda_exception.
bool stereoUsesOpenCL();

// A size or count that a kernel takes as a 32-bit int; gpu_exception naming `what` beyond.
int stereoInt(long long value, const char* what);

}  // namespace stereo
}  // namespace quarvel
