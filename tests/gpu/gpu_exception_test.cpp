#include "gpu/gpu_exception.h"

#include "gpu/cuda_driver.h"
#include "gpu/opencl/error_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quarvel {
namespace {

std::string failureText(const std::string& file, int line, const std::string& message) {
    try {
        gpu::throwFailure(file, line, message);
    } catch (const gpu::gpu_exception& e) {
        return e.what();
    }
    return "nothing thrown";
}

TEST(GpuFailure, LocatedTexts) {
    EXPECT_EQ(failureText("src/gpu/context.cpp", 257, "No GPU context!"),
              "Failure at src/gpu/context.cpp:257: No GPU context!");
    EXPECT_EQ(failureText("a.cpp", 7, ""), "Failure at a.cpp:7");
}

TEST(GpuFailure, HandlersTellOutOfMemoryFromOtherFailures) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        bool is_bad_alloc;
    };
    const Case cases[] = {
        {"cuda_exception", [] { throw cuda::cuda_exception("abc"); }, false},
        {"cuda_bad_alloc", [] { throw cuda::cuda_bad_alloc("abc"); }, true},
        {"ocl_exception", [] { throw ocl::ocl_exception("abc"); }, false},
        {"ocl_bad_alloc", [] { throw ocl::ocl_bad_alloc("abc"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool bad_alloc = false;
        try {
            c.raise();
        } catch (const gpu::gpu_bad_alloc& e) {
            bad_alloc = true;
            EXPECT_STREQ(e.what(), "abc");
        } catch (const gpu::gpu_exception& e) {
            EXPECT_STREQ(e.what(), "abc");
        }
        EXPECT_EQ(bad_alloc, c.is_bad_alloc);
        EXPECT_THROW(c.raise(), std::runtime_error);
    }
}

TEST(OpenCLErrorText, NamesTheOpenCL10CodesOnly) {
    const std::pair<int, const char*> cases[] = {
        {0, "CL_SUCCESS"},
        {-1, "CL_DEVICE_NOT_FOUND"},
        {-4, "CL_MEM_OBJECT_ALLOCATION_FAILURE"},
        {-11, "CL_BUILD_PROGRAM_FAILURE"},
        {-12, "CL_MAP_FAILURE"},
        {-13, "CL_UNKNOWN_ERROR_CODE_-13"},
        {-29, "CL_UNKNOWN_ERROR_CODE_-29"},
        {-30, "CL_INVALID_VALUE"},
        {-54, "CL_INVALID_WORK_GROUP_SIZE"},
        {-59, "CL_INVALID_OPERATION"},
        {-63, "CL_INVALID_GLOBAL_WORK_SIZE"},
        {-64, "CL_UNKNOWN_ERROR_CODE_-64"},
        {-1001, "CL_UNKNOWN_ERROR_CODE_-1001"},
        {1, "CL_UNKNOWN_ERROR_CODE_1"},
    };
    for (const auto& [code, name] : cases) EXPECT_EQ(ocl::errorText(code), name) << code;
}

TEST(CudaErrorText, DriverNamesAndUnknownCodes) {
    EXPECT_EQ(cuda::driverErrorText(2), "CUDA_ERROR_OUT_OF_MEMORY (2)");
    EXPECT_EQ(cuda::driverErrorText(700), "CUDA_ERROR_LAUNCH_FAILED (700)");
    EXPECT_EQ(cuda::driverErrorText(999), "CUDA_ERROR_UNKNOWN (999)");
    EXPECT_EQ(cuda::driverErrorText(12345), "CUDA_ERROR_UNKNOWN_CODE_12345 (12345)");
    EXPECT_EQ(cuda::driverErrorText(-5), "CUDA_ERROR_UNKNOWN_CODE_-5 (-5)");
    const std::string runtime = cuda::errorText(2);
    EXPECT_EQ(runtime.substr(runtime.size() - 4), " (2)");
}

TEST(CudaErrorText, ChecksThrowByCode) {
    EXPECT_NO_THROW(cuda::checkError(0, 1, "x"));
    EXPECT_NO_THROW(cuda::checkDriverError(0, 1, "x"));
    try {
        cuda::checkError(2, 206, "");
        FAIL();
    } catch (const cuda::cuda_bad_alloc& e) {
        EXPECT_EQ(std::string(e.what()), cuda::errorText(2) + " at line 206");
    }
    EXPECT_THROW(cuda::checkError(11, 1, ""), cuda::cuda_exception);
    try {
        cuda::checkDriverError(3, 123, "");
        FAIL();
    } catch (const cuda::cuda_exception& e) {
        EXPECT_STREQ(e.what(), "CUDA_ERROR_NOT_INITIALIZED (3) at line 123");
    }
    try {
        cuda::checkError(700, 9, "Kernel failed: ");
        FAIL();
    } catch (const cuda::cuda_exception& e) {
        EXPECT_EQ(std::string(e.what()), "Kernel failed: " + cuda::errorText(700) + " at line 9");
    }
}

}  // namespace
}  // namespace quarvel
