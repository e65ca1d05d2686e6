#pragma once

#include <string>

namespace quarvel {
namespace ocl {
class ProgramInfo;
class KernelInfo;

// OpenCL name of a pixel sample type, which ends the names of the typed kernels: "uchar",
// "ushort", "uint", "float".
template <class T>
std::string typeName();

}  // namespace ocl

namespace gpu {

// The six OpenCL programs of the mesh refinement, one descriptor per program and pixel type
// (eighteen). They are built from their OpenCL C text, embedded at build time, on each device
// on first use; the engine keeps the built programs and kernels per device. Each accessor
// creates its descriptor on the first call (thread-safe) and keeps it until exit.
template <class T>
const ocl::ProgramInfo& fillMemoryProgram();
template <class T>
const ocl::ProgramInfo& warpImageProgram();
template <class T>
const ocl::ProgramInfo& imageZnccProgram();
template <class T>
const ocl::ProgramInfo& photometricGradientProgram();
const ocl::ProgramInfo& updateMeshProgram();
const ocl::ProgramInfo& rasterizationProgram();

// The thirty-nine kernel descriptors of the refinement. `channels` is 1 or 3.
template <class T>
const ocl::KernelInfo& fillMemoryKernel();
template <class T>
const ocl::KernelInfo& warpImageKernel();
template <class T>
const ocl::KernelInfo& calcZnccKernel(int channels);
template <class T>
const ocl::KernelInfo& calcDZnccKernel(int channels);
template <class T>
const ocl::KernelInfo& photometricGradientKernel(int channels);
// These come from the float build of "image_zncc_templated", whatever the photos' type.
const ocl::KernelInfo& getVarianceMaxKernel();
const ocl::KernelInfo& normalizeDZNCCWeightKernel();
const ocl::KernelInfo& sumZNCCKernel();
const ocl::KernelInfo& updateMeshKernel();
const ocl::KernelInfo& addPairVerticesUpdateKernel();
const ocl::KernelInfo& subtractKernel();
const ocl::KernelInfo& rasterizeTrianglesKernel();

// Builds, on the calling thread's OpenCL context, the programs that refining photos of this
// data type (2 uint8, 4 uint16, 7 uint32, 8 float32) and channel count (1 or 3) needs, and logs
// "Building kernels for <device>... " and "Kernels compilation done in <s> seconds" on the
// standard output. std::runtime_error "Null context" without an active context and
// "Unsupported data type" for other types or channel counts (after the type-independent
// programs are built); build failures raise the engine's exceptions.
void buildRefinementKernels(int dataType, int channels);

// The helper text every refinement program starts with (math library and device camera model),
// for programs that call those helpers directly.
std::string refinementHelperSource();

}  // namespace gpu
}  // namespace quarvel
