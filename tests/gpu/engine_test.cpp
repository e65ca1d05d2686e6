#include "gpu/opencl/engine.h"

#include "gpu/gpu_exception.h"
#include "gpu/image_program.h"
#include "gpu/opencl/program_info.h"
#include "gpu_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace quarvel {
namespace {

using test::OpenCLTest;

TEST_F(OpenCLTest, DeviceInfoDescribesTheProcessorDevice) {
    gpu::Context context;
    const ocl::DeviceInfo& info = context.engine()->deviceInfo;
    EXPECT_FALSE(info.name.empty());
    EXPECT_EQ(info.type, static_cast<std::uint32_t>(CL_DEVICE_TYPE_CPU));
    EXPECT_GE(info.versionMajor * 10 + info.versionMinor, 11);
    EXPECT_GE(info.maxWorkItemDimensions, 3u);
    EXPECT_GT(info.maxAllocationSize, 0u);
    EXPECT_EQ(context.engine()->simdWidth, 1u);
    EXPECT_FALSE(info.isIntelGPU());
}

TEST_F(OpenCLTest, BuildsTheImageProgramAndReusesItsKernel) {
    gpu::Context context;
    ocl::OpenCLEngine& engine = *context.engine();
    const ocl::KernelInfo& kernel = gpu::downsampleKernel();
    ocl::OpenCLKernel* first = kernel.getKernel(engine);
    EXPECT_EQ(kernel.getKernel(engine), first);
    EXPECT_EQ(first->name, "downsample_c1_float");
    EXPECT_GT(first->workGroupSize, 0u);
    EXPECT_NE(ocl::findCachedBinary(gpu::image_program()->id, engine.platform, engine.device),
              nullptr);
}

}  // namespace
}  // namespace quarvel
