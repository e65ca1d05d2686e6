#include "image/gaussian_blur.h"

#include "resample_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace quarvel {
namespace {

using test::makeImage;
using test::samplesOf;

// Normalised Gaussian taps and a direct two-dimensional convolution in double, edges repeated.
std::vector<double> taps(int n, double sigma) {
    std::vector<double> t(n);
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double d = i - n / 2;
        t[i] = std::exp(-d * d / (2 * sigma * sigma));
        sum += t[i];
    }
    for (double& v : t) v /= sum;
    return t;
}

std::vector<double> blurReference(
    const std::vector<float>& in, int w, int h, int ch, const std::vector<double>& t) {
    const int r = int(t.size()) / 2;
    std::vector<double> out(in.size(), 0.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < ch; ++c) {
                double acc = 0.0;
                for (int j = -r; j <= r; ++j)
                    for (int i = -r; i <= r; ++i) {
                        const int yy = std::clamp(y + j, 0, h - 1),
                                  xx = std::clamp(x + i, 0, w - 1);
                        acc += t[j + r] * t[i + r] * in[(yy * w + xx) * ch + c];
                    }
                out[(y * w + x) * ch + c] = acc;
            }
    return out;
}

TEST(GaussianBlur, MatchesDirectConvolution) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    const int w = 11, h = 8, ch = 3;
    std::vector<float> v(w * h * ch);
    for (float& x : v) x = dist(rng);
    const any_image in = any_image::fromTypedImage(makeImage<float>(w, h, ch, v));
    struct Case {
        int n;
        float sigma;
        int taps;
    };
    for (const Case& c : {Case{5, 1.22f, 5},
                          Case{0, 1.22f, 11},
                          Case{0, 0.5f, 5},
                          Case{0, 1.0f, 9},
                          Case{3, 2.0f, 3}}) {
        SCOPED_TRACE(c.n);
        const auto out = samplesOf<float>(gaussianBlurImage(in, c.n, c.sigma));
        const auto ref = blurReference(v, w, h, ch, taps(c.taps, c.sigma));
        ASSERT_EQ(out.size(), ref.size());
        for (size_t i = 0; i < ref.size(); ++i) EXPECT_NEAR(out[i], ref[i], 2e-6) << i;
    }
}

TEST(GaussianBlur, ImpulseGivesTheKernelTaps) {
    std::vector<float> v(81, 0.0f);
    v[4 * 9 + 4] = 1.0f;
    const auto out = samplesOf<float>(
        gaussianBlurImage(any_image::fromTypedImage(makeImage<float>(9, 9, 1, v)), 5, 1.22f));
    const float expected[5] = {0.0883986f, 0.2421724f, 0.3388580f, 0.2421724f, 0.0883986f};
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(out[4 * 9 + 2 + i], expected[i] * expected[2], 1e-6);
        EXPECT_NEAR(out[(2 + i) * 9 + 4], expected[i] * expected[2], 1e-6);
    }
}

TEST(GaussianBlur, ConstantImagesStayConstantInTheirOwnType) {
    auto u16 = makeImage<unsigned short>(7, 5, 2, std::vector<unsigned short>(70, 40000));
    u16.roles.gray = 0;
    u16.roles.alpha = 1;
    const any_image out = gaussianBlurImage(any_image::fromTypedImage(u16), 0, 1.0f);
    EXPECT_EQ(out.type, kDataTypeUInt16);
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.roles, u16.roles);
    for (unsigned short s : samplesOf<unsigned short>(out)) EXPECT_NEAR(s, 40000, 1);

    const auto f32 = makeImage<float>(6, 4, 1, std::vector<float>(24, 0.7f));
    const any_image fout = gaussianBlurImage(any_image::fromTypedImage(f32), 5, 1.22f);
    EXPECT_EQ(fout.type, kDataTypeFloat32);
    EXPECT_NE(fout.data, static_cast<const void*>(f32.data));
    for (float s : samplesOf<float>(fout)) EXPECT_NEAR(s, 0.7f, 1e-6);
}

TEST(GaussianBlur, EmptyAndBadArguments) {
    EXPECT_TRUE(gaussianBlurImage(any_image(), 5, 1.0f).empty());
    const any_image in = any_image::fromTypedImage(makeImage<unsigned char>(2, 2, 1, {1, 2, 3, 4}));
    test::expectThrowMessage<std::runtime_error>([&] { gaussianBlurImage(in, 4, 1.0f); },
                                                 "Invalid kernel size");
    test::expectThrowMessage<std::runtime_error>(
        [] { gaussianBlurImage(test::imageOfType(13), 3, 1.0f); },
        "Unsupported data type: unknown (13)");
}

}  // namespace
}  // namespace quarvel
