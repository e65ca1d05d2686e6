#include "camera/vignetting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

namespace quarvel {
namespace {

template <class T>
typed_image<T> filled(std::size_t w, std::size_t h, int c, T value) {
    typed_image<T> image(w, h, c);
    for (std::size_t i = 0; i < w * h * static_cast<std::size_t>(c); ++i) image.data[i] = value;
    return image;
}

Vignetting gain(float c0) {
    Vignetting v;
    Vignetting::ChannelTransform t;
    t.c0 = c0;
    v.channels.push_back(t);
    return v;
}

TEST(Vignetting, EvaluatesAtNormalisedPixelCentres) {
    // c = x on a 4 x 2 image: the top-left pixel sits at x = -0.75, y = -0.5.
    Vignetting v;
    Vignetting::ChannelTransform t;
    t.cx = 1;
    t.dy = 2;  // offset d = 2 y
    v.channels.push_back(t);
    typed_image<double> image = filled<double>(4, 2, 1, 100.0);
    v.apply(image, true, 1.0);
    EXPECT_NEAR(image.data[0], (100 - 2 * -0.5) * std::exp(0.75), 1e-9);
    EXPECT_NEAR(image.data[7], (100 - 2 * 0.5) * std::exp(-0.75), 1e-9);
}

TEST(Vignetting, SharedAndPerChannelModes) {
    Vignetting two = gain(std::log(2.0f));
    two.channels.push_back(Vignetting::ChannelTransform());
    typed_image<float> a = filled<float>(2, 2, 3, 8.0f);
    two.apply(a, false, 1.0);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a.data[k], 4.0f, 1e-5f);  // transform 0 everywhere

    Vignetting three = two;
    three.channels.push_back(gain(-std::log(2.0f)).channels[0]);
    typed_image<float> b = filled<float>(2, 2, 3, 8.0f);
    three.apply(b, true, 1.0);
    EXPECT_NEAR(b.data[0], 4.0f, 1e-5f);
    EXPECT_NEAR(b.data[1], 8.0f, 1e-5f);
    EXPECT_NEAR(b.data[2], 16.0f, 1e-5f);
}

TEST(Vignetting, IntegerResultsTruncateAndClampToTheTypeRange) {
    struct Case {
        float gain;
        unsigned char in;
        unsigned char out;
    };
    // gain factor exp(-c0): 0.9 and 254.7 truncate, 300 clamps, a negative offset result clamps
    // to 0.
    const Case cases[] = {
        {-std::log(0.9f), 1, 0}, {-std::log(254.7f / 100), 100, 254}, {-std::log(3.0f), 100, 255}};
    for (const Case& k : cases) {
        typed_image<unsigned char> image = filled<unsigned char>(1, 1, 1, k.in);
        gain(k.gain).apply(image, true, 1.0);
        EXPECT_EQ(image.data[0], k.out) << static_cast<int>(k.in);
    }
    Vignetting offset;
    offset.channels.emplace_back();
    offset.channels[0].d0 = 50;
    typed_image<unsigned char> dark = filled<unsigned char>(1, 1, 1, 20);
    offset.apply(dark, true, 1.0);
    EXPECT_EQ(dark.data[0], 0);
}

// Signed samples keep their sign: an all-zero transform leaves negative values alone, and
// results clamp to the type's lowest value instead of 0.
TEST(Vignetting, SignedSamplesClampToTheirOwnRange) {
    const Vignetting identity = gain(0.0f);
    typed_image<signed char> s8 = filled<signed char>(2, 1, 1, -100);
    identity.apply(s8, true, 1.0);
    EXPECT_EQ(s8.data[0], -100);
    typed_image<short> s16 = filled<short>(1, 1, 1, -30000);
    gain(-std::log(2.0f)).apply(s16, true, 1.0);
    EXPECT_EQ(s16.data[0], -32768);
    typed_image<long> s64 = filled<long>(1, 1, 1, -5);
    identity.apply(s64, false, 1.0);
    EXPECT_EQ(s64.data[0], -5);
    typed_image<unsigned long> u64 = filled<unsigned long>(1, 1, 1, ~0ul);
    identity.apply(u64, false, 1.0);
    EXPECT_EQ(u64.data[0], ~0ul);
}

TEST(Vignetting, AnyImageDispatchAndFloatOutput) {
    // Empty transforms leave an 8-bit image alone without float output ...
    any_image image = any_image::fromTypedImage(filled<unsigned short>(2, 2, 1, 65535));
    Vignetting empty;
    empty.apply(image);
    EXPECT_EQ(image.type, kDataTypeUInt16);

    // ... and with float output it becomes float even before any transform is looked at.
    Vignetting v;
    v.floatOutput = true;
    v.channels.emplace_back();
    v.channels[0].d0 = 65535.0f / 2;  // offsets are in the photo's own units
    v.apply(image);
    ASSERT_EQ(image.type, kDataTypeFloat32);
    const typed_image<float> f = typed_image<float>::fromAnyImage(image);
    EXPECT_NEAR(f.data[0], 0.5f, 1e-6f);

    any_image half;
    half.allocate(2, 2, 1, kDataTypeFloat16);
    const unsigned char before = half.data[0];
    v.apply(half);
    EXPECT_EQ(half.type, kDataTypeFloat16);
    EXPECT_EQ(half.data[0], before);

    any_image strange = any_image::fromTypedImage(filled<unsigned char>(1, 1, 1, 1));
    strange.type = 12;
    try {
        v.apply(strange);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Incorrect data type");
    }
    Vignetting plain = gain(0.5f);
    EXPECT_NO_THROW(plain.apply(strange));
}

TEST(Vignetting, InitFitsTheGainPolynomial) {
    std::vector<vector3<double>> samples;
    for (int j = 0; j < 10; ++j)
        for (int i = 0; i < 10; ++i) {
            const double x = (i + 0.5) / 10 * 2 - 1, y = (j + 0.5) / 10 * 2 - 1;
            samples.push_back({x, y, std::exp(-(0.1 + 0.2 * x * x + 0.15 * y * y))});
        }
    Vignetting::ChannelTransform t;
    t.d0 = 7;
    ASSERT_TRUE(t.init(samples, true));
    EXPECT_NEAR(t.c0, 0.1f, 1e-4f);
    EXPECT_NEAR(t.cxx, 0.2f, 1e-4f);
    EXPECT_NEAR(t.cyy, 0.15f, 1e-4f);
    EXPECT_EQ(t.cx, 0.0f);  // insignificant terms are exactly zero
    EXPECT_EQ(t.d0, 7.0f);

    for (auto& s : samples) s[2] = 1.0;
    ASSERT_TRUE(t.init(samples, false));
    EXPECT_EQ(t.c0, 0.0f);
    EXPECT_EQ(t.cxx, 0.0f);

    // Gains that are not positive cannot be fitted: refused, coefficients unchanged.
    t.c0 = 3;
    samples[5][2] = 0.0;
    EXPECT_FALSE(t.init(samples, false));
    EXPECT_EQ(t.c0, 3.0f);
}

TEST(Vignetting, TextForm) {
    struct Case {
        std::string name;
        Vignetting::ChannelTransform t;
        std::string text;
    };
    Vignetting::ChannelTransform c0, cy, d;
    c0.c0 = 0.5f;
    cy.cy = 2;
    d.dxx = 1;
    const Case cases[] = {{"c0", c0, " c0: 0.5"},
                          {"cy", cy, " c0: 0 cx: 0 cy: 2"},
                          {"zero", Vignetting::ChannelTransform(), ""},
                          {"d", d, " d0: 0 dx: 0 dy: 0 dxx: 1 dyy: 0 dxy: 0"}};
    for (const Case& k : cases) {
        std::ostringstream s;
        s << k.t;
        EXPECT_EQ(s.str(), k.text) << k.name;
    }
    Vignetting v;
    std::ostringstream empty;
    empty << v;
    EXPECT_EQ(empty.str(), "[\n]");
    v.channels = {c0, c0};
    std::ostringstream two;
    two << v;
    EXPECT_EQ(two.str(), "[\n   c0: 0.5\n   c0: 0.5\n]");
}

TEST(Vignetting, SubrangeConstructor) {
    Vignetting v;
    v.floatOutput = true;
    v.channels.resize(3);
    v.channels[2].c0 = 1;
    const Vignetting last(v, 2, 1);
    ASSERT_EQ(last.channels.size(), 1u);
    EXPECT_EQ(last.channels[0].c0, 1.0f);
    EXPECT_TRUE(last.floatOutput);
    EXPECT_TRUE(Vignetting(v, 2, 2).channels.empty());
    EXPECT_TRUE(Vignetting(v, 5, 0).channels.empty());
}

}  // namespace
}  // namespace quarvel
