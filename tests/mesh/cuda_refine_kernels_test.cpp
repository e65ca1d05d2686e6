#include "mesh/gpu/cuda_refine_kernels.h"

#include "gpu/gpu_exception.h"
#include "gpu/work_size.h"
#include "refine_test_support.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quarvel {
namespace {

struct WrapperCase {
    const char* name;
    int line;
    std::function<void()> launch;
};

// Every wrapper once, on null pointers: without a device the launch itself fails, so no kernel
// ever touches them.
std::vector<WrapperCase> wrapperCases() {
    const gpu::WorkSize ws1(256, 1);
    const gpu::WorkSize ws2(32, 8, 1, 1);
    const gpu::WorkSize ws3(16, 4, 4, 1, 4, 4);
    float* f = nullptr;
    unsigned* u = nullptr;
    unsigned char* c = nullptr;
    const CameraTransform camera = test::frontCamera();
    return {
        {"fill_memory", 20, [=] { cuda::cuda_fill_memory<float>(ws1, f, 1.0f, 0, 1, nullptr); }},
        {"rasterizeTriangles",
         151,
         [=] {
             cuda::cuda_rasterizeTriangles(ws3,
                                           u,
                                           f,
                                           f,
                                           f,
                                           u,
                                           f,
                                           f,
                                           0,
                                           1,
                                           3,
                                           camera,
                                           1,
                                           4,
                                           4,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           4,
                                           4,
                                           true,
                                           nullptr);
         }},
        {"warpImage",
         209,
         [=] {
             cuda::cuda_warpImage<unsigned char>(ws2,
                                                 c,
                                                 f,
                                                 c,
                                                 c,
                                                 f,
                                                 f,
                                                 f,
                                                 f,
                                                 f,
                                                 f,
                                                 camera,
                                                 8,
                                                 8,
                                                 0,
                                                 0,
                                                 camera,
                                                 8,
                                                 8,
                                                 0,
                                                 0,
                                                 0,
                                                 0,
                                                 8,
                                                 8,
                                                 0,
                                                 0,
                                                 7,
                                                 7,
                                                 1,
                                                 1,
                                                 0,
                                                 nullptr);
         }},
        {"calcZNCC",
         432,
         [=] { cuda::cuda_calcZNCC<3, float>(ws2, f, f, c, f, f, f, f, 1, 1, 0, nullptr); }},
        {"calcDZNCC",
         449,
         [=] {
             cuda::cuda_calcDZNCC<1, unsigned short>(
                 ws2, nullptr, nullptr, c, f, f, f, f, f, f, 1, 1, 0, nullptr);
         }},
        {"normalizeDZNCCWeight",
         460,
         [=] { cuda::cuda_nomalizeDZNCCWeight(ws2, f, c, f, 1.0f, 1, 1, 1, 0, nullptr); }},
        {"getVarianceMax", 471, [=] { cuda::cuda_getVarianceMax(ws1, c, f, f, 1, 1, 0, nullptr); }},
        {"photometricGradient",
         201,
         [=] {
             cuda::cuda_photometricGradient<1, unsigned int>(ws2,
                                                             f,
                                                             f,
                                                             u,
                                                             f,
                                                             f,
                                                             f,
                                                             f,
                                                             camera,
                                                             4,
                                                             4,
                                                             0,
                                                             0,
                                                             camera,
                                                             4,
                                                             4,
                                                             0,
                                                             0,
                                                             0,
                                                             0,
                                                             3,
                                                             3,
                                                             1,
                                                             1.0f,
                                                             0,
                                                             nullptr);
         }},
        {"updateMesh",
         121,
         [=] { cuda::cuda_updateMesh(ws2, u, f, f, f, f, u, f, 1, 1, 0, 0, 0, 1, 0, nullptr); }},
        {"addPairVerticesUpdates",
         131,
         [=] { cuda::cuda_addPairVerticesUpdates(ws1, f, f, 0, 1, nullptr); }},
        {"subtract", 142, [=] { cuda::cuda_subtract(ws1, f, f, f, 0, 1, nullptr); }},
    };
}

bool cudaDriverInstalled() {
    void* driver = dlopen("libcuda.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (driver == nullptr) driver = dlopen("libcuda.so.1", RTLD_NOW);
    return driver != nullptr;
}

TEST(CudaRefineKernels, LaunchesWithoutADeviceFailWithTheirOwnCheckLine) {
    if (cudaDriverInstalled()) GTEST_SKIP() << "a CUDA driver is installed on this machine";
    for (const WrapperCase& wrapper : wrapperCases()) {
        SCOPED_TRACE(wrapper.name);
        try {
            wrapper.launch();
            ADD_FAILURE() << "nothing thrown";
        } catch (const cuda::cuda_exception& e) {
            const std::string text = e.what();
#if QUARVEL_TEST_HAVE_CUDA
            const std::string tail = " at line " + std::to_string(wrapper.line);
            EXPECT_EQ(text.rfind("Kernel failed: ", 0), 0u) << text;
            ASSERT_GE(text.size(), tail.size()) << text;
            EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
#else
            EXPECT_EQ(text, "CUDA refinement kernels are not part of this build");
#endif
        }
    }
}

}  // namespace
}  // namespace quarvel
