#pragma once

namespace quarvel {
namespace ocl {
class ProgramInfo;
class KernelInfo;
}  // namespace ocl

namespace gpu {

// The one OpenCL program of the image kernels (gray conversion, typed downscale, resampling and
// separable filters), built from the OpenCL C source that the build embeds. Created on first
// call, thread-safe, lives until exit; it has an empty name, so its builds are announced.
const ocl::ProgramInfo* image_program();

// The kernel descriptors of the image program, each created once on first use. Data type codes
// as in images: 1 int8, 2 uint8, 3 int16, 4 uint16, 6 int32, 7 uint32, 8 float32; other codes
// and tap counts outside 1 to 32 give null.
const ocl::KernelInfo* downscaleKernel(int data_type);
const ocl::KernelInfo* rgb2grayKernel(int data_type);
const ocl::KernelInfo* single2grayKernel(int data_type);
const ocl::KernelInfo& downsampleKernel();
const ocl::KernelInfo& upsampleKernel();
const ocl::KernelInfo* linearRowFilterKernel(int taps);
const ocl::KernelInfo* linearColumnFilterKernel(int taps);

// The OpenCL type name of a data type code ("char", "uchar", ... "float"), empty for codes
// without kernels.
const char* openclTypeName(int data_type);

}  // namespace gpu
}  // namespace quarvel
