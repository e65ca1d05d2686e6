#include "gpu/gpu_exception.h"
#include "gpu/opencl/kernel_arg.h"
#include "gpu/shared_device_buffer.h"
#include "gpu/shared_host_buffer.h"
#include "gpu_test_support.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace quarvel {
namespace {

using test::onFreshThread;
using test::OpenCLTest;

template <class Fn>
std::string messageOf(Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "nothing thrown";
}

std::vector<unsigned char> bytes(size_t n) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 7 + 3);
    return v;
}

TEST_F(OpenCLTest, DeviceBufferRoundTripsAndViews) {
    const std::vector<unsigned char> data = bytes(1024);
    gpu::shared_device_buffer buffer(1024);
    EXPECT_EQ(buffer.backend(), gpu::kBackendOpenCL);
    EXPECT_EQ(buffer.size(), 1024u);
    buffer.upload(data.data(), data.size());
    std::vector<unsigned char> back(1024);
    buffer.download(back.data(), back.size());
    EXPECT_EQ(back, data);

    gpu::shared_device_buffer view(buffer, 256);
    EXPECT_EQ(view.size(), 1024u);
    EXPECT_EQ(view.clOffset(), 256u);
    EXPECT_EQ(buffer.useCount(), 2u);
    std::vector<unsigned char> part(100);
    view.download(part.data(), part.size(), 10);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), data.begin() + 266));

    // Device to device into a view, then the original goes and the view stays usable.
    gpu::shared_device_buffer copy(1024);
    copy.upload(buffer, 1024);
    const std::vector<unsigned char> patch(16, 0xAB);
    gpu::shared_device_buffer copy_view(copy, 512);
    copy_view.upload(patch.data(), patch.size());
    copy.download(back.data(), back.size());
    EXPECT_EQ(back[511], data[511]);
    EXPECT_EQ(back[512], 0xAB);
    EXPECT_EQ(back[527], 0xAB);
    EXPECT_EQ(back[528], data[528]);
    buffer = gpu::shared_device_buffer();
    EXPECT_EQ(view.useCount(), 1u);
    view.download(part.data(), part.size());
    EXPECT_TRUE(std::equal(part.begin(), part.end(), data.begin() + 256));
}

TEST_F(OpenCLTest, DeviceBufferTwoDimensionalTransfers) {
    // 5 rows of 12 bytes, host rows 20 apart, device rows 16 apart.
    std::vector<unsigned char> host = bytes(100);
    gpu::shared_device_buffer buffer(80);
    buffer.upload2D(16, host.data(), 20, 12, 5);
    std::vector<unsigned char> out(70, 0);
    buffer.download2D(16, out.data(), 14, 12, 5);
    for (size_t r = 0; r < 5; ++r) {
        for (size_t c = 0; c < 12; ++c)
            EXPECT_EQ(out[r * 14 + c], host[r * 20 + c]) << r << "," << c;
    }
    // Equal pitches collapse to one plain transfer with its length test.
    gpu::shared_device_buffer small(512);
    EXPECT_EQ(messageOf([&] { small.upload2D(64, host.data(), 64, 64, 10); }),
              "Too many data for this device buffer: 640 > 512");
    // A rectangle reaching past the allocation is refused before anything moves.
    EXPECT_EQ(messageOf([&] { buffer.upload2D(20, host.data(), 20, 12, 5); }),
              "Too many data for this device buffer: 92 > 80");
}

TEST_F(OpenCLTest, DeviceBufferRangeChecks) {
    gpu::shared_device_buffer buffer(1024);
    std::vector<unsigned char> data(2048);
    struct Case {
        const char* name;
        std::function<void()> transfer;
        const char* text;
    };
    gpu::shared_device_buffer view(buffer, 1000);
    gpu::shared_device_buffer other(64);
    const Case cases[] = {
        {"upload too long",
         [&] { buffer.upload(data.data(), 1025); },
         "Too many data for this device buffer: 1025 > 1024"},
        {"download too long",
         [&] { buffer.download(data.data(), 2048); },
         "Not enough data in this device buffer: 2048 > 1024"},
        {"upload past a view's end",
         [&] { view.upload(data.data(), 100); },
         "Too many data for this device buffer: 1100 > 1024"},
        {"download past the end from first",
         [&] { buffer.download(data.data(), 100, 1000); },
         "Not enough data in this device buffer: 1100 > 1024"},
        {"device copy into a small buffer",
         [&] { other.upload(buffer, 128); },
         "Too many data for this device buffer: 128 > 64"},
        {"device copy out of a small buffer",
         [&] { buffer.upload(other, 128); },
         "Not enough data in this device buffer: 128 > 64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(messageOf(c.transfer), c.text);
        EXPECT_THROW(c.transfer(), gpu::gpu_exception);
    }
    gpu::shared_host_buffer host(16);
    EXPECT_EQ(messageOf([&] { buffer.upload(host, 32); }),
              "Not enough data in this host buffer: 32 > 16");
}

TEST_F(OpenCLTest, DeviceBufferResizeAndReserve) {
    gpu::shared_device_buffer buffer;
    buffer.reserve(1000, 1.1f);
    EXPECT_EQ(buffer.size(), 1100u);
    buffer.reserve(1050, 1.1f);
    EXPECT_EQ(buffer.size(), 1100u);
    gpu::shared_device_buffer keep(buffer);
    buffer.resize(1100);
    EXPECT_EQ(buffer.useCount(), 2u);  // same size: still shared
    buffer.resize(64);
    EXPECT_EQ(keep.size(), 1100u);
    EXPECT_EQ(keep.useCount(), 1u);
    // A single-precision product can round below the request; never less than asked.
    gpu::shared_device_buffer exact;
    exact.reserve(16777217, 1.0f);
    EXPECT_GE(exact.size(), 16777217u);
    gpu::shared_device_buffer shrink;
    shrink.reserve(100, 0.5f);
    EXPECT_EQ(shrink.size(), 100u);

    gpu::shared_device_buffer_typed<float> floats(100);
    EXPECT_EQ(floats.size(), 100u);
    EXPECT_EQ(floats.shared_device_buffer::size(), 400u);
    std::vector<float> values(100);
    std::iota(values.begin(), values.end(), 0.0f);
    floats.upload(values.data(), 100);
    float window[10];
    floats.download(window, 10, 5);
    EXPECT_EQ(window[0], 5.0f);
    EXPECT_EQ(window[9], 14.0f);
    gpu::shared_device_buffer_typed<float> tail(floats, 90);
    EXPECT_EQ(tail.clOffset(), 360u);
    gpu::shared_device_buffer_typed<int> ten_bytes;
    static_cast<gpu::shared_device_buffer&>(ten_bytes).resize(10);
    EXPECT_EQ(ten_bytes.size(), 2u);
    EXPECT_THROW(gpu::shared_device_buffer_typed<double>(SIZE_MAX / 4), std::bad_alloc);
}

TEST_F(OpenCLTest, EngineAllocationLimitsAndMark) {
    gpu::Context context;
    ocl::OpenCLEngine& engine = *context.engine();
    const size_t limit = engine.deviceInfo.maxAllocationSize;
    EXPECT_EQ(messageOf([&] { engine.allocate(CL_MEM_READ_WRITE, limit + 1); }),
              "Can't allocate " + std::to_string(limit + 1) +
                  " bytes, because max allocation size is " + std::to_string(limit) + "!");
    EXPECT_THROW(engine.allocate(CL_MEM_READ_WRITE, limit + 1), ocl::ocl_bad_alloc);
    gpu::shared_device_buffer small(4);
    gpu::shared_device_buffer large(8);
    unsigned char head[4] = {1, 1, 1, 1};
    small.download(head, 1);
    EXPECT_EQ(head[0], 0xEF);
    large.download(head, 4);
    EXPECT_EQ(head[0], 0xEF);
    EXPECT_EQ(head[1], 0);
    EXPECT_EQ(head[3], 0);
}

TEST(SharedDeviceBuffer, WithoutActiveContext) {
    onFreshThread([] {
        gpu::shared_device_buffer buffer;
        buffer.upload(nullptr, 0);  // nothing to move, no context needed
        const std::string text = messageOf([&] { buffer.resize(64); });
        EXPECT_EQ(text.rfind("Failure at ", 0), 0u);
        EXPECT_NE(text.find("shared_device_buffer"), std::string::npos) << text;
        EXPECT_EQ(text.substr(text.size() - 17), ": No GPU context!");
        EXPECT_TRUE(buffer.empty());
        EXPECT_EQ(buffer.size(), 0u);
        EXPECT_EQ(buffer.cudaPtr(), nullptr);
        EXPECT_EQ(buffer.clBuffer(), nullptr);
        EXPECT_EQ(buffer.clOffset(), 0u);
        gpu::shared_host_buffer host;
        EXPECT_THROW(host.resize(10), gpu::gpu_exception);
        EXPECT_EQ(host.data(), nullptr);
    });
}

TEST_F(OpenCLTest, HostBufferSharesAndResizes) {
    gpu::shared_host_buffer buffer(200);
    EXPECT_EQ(buffer.backend(), gpu::kBackendOpenCL);
    buffer.reserve(100);
    EXPECT_EQ(buffer.size(), 200u);
    static_cast<unsigned char*>(buffer.data())[0] = 42;
    gpu::shared_host_buffer copy(buffer);
    buffer = gpu::shared_host_buffer();
    EXPECT_EQ(static_cast<unsigned char*>(copy.data())[0], 42);
    gpu::shared_host_buffer grow(50);
    grow.reserve(100);
    EXPECT_EQ(grow.size(), 100u);
    gpu::shared_host_buffer_typed<float> floats(25);
    EXPECT_EQ(floats.size(), 25u);
    EXPECT_EQ(floats.shared_host_buffer::size(), 100u);
    gpu::shared_host_buffer_typed<int> ints;
    static_cast<gpu::shared_host_buffer&>(ints).resize(10);
    EXPECT_EQ(ints.size(), 2u);

    // A host buffer uploads straight to the device.
    std::vector<unsigned char> pattern = bytes(64);
    gpu::shared_host_buffer staged(64);
    std::copy(pattern.begin(), pattern.end(), static_cast<unsigned char*>(staged.data()));
    gpu::shared_device_buffer device(64);
    device.upload(staged, 64);
    std::vector<unsigned char> back(64);
    device.download(back.data(), 64);
    EXPECT_EQ(back, pattern);
}

TEST_F(OpenCLTest, KernelArgumentsOfBuffers) {
    gpu::shared_device_buffer_typed<float> buffer(16);
    const ocl::KernelArg whole(buffer);
    EXPECT_FALSE(whole.empty);
    EXPECT_EQ(whole.size, sizeof(cl_mem));
    EXPECT_EQ(whole.handle, buffer.clBuffer());
    const ocl::KernelArg copy(whole);
    EXPECT_EQ(copy.value, &copy.handle);  // a copy refers to its own handle
    const ocl::KernelArg local = ocl::KernelArg::localMemory(3072);
    EXPECT_EQ(local.size, 3072u);
    EXPECT_EQ(local.value, nullptr);
    const int scalar = 5;
    const ocl::KernelArg value(scalar);
    EXPECT_EQ(value.value, &scalar);
    EXPECT_EQ(value.size, sizeof(int));
    // A view would reach the kernel at its allocation's start: refused instead.
    const gpu::shared_device_buffer_typed<float> view(buffer, 4);
    EXPECT_THROW(ocl::KernelArg{view}, ocl::ocl_exception);
}

}  // namespace
}  // namespace quarvel
