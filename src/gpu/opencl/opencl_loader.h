#pragma once

// The OpenCL API of the system. No OpenCL library is linked: OpenCLLoader::load opens the
// machine's library at run time, and every call goes through a forwarding object in namespace
// quarvel that bears the entry point's own name, so that code reads as plain OpenCL 1.1 calls.
// The header's own global declarations are only used for their types; they are never called, so
// nothing here can bind to, or be bound by, a driver's exported symbols.
//
// Always include this header instead of <CL/cl.h>, so that every file sees the same API level.

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 110
#endif
#ifndef CL_USE_DEPRECATED_OPENCL_1_0_APIS
#define CL_USE_DEPRECATED_OPENCL_1_0_APIS
#endif
#ifndef CL_USE_DEPRECATED_OPENCL_1_1_APIS
#define CL_USE_DEPRECATED_OPENCL_1_1_APIS
#endif

#include <CL/cl.h>

#include <atomic>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace quarvel {

// Loads the OpenCL library once per process ("libOpenCL.so", then "libOpenCL.so.1"). Thread-safe;
// never throws, never prints.
class OpenCLLoader {
public:
    // True when the library is loaded, now or before; false when neither name opens (the next
    // call tries again). Entry points the library lacks stay null; calling them returns
    // CL_INVALID_OPERATION, or a null handle with that code in the error out-parameter.
    static bool load();
    // Forgets every entry point so that the next load opens the library again. For tests that
    // check the behaviour without a driver; never called while OpenCL objects exist.
    static void unloadForTesting();
    // Makes load try these library names instead of the usual two; an empty list restores them.
    // For tests only.
    static void setLibraryNamesForTesting(const std::vector<std::string>& names);
};

namespace ocl {
namespace detail {

constexpr int kEntryCount = 68;
// The entry table, written only by OpenCLLoader under its lock; read by the forwarders.
extern std::atomic<void*> g_entries[kEntryCount];
extern const char* const kEntryNames[kEntryCount];

// The answer of a missing entry point: CL_INVALID_OPERATION as the result code, or a null handle
// with CL_INVALID_OPERATION written to the error out-parameter (the last one) when the call has
// one, so that a caller who checks the error code never takes the null handle for success.
template <class R, class... A>
R missingEntryResult(A... args) {
    if constexpr (std::is_same_v<R, cl_int>) {
        return CL_INVALID_OPERATION;
    } else {
        if constexpr (sizeof...(A) > 0) {
            using Last = std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>;
            if constexpr (std::is_same_v<Last, cl_int*>) {
                cl_int* error = std::get<sizeof...(A) - 1>(std::tuple<A...>(args...));
                if (error != nullptr) *error = CL_INVALID_OPERATION;
            }
        }
        return R{};
    }
}

// Calls entry I with the exact parameter types of its OpenCL declaration.
template <int I, class Fp>
struct Forwarder;
template <int I, class R, class... A>
struct Forwarder<I, R (*)(A...)> {
    R operator()(A... args) const {
        void* entry = g_entries[I].load(std::memory_order_acquire);
        if (entry == nullptr) return missingEntryResult<R, A...>(args...);
        return reinterpret_cast<R (*)(A...)>(entry)(args...);
    }
};

}  // namespace detail
}  // namespace ocl

// The 68 forwarding objects: the whole OpenCL 1.0 API and the two rectangular transfers of 1.1.
inline constexpr ocl::detail::Forwarder<0, decltype(&::clGetPlatformIDs)> clGetPlatformIDs{};
inline constexpr ocl::detail::Forwarder<1, decltype(&::clGetPlatformInfo)> clGetPlatformInfo{};
inline constexpr ocl::detail::Forwarder<2, decltype(&::clGetDeviceIDs)> clGetDeviceIDs{};
inline constexpr ocl::detail::Forwarder<3, decltype(&::clGetDeviceInfo)> clGetDeviceInfo{};
inline constexpr ocl::detail::Forwarder<4, decltype(&::clCreateContext)> clCreateContext{};
inline constexpr ocl::detail::Forwarder<5, decltype(&::clCreateContextFromType)>
    clCreateContextFromType{};
inline constexpr ocl::detail::Forwarder<6, decltype(&::clRetainContext)> clRetainContext{};
inline constexpr ocl::detail::Forwarder<7, decltype(&::clReleaseContext)> clReleaseContext{};
inline constexpr ocl::detail::Forwarder<8, decltype(&::clGetContextInfo)> clGetContextInfo{};
inline constexpr ocl::detail::Forwarder<9, decltype(&::clCreateCommandQueue)>
    clCreateCommandQueue{};
inline constexpr ocl::detail::Forwarder<10, decltype(&::clRetainCommandQueue)>
    clRetainCommandQueue{};
inline constexpr ocl::detail::Forwarder<11, decltype(&::clReleaseCommandQueue)>
    clReleaseCommandQueue{};
inline constexpr ocl::detail::Forwarder<12, decltype(&::clGetCommandQueueInfo)>
    clGetCommandQueueInfo{};
inline constexpr ocl::detail::Forwarder<13, decltype(&::clSetCommandQueueProperty)>
    clSetCommandQueueProperty{};
inline constexpr ocl::detail::Forwarder<14, decltype(&::clCreateBuffer)> clCreateBuffer{};
inline constexpr ocl::detail::Forwarder<15, decltype(&::clCreateImage2D)> clCreateImage2D{};
inline constexpr ocl::detail::Forwarder<16, decltype(&::clCreateImage3D)> clCreateImage3D{};
inline constexpr ocl::detail::Forwarder<17, decltype(&::clRetainMemObject)> clRetainMemObject{};
inline constexpr ocl::detail::Forwarder<18, decltype(&::clReleaseMemObject)> clReleaseMemObject{};
inline constexpr ocl::detail::Forwarder<19, decltype(&::clGetSupportedImageFormats)>
    clGetSupportedImageFormats{};
inline constexpr ocl::detail::Forwarder<20, decltype(&::clGetMemObjectInfo)> clGetMemObjectInfo{};
inline constexpr ocl::detail::Forwarder<21, decltype(&::clGetImageInfo)> clGetImageInfo{};
inline constexpr ocl::detail::Forwarder<22, decltype(&::clCreateSampler)> clCreateSampler{};
inline constexpr ocl::detail::Forwarder<23, decltype(&::clRetainSampler)> clRetainSampler{};
inline constexpr ocl::detail::Forwarder<24, decltype(&::clReleaseSampler)> clReleaseSampler{};
inline constexpr ocl::detail::Forwarder<25, decltype(&::clGetSamplerInfo)> clGetSamplerInfo{};
inline constexpr ocl::detail::Forwarder<26, decltype(&::clCreateProgramWithSource)>
    clCreateProgramWithSource{};
inline constexpr ocl::detail::Forwarder<27, decltype(&::clCreateProgramWithBinary)>
    clCreateProgramWithBinary{};
inline constexpr ocl::detail::Forwarder<28, decltype(&::clRetainProgram)> clRetainProgram{};
inline constexpr ocl::detail::Forwarder<29, decltype(&::clReleaseProgram)> clReleaseProgram{};
inline constexpr ocl::detail::Forwarder<30, decltype(&::clBuildProgram)> clBuildProgram{};
inline constexpr ocl::detail::Forwarder<31, decltype(&::clUnloadCompiler)> clUnloadCompiler{};
inline constexpr ocl::detail::Forwarder<32, decltype(&::clGetProgramInfo)> clGetProgramInfo{};
inline constexpr ocl::detail::Forwarder<33, decltype(&::clGetProgramBuildInfo)>
    clGetProgramBuildInfo{};
inline constexpr ocl::detail::Forwarder<34, decltype(&::clCreateKernel)> clCreateKernel{};
inline constexpr ocl::detail::Forwarder<35, decltype(&::clCreateKernelsInProgram)>
    clCreateKernelsInProgram{};
inline constexpr ocl::detail::Forwarder<36, decltype(&::clRetainKernel)> clRetainKernel{};
inline constexpr ocl::detail::Forwarder<37, decltype(&::clReleaseKernel)> clReleaseKernel{};
inline constexpr ocl::detail::Forwarder<38, decltype(&::clSetKernelArg)> clSetKernelArg{};
inline constexpr ocl::detail::Forwarder<39, decltype(&::clGetKernelInfo)> clGetKernelInfo{};
inline constexpr ocl::detail::Forwarder<40, decltype(&::clGetKernelWorkGroupInfo)>
    clGetKernelWorkGroupInfo{};
inline constexpr ocl::detail::Forwarder<41, decltype(&::clWaitForEvents)> clWaitForEvents{};
inline constexpr ocl::detail::Forwarder<42, decltype(&::clGetEventInfo)> clGetEventInfo{};
inline constexpr ocl::detail::Forwarder<43, decltype(&::clRetainEvent)> clRetainEvent{};
inline constexpr ocl::detail::Forwarder<44, decltype(&::clReleaseEvent)> clReleaseEvent{};
inline constexpr ocl::detail::Forwarder<45, decltype(&::clGetEventProfilingInfo)>
    clGetEventProfilingInfo{};
inline constexpr ocl::detail::Forwarder<46, decltype(&::clFlush)> clFlush{};
inline constexpr ocl::detail::Forwarder<47, decltype(&::clFinish)> clFinish{};
inline constexpr ocl::detail::Forwarder<48, decltype(&::clEnqueueReadBuffer)> clEnqueueReadBuffer{};
inline constexpr ocl::detail::Forwarder<49, decltype(&::clEnqueueReadBufferRect)>
    clEnqueueReadBufferRect{};
inline constexpr ocl::detail::Forwarder<50, decltype(&::clEnqueueWriteBuffer)>
    clEnqueueWriteBuffer{};
inline constexpr ocl::detail::Forwarder<51, decltype(&::clEnqueueWriteBufferRect)>
    clEnqueueWriteBufferRect{};
inline constexpr ocl::detail::Forwarder<52, decltype(&::clEnqueueCopyBuffer)> clEnqueueCopyBuffer{};
inline constexpr ocl::detail::Forwarder<53, decltype(&::clEnqueueReadImage)> clEnqueueReadImage{};
inline constexpr ocl::detail::Forwarder<54, decltype(&::clEnqueueWriteImage)> clEnqueueWriteImage{};
inline constexpr ocl::detail::Forwarder<55, decltype(&::clEnqueueCopyImage)> clEnqueueCopyImage{};
inline constexpr ocl::detail::Forwarder<56, decltype(&::clEnqueueCopyImageToBuffer)>
    clEnqueueCopyImageToBuffer{};
inline constexpr ocl::detail::Forwarder<57, decltype(&::clEnqueueCopyBufferToImage)>
    clEnqueueCopyBufferToImage{};
inline constexpr ocl::detail::Forwarder<58, decltype(&::clEnqueueMapBuffer)> clEnqueueMapBuffer{};
inline constexpr ocl::detail::Forwarder<59, decltype(&::clEnqueueMapImage)> clEnqueueMapImage{};
inline constexpr ocl::detail::Forwarder<60, decltype(&::clEnqueueUnmapMemObject)>
    clEnqueueUnmapMemObject{};
inline constexpr ocl::detail::Forwarder<61, decltype(&::clEnqueueNDRangeKernel)>
    clEnqueueNDRangeKernel{};
inline constexpr ocl::detail::Forwarder<62, decltype(&::clEnqueueTask)> clEnqueueTask{};
inline constexpr ocl::detail::Forwarder<63, decltype(&::clEnqueueNativeKernel)>
    clEnqueueNativeKernel{};
inline constexpr ocl::detail::Forwarder<64, decltype(&::clEnqueueMarker)> clEnqueueMarker{};
inline constexpr ocl::detail::Forwarder<65, decltype(&::clEnqueueWaitForEvents)>
    clEnqueueWaitForEvents{};
inline constexpr ocl::detail::Forwarder<66, decltype(&::clEnqueueBarrier)> clEnqueueBarrier{};
inline constexpr ocl::detail::Forwarder<67, decltype(&::clGetExtensionFunctionAddress)>
    clGetExtensionFunctionAddress{};

}  // namespace quarvel
