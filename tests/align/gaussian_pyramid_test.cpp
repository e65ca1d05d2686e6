#include "align/gaussian_pyramid.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quarvel {
namespace {

TEST(GaussianPyramid, OctaveSizesFollowTheDownscale) {
    struct Case {
        int downscale;
        std::vector<size_t> widths;
        std::vector<size_t> heights;
    };
    const std::vector<Case> cases = {
        {1, {1000, 500, 250, 125, 63, 32}, {700, 350, 175, 88, 44, 22}},
        {0, {1999, 1000, 500, 250, 125, 63}, {1399, 700, 350, 175, 88, 44}},
        {3, {334, 167, 84, 42, 21, 11}, {234, 117, 59, 30, 15, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.downscale);
        typed_image<float> image(1000, 700, 1);
        image.fill(0.25f);
        GaussianPyramid pyramid(c.downscale, 6, 5, 3, 1.6f);
        pyramid.build(image);
        for (size_t k = 0; k < 6; ++k) {
            EXPECT_EQ(pyramid.octaves()[k].width, c.widths[k]);
            EXPECT_EQ(pyramid.octaves()[k].height, c.heights[k]);
        }
        // A constant image stays constant through every blur and subsampling.
        EXPECT_NEAR(pyramid.octaves()[5].level(4)[3], 0.25f, 1e-5f);
    }
}

TEST(GaussianPyramid, SigmasKernelsAndMemoryEstimate) {
    GaussianPyramid pyramid(1, 2, 5, 3, 1.6f);
    const std::vector<float> expected = {1.6f, 2.016f, 2.540f, 3.2f, 4.032f};
    for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(pyramid.sigmas()[i], expected[i], 1e-3f);
    EXPECT_EQ(pyramidGaussianTaps(1.0f).size(), 11u);
    EXPECT_EQ(pyramidGaussianTaps(1.52f).size(), 15u);
    double sum = 0;
    for (float t : pyramidGaussianTaps(1.52f)) sum += t;
    EXPECT_NEAR(sum, 1.0, 1e-6);
    EXPECT_EQ(GaussianPyramid::memoryUsage(100, 100, 1, 1, 5), 200080);
}

TEST(GaussianPyramid, LevelsBlurAndSeedTheNextOctave) {
    // A single bright pixel spreads into a Gaussian whose variance grows with the level sigma.
    typed_image<float> image(64, 64, 1);
    image.fill(0.0f);
    image.row(32)[32] = 1.0f;
    GaussianPyramid pyramid(1, 2, 5, 3, 1.6f);
    pyramid.build(image);
    const auto& o = pyramid.octaves()[0];
    for (size_t level = 0; level < 5; ++level) {
        double total = 0;
        double second = 0;
        for (size_t x = 0; x < 64; ++x) {
            const float column_sum = [&] {
                float s = 0;
                for (size_t y = 0; y < 64; ++y) s += o.level(level)[y * 64 + x];
                return s;
            }();
            total += column_sum;
            second += column_sum * (double(x) - 32) * (double(x) - 32);
        }
        const double sigma = pyramid.sigmas()[level];
        // The input carries an assumed blur of 0.5 that a single pixel does not have.
        EXPECT_NEAR(std::sqrt(second / total), std::sqrt(sigma * sigma - 0.25), 0.05) << level;
    }
    const auto& next = pyramid.octaves()[1];
    EXPECT_EQ(next.level(0)[16 * 32 + 16], o.level(3)[32 * 64 + 32]);
}

TEST(GaussianPyramid, RebuildOfTheSameSizeKeepsItsMemory) {
    typed_image<float> image(50, 40, 1);
    image.fill(1.0f);
    GaussianPyramid pyramid(1, 3, 5, 3, 1.6f);
    pyramid.build(image);
    const float* before = pyramid.octaves()[2].level(4);
    pyramid.build(image);
    EXPECT_EQ(pyramid.octaves()[2].level(4), before);
    typed_image<float> other(60, 40, 1);
    other.fill(1.0f);
    pyramid.build(other);
    EXPECT_EQ(pyramid.octaves()[0].width, 60u);
}

TEST(GaussianPyramid, RejectsEmptyInputAndPyramid) {
    GaussianPyramid pyramid(1, 1, 5, 3, 1.6f);
    EXPECT_THROW(
        {
            try {
                pyramid.build(typed_image<float>());
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Null image");
                throw;
            }
        },
        std::runtime_error);
    GaussianPyramid none(1, 0, 5, 3, 1.6f);
    typed_image<float> image(8, 8, 1);
    image.fill(0.0f);
    try {
        none.build(image);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Empty pyramid");
    }
}

TEST(GaussianPyramid, ReadsThroughTheRowStride) {
    // A view into a wider image: the pyramid must read rows with the view's stride.
    typed_image<float> wide(40, 20, 1);
    for (size_t y = 0; y < 20; ++y) {
        for (size_t x = 0; x < 40; ++x) wide.row(y)[x] = x < 20 ? float(y) : 1000.0f;
    }
    const typed_image<float> view = wide.view(0, 0, 20, 20);
    typed_image<float> packed(20, 20, 1);
    for (size_t y = 0; y < 20; ++y) {
        for (size_t x = 0; x < 20; ++x) packed.row(y)[x] = float(y);
    }
    for (int downscale : {0, 1, 2}) {
        GaussianPyramid a(downscale, 2, 5, 3, 1.6f);
        GaussianPyramid b(downscale, 2, 5, 3, 1.6f);
        a.build(view);
        b.build(packed);
        const auto& oa = a.octaves()[1];
        const auto& ob = b.octaves()[1];
        for (size_t i = 0; i < oa.width * oa.height; ++i) {
            ASSERT_EQ(oa.level(4)[i], ob.level(4)[i]) << downscale;
        }
    }
}

}  // namespace
}  // namespace quarvel
