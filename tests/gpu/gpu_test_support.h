#pragma once

#include "gpu/context.h"
#include "gpu/opencl/engine.h"
#include "gpu/opencl/opencl_loader.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace quarvel {
namespace test {

// PoCL's processor device, the real OpenCL device these tests run on. Device discovery lists
// only GPUs and accelerators, so the tests open this device through the engine directly.
inline cl_device_id openclCpuDevice() {
    static cl_device_id device = [] {
        cl_device_id found = nullptr;
        if (!OpenCLLoader::load()) return found;
        cl_uint count = 0;
        if (clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) return found;
        std::vector<cl_platform_id> platforms(count);
        clGetPlatformIDs(count, platforms.data(), nullptr);
        for (cl_platform_id platform : platforms) {
            cl_uint devices = 0;
            if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &found, &devices) == CL_SUCCESS &&
                devices > 0) {
                return found;
            }
        }
        return static_cast<cl_device_id>(nullptr);
    }();
    return device;
}

// An OpenCL context on the processor device, active on the main test thread for the whole
// process, so that programs are built once per test process.
inline void activateOpenCLContext() {
    static gpu::Context context = [] {
        gpu::Context c;
        c.setOpenCLDevice(openclCpuDevice());
        return c;
    }();
    ASSERT_NE(openclCpuDevice(), nullptr) << "PoCL's OpenCL processor device is needed";
    context.activate();
}

// Runs body on a fresh thread, which starts without an active GPU context, and rethrows what it
// threw.
inline void onFreshThread(const std::function<void()>& body) {
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            body();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

class OpenCLTest : public ::testing::Test {
protected:
    void SetUp() override { activateOpenCLContext(); }
};

}  // namespace test
}  // namespace quarvel
