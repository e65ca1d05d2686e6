#pragma once

#include "gpu/opencl/opencl_loader.h"
#include "gpu/opencl/program_info.h"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quarvel {
namespace ocl {

// Nothing for 0; else throws ocl_bad_alloc (code -4) or ocl_exception with
// prefix + errorText(code) + " (<code>) at line <line>".
void checkError(int code, int line, const std::string& prefix);

// The description and limits of one OpenCL device.
struct DeviceInfo {
    std::string name;
    std::string vendor;
    std::uint32_t type = 0;  // low 32 bits of CL_DEVICE_TYPE: 4 GPU, 2 CPU, 8 accelerator
    std::uint32_t vendorId = 0;
    size_t computeUnits = 0;
    size_t maxAllocationSize = 0;
    size_t maxWorkGroupSize = 0;
    size_t maxWorkItemSizes[3] = {0, 0, 0};
    size_t globalMemorySize = 0;
    size_t addressBits = 0;
    size_t maxWorkItemDimensions = 0;
    std::uint32_t warpSize = 0;
    size_t wavefrontWidth = 0;
    std::string driverVersion;
    std::string platformVersion;
    int versionMajor = 0;  // the lower of the platform's and the device's version
    int versionMinor = 0;
    std::set<std::string> extensions;  // platform's and device's

    // Fills every field; throws through checkError.
    void query(cl_device_id device);
    // Writes the device log lines to the standard output.
    void print() const;
    bool isIntelGPU() const;
    bool hasExtension(const std::string& name) const { return extensions.count(name) != 0; }
};

// Reads the version of an "OpenCL <major>.<minor> ..." text.
void parseOpenCLVersion(const std::string& text, int& major, int& minor);

// One kernel created on an engine; owned by the engine's kernel map.
class OpenCLKernel {
public:
    OpenCLKernel() = default;
    ~OpenCLKernel();
    OpenCLKernel(const OpenCLKernel&) = delete;
    OpenCLKernel& operator=(const OpenCLKernel&) = delete;

    cl_kernel handle = nullptr;
    size_t workGroupSize = 0;
    std::string name;

    // A null device means the device of the calling thread's OpenCL context.
    void create(cl_program program, const std::string& name, cl_device_id device);
    void setArg(unsigned index, size_t size, const void* value);
    // Sets every non-empty slot, at its own index.
    void setArgs(const KernelArg* args, size_t count);
};

// The system's hold on one OpenCL device: a context and one in-order queue, the device's
// description, checked buffer operations, and the programs and kernels built on it. Belongs to
// the thread whose GPU context holds it; nothing here is locked.
class OpenCLEngine {
public:
    OpenCLEngine() = default;
    ~OpenCLEngine();
    OpenCLEngine(const OpenCLEngine&) = delete;
    OpenCLEngine& operator=(const OpenCLEngine&) = delete;

    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    size_t simdWidth = 0;
    DeviceInfo deviceInfo;
    size_t globalMemory = 0;
    std::map<int, cl_program> programs;
    std::map<int, OpenCLKernel*> kernels;

    // A null platform chooses one (an NVIDIA platform first) and its first GPU; a null device
    // with a platform takes that platform's first GPU.
    void init(cl_platform_id platform, cl_device_id device, bool verbose);
    void init(cl_device_id device, bool verbose);
    static cl_platform_id choosePlatform();

    // Refuses sizes above the device limit with ocl_bad_alloc before any OpenCL call.
    cl_mem allocate(cl_mem_flags flags, size_t size);
    void release(cl_mem buffer);
    void write(cl_mem buffer, bool blocking, size_t offset, size_t size, const void* source);
    void writeRect(cl_mem buffer,
                   bool blocking,
                   const size_t buffer_origin[3],
                   const size_t host_origin[3],
                   const size_t region[3],
                   size_t buffer_row_pitch,
                   size_t buffer_slice_pitch,
                   size_t host_row_pitch,
                   size_t host_slice_pitch,
                   const void* source);
    void read(cl_mem buffer, bool blocking, size_t offset, size_t size, void* destination);
    void readRect(cl_mem buffer,
                  bool blocking,
                  const size_t buffer_origin[3],
                  const size_t host_origin[3],
                  const size_t region[3],
                  size_t buffer_row_pitch,
                  size_t buffer_slice_pitch,
                  size_t host_row_pitch,
                  size_t host_slice_pitch,
                  void* destination);
    void copy(
        cl_mem source, cl_mem target, size_t source_offset, size_t target_offset, size_t size);
    // Returns when the event's command has completed; releases the event in every case.
    void waitForEvent(cl_event event, const std::string& prefix);
    // Checked launch: work sizes are tested against the device and the kernel first, and the
    // call returns when the kernel has finished.
    void enqueue(OpenCLKernel* kernel,
                 unsigned dims,
                 const size_t* offset,
                 const size_t* global,
                 const size_t* local);
};

// The process-wide in-memory cache of built program binaries, keyed by program and device.
// Both expect the build mutex to be held (the engine's program building takes it).
const std::vector<unsigned char>* findCachedBinary(int program_id,
                                                   cl_platform_id platform,
                                                   cl_device_id device);
void storeCachedBinary(int program_id,
                       cl_platform_id platform,
                       cl_device_id device,
                       const std::vector<unsigned char>& binary);
std::vector<unsigned char> getProgramBinary(cl_program program);
void printBuildLog(cl_program program);

}  // namespace ocl
}  // namespace quarvel
