#include "image/typed_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace quarvel {
namespace {

template <class E, class F>
void expectThrowMessage(F&& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected " << message;
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

TEST(DataType, NamesAndParsing) {
    EXPECT_EQ(dataTypeName(0), "undefined");
    EXPECT_EQ(dataTypeName(5), "float16");
    EXPECT_EQ(dataTypeName(11), "float64");
    EXPECT_EQ(dataTypeName(12), "unknown (12)");
    EXPECT_EQ(dataTypeName(-1), "unknown (-1)");
    EXPECT_EQ(dataTypeString(0), "");
    EXPECT_EQ(dataTypeString(2), "uint8");
    int type = 7;
    EXPECT_FALSE(parseDataType("Float32", type));
    EXPECT_EQ(type, 0);
    EXPECT_FALSE(parseDataType("undefined", type));
    EXPECT_TRUE(parseDataType("float16", type));
    EXPECT_EQ(type, 5);
    for (int code = 1; code <= 11; ++code) {
        int parsed = 0;
        EXPECT_TRUE(parseDataType(dataTypeString(code), parsed));
        EXPECT_EQ(parsed, code);
    }
    expectThrowMessage<std::runtime_error>([] { throwUnsupportedDataType(5); },
                                           "Unsupported data type: float16");
    expectThrowMessage<std::runtime_error>([] { throwUnsupportedDataType(40); },
                                           "Unsupported data type: unknown (40)");
}

TEST(TypedImage, ConstructionSizes) {
    const typed_image<float> empty(0, 0, 0);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.buffer.data(), nullptr);

    const typed_image<float> flat(10, 0, 3);
    EXPECT_EQ(flat.width, 10u);
    EXPECT_EQ(flat.height, 0u);
    EXPECT_EQ(flat.channels, 3);
    EXPECT_EQ(flat.stride, 30u);
    EXPECT_NE(flat.data, nullptr);

    const typed_image<unsigned short> image(5, 4, 3);
    EXPECT_EQ(image.stride, 15u);
    EXPECT_EQ(image.roles, ChannelRoles());
    EXPECT_EQ(image.value0, 0.0);
}

TEST(TypedImage, ConstructionFailures) {
    expectThrowMessage<std::runtime_error>([] { typed_image<unsigned char>(4, 4, -1); },
                                           "Negative channel count");
    expectThrowMessage<std::runtime_error>([] { typed_image<float>(0, 0, -1); },
                                           "Negative channel count");
    // 2^62 samples against a limit of 2^62 - 1: refused before anything is allocated.
    EXPECT_THROW(typed_image<float>(2147483648u, 2147483648u, 1), std::bad_alloc);
    EXPECT_THROW(typed_image<double>(size_t(1) << 40, size_t(1) << 40, 4), std::bad_alloc);
}

TEST(TypedImage, CopiesAndViewsSharePixels) {
    typed_image<int> image(4, 3, 2);
    for (size_t i = 0; i < 24; ++i) image.data[i] = static_cast<int>(i);
    image.value0 = 2.5;
    image.roles.gray = 1;
    typed_image<int> copy = image;
    const typed_image<int> view = image.view(1, 1, 2, 2);
    EXPECT_EQ(view.data, image.data + 4 * 2 + 2);
    EXPECT_EQ(view.stride, 8u);
    EXPECT_EQ(view.pixel(1, 1)[1], image.pixel(2, 2)[1]);
    EXPECT_EQ(view.value0, 2.5);
    EXPECT_EQ(view.roles.gray, 1);
    copy.data[0] = 99;
    EXPECT_EQ(image.data[0], 99);
    EXPECT_EQ(copy.buffer.data(), image.buffer.data());
}

TEST(TypedImage, ResizeKeepsRolesAndValues) {
    typed_image<unsigned char> image(4, 4, 3);
    image.roles.red = 0;
    image.value1 = 7.0;
    const unsigned char* before = image.data;
    image.resize(4, 4, 3);
    EXPECT_EQ(image.data, before);
    typed_image<unsigned char> other = image;
    image.resize(8, 2, 3);
    EXPECT_EQ(image.width, 8u);
    EXPECT_EQ(image.stride, 24u);
    EXPECT_EQ(image.roles.red, 0);
    EXPECT_EQ(image.value1, 7.0);
    EXPECT_EQ(other.data, before);  // the other holder keeps the old pixels
    EXPECT_THROW(image.resize(2, 2, -3), std::runtime_error);
    EXPECT_EQ(image.width, 8u);
    image.resize(0, 0, 0);
    EXPECT_NE(image.data, nullptr);  // no shortcut for three zeros: a buffer of 0 bytes
}

TEST(TypedImage, ChannelLayoutRoundTrip) {
    typed_image<float> image(2, 2, ChannelLayout(ChannelLayout::BGRA));
    EXPECT_EQ(image.roles.blue, 0);
    EXPECT_EQ(image.roles.alpha, 3);
    const ChannelLayout layout = image.channelLayout();
    EXPECT_EQ(layout.count, 4);
    EXPECT_EQ(layout.sources, ChannelRoles());
    image.setChannelLayout(ChannelLayout(ChannelLayout::RGB));  // other count: ignored
    EXPECT_EQ(image.roles.blue, 0);
    ChannelLayout odd(ChannelLayout::RGBA);
    odd.roles.depth = 9;
    image.setChannelLayout(odd);
    EXPECT_EQ(image.roles.red, 0);
    EXPECT_EQ(image.roles.depth, -1);
}

TEST(AnyImage, Allocate) {
    any_image image;
    image.allocate(4, 3, 2, kDataTypeUInt16);
    EXPECT_EQ(image.type, kDataTypeUInt16);
    EXPECT_EQ(image.stride, 16u);
    const unsigned char* before = image.data;
    image.allocate(4, 3, 2, kDataTypeUInt16);
    EXPECT_EQ(image.data, before);
    expectThrowMessage<std::runtime_error>([&] { image.allocate(8, 8, -1, 0); },
                                           "Negative channel count");
    expectThrowMessage<std::runtime_error>([&] { image.allocate(8, 8, 3, 0); },
                                           "Invalid data type");
    expectThrowMessage<std::runtime_error>([&] { image.allocate(8, 8, 3, 12); },
                                           "Invalid data type");
    EXPECT_THROW(image.allocate(size_t(1) << 33, size_t(1) << 33, 1, kDataTypeFloat64),
                 std::bad_alloc);
    EXPECT_EQ(image.data, before);
    EXPECT_EQ(image.width, 4u);
}

TEST(AnyImage, TypedViews) {
    any_image empty_float;
    empty_float.type = kDataTypeFloat32;
    EXPECT_EQ(typed_image<int>::fromAnyImage(empty_float).data, nullptr);

    any_image image;
    image.allocate(3, 2, 3, kDataTypeFloat32);
    image.value0 = 1.5;
    EXPECT_THROW(typed_image<int>::fromAnyImage(image), std::bad_cast);
    const typed_image<float> typed = typed_image<float>::fromAnyImage(image);
    EXPECT_EQ(static_cast<void*>(typed.data), static_cast<void*>(image.data));
    EXPECT_EQ(typed.stride, 9u);
    EXPECT_EQ(typed.value0, 1.5);

    any_image shorts;
    shorts.allocate(3, 2, 1, kDataTypeInt16);
    shorts.stride = 7;
    EXPECT_EQ(typed_image<short>::fromAnyImage(shorts).stride, 3u);

    image.roles.red = 0;
    image.roles.green = 1;
    image.roles.blue = 2;
    image.roles.alpha = 5;
    EXPECT_EQ(typed_image<float>::fromAnyImage(image).roles.alpha, -1);
    const any_image copy = image;
    EXPECT_EQ(copy.roles.alpha, 5);

    EXPECT_EQ(any_image::fromTypedImage(typed_image<float>()).type, kDataTypeUndefined);
    any_image halves_source;
    halves_source.allocate(2, 2, 1, kDataTypeFloat16);
    const typed_image<half> halves(halves_source);
    EXPECT_EQ(static_cast<void*>(halves.data), static_cast<void*>(halves_source.data));
    EXPECT_EQ(halves.stride, 2u);
    EXPECT_THROW(typed_image<float>{halves_source}, std::bad_cast);
    const any_image back = any_image::fromTypedImage(typed_image<half>(2, 2, 1));
    EXPECT_EQ(back.type, kDataTypeFloat16);
    EXPECT_EQ(back.stride, 4u);
}

TEST(AnyImage, PixelToVariant) {
    any_image image;
    image.allocate(2, 1, 3, kDataTypeUInt16);
    const unsigned short samples[6] = {1, 2, 3, 400, 500, 65535};
    std::memcpy(image.data, samples, sizeof(samples));
    const Variant pixel = imagePixelToVariant(image, 1, 0);
    EXPECT_EQ(pixel.type(), Variant::kUShortArray);
    ASSERT_EQ(pixel.count(), 3u);
    const unsigned short* values = static_cast<const unsigned short*>(pixel.data());
    EXPECT_EQ(values[0], 400);
    EXPECT_EQ(values[2], 65535);

    any_image halves;
    halves.allocate(1, 1, 1, kDataTypeFloat16);
    EXPECT_FALSE(imagePixelToVariant(halves, 0, 0).isValid());
    EXPECT_FALSE(imagePixelToVariant(any_image(), 0, 0).isValid());

    struct Case {
        int type;
        unsigned code;
    };
    for (const Case& c : {Case{kDataTypeInt8, Variant::kCharArray},
                          Case{kDataTypeUInt8, Variant::kUCharArray},
                          Case{kDataTypeInt32, Variant::kIntArray},
                          Case{kDataTypeFloat32, Variant::kFloatArray},
                          Case{kDataTypeInt64, Variant::kLongLongArray},
                          Case{kDataTypeUInt64, Variant::kULongLongArray},
                          Case{kDataTypeFloat64, Variant::kDoubleArray}}) {
        any_image one;
        one.allocate(1, 1, 2, c.type);
        std::memset(one.data, 0, one.stride);
        const Variant v = imagePixelToVariant(one, 0, 0);
        EXPECT_EQ(v.type(), c.code);
        EXPECT_EQ(v.count(), 2u);
    }
}

}  // namespace
}  // namespace quarvel
