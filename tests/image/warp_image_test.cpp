#include "image/ops/warp_image.h"

#include "core/exceptions.h"
#include "image_ops_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace quarvel {
namespace {

using test::samples;

// A pinhole camera at the origin looking down +z: pixel = f * (x / z) + c.
struct Pinhole : ImageWarpSource, ImageWarpTarget {
    size_t w, h;
    double f, cx, cy;
    bool moving_shutter = false;
    Pinhole(size_t w_, size_t h_, double f_, double cx_, double cy_)
        : w(w_), h(h_), f(f_), cx(cx_), cy(cy_) {}
    bool projectHomogeneous(const vector4<double>& p, vector2<double>& pixel) const override {
        if (!(p[2] > 0.0)) return false;
        pixel = vector2<double>(f * p[0] / p[2] + cx, f * p[1] / p[2] + cy);
        return true;
    }
    bool rollingShutterIsZero() const override { return !moving_shutter; }
    size_t width() const override { return w; }
    size_t height() const override { return h; }
    vector3<double> unproject(const vector2<double>& pixel) const override {
        return vector3<double>((pixel[0] - cx) / f, (pixel[1] - cy) / f, 1.0);
    }
};

const matrix4x4<double> kIdentity = matrix4x4<double>::identityMatrix();

TEST(WarpImage, SameCameraReproducesTheInteriorAndZeroesTheLastHalfPixel) {
    typed_image<float> image(6, 5, 2);
    for (size_t i = 0; i < 60; ++i) image.data[i] = float(i);
    const Pinhole camera(6, 5, 100.0, 3.0, 2.5);
    const auto out = warpImage(image, camera, kIdentity, camera, typed_image<float>(), false);
    ASSERT_EQ(out.width, 6u);
    ASSERT_EQ(out.height, 5u);
    for (size_t y = 0; y < 5; ++y)
        for (size_t x = 0; x < 6; ++x)
            for (int k = 0; k < 2; ++k) {
                const float expected = (x == 5 || y == 4) ? 0.0f : image.pixel(x, y)[k];
                EXPECT_NEAR(out.pixel(x, y)[k], expected, 1e-4) << x << "," << y;
            }
    // A scale in the target transform is removed.
    matrix4x4<double> scaled = kIdentity;
    scaled(0, 0) = scaled(1, 1) = scaled(2, 2) = 3.0;
    EXPECT_EQ(samples(warpImage(image, camera, scaled, camera, typed_image<float>(), false)),
              samples(out));
}

TEST(WarpImage, NaNSpreadsToEveryCellThatTouchesIt) {
    typed_image<float> image(4, 4, 1);
    for (size_t i = 0; i < 16; ++i) image.data[i] = 1.0f;
    image.row(1)[1] = NAN;
    const Pinhole camera(4, 4, 10.0, 2.0, 2.0);
    const auto out = warpImage(image, camera, kIdentity, camera, typed_image<float>(), false);
    // Cells (0..1) x (0..1) touch the NaN even where its weight is 0.
    for (size_t y = 0; y < 3; ++y)
        for (size_t x = 0; x < 3; ++x)
            EXPECT_EQ(std::isnan(out.row(y)[x]), x <= 1 && y <= 1) << x << "," << y;
}

TEST(WarpImage, ExtrapolatesAtTheFirstHalfPixelAndClampsIntegers) {
    // The target is shifted half a pixel, so its first column samples u = -0.5.
    const Pinhole source(4, 3, 50.0, 2.0, 1.5);
    const Pinhole target(4, 3, 50.0, 2.5, 1.5);
    typed_image<float> floats(4, 3, 1);
    typed_image<unsigned char> bytes(4, 3, 1);
    for (size_t y = 0; y < 3; ++y) {
        const float row[4] = {10, 20, 30, 40};
        const unsigned char brow[4] = {10, 250, 30, 40};
        for (size_t x = 0; x < 4; ++x) {
            floats.row(y)[x] = row[x];
            bytes.row(y)[x] = brow[x];
        }
    }
    const auto f = warpImage(floats, source, kIdentity, target, typed_image<float>(), false);
    EXPECT_FLOAT_EQ(f.row(0)[0], 5.0f);
    // 10 - 0.5 * (250 - 10) = -110: held at 0 rather than wrapped to 146.
    const auto b = warpImage(bytes, source, kIdentity, target, typed_image<float>(), false);
    EXPECT_EQ(b.row(0)[0], 0);
    EXPECT_EQ(b.row(0)[1], 130);
}

TEST(WarpImage, AnyImageKeepsTypeAndParallelMatchesSerial) {
    std::mt19937 rng(6);
    typed_image<unsigned short> image(30, 20, 3);
    for (size_t i = 0; i < 30 * 20 * 3; ++i)
        image.data[i] = static_cast<unsigned short>(rng() % 60000);
    const Pinhole source(30, 20, 40.0, 15.0, 10.0);
    const Pinhole target(17, 13, 25.0, 8.0, 6.0);
    const any_image any = any_image::fromTypedImage(image);
    const any_image a =
        warpImage(any, source, kIdentity, target, typed_image<float>(), false, true);
    const any_image b =
        warpImage(any, source, kIdentity, target, typed_image<float>(), false, false);
    ASSERT_EQ(a.type, kDataTypeUInt16);
    EXPECT_EQ(a.width, 17u);
    EXPECT_EQ(samples(typed_image<unsigned short>::fromAnyImage(a)),
              samples(typed_image<unsigned short>::fromAnyImage(b)));
    any_image f16;
    f16.allocate(8, 6, 1, kDataTypeFloat16);
    for (size_t i = 0; i < 48; ++i) reinterpret_cast<half*>(f16.data)[i] = half(float(i) / 64);
    const Pinhole small(8, 6, 10.0, 4.0, 3.0);
    const any_image h = warpImage(f16, small, kIdentity, small, typed_image<float>(), false);
    EXPECT_EQ(h.type, kDataTypeFloat16);
    EXPECT_FLOAT_EQ(float(reinterpret_cast<const half*>(h.data)[9]), 9.0f / 64);
    EXPECT_TRUE(
        warpImage(any_image(), source, kIdentity, target, typed_image<float>(), false).empty());
}

TEST(WarpImage, DepthMapSizeIsCheckedOnlyWithAMovingShutter) {
    const typed_image<float> image(1001, 801, 1);
    Pinhole camera(1001, 801, 500.0, 500.5, 400.5);
    const typed_image<float> wrong(500, 401, 1);
    EXPECT_NO_THROW(warpImage(typed_image<float>(), camera, kIdentity, camera, wrong, true));
    Pinhole small(5, 4, 5.0, 2.5, 2.0);
    typed_image<float> small_image(5, 4, 1);
    for (size_t i = 0; i < 20; ++i) small_image.data[i] = 1.0f;
    EXPECT_NO_THROW(
        warpImage(small_image, small, kIdentity, small, typed_image<float>(2, 2, 1), true));
    small.moving_shutter = true;
    try {
        warpImage(small_image, small, kIdentity, small, typed_image<float>(2, 2, 1), true);
        FAIL() << "no error";
    } catch (const image_size_mismatch& e) {
        EXPECT_EQ(std::string(e.what()).rfind(
                      "Wrong depth map size: calib=5x4, image=5x4, depth_map=2x2 (line ", 0),
                  0u)
            << e.what();
    }
    // The right size (3 x 2) places each pixel at its depth; a NaN depth gives zeros.
    typed_image<float> depth(3, 2, 1);
    for (size_t i = 0; i < 6; ++i) depth.data[i] = 2.0f;
    depth.data[0] = NAN;
    const auto out = warpImage(small_image, small, kIdentity, small, depth, true);
    EXPECT_EQ(out.row(0)[0], 0.0f);
    EXPECT_EQ(out.row(2)[2], 1.0f);
}

}  // namespace
}  // namespace quarvel
