#include "gpu/opencl/opencl_enum.h"

#include "core/string_utils.h"
#include "gpu/opencl/error_text.h"

#include <algorithm>
#include <cstring>
#include <iostream>

namespace quarvel {
namespace {

constexpr cl_device_info kPciBusIdNV = 0x4008;
constexpr cl_device_info kPciSlotIdNV = 0x4009;
constexpr cl_uint kVendorNvidia = 0x10DE;
// A driver that reports absurd counts is not believed: nothing is sized from them.
constexpr cl_uint kMaxListed = 4096;
constexpr size_t kMaxInfoBytes = 1 << 20;

void fail(const std::string& line) {
    std::cerr << line << std::endl;
}

}  // namespace

bool OpenCLEnum::enumerate() {
    if (!OpenCLLoader::load()) {
        fail("Can't load OpenCL library");
        return false;
    }
    if (!enumeratePlatforms()) return false;
    for (const Platform& platform : platforms) {
        if (!enumerateDevices(platform.id)) fail(platform.name + ": can't enumerate devices");
    }
    std::sort(devices.begin(), devices.end(), compareDevices);
    return true;
}

bool OpenCLEnum::compareDevices(const Device& a, const Device& b) {
    if (a.name != b.name) return a.name < b.name;
    return std::less<const void*>()(a.id, b.id);
}

bool OpenCLEnum::enumeratePlatforms() {
    cl_uint count = 0;
    cl_int code = clGetPlatformIDs(0, nullptr, &count);
    if (code != CL_SUCCESS) {
        fail("clGetPlatformIDs failed: " + ocl::errorText(code));
        return false;
    }
    if (count == 0) return true;
    if (count > kMaxListed) {
        fail("clGetPlatformIDs for " + std::to_string(count) +
             " platforms failed: " + ocl::errorText(CL_INVALID_VALUE));
        return false;
    }
    std::vector<cl_platform_id> ids(count, nullptr);
    code = clGetPlatformIDs(count, ids.data(), nullptr);
    if (code != CL_SUCCESS) {
        fail("clGetPlatformIDs for " + std::to_string(count) +
             " platforms failed: " + ocl::errorText(code));
        return false;
    }
    for (cl_platform_id id : ids) {
        Platform platform;
        platform.id = id;
        getPlatformInfoString(id, CL_PLATFORM_NAME, platform.name, "CL_PLATFORM_NAME", 1024);
        getPlatformInfoString(id, CL_PLATFORM_VENDOR, platform.vendor, "CL_PLATFORM_VENDOR", 1024);
        getPlatformInfoString(
            id, CL_PLATFORM_VERSION, platform.version, "CL_PLATFORM_VERSION", 1024);
        platforms.push_back(platform);
    }
    return true;
}

bool OpenCLEnum::getPlatformInfoString(cl_platform_id platform,
                                       cl_platform_info param,
                                       std::string& out,
                                       const char* paramName,
                                       size_t size) {
    std::vector<char> buffer(size, 0);
    size_t returned = 0;
    const cl_int code = clGetPlatformInfo(platform, param, size, buffer.data(), &returned);
    if (code != CL_SUCCESS) {
        fail(std::string("clGetPlatformInfo(") + paramName + ") failed: " + ocl::errorText(code));
        return false;
    }
    returned = std::min(returned, size);
    out.assign(buffer.data(), strnlen(buffer.data(), returned));
    return true;
}

bool OpenCLEnum::getDeviceInfoString(cl_device_id device,
                                     cl_device_info param,
                                     std::string& out,
                                     const char* paramName,
                                     size_t size) {
    if (size == 0) {
        const cl_int code = clGetDeviceInfo(device, param, 0, nullptr, &size);
        if (code != CL_SUCCESS) {
            fail(std::string("clGetDeviceInfo(") + paramName + ") failed: " + ocl::errorText(code));
            return false;
        }
        if (size > kMaxInfoBytes) {
            fail(std::string("clGetDeviceInfo(") + paramName +
                 ") failed: " + ocl::errorText(CL_INVALID_VALUE));
            return false;
        }
    }
    std::vector<char> buffer(size, 0);
    size_t returned = 0;
    const cl_int code = clGetDeviceInfo(device, param, size, buffer.data(), &returned);
    if (code != CL_SUCCESS) {
        fail(std::string("clGetDeviceInfo(") + paramName + ") failed: " + ocl::errorText(code));
        return false;
    }
    returned = std::min(returned, size);
    out.assign(buffer.data(), strnlen(buffer.data(), returned));
    return true;
}

template <class T>
bool OpenCLEnum::getDeviceInfo(cl_device_id device,
                               cl_device_info param,
                               T& out,
                               const char* paramName) {
    T value = out;
    const cl_int code = clGetDeviceInfo(device, param, sizeof(T), &value, nullptr);
    if (code != CL_SUCCESS) {
        fail(std::string("clGetDeviceInfo(") + paramName + ") failed: " + ocl::errorText(code));
        return false;
    }
    out = value;
    return true;
}

template bool OpenCLEnum::getDeviceInfo<std::uint32_t>(cl_device_id,
                                                       cl_device_info,
                                                       std::uint32_t&,
                                                       const char*);
template bool OpenCLEnum::getDeviceInfo<std::uint64_t>(cl_device_id,
                                                       cl_device_info,
                                                       std::uint64_t&,
                                                       const char*);

bool OpenCLEnum::enumerateDevices(cl_platform_id platform) {
    const cl_device_type mask = CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_ACCELERATOR;
    cl_uint count = 0;
    cl_int code = clGetDeviceIDs(platform, mask, 0, nullptr, &count);
    if (code == CL_DEVICE_NOT_FOUND) return true;
    if (code != CL_SUCCESS) {
        fail("clGetDeviceIDs failed: " + ocl::errorText(code));
        return false;
    }
    if (count == 0) return true;
    if (count > kMaxListed) {
        fail("clGetDeviceIDs for " + std::to_string(count) +
             " devices failed: " + ocl::errorText(CL_INVALID_VALUE));
        return false;
    }
    std::vector<cl_device_id> ids(count, nullptr);
    code = clGetDeviceIDs(platform, mask, count, ids.data(), nullptr);
    if (code != CL_SUCCESS) {
        fail("clGetDeviceIDs for " + std::to_string(count) +
             " devices failed: " + ocl::errorText(code));
        return false;
    }
    for (cl_device_id id : ids) {
        Device device;
        device.id = id;
        device.platform = platform;
        if (!queryDeviceInfo(device)) {
            fail(device.name + ": can't query device info");
        } else if (device.spir) {
            devices.push_back(device);
        } else if (device.vendorId != kVendorNvidia &&
                   device.vendor.find("NVIDIA") == std::string::npos) {
            fail(device.name + ": no SPIR support");
        }
    }
    return true;
}

bool OpenCLEnum::queryDeviceInfo(Device& device) {
    // Every query runs and reports its own failure. A device without a readable name or
    // extension list cannot be told apart or judged, so those two decide the result.
    getDeviceInfo(device.id, CL_DEVICE_TYPE, device.type, "CL_DEVICE_TYPE");
    const bool named =
        getDeviceInfoString(device.id, CL_DEVICE_NAME, device.name, "CL_DEVICE_NAME", 1024);
    getDeviceInfoString(device.id, CL_DEVICE_VENDOR, device.vendor, "CL_DEVICE_VENDOR", 1024);
    getDeviceInfo(device.id, CL_DEVICE_VENDOR_ID, device.vendorId, "CL_DEVICE_VENDOR_ID");
    getDeviceInfoString(device.id, CL_DEVICE_VERSION, device.version, "CL_DEVICE_VERSION", 1024);
    getDeviceInfo(
        device.id, CL_DEVICE_MAX_COMPUTE_UNITS, device.computeUnits, "CL_DEVICE_MAX_COMPUTE_UNITS");
    getDeviceInfo(
        device.id, CL_DEVICE_GLOBAL_MEM_SIZE, device.globalMemSize, "CL_DEVICE_GLOBAL_MEM_SIZE");
    getDeviceInfo(device.id,
                  CL_DEVICE_MAX_CLOCK_FREQUENCY,
                  device.clockFrequency,
                  "CL_DEVICE_MAX_CLOCK_FREQUENCY");
    std::set<std::string> extensions;
    const bool listed = queryDeviceExtensions(device.id, extensions);
    if (extensions.count("cl_nv_device_attribute_query") != 0) {
        getDeviceInfo(device.id, kPciBusIdNV, device.pciBusId, "CL_DEVICE_PCI_BUS_ID_NV");
        getDeviceInfo(device.id, kPciSlotIdNV, device.pciSlotId, "CL_DEVICE_PCI_SLOT_ID_NV");
    }
    device.spir = extensions.count("cl_khr_spir") != 0;
    return named && listed;
}

bool OpenCLEnum::queryDeviceExtensions(cl_device_id device, std::set<std::string>& extensions) {
    std::string text;
    if (!getDeviceInfoString(device, CL_DEVICE_EXTENSIONS, text, "CL_DEVICE_EXTENSIONS", 0)) {
        return false;
    }
    for (const std::string& piece : splitString(text, " ", true)) extensions.insert(piece);
    return true;
}

}  // namespace quarvel
