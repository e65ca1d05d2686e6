#include "gpu/opencl/engine.h"

#include "core/mutex.h"
#include "gpu/context.h"
#include "gpu/gpu_exception.h"
#include "gpu/opencl/error_text.h"

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <utility>

namespace quarvel {
namespace ocl {
namespace {

constexpr cl_device_info kWarpSizeNV = 0x4003;
constexpr cl_device_info kWavefrontWidthAMD = 0x4043;
constexpr size_t kMaxTileItems = 1000000;
// Sizes the driver reports are believed only up to these bounds before they size memory.
constexpr size_t kMaxProgramBinary = size_t(1) << 30;
constexpr size_t kMaxBuildLog = size_t(64) << 20;
constexpr size_t kMaxInfoText = size_t(1) << 20;
constexpr size_t kMaxProgramDevices = 4096;

void checkReportedSize(size_t size, size_t limit, const char* what) {
    if (size > limit) {
        throw ocl_exception(std::string("OpenCL driver reports ") + std::to_string(size) +
                            " bytes of " + what + ", more than the " + std::to_string(limit) +
                            " accepted");
    }
}

std::atomic<int> g_program_counter{0};
std::atomic<int> g_kernel_counter{0};

Mutex& buildMutex() {
    static Mutex mutex;
    return mutex;
}

using CacheKey = std::pair<cl_platform_id, cl_device_id>;
std::map<int, std::map<CacheKey, std::vector<unsigned char>>>& binaryCache() {
    static std::map<int, std::map<CacheKey, std::vector<unsigned char>>> cache;
    return cache;
}

std::string fixedString(const char* buffer, size_t capacity) {
    return std::string(buffer, strnlen(buffer, capacity));
}

std::string deviceString(cl_device_id device, cl_device_info param) {
    char buffer[1024] = {};
    checkError(clGetDeviceInfo(device, param, sizeof(buffer), buffer, nullptr), __LINE__, "");
    return fixedString(buffer, sizeof(buffer));
}

std::string platformString(cl_platform_id platform, cl_platform_info param) {
    char buffer[1024] = {};
    checkError(clGetPlatformInfo(platform, param, sizeof(buffer), buffer, nullptr), __LINE__, "");
    return fixedString(buffer, sizeof(buffer));
}

template <class T>
T deviceValue(cl_device_id device, cl_device_info param) {
    T value{};
    checkError(clGetDeviceInfo(device, param, sizeof(T), &value, nullptr), __LINE__, "");
    return value;
}

void insertExtensions(const std::string& text, std::set<std::string>& out) {
    std::istringstream in(text);
    std::string name;
    while (in >> name) out.insert(name);
}

double secondsNow() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1000000.0;
}

// Releases a program unless ownership has been handed on.
struct ProgramGuard {
    cl_program program = nullptr;
    ~ProgramGuard() {
        if (program != nullptr) clReleaseProgram(program);
    }
};

}  // namespace

void checkError(int code, int line, const std::string& prefix) {
    if (code == 0) return;
    const std::string message = prefix + errorText(code) + " (" + std::to_string(code) +
                                ") at line " + std::to_string(line);
    if (code == CL_MEM_OBJECT_ALLOCATION_FAILURE) throw ocl_bad_alloc(message);
    throw ocl_exception(message);
}

void parseOpenCLVersion(const std::string& text, int& major, int& minor) {
    const size_t first_blank = text.find(' ');
    const size_t major_at = first_blank == std::string::npos ? 0 : first_blank + 1;
    const size_t second_blank =
        first_blank == std::string::npos ? std::string::npos : text.find(' ', major_at);
    const size_t dot = text.find('.');
    const bool dot_in_range =
        dot != std::string::npos && (second_blank == std::string::npos || dot < second_blank);
    const size_t minor_at = dot_in_range ? dot + 1 : 0;
    major = static_cast<int>(std::strtol(text.c_str() + major_at, nullptr, 10));
    minor = static_cast<int>(std::strtol(text.c_str() + minor_at, nullptr, 10));
}

void DeviceInfo::query(cl_device_id device) {
    const auto platform = deviceValue<cl_platform_id>(device, CL_DEVICE_PLATFORM);
    const std::string platform_version = platformString(platform, CL_PLATFORM_VERSION);
    const std::string device_name = deviceString(device, CL_DEVICE_NAME);
    const std::string device_vendor = deviceString(device, CL_DEVICE_VENDOR);
    const std::string driver = deviceString(device, CL_DRIVER_VERSION);
    const auto device_type = deviceValue<cl_device_type>(device, CL_DEVICE_TYPE);
    const auto units = deviceValue<cl_uint>(device, CL_DEVICE_MAX_COMPUTE_UNITS);
    const auto max_alloc = deviceValue<cl_ulong>(device, CL_DEVICE_MAX_MEM_ALLOC_SIZE);
    const auto dimensions = deviceValue<cl_uint>(device, CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS);
    const auto group_size = deviceValue<size_t>(device, CL_DEVICE_MAX_WORK_GROUP_SIZE);
    const auto global_memory = deviceValue<cl_ulong>(device, CL_DEVICE_GLOBAL_MEM_SIZE);
    const auto address_bits = deviceValue<cl_uint>(device, CL_DEVICE_ADDRESS_BITS);
    const auto vendor_id = deviceValue<cl_uint>(device, CL_DEVICE_VENDOR_ID);
    // The driver reports as many sizes as dimensions; a count from outside sizes nothing before
    // it is bounded.
    if (dimensions > 64) {
        throw ocl_exception("Device reports " + std::to_string(dimensions) +
                            " work-item dimensions");
    }
    std::vector<size_t> item_sizes(std::max<cl_uint>(dimensions, 1), 0);
    checkError(clGetDeviceInfo(device,
                               CL_DEVICE_MAX_WORK_ITEM_SIZES,
                               sizeof(size_t) * dimensions,
                               item_sizes.data(),
                               nullptr),
               __LINE__,
               "");

    name = device_name;
    vendor = device_vendor;
    driverVersion = driver;
    platformVersion = platform_version;
    type = static_cast<std::uint32_t>(device_type);
    vendorId = vendor_id;
    computeUnits = units;
    maxAllocationSize = static_cast<size_t>(max_alloc);
    maxWorkItemDimensions = dimensions;
    maxWorkGroupSize = group_size;
    globalMemorySize = static_cast<size_t>(global_memory);
    addressBits = address_bits;
    for (size_t i = 0; i < 3; ++i) maxWorkItemSizes[i] = i < dimensions ? item_sizes[i] : 0;

    for (int pass = 0; pass < 2; ++pass) {
        size_t size = 0;
        if (pass == 0) {
            checkError(clGetPlatformInfo(platform, CL_PLATFORM_EXTENSIONS, 0, nullptr, &size),
                       __LINE__,
                       "");
        } else {
            checkError(
                clGetDeviceInfo(device, CL_DEVICE_EXTENSIONS, 0, nullptr, &size), __LINE__, "");
        }
        checkReportedSize(size, kMaxInfoText, "extension names");
        std::vector<char> text(size + 1, 0);
        if (pass == 0) {
            checkError(
                clGetPlatformInfo(platform, CL_PLATFORM_EXTENSIONS, size, text.data(), nullptr),
                __LINE__,
                "");
        } else {
            checkError(clGetDeviceInfo(device, CL_DEVICE_EXTENSIONS, size, text.data(), nullptr),
                       __LINE__,
                       "");
        }
        insertExtensions(std::string(text.data()), extensions);
    }

    int platform_major = 0, platform_minor = 0, device_major = 0, device_minor = 0;
    parseOpenCLVersion(
        platformString(platform, CL_PLATFORM_VERSION), platform_major, platform_minor);
    parseOpenCLVersion(deviceString(device, CL_DEVICE_VERSION), device_major, device_minor);
    if (std::make_pair(platform_major, platform_minor) <
        std::make_pair(device_major, device_minor)) {
        versionMajor = platform_major;
        versionMinor = platform_minor;
    } else {
        versionMajor = device_major;
        versionMinor = device_minor;
    }

    warpSize = 0;
    wavefrontWidth = 0;
    if (device_type == CL_DEVICE_TYPE_GPU) {
        if (vendor_id == 0x10DE && hasExtension("cl_nv_device_attribute_query")) {
            warpSize = deviceValue<cl_uint>(device, kWarpSizeNV);
        } else if (vendor_id == 0x1002 && hasExtension("cl_amd_device_attribute_query")) {
            wavefrontWidth = deviceValue<cl_uint>(device, kWavefrontWidthAMD);
        }
    }
}

void DeviceInfo::print() const {
    std::cout << "Using device: " << name << ", " << computeUnits << " compute units, "
              << globalMemorySize / 1048576 << " MB global memory, OpenCL " << versionMajor << "."
              << versionMinor << std::endl;
    std::cout << "  driver version: " << driverVersion << ", platform version: " << platformVersion
              << std::endl;
    std::cout << "  max work group size " << maxWorkGroupSize << std::endl;
    std::cout << "  max work item sizes [" << maxWorkItemSizes[0] << ", " << maxWorkItemSizes[1]
              << ", " << maxWorkItemSizes[2] << "]" << std::endl;
    std::cout << "  max mem alloc size " << maxAllocationSize / 1048576 << " MB" << std::endl;
    if (warpSize != 0) std::cout << "  warp size " << warpSize << std::endl;
    if (wavefrontWidth != 0) std::cout << "  wavefront width " << wavefrontWidth << std::endl;
}

bool DeviceInfo::isIntelGPU() const {
    return type == CL_DEVICE_TYPE_GPU &&
           (vendorId == 0x8086 || vendor.find("Intel") != std::string::npos);
}

OpenCLEngine::~OpenCLEngine() {
    for (auto& entry : kernels) delete entry.second;
    for (auto& entry : programs) clReleaseProgram(entry.second);
    if (queue != nullptr) clReleaseCommandQueue(queue);
    if (context != nullptr) clReleaseContext(context);
}

cl_platform_id OpenCLEngine::choosePlatform() {
    cl_uint count = 0;
    checkError(clGetPlatformIDs(0, nullptr, &count), __LINE__, "");
    if (count == 0) throw ocl_exception("No OpenCL platforms found");
    std::vector<cl_platform_id> ids(count, nullptr);
    checkError(clGetPlatformIDs(count, ids.data(), nullptr), __LINE__, "");
    for (cl_platform_id id : ids) {
        if (platformString(id, CL_PLATFORM_NAME).find("NVIDIA") != std::string::npos) return id;
    }
    return ids[0];
}

void OpenCLEngine::init(cl_device_id chosen_device, bool verbose) {
    if (chosen_device == nullptr) {
        init(nullptr, nullptr, verbose);
        return;
    }
    if (!OpenCLLoader::load()) throw ocl_exception("Can't init OpenCL driver");
    init(deviceValue<cl_platform_id>(chosen_device, CL_DEVICE_PLATFORM), chosen_device, verbose);
}

void OpenCLEngine::init(cl_platform_id chosen_platform, cl_device_id chosen_device, bool verbose) {
    if (!OpenCLLoader::load()) throw ocl_exception("Can't init OpenCL driver");
    if (queue != nullptr) {
        clReleaseCommandQueue(queue);
        queue = nullptr;
    }
    if (context != nullptr) {
        clReleaseContext(context);
        context = nullptr;
    }
    if (chosen_platform == nullptr) {
        chosen_device = nullptr;
        chosen_platform = choosePlatform();
    }
    if (chosen_device == nullptr) {
        cl_uint count = 0;
        const int code = clGetDeviceIDs(chosen_platform, CL_DEVICE_TYPE_GPU, 0, nullptr, &count);
        if (code != CL_DEVICE_NOT_FOUND) checkError(code, __LINE__, "");
        if (count == 0) throw ocl_exception("No OpenCL devices found");
        std::cout << count << " devices available" << std::endl;
        std::vector<cl_device_id> ids(count, nullptr);
        checkError(clGetDeviceIDs(chosen_platform, CL_DEVICE_TYPE_GPU, count, ids.data(), nullptr),
                   __LINE__,
                   "");
        chosen_device = ids[0];
    }
    deviceInfo.query(chosen_device);
    if (deviceInfo.maxWorkItemDimensions <= 2) {
        throw ocl_exception("3 dimensional work items not supported");
    }
    globalMemory = deviceInfo.globalMemorySize;
    const cl_context_properties properties[] = {
        CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(chosen_platform), 0};
    cl_int code = 0;
    context = clCreateContext(properties, 1, &chosen_device, nullptr, nullptr, &code);
    checkError(code, __LINE__, "");
    code = 0;
    queue = clCreateCommandQueue(context, chosen_device, 0, &code);
    checkError(code, __LINE__, "");
    platform = chosen_platform;
    device = chosen_device;
    if (deviceInfo.type == CL_DEVICE_TYPE_GPU) {
        if (deviceInfo.warpSize != 0) {
            simdWidth = deviceInfo.warpSize;
        } else if (deviceInfo.wavefrontWidth != 0) {
            simdWidth = deviceInfo.wavefrontWidth;
        } else {
            simdWidth = deviceInfo.isIntelGPU() ? 8 : 1;
        }
    } else {
        simdWidth = 1;
    }
    if (verbose) {
        deviceInfo.print();
        if (deviceInfo.warpSize == 0 && deviceInfo.wavefrontWidth == 0) {
            std::cout << "  wavefront width " << simdWidth << std::endl;
        }
    }
}

cl_mem OpenCLEngine::allocate(cl_mem_flags flags, size_t size) {
    if (size > deviceInfo.maxAllocationSize) {
        throw ocl_bad_alloc("Can't allocate " + std::to_string(size) +
                            " bytes, because max allocation size is " +
                            std::to_string(deviceInfo.maxAllocationSize) + "!");
    }
    cl_int code = 0;
    cl_mem buffer = clCreateBuffer(context, flags, size, nullptr, &code);
    checkError(code, __LINE__, "");
    // Touching the buffer makes the device commit the memory now, so that an allocation the
    // device cannot hold fails here rather than at the first kernel that uses it.
    const unsigned char mark[4] = {0xEF, 0, 0, 0};
    try {
        write(buffer, true, 0, size < 8 ? 1 : 4, mark);
    } catch (...) {
        clReleaseMemObject(buffer);
        throw;
    }
    return buffer;
}

void OpenCLEngine::release(cl_mem buffer) {
    if (buffer != nullptr) clReleaseMemObject(buffer);
}

void OpenCLEngine::write(
    cl_mem buffer, bool blocking, size_t offset, size_t size, const void* source) {
    if (size == 0) return;
    checkError(clEnqueueWriteBuffer(queue,
                                    buffer,
                                    blocking ? CL_TRUE : CL_FALSE,
                                    offset,
                                    size,
                                    source,
                                    0,
                                    nullptr,
                                    nullptr),
               __LINE__,
               "");
}

void OpenCLEngine::writeRect(cl_mem buffer,
                             bool blocking,
                             const size_t buffer_origin[3],
                             const size_t host_origin[3],
                             const size_t region[3],
                             size_t buffer_row_pitch,
                             size_t buffer_slice_pitch,
                             size_t host_row_pitch,
                             size_t host_slice_pitch,
                             const void* source) {
    if (region[0] == 0 || region[1] == 0 || region[2] == 0) return;
    checkError(clEnqueueWriteBufferRect(queue,
                                        buffer,
                                        blocking ? CL_TRUE : CL_FALSE,
                                        buffer_origin,
                                        host_origin,
                                        region,
                                        buffer_row_pitch,
                                        buffer_slice_pitch,
                                        host_row_pitch,
                                        host_slice_pitch,
                                        source,
                                        0,
                                        nullptr,
                                        nullptr),
               __LINE__,
               "");
}

void OpenCLEngine::read(
    cl_mem buffer, bool blocking, size_t offset, size_t size, void* destination) {
    if (size == 0) return;
    checkError(clEnqueueReadBuffer(queue,
                                   buffer,
                                   blocking ? CL_TRUE : CL_FALSE,
                                   offset,
                                   size,
                                   destination,
                                   0,
                                   nullptr,
                                   nullptr),
               __LINE__,
               "");
}

void OpenCLEngine::readRect(cl_mem buffer,
                            bool blocking,
                            const size_t buffer_origin[3],
                            const size_t host_origin[3],
                            const size_t region[3],
                            size_t buffer_row_pitch,
                            size_t buffer_slice_pitch,
                            size_t host_row_pitch,
                            size_t host_slice_pitch,
                            void* destination) {
    if (region[0] == 0 || region[1] == 0 || region[2] == 0) return;
    checkError(clEnqueueReadBufferRect(queue,
                                       buffer,
                                       blocking ? CL_TRUE : CL_FALSE,
                                       buffer_origin,
                                       host_origin,
                                       region,
                                       buffer_row_pitch,
                                       buffer_slice_pitch,
                                       host_row_pitch,
                                       host_slice_pitch,
                                       destination,
                                       0,
                                       nullptr,
                                       nullptr),
               __LINE__,
               "");
}

void OpenCLEngine::copy(
    cl_mem source, cl_mem target, size_t source_offset, size_t target_offset, size_t size) {
    if (size == 0) return;
    cl_event event = nullptr;
    checkError(clEnqueueCopyBuffer(
                   queue, source, target, source_offset, target_offset, size, 0, nullptr, &event),
               __LINE__,
               "");
    waitForEvent(event, "");
}

void OpenCLEngine::waitForEvent(cl_event event, const std::string& prefix) {
    try {
        checkError(clFlush(queue), __LINE__, prefix);
        checkError(clWaitForEvents(1, &event), __LINE__, prefix);
        cl_int status = 0;
        checkError(clGetEventInfo(
                       event, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status, nullptr),
                   __LINE__,
                   prefix);
        if (status != CL_COMPLETE) {
            throw ocl_exception(
                "Wait for event succeed, but it is still is not complete with execution status: " +
                std::to_string(status) + "!");
        }
    } catch (...) {
        checkError(clReleaseEvent(event), __LINE__, prefix);
        throw;
    }
    checkError(clReleaseEvent(event), __LINE__, prefix);
}

void OpenCLEngine::enqueue(OpenCLKernel* kernel,
                           unsigned dims,
                           const size_t* offset,
                           const size_t* global,
                           const size_t* local) {
    if (dims < 1 || dims > 3) {
        throw ocl_exception("Wrong work dimension size: " + std::to_string(dims) + "!");
    }
    if (local != nullptr) {
        size_t product = 1;
        for (unsigned i = 0; i < dims; ++i) {
            if (local[i] > deviceInfo.maxWorkItemSizes[i]) {
                throw ocl_exception("Wrong work_size[" + std::to_string(i) +
                                    "] value: " + std::to_string(local[i]) + "!");
            }
            product *= local[i];
        }
        if (product > deviceInfo.maxWorkGroupSize) {
            throw ocl_exception("Too big workgroup size: " + std::to_string(product) + "!");
        }
        if (product > kernel->workGroupSize) {
            throw ocl_exception(
                "Too big workgroup size for this kernel: " + std::to_string(product) + "!");
        }
    }
    for (unsigned j = 0; j < dims; ++j) {
        if (global[j] == 0) {
            std::cerr << "Global work size is zero!" << std::endl;
            throw ocl_exception("Global work_size[" + std::to_string(j) + "] value is zero!");
        }
        const size_t bits = deviceInfo.addressBits;
        if (bits >= 1 && bits <= 63 && global[j] > (size_t(1) << bits) - 1) {
            throw ocl_exception(
                "Global work_size[" + std::to_string(j) +
                "] value is too big for this device address bits: " + std::to_string(global[j]) +
                ", while device has " + std::to_string(bits) + " address bits!");
        }
    }
    cl_event event = nullptr;
    checkError(clEnqueueNDRangeKernel(
                   queue, kernel->handle, dims, offset, global, local, 0, nullptr, &event),
               __LINE__,
               "");
    waitForEvent(event, "Kernel " + kernel->name + ": ");
}

OpenCLKernel::~OpenCLKernel() {
    if (handle != nullptr) clReleaseKernel(handle);
}

void OpenCLKernel::create(cl_program program, const std::string& kernel_name, cl_device_id device) {
    if (device == nullptr) {
        gpu::Context context;
        if (context.type() != gpu::kBackendOpenCL) {
            gpu::throwFailure(__FILE__, __LINE__, "Can not link with OpenCL kernel!");
        }
        device = context.engine()->device;
    }
    name = kernel_name;
    cl_int code = 0;
    handle = clCreateKernel(program, kernel_name.c_str(), &code);
    if (code != 0) {
        throw std::runtime_error("clCreateKernel " + kernel_name + " failed: " + errorText(code));
    }
    code = clGetKernelWorkGroupInfo(
        handle, device, CL_KERNEL_WORK_GROUP_SIZE, sizeof(workGroupSize), &workGroupSize, nullptr);
    if (code != 0) {
        throw std::runtime_error("clGetKernelWorkGroupInfo failed: " + errorText(code));
    }
}

void OpenCLKernel::setArg(unsigned index, size_t size, const void* value) {
    const cl_int code = clSetKernelArg(handle, index, size, value);
    if (code != 0) {
        throw std::runtime_error("clSetKernelArg " + name + "#" + std::to_string(index) + " (" +
                                 std::to_string(size) + " bytes) failed: " + errorText(code));
    }
}

void OpenCLKernel::setArgs(const KernelArg* args, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (!args[i].empty) setArg(static_cast<unsigned>(i), args[i].size, args[i].value);
    }
}

void KernelArg::setBuffer(const gpu::shared_device_buffer& buffer) {
    handle = buffer.clBuffer();
    if (buffer.clOffset() != 0) {
        throw ocl_exception("A buffer view at byte offset " + std::to_string(buffer.clOffset()) +
                            " cannot be a kernel argument: the kernel would read it from the "
                            "start of its allocation");
    }
    empty = false;
    size = sizeof(cl_mem);
    value = &handle;
}

ProgramInfo::ProgramInfo(const std::vector<const VersionedBinary*>& binaries,
                         const std::string& name,
                         const char* source)
    : id(g_program_counter.fetch_add(1)), binaries(binaries), name(name), source(source) {}

const VersionedBinary* ProgramInfo::chooseBinary(const OpenCLEngine& engine) const {
    const DeviceInfo& info = engine.deviceInfo;
    for (const VersionedBinary* record : binaries) {
        if (static_cast<size_t>(record->addressBits) != info.addressBits) continue;
        if (record->versionMajor < info.versionMajor ||
            (record->versionMajor == info.versionMajor &&
             record->versionMinor <= info.versionMinor)) {
            return record;
        }
    }
    throw ocl_exception("No SPIR version for " + std::to_string(info.addressBits) +
                        "-bit device with OpenCL " + std::to_string(info.versionMajor) + "." +
                        std::to_string(info.versionMinor) + "!");
}

KernelInfo::KernelInfo(const ProgramInfo* program, const char* name)
    : program(program), id(g_kernel_counter.fetch_add(1)), name(name) {}

KernelInfo::KernelInfo(const ProgramInfo* program, const std::string& name)
    : program(program), id(g_kernel_counter.fetch_add(1)), name(name) {}

const std::vector<unsigned char>* findCachedBinary(int program_id,
                                                   cl_platform_id platform,
                                                   cl_device_id device) {
    auto& cache = binaryCache();
    const auto by_program = cache.find(program_id);
    if (by_program == cache.end()) return nullptr;
    const auto entry = by_program->second.find(CacheKey(platform, device));
    return entry == by_program->second.end() ? nullptr : &entry->second;
}

void storeCachedBinary(int program_id,
                       cl_platform_id platform,
                       cl_device_id device,
                       const std::vector<unsigned char>& binary) {
    binaryCache()[program_id][CacheKey(platform, device)] = binary;
}

std::vector<unsigned char> getProgramBinary(cl_program program) {
    size_t size = 0;
    checkError(clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof(size), &size, nullptr),
               __LINE__,
               "");
    checkReportedSize(size, kMaxProgramBinary, "program binary");
    std::vector<unsigned char> binary(size, 0);
    unsigned char* pointer = binary.data();
    checkError(clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof(pointer), &pointer, nullptr),
               __LINE__,
               "");
    return binary;
}

void printBuildLog(cl_program program) {
    size_t bytes = 0;
    checkError(clGetProgramInfo(program, CL_PROGRAM_DEVICES, 0, nullptr, &bytes), __LINE__, "");
    checkReportedSize(bytes, kMaxProgramDevices * sizeof(cl_device_id), "program devices");
    std::vector<cl_device_id> devices(bytes / sizeof(cl_device_id), nullptr);
    checkError(clGetProgramInfo(program,
                                CL_PROGRAM_DEVICES,
                                devices.size() * sizeof(cl_device_id),
                                devices.data(),
                                nullptr),
               __LINE__,
               "");
    for (size_t i = 0; i < devices.size(); ++i) {
        std::cout << "Device " << i + 1 << std::endl;
        size_t size = 0;
        checkError(
            clGetProgramBuildInfo(program, devices[i], CL_PROGRAM_BUILD_LOG, 0, nullptr, &size),
            __LINE__,
            "");
        if (size == 0) {
            std::cout << "\tProgram build log is clear" << std::endl;
            continue;
        }
        checkReportedSize(size, kMaxBuildLog, "build log");
        std::vector<char> log(size + 1, 0);
        checkError(clGetProgramBuildInfo(
                       program, devices[i], CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr),
                   __LINE__,
                   "");
        std::cout << "\tProgram build log:" << std::endl;
        std::cout << log.data() << std::endl << std::endl;
    }
}

OpenCLKernel* KernelInfo::getKernel(OpenCLEngine& engine) const {
    const auto known = engine.kernels.find(id);
    if (known != engine.kernels.end() && known->second != nullptr) return known->second;

    cl_program built = nullptr;
    const auto have_program = engine.programs.find(program->id);
    if (have_program != engine.programs.end() && have_program->second != nullptr) {
        built = have_program->second;
    } else {
        MutexLock lock(buildMutex());
        ProgramGuard guard;
        const std::vector<unsigned char>* cached =
            findCachedBinary(program->id, engine.platform, engine.device);
        std::string options;
        cl_int code = 0;
        cl_int status = 0;
        if (cached != nullptr) {
            const unsigned char* bytes = cached->data();
            const size_t length = cached->size();
            guard.program = clCreateProgramWithBinary(
                engine.context, 1, &engine.device, &length, &bytes, &status, &code);
            checkError(status, __LINE__, "");
            checkError(code, __LINE__, "");
        } else if (program->source != nullptr) {
            const char* text = program->source;
            guard.program = clCreateProgramWithSource(engine.context, 1, &text, nullptr, &code);
            checkError(code, __LINE__, "");
        } else {
            const VersionedBinary* record = program->chooseBinary(engine);
            const unsigned char* bytes = static_cast<const unsigned char*>(record->data);
            const size_t length = record->size;
            guard.program = clCreateProgramWithBinary(
                engine.context, 1, &engine.device, &length, &bytes, &status, &code);
            checkError(status, __LINE__, "");
            checkError(code, __LINE__, "");
            if (!engine.deviceInfo.hasExtension("cl_khr_spir")) {
                throw ocl_exception("Device does not support SPIR!");
            }
            options = "-x spir";
        }
        const bool fresh = cached == nullptr;
        const double start = secondsNow();
        if (fresh && program->name.empty()) {
            std::cout << "Building kernels for " << engine.deviceInfo.name << "... " << std::endl;
        }
        const cl_int result =
            clBuildProgram(guard.program, 0, nullptr, options.c_str(), nullptr, nullptr);
        if (result == 0 && fresh) {
            if (program->name.empty()) {
                std::cout << "Kernels compilation done in " << std::max(0.0, secondsNow() - start)
                          << " seconds" << std::endl;
            }
            storeCachedBinary(
                program->id, engine.platform, engine.device, getProgramBinary(guard.program));
        } else if (result != 0) {
            printBuildLog(guard.program);
        }
        checkError(result, __LINE__, "");
        engine.programs[program->id] = guard.program;
        built = guard.program;
        guard.program = nullptr;
    }

    auto kernel = std::make_unique<OpenCLKernel>();
    // The kernel's limits are those of this engine's device, whatever the calling thread holds.
    kernel->create(built, name, engine.device);
    OpenCLKernel* result = kernel.release();
    engine.kernels[id] = result;
    return result;
}

size_t KernelInfo::maxWorkGroupSize() const {
    gpu::Context context;
    return getKernel(*context.engine())->workGroupSize;
}

void tileSizes(const size_t local[3], const size_t global[3], size_t limit, size_t tile[3]) {
    for (int i = 0; i < 3; ++i) tile[i] = global[i];
    for (int d = 0; d < 3; ++d) {
        std::uint32_t s = 1;
        while (tile[0] * tile[1] * tile[2] > limit && tile[d] > local[d]) {
            s *= 2;
            const std::uint32_t g = static_cast<std::uint32_t>(global[d]);
            const std::uint32_t l = static_cast<std::uint32_t>(local[d]);
            const std::uint32_t part = (g + s - 1) / s;
            tile[d] = static_cast<size_t>(l) * ((part + l - 1) / l);
        }
    }
}

void KernelInfo::launch(const gpu::WorkSize& ws,
                        const KernelArg* args,
                        size_t count,
                        bool tiled) const {
    gpu::Context context;
    const std::shared_ptr<OpenCLEngine> engine = context.engine();
    OpenCLKernel* kernel = getKernel(*engine);
    if (!tiled) {
        kernel->setArgs(args, count);
        engine->enqueue(kernel, 3, nullptr, ws.global, ws.local);
        return;
    }
    if (ws.global[0] == 0 || ws.global[1] == 0 || ws.global[2] == 0) return;
    size_t tile[3];
    tileSizes(ws.local, ws.global, kMaxTileItems, tile);
    kernel->setArgs(args, count);
    const size_t* l = ws.local;
    const size_t* g = ws.global;
    for (size_t x0 = 0; x0 < g[0]; x0 += tile[0]) {
        for (size_t y0 = 0; y0 < g[1]; y0 += tile[1]) {
            for (size_t z0 = 0; z0 < g[2]; z0 += tile[2]) {
                const size_t offset[3] = {x0, y0, z0};
                const size_t piece[3] = {l[0] * ((std::min(g[0] - x0, tile[0]) + l[0] - 1) / l[0]),
                                         l[1] * ((std::min(g[1] - y0, tile[1]) + l[1] - 1) / l[1]),
                                         l[2] * ((std::min(g[2] - z0, tile[2]) + l[2] - 1) / l[2])};
                engine->enqueue(kernel, 3, offset, piece, l);
            }
        }
    }
}

}  // namespace ocl
}  // namespace quarvel
