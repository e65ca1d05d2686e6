#include "mesh/gpu/fill_memory.h"

#include "gpu/any_image.h"
#include "gpu/gpu_exception.h"
#include "gpu/gpu_test_support.h"
#include "image/data_type.h"
#include "refine_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace quarvel {
namespace {

using test::OpenCLTest;

template <class T>
void expectFilled(int size, int count, T value) {
    SCOPED_TRACE(testing::Message() << size << " elements, " << count << " filled");
    const T guard = static_cast<T>(7);
    auto buffer = test::deviceCopy(std::vector<T>(static_cast<size_t>(size), guard));
    gpu::fill_memory<T>(buffer, value, count);
    const std::vector<T> out = test::hostCopy(buffer, static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) {
        const T expected = i < count ? value : guard;
        ASSERT_EQ(std::memcmp(&out[i], &expected, sizeof(T)), 0) << "element " << i;
    }
}

TEST_F(OpenCLTest, FillMemoryWritesExactlyTheCountBitForBit) {
    expectFilled<float>(300, 257, 3.4028235e38f);
    expectFilled<float>(10, 1, -0.0f);
    expectFilled<unsigned int>(600, 513, 0xFFFFFFFFu);
    expectFilled<unsigned short>(40, 33, static_cast<unsigned short>(65535));
    expectFilled<unsigned char>(1030, 1025, static_cast<unsigned char>(200));
    expectFilled<float>(5, 0, 1.0f);
    expectFilled<float>(5, -3, 1.0f);
}

TEST_F(OpenCLTest, FillMemorySpansSeveralStrips) {
    expectFilled<unsigned char>(1000010, 1000001, static_cast<unsigned char>(9));
}

TEST_F(OpenCLTest, FillMemoryRefusesACountBeyondTheBuffer) {
    gpu::shared_device_buffer_typed<float> buffer(10);
    EXPECT_THROW(gpu::fill_memory<float>(buffer, 1.0f, 11), gpu::gpu_exception);
}

TEST(FillMemory, LaunchesNothingWithoutAContext) {
    test::onFreshThread([] {
        gpu::shared_device_buffer_typed<float> none;
        gpu::fill_memory<float>(none, 1.0f, 100);
        gpu::fill_memory<float>(none, 1.0f, 0);
    });
}

TEST_F(OpenCLTest, ImageFillZeroClearsEverySampleOfTheSupportedTypes) {
    gpu::any_image image;
    image.allocate(100, 50, 3, kDataTypeFloat32);
    const std::vector<float> ones(15000, 1.0f);
    image.buffer.upload(ones.data(), ones.size() * sizeof(float));
    gpu::image_fill_zero(image);
    std::vector<float> out(15000, 1.0f);
    image.buffer.download(out.data(), out.size() * sizeof(float));
    EXPECT_EQ(out, std::vector<float>(15000, 0.0f));

    gpu::any_image bytes;
    bytes.allocate(5, 3, 1, kDataTypeUInt8);
    const std::vector<unsigned char> full(15, 255);
    bytes.buffer.upload(full.data(), full.size());
    gpu::image_fill_zero(bytes);
    std::vector<unsigned char> cleared(15, 1);
    bytes.buffer.download(cleared.data(), cleared.size());
    EXPECT_EQ(cleared, std::vector<unsigned char>(15, 0));
}

TEST_F(OpenCLTest, ImageFillZeroRefusesOtherTypes) {
    for (int type : {kDataTypeInt16, kDataTypeFloat16, kDataTypeInt32, kDataTypeUndefined}) {
        SCOPED_TRACE(type);
        gpu::any_image image;
        image.type = static_cast<std::uint32_t>(type);
        image.width = 4;
        image.height = 4;
        image.channels = 1;
        try {
            gpu::image_fill_zero(image);
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Unsupported data type");
        }
    }
}

}  // namespace
}  // namespace quarvel
