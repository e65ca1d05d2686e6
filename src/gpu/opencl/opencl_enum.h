#pragma once

#include "gpu/opencl/opencl_loader.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace quarvel {

// The OpenCL devices offered for processing: GPUs and accelerators that announce "cl_khr_spir",
// on every platform. Processor devices are never listed. Nothing throws on an OpenCL failure:
// each is printed as one line on the standard error stream and the enumeration goes on. One
// object per enumeration, used by one thread.
class OpenCLEnum {
public:
    struct Platform {
        cl_platform_id id = nullptr;
        std::string name;
        std::string vendor;
        std::string version;
    };

    struct Device {
        cl_device_id id = nullptr;
        std::uint32_t vendorId = 0;
        cl_platform_id platform = nullptr;
        std::uint64_t type = 0;
        std::string name;
        std::string vendor;
        std::string version;
        std::uint32_t computeUnits = 0;
        std::uint64_t globalMemSize = 0;
        std::uint32_t clockFrequency = 0;
        std::uint32_t pciBusId = 0;
        std::uint32_t pciSlotId = 0;
        bool spir = false;
    };

    std::vector<Device> devices;
    std::vector<Platform> platforms;

    // False exactly when the library cannot be loaded or the platform list cannot be read.
    bool enumerate();
    static bool compareDevices(const Device& a, const Device& b);

    bool enumeratePlatforms();
    bool enumerateDevices(cl_platform_id platform);
    // False when the name or the extension list cannot be read; other fields keep their
    // initial values on failure.
    bool queryDeviceInfo(Device& device);
    bool queryDeviceExtensions(cl_device_id device, std::set<std::string>& extensions);

    bool getPlatformInfoString(cl_platform_id platform,
                               cl_platform_info param,
                               std::string& out,
                               const char* paramName,
                               size_t size);
    bool getDeviceInfoString(cl_device_id device,
                             cl_device_info param,
                             std::string& out,
                             const char* paramName,
                             size_t size);
    template <class T>
    bool getDeviceInfo(cl_device_id device, cl_device_info param, T& out, const char* paramName);
};

}  // namespace quarvel
