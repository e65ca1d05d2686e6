#include "image/ops/image_quality.h"

#include "core/exceptions.h"
#include "image/ops/kernels/convolution_kernel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quarvel {
namespace {

// A vertical step from 0.2 to 0.8 blurred by a Gaussian of the given sigma (exact error function).
any_image blurredStep(size_t w, size_t h, double sigma) {
    typed_image<float> image(w, h, 1);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            const double d = (double(x) + 0.5 - double(w) / 2) / (sigma * std::sqrt(2.0));
            image.row(y)[x] = float(0.2 + 0.6 * 0.5 * (1.0 + std::erf(d)));
        }
    return any_image::fromTypedImage(image);
}

TEST(ImageQuality, BlurredStepGivesTheInverseBlur) {
    const float quality = imageQuality(blurredStep(64, 48, 2.0), typed_image<unsigned char>());
    EXPECT_NEAR(quality, 0.5f, 0.05f);
    const float sharper = imageQuality(blurredStep(64, 48, 1.0), typed_image<unsigned char>());
    EXPECT_GT(sharper, quality);
}

TEST(ImageQuality, EmptyConstantAndMaskedOutPhotosGiveZero) {
    EXPECT_EQ(imageQuality(any_image(), typed_image<unsigned char>(3, 3, 1)), 0.0f);
    typed_image<unsigned char> flat(20, 20, 1);
    for (size_t i = 0; i < 400; ++i) flat.data[i] = 128;
    EXPECT_EQ(imageQuality(any_image::fromTypedImage(flat), typed_image<unsigned char>()), 0.0f);
    typed_image<unsigned char> none(64, 48, 1);
    for (size_t i = 0; i < 64 * 48; ++i) none.data[i] = 0;
    EXPECT_EQ(imageQuality(blurredStep(64, 48, 2.0), none), 0.0f);
}

TEST(ImageQuality, RejectsMasksOfTheWrongShape) {
    for (const auto& mask :
         {typed_image<unsigned char>(63, 48, 1), typed_image<unsigned char>(64, 48, 3)}) {
        try {
            imageQuality(blurredStep(64, 48, 2.0), mask);
            FAIL() << "no error";
        } catch (const image_size_mismatch& e) {
            EXPECT_STREQ(e.what(), "Wrong mask size");
        }
    }
}

TEST(ConvolutionKernels, GaussianAndDerivativeTaps) {
    const gaussian_kernel g(9, 2.0f);
    ASSERT_EQ(g.size(), 9);
    double sum = 0;
    for (int i = 0; i < 9; ++i) sum += g.taps()[i];
    EXPECT_NEAR(sum, 1.0, 1e-6);
    EXPECT_FLOAT_EQ(g.taps()[5] / g.taps()[4], float(std::exp(-1.0 / 8)));
    EXPECT_EQ(gaussian_kernel(0, 2.0f).size(), 17);
    const gaussian_kernel wide(151, 20.0f);  // beyond the inline taps
    EXPECT_FLOAT_EQ(wide.taps()[0], wide.taps()[150]);
    const deriv_kernel d(17, 2.0f);
    EXPECT_EQ(d.taps()[8], 0.0f);
    EXPECT_FLOAT_EQ(d.taps()[9], float(std::exp(-1.0 / 8) / (2.5066282746310002 * 8)));
    EXPECT_EQ(d.taps()[7], -d.taps()[9]);
    EXPECT_THROW(gaussian_kernel(9, 0.0f), std::runtime_error);
    EXPECT_THROW(deriv_kernel(4, 1.0f), std::runtime_error);
}

}  // namespace
}  // namespace quarvel
