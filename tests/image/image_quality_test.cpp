#include "image/ops/image_quality.h"

#include "core/exceptions.h"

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

}  // namespace
}  // namespace quarvel
