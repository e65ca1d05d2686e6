#include "mesh/gpu/refinement_programs.h"

#include "gpu/gpu_test_support.h"
#include "gpu/opencl/engine.h"
#include "gpu/opencl/program_info.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quarvel {
namespace {

using test::OpenCLTest;

bool built(const ocl::ProgramInfo& program) {
    const auto engine = gpu::Context().engine();
    const auto found = engine->programs.find(program.id);
    return found != engine->programs.end() && found->second != nullptr;
}

TEST(RefinementPrograms, NameTheTypedKernels) {
    EXPECT_EQ(ocl::typeName<unsigned short>(), "ushort");
    EXPECT_EQ(gpu::photometricGradientKernel<unsigned short>(3).name,
              "photometricGradient_c3_ushort");
    EXPECT_EQ(gpu::calcDZnccKernel<unsigned char>(1).name, "calcDZNCC_c1_uchar");
    EXPECT_EQ(gpu::fillMemoryKernel<float>().name, "fill_memory_float");
    EXPECT_EQ(gpu::warpImageKernel<unsigned int>().name, "warpImage_uint");
    // The type-independent ZNCC kernels come from the float program.
    EXPECT_EQ(gpu::sumZNCCKernel().program, &gpu::imageZnccProgram<float>());
    EXPECT_EQ(gpu::fillMemoryProgram<unsigned char>().name, "fill_memory");
    EXPECT_NE(gpu::fillMemoryProgram<unsigned char>().id, gpu::fillMemoryProgram<float>().id);
}

TEST_F(OpenCLTest, BuildRefinementKernelsBuildsWhatThePhotosNeedAndLogsTheTime) {
    testing::internal::CaptureStdout();
    gpu::buildRefinementKernels(8, 3);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Building kernels for "), std::string::npos) << log;
    EXPECT_NE(log.find("Kernels compilation done in "), std::string::npos) << log;
    EXPECT_NE(log.find(" seconds"), std::string::npos) << log;
    EXPECT_TRUE(built(gpu::fillMemoryProgram<unsigned short>()));
    EXPECT_TRUE(built(gpu::rasterizationProgram()));
    EXPECT_TRUE(built(gpu::warpImageProgram<float>()));
    EXPECT_TRUE(built(gpu::imageZnccProgram<float>()));
    EXPECT_TRUE(built(gpu::photometricGradientProgram<float>()));
    EXPECT_TRUE(built(gpu::updateMeshProgram()));

    // A second call finds everything built and logs again.
    testing::internal::CaptureStdout();
    gpu::buildRefinementKernels(8, 3);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Kernels compilation done in "),
              std::string::npos);
}

TEST_F(OpenCLTest, BuildRefinementKernelsRefusesOtherTypesAfterTheCommonPrograms) {
    struct Case {
        int type;
        int channels;
    };
    for (const Case c : {Case{1, 3}, Case{2, 4}}) {
        SCOPED_TRACE(c.type);
        testing::internal::CaptureStdout();
        try {
            gpu::buildRefinementKernels(c.type, c.channels);
            testing::internal::GetCapturedStdout();
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            const std::string log = testing::internal::GetCapturedStdout();
            EXPECT_STREQ(e.what(), "Unsupported data type");
            EXPECT_NE(log.find("Building kernels for "), std::string::npos);
            EXPECT_EQ(log.find("Kernels compilation done in "), std::string::npos);
        }
        EXPECT_TRUE(built(gpu::rasterizationProgram()));
    }
    EXPECT_TRUE(built(gpu::warpImageProgram<unsigned char>()));
}

TEST(RefinementPrograms, BuildNeedsAnActiveContext) {
    test::onFreshThread([] {
        try {
            gpu::buildRefinementKernels(8, 1);
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Null context");
        }
    });
}

}  // namespace
}  // namespace quarvel
