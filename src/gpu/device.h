#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct _cl_device_id* cl_device_id;

namespace quarvel {
namespace gpu {

// One entry of the merged device list: a card seen by CUDA, by OpenCL, or by both (then a CUDA
// entry that also carries the card's OpenCL handle). The list order is a contract: the device
// mask (the setting "main/gpu_mask") selects by position.
struct Device {
    std::string name;
    std::string vendor;
    std::string version;
    std::uint32_t computeUnits = 0;
    std::uint32_t clockFrequency = 0;  // MHz
    std::uint64_t globalMemSize = 0;   // bytes
    std::uint32_t pciBusId = 0;
    std::uint32_t pciSlotId = 0;
    bool isOpenCL = false;
    bool isCuda = false;
    cl_device_id clDevice = nullptr;
    std::int32_t cudaDevice = 0;

    // Writes the device's description lines; false when the device cannot be used.
    bool check() const;
    // Memory that work on the device may plan with, in bytes.
    std::uint64_t freeMemory() const;
    bool operator<(const Device& other) const;
};

// All usable devices, CUDA and OpenCL merged and ordered. Never throws for a missing driver;
// each backend reports its own failures on the standard error stream.
std::vector<Device> enumerateDevices();
// Merges and orders device records already collected (the second and third steps of
// enumerateDevices), for callers that gather the records themselves.
std::vector<Device> mergeDevices(std::vector<Device> devices);
// The entries whose position bit is set in the mask (bit 0 the first entry; positions past 31
// are never selected) and whose check succeeds, in list order. Mask 0 touches no driver.
std::vector<Device> selectDevices(std::uint32_t mask);
std::vector<Device> selectDevices(const std::vector<Device>& list, std::uint32_t mask);

}  // namespace gpu
}  // namespace quarvel
