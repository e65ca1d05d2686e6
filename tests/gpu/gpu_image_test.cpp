#include "gpu/any_image.h"
#include "gpu/gpu_exception.h"
#include "gpu/image_kernels.h"
#include "gpu_test_support.h"
#include "image/data_type.h"
#include "image/typed_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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

// A host image with rows padded beyond their pixels and samples that vary per position.
template <class T>
quarvel::any_image paddedImage(
    size_t w, size_t h, int c, int padding, T (*sample)(size_t, size_t, int)) {
    typed_image<T> full(w + static_cast<size_t>(padding), h, c);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            for (int k = 0; k < c; ++k) full.pixel(x, y)[k] = sample(x, y, k);
        }
    }
    return quarvel::any_image::fromTypedImage(full.view(0, 0, w, h));
}

unsigned char byteSample(size_t x, size_t y, int c) {
    return static_cast<unsigned char>((x * 37 + y * 11 + static_cast<size_t>(c) * 101) % 256);
}

TEST_F(OpenCLTest, GpuImageRoundTripKeepsPixelsRolesAndValues) {
    quarvel::any_image host = paddedImage<unsigned char>(7, 5, 3, 2, byteSample);
    host.roles.red = 2;
    host.roles.green = 1;
    host.roles.blue = 0;
    host.roles.alpha = 3;  // outside three channels
    host.value0 = 1.5;
    host.value1 = -2.0;
    gpu::any_image device;
    device.upload(host);
    EXPECT_EQ(device.type, static_cast<std::uint32_t>(kDataTypeUInt8));
    EXPECT_EQ(device.stride, 21u);  // packed on the device
    EXPECT_EQ(device.elementStride(), 21u);
    EXPECT_EQ(device.roles.alpha, -1);
    const quarvel::any_image back = device.download();
    EXPECT_EQ(back.stride, 21u);
    EXPECT_EQ(back.roles.red, 2);
    EXPECT_EQ(back.roles.alpha, -1);
    EXPECT_EQ(back.value0, 1.5);
    EXPECT_EQ(back.value1, -2.0);
    for (size_t y = 0; y < 5; ++y) EXPECT_EQ(std::memcmp(back.row(y), host.row(y), 21), 0) << y;

    gpu::any_image copy = device;
    device = gpu::any_image();
    EXPECT_EQ(copy.download().row(4)[20], host.row(4)[20]);
}

TEST_F(OpenCLTest, GpuImageAllocation) {
    gpu::any_image image;
    image.allocate(10, 4, 2, kDataTypeFloat32);
    EXPECT_EQ(image.stride, 80u);
    const cl_mem first = image.buffer.clBuffer();
    image.allocate(10, 4, 2, kDataTypeFloat32);
    EXPECT_EQ(image.buffer.clBuffer(), first);  // unchanged geometry keeps the buffer
    image.allocate(20, 4, 2, kDataTypeUInt16);  // same bytes, other type: new buffer
    EXPECT_NE(image.buffer.clBuffer(), first);
    EXPECT_EQ(image.stride, 80u);

    gpu::any_image empty;
    empty.allocate(0, 0, 0, kDataTypeUInt8);
    EXPECT_EQ(empty.type, static_cast<std::uint32_t>(kDataTypeUInt8));
    EXPECT_TRUE(empty.buffer.empty());

    struct Case {
        size_t w, h;
        int c, type;
        const char* text;
    };
    const Case cases[] = {{1, 1, -1, 99, "Negative channel count"},
                          {1, 1, 1, 12, "Invalid data type"},
                          {1, 1, 1, 0, "Invalid data type"}};
    for (const Case& c : cases) {
        EXPECT_EQ(messageOf([&] { image.allocate(c.w, c.h, c.c, c.type); }), c.text);
    }
    EXPECT_THROW(image.allocate(SIZE_MAX / 2, 4, 2, kDataTypeFloat32), std::bad_alloc);
    EXPECT_EQ(image.width, 20u);  // unchanged by the failures

    gpu::any_image target;
    target.upload(quarvel::any_image());
    EXPECT_TRUE(target.buffer.empty());
    EXPECT_EQ(target.download().data, nullptr);
    EXPECT_EQ(messageOf([&] { image.upload(quarvel::any_image()); }), "Invalid data type");
}

TEST(GpuImage, AllocationNeedsAContext) {
    onFreshThread([] {
        gpu::any_image image;
        EXPECT_THROW(image.allocate(4, 4, 1, kDataTypeUInt8), gpu::gpu_exception);
        EXPECT_EQ(image.width, 0u);
        // An empty source changes nothing and needs no device.
        gpu::any_image source;
        gpu::any_image destination;
        gpu::downscale_image(source, destination, 2);
        EXPECT_EQ(destination.width, 0u);
        // A launch without a context fails instead of leaving unwritten pixels behind.
        gpu::shared_device_buffer_typed<unsigned char> none;
        gpu::shared_device_buffer_typed<float> gray;
        const std::string text = messageOf(
            [&] { gpu::downscale_image_typed<unsigned char>(none, 4, none, 2, 2, 2, 1, 2); });
        EXPECT_EQ(text.rfind("Failure at ", 0), 0u) << text;
        EXPECT_EQ(text.substr(text.size() - 17), ": No GPU context!");
        EXPECT_THROW(gpu::convert_single2gray_typed<unsigned char>(none, 4, gray, 4, 4, 1, 1, 0),
                     gpu::gpu_exception);
        EXPECT_THROW(
            gpu::convert_rgb2gray_typed<unsigned char>(none, 12, gray, 4, 4, 1, 3, 0, 1, 2),
            gpu::gpu_exception);
        source.type = kDataTypeUInt8;
        source.channels = 1;
        EXPECT_THROW(gpu::convert_image(
                         source, destination, ChannelLayout(ChannelLayout::Gray), kDataTypeFloat32),
                     gpu::gpu_exception);
    });
}

// Expected gray of an RGB pixel, quantised to the sample type's levels.
TEST_F(OpenCLTest, RgbToGrayOfUnsignedBytes) {
    const unsigned char levels[][3] = {
        {255, 255, 255}, {100, 100, 100}, {200, 200, 200}, {128, 128, 128}, {0, 0, 0}};
    const float expected[] = {1.0f, 99.0f / 255.0f, 199.0f / 255.0f, 128.0f / 255.0f, 0.0f};
    typed_image<unsigned char> rgb(5, 1, 3);
    for (size_t x = 0; x < 5; ++x) {
        for (int c = 0; c < 3; ++c) rgb.pixel(x, 0)[c] = levels[x][c];
    }
    quarvel::any_image host = quarvel::any_image::fromTypedImage(rgb);
    host.setChannelLayout(ChannelLayout(ChannelLayout::RGB));
    gpu::any_image source, gray;
    source.upload(host);
    gpu::convert_image(source, gray, ChannelLayout(ChannelLayout::Gray), kDataTypeFloat32);
    const auto result = typed_image<float>::fromAnyImage(gray.download());
    ASSERT_EQ(result.channels, 1);
    for (size_t x = 0; x < 5; ++x) EXPECT_EQ(result.pixel(x, 0)[0], expected[x]) << x;
}

TEST_F(OpenCLTest, GrayConversionPathsFollowTheRoles) {
    // Pixel samples 10, 20, 30, 40 (uint8).
    typed_image<unsigned char> four(2, 1, 4);
    for (size_t x = 0; x < 2; ++x) {
        for (int c = 0; c < 4; ++c) four.pixel(x, 0)[c] = static_cast<unsigned char>(10 * (c + 1));
    }
    auto weighted = [](float r, float g, float b) {
        const float s = std::fma(b, 0.072169f, std::fma(r, 0.212671f, g * 0.71516f));
        return static_cast<float>(static_cast<unsigned char>(static_cast<unsigned>(s))) / 255.0f;
    };
    struct Case {
        const char* name;
        int channels;
        ChannelRoles roles;
        float expected;
    };
    ChannelRoles rgba, bgr, gray_alpha, partial, none;
    rgba.red = 0, rgba.green = 1, rgba.blue = 2, rgba.alpha = 3;
    bgr.red = 2, bgr.green = 1, bgr.blue = 0;
    gray_alpha.gray = 1, gray_alpha.alpha = 0;
    partial.red = 0, partial.green = 1, partial.gray = 2;
    const Case cases[] = {
        {"RGBA ignores alpha", 4, rgba, weighted(10, 20, 30)},
        {"BGR reads by role", 3, bgr, weighted(30, 20, 10)},
        {"gray role", 2, gray_alpha, 20.0f / 255.0f},
        {"no blue role: gray channel", 3, partial, 30.0f / 255.0f},
        {"no roles: channel 0", 1, none, 10.0f / 255.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        typed_image<unsigned char> image(2, 1, c.channels);
        for (size_t x = 0; x < 2; ++x) {
            for (int k = 0; k < c.channels; ++k) image.pixel(x, 0)[k] = four.pixel(x, 0)[k];
        }
        quarvel::any_image host = quarvel::any_image::fromTypedImage(image);
        host.roles = c.roles;
        gpu::any_image source, gray;
        source.upload(host);
        gpu::convert_image(source, gray, ChannelLayout(ChannelLayout::Gray), kDataTypeFloat32);
        const auto result = typed_image<float>::fromAnyImage(gray.download());
        EXPECT_FLOAT_EQ(result.pixel(1, 0)[0], c.expected);
    }
}

TEST_F(OpenCLTest, OneChannelConversionNormalisesEachType) {
    struct Case {
        const char* name;
        int type;
        std::vector<double> samples;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {"int8", kDataTypeInt8, {-128, 127, 0}, {-128.0f / 127.0f, 1.0f, 0.0f}},
        {"uint8", kDataTypeUInt8, {255, 51, 0}, {1.0f, 51.0f / 255.0f, 0.0f}},
        {"int16", kDataTypeInt16, {32767, -32767, 100}, {1.0f, -1.0f, 100.0f / 32767.0f}},
        {"uint16", kDataTypeUInt16, {65535, 0, 1}, {1.0f, 0.0f, 1.0f / 65535.0f}},
        {"int32", kDataTypeInt32, {1073741824, -2147483648.0, 0}, {0.5f, -1.0f, 0.0f}},
        {"uint32", kDataTypeUInt32, {2147483648.0, 0, 1}, {0.5f, 0.0f, 1.0f / 4294967296.0f}},
        {"float32", kDataTypeFloat32, {1.25, -3.5, 100.0}, {1.25f, -3.5f, 100.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quarvel::any_image host;
        host.allocate(3, 1, 1, c.type);
        dispatchDataType(c.type, [&](auto tag) {
            using T = decltype(tag);
            for (size_t i = 0; i < 3; ++i)
                reinterpret_cast<T*>(host.data)[i] = static_cast<T>(c.samples[i]);
        });
        gpu::any_image source, gray;
        source.upload(host);
        gpu::convert_image(source, gray, ChannelLayout(ChannelLayout::Gray), kDataTypeFloat32);
        const auto result = typed_image<float>::fromAnyImage(gray.download());
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(result.pixel(i, 0)[0], c.expected[i]) << i;
    }
}

TEST_F(OpenCLTest, GrayConversionRefusals) {
    gpu::any_image source, destination;
    source.allocate(4, 4, 3, kDataTypeUInt8);
    EXPECT_EQ(messageOf([&] {
                  gpu::convert_image(
                      source, destination, ChannelLayout(ChannelLayout::RGB), kDataTypeFloat32);
              }),
              "Unsupported conversion");
    EXPECT_EQ(messageOf([&] {
                  gpu::convert_image(
                      source, destination, ChannelLayout(ChannelLayout::Gray), kDataTypeUInt8);
              }),
              "Unsupported conversion");
    EXPECT_EQ(destination.width, 0u);
    gpu::any_image half_image;
    half_image.allocate(2, 2, 1, kDataTypeFloat16);
    EXPECT_EQ(
        messageOf([&] {
            gpu::convert_image(
                half_image, destination, ChannelLayout(ChannelLayout::Gray), kDataTypeFloat32);
        }),
        "Unsupported data type: float16");
    EXPECT_EQ(destination.width, 2u);  // allocated before the type was refused
    EXPECT_EQ(messageOf([&] {
                  gpu::convert_image(gpu::any_image(),
                                     destination,
                                     ChannelLayout(ChannelLayout::Gray),
                                     kDataTypeFloat32);
              }),
              "Unsupported data type: undefined");
    EXPECT_THROW(
        gpu::convert_image(source, source, ChannelLayout(ChannelLayout::Gray), kDataTypeFloat32),
        std::runtime_error);
}

template <class T>
typed_image<T> blockMeans(const typed_image<T>& source, int factor) {
    const size_t f = static_cast<size_t>(factor);
    typed_image<T> out(source.width / f, source.height / f, source.channels);
    for (size_t y = 0; y < out.height; ++y) {
        for (size_t x = 0; x < out.width; ++x) {
            for (int c = 0; c < source.channels; ++c) {
                float s = 0.0f;
                for (size_t i = 0; i < f; ++i) {
                    for (size_t j = 0; j < f; ++j)
                        s += static_cast<float>(source.pixel(x * f + i, y * f + j)[c]);
                }
                out.pixel(x, y)[c] = static_cast<T>(s / static_cast<float>(factor * factor));
            }
        }
    }
    return out;
}

TEST_F(OpenCLTest, DownscaleEqualsBlockMeansForEveryType) {
    for (int type : {kDataTypeInt8,
                     kDataTypeUInt8,
                     kDataTypeInt16,
                     kDataTypeUInt16,
                     kDataTypeInt32,
                     kDataTypeUInt32,
                     kDataTypeFloat32}) {
        SCOPED_TRACE(dataTypeName(type));
        dispatchDataType(type, [&](auto tag) {
            using T = decltype(tag);
            typed_image<T> image(101, 75, 3);
            for (size_t y = 0; y < 75; ++y) {
                for (size_t x = 0; x < 101; ++x) {
                    for (int c = 0; c < 3; ++c) {
                        const long v = static_cast<long>(
                                           (x * 13 + y * 7 + static_cast<size_t>(c) * 29) % 200) -
                                       (std::is_signed_v<T> ? 100 : 0);
                        image.pixel(x, y)[c] =
                            static_cast<T>(std::is_floating_point_v<T> ? v * 0.37 : v);
                    }
                }
            }
            gpu::any_image source, small;
            source.upload(quarvel::any_image::fromTypedImage(image));
            source.roles.red = 0;
            gpu::downscale_image(source, small, 4);
            ASSERT_EQ(small.width, 25u);
            ASSERT_EQ(small.height, 18u);
            EXPECT_EQ(small.roles.red, 0);
            const auto result = typed_image<T>::fromAnyImage(small.download());
            const auto expected = blockMeans(image, 4);
            for (size_t y = 0; y < 18; ++y) {
                for (size_t x = 0; x < 25; ++x) {
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(result.pixel(x, y)[c], expected.pixel(x, y)[c]) << x << "," << y;
                }
            }
        });
    }
}

TEST_F(OpenCLTest, DownscaleRoundsTowardZeroAndSkipsBadFactors) {
    typed_image<unsigned char> u(2, 2, 1);
    u.pixel(0, 0)[0] = 1, u.pixel(1, 0)[0] = 2, u.pixel(0, 1)[0] = 3, u.pixel(1, 1)[0] = 4;
    typed_image<signed char> s(2, 2, 1);
    s.pixel(0, 0)[0] = -1, s.pixel(1, 0)[0] = -2, s.pixel(0, 1)[0] = -3, s.pixel(1, 1)[0] = -4;
    gpu::any_image gu, gs;
    gu.upload(quarvel::any_image::fromTypedImage(u));
    gs.upload(quarvel::any_image::fromTypedImage(s));
    gpu::downscale_image(gu, gu, 2);  // into itself
    gpu::downscale_image(gs, gs, 2);
    EXPECT_EQ(typed_image<unsigned char>::fromAnyImage(gu.download()).pixel(0, 0)[0], 2);
    EXPECT_EQ(typed_image<signed char>::fromAnyImage(gs.download()).pixel(0, 0)[0], -2);

    gpu::any_image source, destination;
    source.upload(paddedImage<unsigned char>(6, 4, 1, 0, byteSample));
    for (int factor : {0, -2, 7, 5}) {
        gpu::downscale_image(source, destination, factor);
        EXPECT_EQ(destination.width, 0u) << factor;
    }
    gpu::downscale_image(source, destination, 1);
    EXPECT_EQ(std::memcmp(destination.download().data, source.download().data, 24), 0);
    gpu::downscale_image(source, destination, 4);
    EXPECT_EQ(destination.width, 1u);
    EXPECT_EQ(destination.height, 1u);
}

}  // namespace
}  // namespace quarvel
