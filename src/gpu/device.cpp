#include "gpu/device.h"

#include "gpu/context.h"
#include "gpu/cuda_driver.h"
#include "gpu/detail/cuda_runtime.h"
#include "gpu/opencl/engine.h"
#include "gpu/opencl/opencl_enum.h"

#include <algorithm>
#include <tuple>

namespace quarvel {
namespace gpu {

bool Device::operator<(const Device& other) const {
    return std::tie(name, pciBusId, pciSlotId, isOpenCL, isCuda) <
           std::tie(other.name, other.pciBusId, other.pciSlotId, other.isOpenCL, other.isCuda);
}

bool Device::check() const {
    if (isCuda) return cuda::checkDevice(cudaDevice);
    if (isOpenCL) {
        ocl::DeviceInfo info;
        info.query(clDevice);
        info.print();
        return true;
    }
    return false;
}

std::uint64_t Device::freeMemory() const {
    if (isCuda) {
        Context context;
        context.setCudaDevice(cudaDevice);
        context.activate();
        size_t free_bytes = 0;
        size_t total = 0;
        cuda::checkError(cudart::memGetInfo(&free_bytes, &total), __LINE__, "");
        return free_bytes;
    }
    if (isOpenCL) return globalMemSize - globalMemSize / 5;
    return std::uint64_t(1) << 36;
}

std::vector<Device> mergeDevices(std::vector<Device> list) {
    std::stable_sort(list.begin(), list.end());
    for (size_t k = 0; k + 1 < list.size(); ++k) {
        Device& a = list[k];
        const Device& b = list[k + 1];
        if (a.name == b.name && a.pciBusId == b.pciBusId && a.pciSlotId == b.pciSlotId &&
            !a.isOpenCL && !b.isCuda) {
            a.isOpenCL = true;
            a.clDevice = b.clDevice;
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(k) + 1);
        }
    }
    for (Device& device : list) {
        if (device.isCuda) device.isOpenCL = false;
    }
    return list;
}

std::vector<Device> enumerateDevices() {
    std::vector<Device> list;
    CUDAEnum cuda_devices;
    cuda_devices.enumerate();
    for (const CUDAEnum::Device& d : cuda_devices.devices) {
        Device device;
        device.name = d.name;
        device.computeUnits = static_cast<std::uint32_t>(d.multiProcessorCount);
        device.clockFrequency = static_cast<std::uint32_t>(d.clockMHz);
        device.globalMemSize = d.totalGlobalMem;
        device.pciBusId = static_cast<std::uint32_t>(d.pciBusID);
        device.pciSlotId = static_cast<std::uint32_t>(d.pciDeviceID);
        device.isCuda = true;
        device.cudaDevice = d.ordinal;
        list.push_back(device);
    }
    OpenCLEnum opencl_devices;
    opencl_devices.enumerate();
    for (const OpenCLEnum::Device& d : opencl_devices.devices) {
        Device device;
        device.name = d.name;
        device.vendor = d.vendor;
        device.version = d.version;
        device.computeUnits = d.computeUnits;
        device.clockFrequency = d.clockFrequency;
        device.globalMemSize = d.globalMemSize;
        device.pciBusId = d.pciBusId;
        device.pciSlotId = d.pciSlotId;
        device.isOpenCL = true;
        device.clDevice = d.id;
        list.push_back(device);
    }
    return mergeDevices(std::move(list));
}

std::vector<Device> selectDevices(const std::vector<Device>& list, std::uint32_t mask) {
    std::vector<Device> result;
    for (size_t i = 0; i < list.size() && i < 32; ++i) {
        if ((mask >> i) & 1u) {
            if (list[i].check()) result.push_back(list[i]);
        }
    }
    return result;
}

std::vector<Device> selectDevices(std::uint32_t mask) {
    if (mask == 0) return {};
    return selectDevices(enumerateDevices(), mask);
}

}  // namespace gpu
}  // namespace quarvel
