#include "gpu/context.h"

#include "gpu/cuda_kernels.h"
#include "gpu/gpu_exception.h"
#include "gpu/opencl/engine.h"
#include "gpu/type_limits.h"
#include "gpu_test_support.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <stdexcept>
#include <string>

namespace quarvel {
namespace {

using test::onFreshThread;
using test::openclCpuDevice;

template <class Fn>
std::string messageOf(Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "nothing thrown";
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(GpuContext, ThreadWithoutActiveContext) {
    onFreshThread([] {
        gpu::Context context;
        EXPECT_EQ(context.type(), gpu::kBackendNone);
        EXPECT_FALSE(context.isValid());
        EXPECT_FALSE(context.hasDevice());
        EXPECT_FALSE(context.isIntelGPU());
        EXPECT_EQ(messageOf([&] { context.activeData(); }), "Null context");
        EXPECT_EQ(messageOf([&] { context.cudaStream(); }), "Null context");
        EXPECT_EQ(messageOf([&] { context.activate(); }), "Unexpected GPU context activate call");
        for (const std::string& text : {messageOf([&] { context.freeMemory(); }),
                                        messageOf([&] { context.maxWorkGroupSize(); }),
                                        messageOf([&] { context.totalMemory(); })}) {
            EXPECT_EQ(text.rfind("Failure at ", 0), 0u) << text;
            EXPECT_NE(text.find("context"), std::string::npos) << text;
            EXPECT_TRUE(endsWith(text, ": No GPU context!")) << text;
        }
        EXPECT_THROW(context.freeMemory(), gpu::gpu_exception);
        EXPECT_EQ(messageOf([] { gpu::type_max<float>(); }), "No GPU active context!");
        EXPECT_THROW(gpu::type_size<short>(), gpu::gpu_exception);
    });
}

TEST(GpuContext, OpenCLQueriesAndLimits) {
    ASSERT_NE(openclCpuDevice(), nullptr);
    onFreshThread([] {
        gpu::Context owner;
        owner.setOpenCLDevice(openclCpuDevice());
        EXPECT_TRUE(owner.hasDevice());
        EXPECT_EQ(owner.type(), gpu::kBackendOpenCL);
        // Owning OpenCL data without being active: the engine is out of reach.
        EXPECT_EQ(messageOf([&] { owner.maxWorkGroupSize(); }), "Null context");
        owner.activate();
        owner.activate();  // again on the same thread: nothing new, no failure

        gpu::Context context;
        EXPECT_EQ(context.type(), gpu::kBackendOpenCL);
        const auto engine = context.engine();
        ASSERT_TRUE(engine);
        EXPECT_EQ(context.totalMemory(), engine->globalMemory);
        EXPECT_EQ(context.freeMemory(), engine->globalMemory - engine->globalMemory / 5);
        EXPECT_EQ(context.maxThreads(), engine->deviceInfo.computeUnits * 256);
        EXPECT_EQ(context.maxWorkGroupSize(), engine->deviceInfo.maxWorkGroupSize);
        EXPECT_EQ(context.maxWorkItemSizes()[0], engine->deviceInfo.maxWorkItemSizes[0]);
        EXPECT_EQ(context.maxAllocationSize(), engine->deviceInfo.maxAllocationSize);
        EXPECT_FALSE(context.isIntelGPU());
        EXPECT_EQ(context.cudaStream(), nullptr);

        EXPECT_EQ(gpu::type_max<float>(), FLT_MAX);
        EXPECT_EQ(gpu::type_min<double>(), DBL_MIN);
        EXPECT_EQ(gpu::type_min<short>(), SHRT_MIN);
        EXPECT_EQ(gpu::type_max<unsigned int>(), UINT_MAX);
        EXPECT_EQ(gpu::type_max<unsigned short>(), 65535);
        EXPECT_EQ(gpu::type_size<unsigned short>(), 2u);
        EXPECT_EQ(gpu::type_size<double>(), 8u);
    });
}

TEST(GpuContext, HandleKeepsWhatWasActiveWhenBuilt) {
    onFreshThread([] {
        gpu::Context before;
        gpu::Context owner;
        owner.setOpenCLDevice(openclCpuDevice());
        owner.activate();
        EXPECT_EQ(before.type(), gpu::kBackendNone);
        EXPECT_EQ(gpu::Context().type(), gpu::kBackendOpenCL);
        owner.clearActive();
        EXPECT_EQ(owner.type(), gpu::kBackendOpenCL);           // from the owned data
        EXPECT_EQ(gpu::Context().type(), gpu::kBackendOpenCL);  // the thread's activation stays
    });
}

TEST(GpuContext, SecondContextIsRefusedBeforeItsBackendIsCreated) {
    onFreshThread([] {
        gpu::Context first;
        first.setOpenCLDevice(openclCpuDevice());
        first.activate();
        // A null device makes the engine look for a GPU, which the processor-only platform
        // lacks: were the backend created first, that failure would come instead.
        gpu::Context second;
        second.setOpenCLDevice(nullptr);
        EXPECT_EQ(messageOf([&] { second.activate(); }), "Another GPU context is already active");
        EXPECT_EQ(gpu::Context().engine(), first.engine());
    });
}

TEST(GpuContext, DestroyingTheActiveDataEndsTheActivation) {
    onFreshThread([] {
        {
            gpu::Context owner;
            owner.setOpenCLDevice(openclCpuDevice());
            owner.activate();
            testing::internal::CaptureStdout();
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(gpu::Context().type(), gpu::kBackendNone);

        gpu::Context active;
        active.setOpenCLDevice(openclCpuDevice());
        active.activate();
        testing::internal::CaptureStdout();
        {
            gpu::Context idle;
            idle.setOpenCLDevice(openclCpuDevice());
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Another GPU context found on context destruction\n");
        EXPECT_EQ(gpu::Context().type(), gpu::kBackendOpenCL);
    });
}

TEST(GpuContext, CudaWithoutDriver) {
    void* driver = dlopen("libcuda.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (driver == nullptr) driver = dlopen("libcuda.so.1", RTLD_NOW);
    if (driver != nullptr) GTEST_SKIP() << "a CUDA driver is installed on this machine";
    gpu::Context context;
    EXPECT_THROW(context.setCudaDevice(0), cuda::cuda_exception);
    EXPECT_EQ(messageOf([&] { context.setCudaDevice(0); }), "Can't load nvcuda library");
    EXPECT_FALSE(context.hasDevice());
    EXPECT_FALSE(CudaDriverLoader());
    // The forwarding entry points answer "not initialised" without a driver.
    CUdevice device = 0;
    EXPECT_EQ(cuDeviceGet(&device, 0), 3);
    // With no usable driver the runtime's failure is left pending, and the launch check of the
    // next kernel reports it under its own prefix and line.
    try {
        cuda::checkKernel(nullptr, 42);
        ADD_FAILURE() << "nothing thrown";
    } catch (const cuda::cuda_exception& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("Kernel failed: ", 0), 0u) << text;
        EXPECT_EQ(text.substr(text.size() - 11), " at line 42") << text;
    }
    CUDAEnum devices;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(devices.enumerate());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(devices.devices.empty());
}

}  // namespace
}  // namespace quarvel
