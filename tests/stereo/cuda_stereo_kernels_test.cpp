#include "stereo/gpu/cuda_stereo_kernels.h"

#include "camera/calibration.h"
#include "camera/camera_transform.h"
#include "camera/gpu_calibration.h"
#include "gpu/gpu_exception.h"
#include "gpu/work_size.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quarvel {
namespace {

// Without a CUDA driver the runtime cannot start, so every launch fails; the wrappers must turn
// that into a cuda_exception naming the wrapper's own check line, never crash or return quietly.
// A build without the CUDA toolkit has no CUDA forms and says so.
struct WrapperCase {
    const char* name;
    int line;
    std::function<void()> launch;
};

std::vector<WrapperCase> wrapperCases() {
    const gpu::WorkSize ws2(16, 16, 16, 16);
    const gpu::WorkSize ws1(256, 256);
    unsigned int* u = nullptr;
    unsigned short* s = nullptr;
    float* f = nullptr;
    int* i = nullptr;
    short* h = nullptr;
    unsigned char* c = nullptr;
    return {
        {"transpose", 46, [=] { cuda::cuda_transpose(ws2, u, 16, u, 16, 1, 1, 1, nullptr); }},
        {"census_c1 uchar",
         146,
         [=] { cuda::census_c1(ws2, c, u, 1, 1, 1, 1, 18, 18, 0, 0, 1, 3, 0, 324, nullptr); }},
        {"census_c1 float",
         146,
         [=] { cuda::census_c1(ws2, f, u, 1, 1, 1, 1, 18, 18, 0, 0, 1, 3, 0, 1296, nullptr); }},
        {"census_c3 ushort",
         154,
         [=] { cuda::census_c3(ws2, s, u, 3, 1, 1, 1, 54, 18, 0, 0, 1, 3, 0, 1944, nullptr); }},
        {"hamming",
         109,
         [=] { cuda::cuda_hamming(ws2, u, u, s, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 32, 32, nullptr); }},
        {"hamming_ranged",
         115,
         [=] {
             cuda::cuda_hamming_ranged(
                 ws2, u, u, s, i, h, s, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 32, nullptr);
         }},
        {"smooth",
         769,
         [=] { cuda::cuda_smooth(ws2, c, u, 1, 1, 8, 32, 1, 1, 0, 0, 0, 0, 0, 1, 0, 1, nullptr); }},
        {"aggregate64", 774, [=] { cuda::cuda_aggregate64(ws2, u, u, u, i, 8, nullptr); }},
        {"aggregate128", 779, [=] { cuda::cuda_aggregate128(ws2, u, u, u, i, 8, nullptr); }},
        {"aggregate192", 784, [=] { cuda::cuda_aggregate192(ws2, u, u, u, i, 8, nullptr); }},
        {"aggregate256", 789, [=] { cuda::cuda_aggregate256(ws2, u, u, u, i, 8, nullptr); }},
        {"aggregate_b1",
         796,
         [=] { cuda::cuda_aggregate_b1(ws2, u, u, u, i, 64, 1, 1, 8, nullptr); }},
        {"aggregate_bn",
         803,
         [=] { cuda::cuda_aggregate_bn(ws2, u, u, u, i, 64, 1, 1, 8, 64, 2, nullptr); }},
        {"aggregate_ranged",
         821,
         [=] { cuda::cuda_aggregate_ranged(ws2, s, s, u, i, i, h, s, 0, 0, 1, 1, 8, 1, nullptr); }},
        {"fill_mem", 178, [=] { cuda::cuda_fill_memory(ws2, f, 0, 1, 1, 1, 0.0f, nullptr); }},
        {"wta",
         184,
         [=] { cuda::cuda_wta(ws2, s, 1, f, f, 0, 0, 0, 0, 1, 1, 1, 0, 32, 0, 0, 1, nullptr); }},
        {"wta_ranged",
         191,
         [=] {
             cuda::cuda_wta_ranged(ws2, s, f, f, i, h, s, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, nullptr);
         }},
        {"estimate_disparity_range",
         184,
         [=] { cuda::cuda_estimate_disparity_range(ws2, f, h, s, 1, 1, 2, 2, 0, nullptr); }},
        {"prefix_sum_exclusive",
         199,
         [=] { cuda::cuda_prefix_sum_exclusive(ws1, s, i, 0, 1, 1, 1, 0, nullptr); }},
        {"lr_check", 78, [=] { cuda::lr_check(ws2, f, f, 1, 1, 0, nullptr); }},
        {"coarse_lr_check", 83, [=] { cuda::coarse_lr_check(ws2, f, f, 2, 2, 1, 1, 0, nullptr); }},
        {"getDogSum", 170, [=] { cuda::cuda_sum_dog(ws1, c, f, 0, 1, 1, 1, 0, 1, 1, nullptr); }},
        {"dog_filter_c1",
         176,
         [=] {
             cuda::cuda_dog_filter_process_c1(ws2, f, f, 0, 0, 0, 0, 1, 1, 1, 1, 1.0f, nullptr);
         }},
        {"dog_filter_c3",
         182,
         [=] {
             cuda::cuda_dog_filter_process_c3(ws2, u, f, 0, 0, 0, 0, 1, 1, 1, 1, 1.0f, nullptr);
         }},
        {"downscale_c1", 92, [=] { cuda::cuda_downscale_c1(ws2, c, c, 2, 2, 1, 1, 0, nullptr); }},
        {"downscale_c3", 98, [=] { cuda::cuda_downscale_c3(ws2, f, f, 2, 2, 1, 1, 0, nullptr); }},
        {"stereo_median_filter",
         175,
         [=] { cuda::stereo_median_filter(ws2, f, f, -1.0f, 2, 2, 0, nullptr); }},
        {"boxFilter", 48, [=] { cuda::cuda_boxFilter(ws2, u, u, 1, 1, 3, 1, 1, 1, nullptr); }},
    };
}

// The depth-map builder's wrappers convert the host cameras before they launch, so they also
// show that the conversion itself does not fail for plain cameras.
std::vector<WrapperCase> depthBuilderCases() {
    const gpu::WorkSize ws(64, 4, 1, 4);
    float* f = nullptr;
    unsigned char* c = nullptr;
    unsigned short* s = nullptr;
    unsigned int* u = nullptr;
    const Calibration photo(1, 8, 6);
    const WarpCalib rectified{Calibration(5, 8, 6), {{0.1, 0.2, 0.3, 0.4}}};
    const matrix3x3<double> I3 = matrix3x3<double>::identityMatrix();
    const matrix4x4<double> I4 = matrix4x4<double>::identityMatrix();
    const RollingShutter moving(vector3<double>(0.01, 0, 0), vector3<double>(0, 0.02, 0));
    const vector3<double> x0(0.1, 0, -0.5), x1(0.1, 0, -0.4);
    return {
        {"disp2depth", 43, [=] { cuda::disp2depth(ws, f, 1, 1, x0, x1, 1.0, 0, nullptr); }},
        {"disp2distance",
         61,
         [=] { cuda::disp2distance(ws, f, 1, 1, rectified, rectified, I4, I4, x0, 0, nullptr); }},
        {"filterBordersFrame",
         104,
         [=] {
             cuda::filterBordersFrame(
                 ws, f, c, 1, 1, 8, 6, 8, 0, 8, 6, 0.0f, photo, I3, I4, false, 0, nullptr);
         }},
        {"filterBorders",
         122,
         [=] {
             cuda::filterBorders(ws,
                                 f,
                                 c,
                                 1,
                                 1,
                                 8,
                                 6,
                                 8,
                                 0,
                                 8,
                                 6,
                                 0.0f,
                                 rectified,
                                 photo,
                                 I3,
                                 I4,
                                 true,
                                 0,
                                 nullptr);
         }},
        {"imageRectify uchar",
         166,
         [=] {
             cuda::imageRectify(ws, c, c, 8, 6, 3, 1, 1, rectified, I3, photo, I3, I4, 0, nullptr);
         }},
        {"imageRectify float",
         166,
         [=] {
             cuda::imageRectify(ws, f, f, 8, 6, 1, 1, 1, rectified, I3, photo, I3, I4, 0, nullptr);
         }},
        {"imageRectifyRollingShutter ushort",
         187,
         [=] {
             cuda::imageRectifyRollingShutter(ws,
                                              s,
                                              s,
                                              f,
                                              1,
                                              1,
                                              8,
                                              6,
                                              1,
                                              1,
                                              1,
                                              rectified,
                                              x0,
                                              I3,
                                              photo,
                                              moving,
                                              I3,
                                              I4,
                                              true,
                                              0,
                                              nullptr);
         }},
        {"imageRectifyRollingShutter uint",
         187,
         [=] {
             cuda::imageRectifyRollingShutter(ws,
                                              u,
                                              u,
                                              f,
                                              4,
                                              3,
                                              8,
                                              6,
                                              1,
                                              1,
                                              1,
                                              rectified,
                                              x0,
                                              I3,
                                              photo,
                                              moving,
                                              I3,
                                              I4,
                                              false,
                                              0,
                                              nullptr);
         }},
        {"warpDepthMapFrameToFrame",
         183,
         [=] {
             cuda::warpDepthMapFrameToFrame(ws, f, f, 2, 2, I3, 1, 1, I3, I3, 0.0025f, 0, nullptr);
         }},
        {"warpDepthMapAnyToAny",
         198,
         [=] {
             cuda::warpDepthMapAnyToAny(
                 ws, f, f, 2, 2, rectified, 1, 1, rectified, I4, 0.0025f, 0, nullptr);
         }},
    };
}

bool cudaDriverInstalled() {
    void* driver = dlopen("libcuda.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (driver == nullptr) driver = dlopen("libcuda.so.1", RTLD_NOW);
    return driver != nullptr;
}

TEST(CudaStereoKernels, LaunchesWithoutADeviceFailWithTheirOwnCheckLine) {
    if (cudaDriverInstalled()) GTEST_SKIP() << "a CUDA driver is installed on this machine";
    std::vector<WrapperCase> cases = wrapperCases();
    for (WrapperCase& wrapper : depthBuilderCases()) cases.push_back(std::move(wrapper));
    for (const WrapperCase& wrapper : cases) {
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
            // The runtime's text carries its code in parentheses before the line.
            EXPECT_NE(text.find(") at line "), std::string::npos) << text;
#else
            EXPECT_EQ(text, "CUDA kernels are not part of this build");
#endif
        }
    }
}

TEST(CudaStereoKernels, ClearingWithoutADeviceFails) {
    if (cudaDriverInstalled()) GTEST_SKIP() << "a CUDA driver is installed on this machine";
    EXPECT_THROW(cuda::cuda_memzero(nullptr, 64, nullptr), cuda::cuda_exception);
}

}  // namespace
}  // namespace quarvel
