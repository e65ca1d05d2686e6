#include "gpu/opencl/opencl_loader.h"

#include <dlfcn.h>

#include <mutex>

namespace quarvel {
namespace ocl {
namespace detail {

std::atomic<void*> g_entries[kEntryCount];

const char* const kEntryNames[kEntryCount] = {"clGetPlatformIDs",
                                              "clGetPlatformInfo",
                                              "clGetDeviceIDs",
                                              "clGetDeviceInfo",
                                              "clCreateContext",
                                              "clCreateContextFromType",
                                              "clRetainContext",
                                              "clReleaseContext",
                                              "clGetContextInfo",
                                              "clCreateCommandQueue",
                                              "clRetainCommandQueue",
                                              "clReleaseCommandQueue",
                                              "clGetCommandQueueInfo",
                                              "clSetCommandQueueProperty",
                                              "clCreateBuffer",
                                              "clCreateImage2D",
                                              "clCreateImage3D",
                                              "clRetainMemObject",
                                              "clReleaseMemObject",
                                              "clGetSupportedImageFormats",
                                              "clGetMemObjectInfo",
                                              "clGetImageInfo",
                                              "clCreateSampler",
                                              "clRetainSampler",
                                              "clReleaseSampler",
                                              "clGetSamplerInfo",
                                              "clCreateProgramWithSource",
                                              "clCreateProgramWithBinary",
                                              "clRetainProgram",
                                              "clReleaseProgram",
                                              "clBuildProgram",
                                              "clUnloadCompiler",
                                              "clGetProgramInfo",
                                              "clGetProgramBuildInfo",
                                              "clCreateKernel",
                                              "clCreateKernelsInProgram",
                                              "clRetainKernel",
                                              "clReleaseKernel",
                                              "clSetKernelArg",
                                              "clGetKernelInfo",
                                              "clGetKernelWorkGroupInfo",
                                              "clWaitForEvents",
                                              "clGetEventInfo",
                                              "clRetainEvent",
                                              "clReleaseEvent",
                                              "clGetEventProfilingInfo",
                                              "clFlush",
                                              "clFinish",
                                              "clEnqueueReadBuffer",
                                              "clEnqueueReadBufferRect",
                                              "clEnqueueWriteBuffer",
                                              "clEnqueueWriteBufferRect",
                                              "clEnqueueCopyBuffer",
                                              "clEnqueueReadImage",
                                              "clEnqueueWriteImage",
                                              "clEnqueueCopyImage",
                                              "clEnqueueCopyImageToBuffer",
                                              "clEnqueueCopyBufferToImage",
                                              "clEnqueueMapBuffer",
                                              "clEnqueueMapImage",
                                              "clEnqueueUnmapMemObject",
                                              "clEnqueueNDRangeKernel",
                                              "clEnqueueTask",
                                              "clEnqueueNativeKernel",
                                              "clEnqueueMarker",
                                              "clEnqueueWaitForEvents",
                                              "clEnqueueBarrier",
                                              "clGetExtensionFunctionAddress"};

}  // namespace detail
}  // namespace ocl

namespace {

std::mutex& loaderMutex() {
    static std::mutex mutex;
    return mutex;
}

constexpr int kGetPlatformIds = 0;

std::vector<std::string>& libraryNames() {
    static std::vector<std::string> names = {"libOpenCL.so", "libOpenCL.so.1"};
    return names;
}

bool loadLocked() {
    using ocl::detail::g_entries;
    if (g_entries[kGetPlatformIds].load(std::memory_order_acquire) != nullptr) return true;
    void* library = nullptr;
    for (const std::string& name : libraryNames()) {
        library = dlopen(name.c_str(), RTLD_NOW);
        if (library != nullptr) break;
    }
    if (library == nullptr) return false;
    // The library stays mapped for the life of the process; its handle is not kept.
    // clGetPlatformIDs is stored last, because it is the mark of a finished load.
    for (int i = ocl::detail::kEntryCount - 1; i >= 0; --i) {
        g_entries[i].store(dlsym(library, ocl::detail::kEntryNames[i]), std::memory_order_release);
    }
    return true;
}

}  // namespace

bool OpenCLLoader::load() {
    std::lock_guard<std::mutex> lock(loaderMutex());
    return loadLocked();
}

void OpenCLLoader::setLibraryNamesForTesting(const std::vector<std::string>& names) {
    std::lock_guard<std::mutex> lock(loaderMutex());
    libraryNames() =
        names.empty() ? std::vector<std::string>{"libOpenCL.so", "libOpenCL.so.1"} : names;
}

void OpenCLLoader::unloadForTesting() {
    std::lock_guard<std::mutex> lock(loaderMutex());
    for (auto& entry : ocl::detail::g_entries) entry.store(nullptr, std::memory_order_release);
}

}  // namespace quarvel
