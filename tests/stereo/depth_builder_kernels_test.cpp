#include "stereo/gpu/depth_builder_kernels.h"

#include "camera/calibration.h"
#include "camera/camera_transform.h"
#include "camera/gpu_calibration.h"
#include "core/rotation.h"
#include "gpu/any_image.h"
#include "gpu/context.h"
#include "gpu/cuda_driver.h"
#include "gpu/gpu_exception.h"
#include "gpu/gpu_test_support.h"
#include "gpu/shared_device_buffer.h"
#include "image/data_type.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quarvel {
namespace {

using test::OpenCLTest;

template <class T>
gpu::shared_device_buffer_typed<T> deviceCopy(const std::vector<T>& host) {
    gpu::shared_device_buffer_typed<T> buffer(host.size());
    buffer.upload(host.data(), host.size());
    return buffer;
}

template <class T>
std::vector<T> hostCopy(const gpu::shared_device_buffer_typed<T>& buffer, size_t count) {
    std::vector<T> host(count);
    buffer.download(host.data(), count);
    return host;
}

template <class T>
gpu::any_image deviceImage(const std::vector<T>& samples, size_t width, size_t height, int cn) {
    gpu::any_image image;
    image.allocate(width, height, cn, DataTypeOf<T>::code);
    image.buffer.upload(samples.data(), samples.size() * sizeof(T));
    return image;
}

template <class T>
std::vector<T> download(const gpu::any_image& image) {
    std::vector<T> host(image.width * image.height * static_cast<size_t>(image.channels));
    image.buffer.download(host.data(), host.size() * sizeof(T));
    return host;
}

matrix4x4<double> pose(const matrix3x3<double>& rotation, const vector3<double>& centre) {
    matrix4x4<double> m = matrix4x4<double>::identityMatrix();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m(i, j) = rotation(i, j);
        m(i, 3) = centre[i];
    }
    return m;
}

// A photo whose two float channels hold each pixel's centre: bilinear sampling returns the
// sampled position itself, so a rectified image shows where each of its pixels was looked up.
gpu::any_image coordinatePhoto(size_t width, size_t height) {
    std::vector<float> samples;
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            samples.push_back(static_cast<float>(x) + 0.5f);
            samples.push_back(static_cast<float>(y) + 0.5f);
        }
    }
    return deviceImage(samples, width, height, 2);
}

struct LookupCase {
    const char* name;
    int photo_type;
    int rectified_type;
    bool distortion;
};

Calibration photoCalibration(const LookupCase& c, size_t width, size_t height) {
    Calibration calib(c.photo_type, width, height);
    calib.cx = 1.25;
    calib.cy = -0.75;
    calib.b1 = 0.4;
    calib.b2 = 0.2;
    calib.brownEnabled = c.distortion;
    if (c.distortion) {
        calib.brown.k1 = 0.04;
        calib.brown.k2 = -0.01;
        calib.brown.p1 = 0.002;
        calib.brown.p2 = -0.001;
        calib.updateDistortionLimit();
    }
    return calib;
}

// Photo lookups of the rectification against the host camera model: every camera type of the
// photo, frame and all-around rectified cameras, with and without lens distortion.
class RectifyLookup : public OpenCLTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(RectifyLookup, FollowsTheHostCameraModel) {
    const LookupCase c = GetParam();
    const size_t w = 48, h = 36, rw = 37, rh = 29;
    const Calibration photo_calib = photoCalibration(c, w, h);
    const matrix3x3<double> photo_rotation = rotationFromVector({0.1, -0.2, 0.05});
    const CameraTransform photo(pose(photo_rotation, {3, -1, 2}), photo_calib, RollingShutter());
    ASSERT_EQ(photo.imageTransform()(0, 0), 1.0);
    WarpCalib rectified{Calibration(c.rectified_type, rw, rh), {}};
    // The warped transverse-spherical model covers columns within a quarter turn of the axis.
    rectified.calibration.f *= c.rectified_type <= 3 ? 0.7 : c.rectified_type == 5 ? 3.0 : 0.3;
    const matrix3x3<double> R = photo_rotation * rotationFromVector({-0.03, 0.04, 0.02});

    gpu::any_image dst;
    dst.allocate(rw, rh, 2, kDataTypeFloat32);
    DepthBuilderKernels().imageRectify(coordinatePhoto(w, h),
                                       dst,
                                       {},
                                       0,
                                       0,
                                       w,
                                       h,
                                       2,
                                       rw,
                                       rh,
                                       rectified,
                                       {},
                                       R,
                                       photo,
                                       false,
                                       false);
    const std::vector<float> out = download<float>(dst);

    int compared = 0, cleared = 0;
    for (size_t j = 0; j < rh; ++j) {
        for (size_t i = 0; i < rw; ++i) {
            const vector3<double> ray = rectified.calibration.unproject({i + 0.5, j + 0.5});
            const vector3<double> d = R * ray;
            vector2<double> px;
            const bool ok = photo.projectHomogeneous({d[0], d[1], d[2], 0.0}, px);
            const float gx = out[(j * rw + i) * 2], gy = out[(j * rw + i) * 2 + 1];
            const double x = px[0] - 0.5, y = px[1] - 0.5;
            const double margin = 0.05;
            if (ok && x > -1 + margin && x < w - 1 - margin && y > -1 + margin &&
                y < h - 1 - margin) {
                EXPECT_NEAR(gx, px[0], 2e-3 * (1 + std::abs(px[0]))) << i << "," << j;
                EXPECT_NEAR(gy, px[1], 2e-3 * (1 + std::abs(px[1]))) << i << "," << j;
                ++compared;
            } else if (!ok || x < -1 - margin || x > w - 1 + margin || y < -1 - margin ||
                       y > h - 1 + margin) {
                EXPECT_EQ(gx, 0.0f) << i << "," << j;
                EXPECT_EQ(gy, 0.0f) << i << "," << j;
                ++cleared;
            }
        }
    }
    EXPECT_GT(compared, static_cast<int>(rw * rh / 4));
    if (c.photo_type <= 3) {
        EXPECT_GT(cleared, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(CameraTypes,
                         RectifyLookup,
                         ::testing::Values(LookupCase{"pinhole", 0, 1, false},
                                           LookupCase{"frame", 1, 1, false},
                                           LookupCase{"frame_brown", 1, 0, true},
                                           LookupCase{"fisheye_equidistant", 2, 1, true},
                                           LookupCase{"fisheye_equisolid", 3, 1, true},
                                           LookupCase{"spherical", 4, 4, false},
                                           LookupCase{"transverse_spherical", 5, 5, false},
                                           LookupCase{"cylindrical", 6, 6, false},
                                           LookupCase{"transverse_cylindrical", 7, 7, false},
                                           LookupCase{"frame_from_spherical", 4, 1, false}),
                         [](const ::testing::TestParamInfo<LookupCase>& info) {
                             return info.param.name;
                         });

template <class T>
std::vector<T> randomSamples(size_t n, double top, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(0, top);
    std::vector<T> v(n);
    for (auto& x : v) x = static_cast<T>(dist(rng));
    return v;
}

// A rectified camera equal to the photo's camera gives the photo back, apart from the last
// column and row, whose positions fall outside the accepted cells.
template <class T>
void expectIdentityRectification(double top, double tolerance) {
    const size_t w = 70, h = 13;
    const int cn = 3;
    Calibration calib(1, w, h);
    calib.cx = 0.5;
    calib.brownEnabled = false;
    const matrix3x3<double> rotation = rotationFromVector({0.2, 0.1, -0.3});
    const CameraTransform photo(pose(rotation, {1, 2, 3}), calib, RollingShutter());
    const std::vector<T> samples = randomSamples<T>(w * h * cn, top, 7);
    gpu::any_image dst;
    dst.allocate(w, h, cn, DataTypeOf<T>::code);
    DepthBuilderKernels().imageRectify(deviceImage(samples, w, h, cn),
                                       dst,
                                       {},
                                       0,
                                       0,
                                       w,
                                       h,
                                       cn,
                                       w,
                                       h,
                                       WarpCalib{calib, {}},
                                       {},
                                       rotation,
                                       photo,
                                       false,
                                       false);
    const std::vector<T> out = download<T>(dst);
    for (size_t j = 0; j + 1 < h; ++j) {
        for (size_t i = 0; i + 1 < w; ++i) {
            for (int c = 0; c < cn; ++c) {
                const size_t k = (j * w + i) * cn + c;
                EXPECT_NEAR(static_cast<double>(out[k]), static_cast<double>(samples[k]), tolerance)
                    << i << "," << j;
            }
        }
    }
}

TEST_F(OpenCLTest, RectificationWithThePhotosOwnCameraGivesThePhotoBack) {
    expectIdentityRectification<unsigned char>(255, 0);
    expectIdentityRectification<unsigned short>(65535, 0);
    // 32-bit samples are interpolated in single precision: the mapped position's rounding error
    // weighs neighbours a million apart.
    expectIdentityRectification<unsigned int>(1 << 20, 128);
    expectIdentityRectification<float>(1000, 1e-2);
}

TEST_F(OpenCLTest, RectificationRefusesBadArgumentsBeforeWriting) {
    const size_t w = 8, h = 6;
    Calibration calib(1, w, h);
    const CameraTransform photo(matrix4x4<double>::identityMatrix(), calib, RollingShutter());
    const WarpCalib warp{calib, {}};
    const matrix3x3<double> R = matrix3x3<double>::identityMatrix();
    const std::vector<unsigned char> bytes(w * h, 9);
    const gpu::any_image src = deviceImage(bytes, w, h, 1);
    DepthBuilderKernels k;

    gpu::any_image wide;
    wide.allocate(w, h, 1, kDataTypeUInt16);
    try {
        k.imageRectify(src, wide, {}, 0, 0, w, h, 1, w, h, warp, {}, R, photo, false, false);
        FAIL() << "mismatched types accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Mismatched types!");
    }
    gpu::any_image s8 = src, d8;
    s8.type = kDataTypeInt8;
    d8.allocate(w, h, 1, kDataTypeInt8);
    try {
        k.imageRectify(s8, d8, {}, 0, 0, w, h, 1, w, h, warp, {}, R, photo, false, false);
        FAIL() << "int8 accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unsupported data type: int8");
    }

    const std::vector<unsigned char> marker(w * h, 77);
    gpu::any_image dst = deviceImage(marker, w, h, 1);
    WarpCalib bad = warp;
    bad.calibration.f = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(k.imageRectify(src, dst, {}, 0, 0, w, h, 1, w, h, bad, {}, R, photo, false, false),
                 gpu::gpu_exception);
    matrix3x3<double> badR = R;
    badR(1, 1) = std::numeric_limits<double>::infinity();
    EXPECT_THROW(
        k.imageRectify(src, dst, {}, 0, 0, w, h, 1, w, h, warp, {}, badR, photo, false, false),
        gpu::gpu_exception);
    // A photo larger than its buffer, and a distance map smaller than the image it serves.
    EXPECT_THROW(
        k.imageRectify(src, dst, {}, 0, 0, w, h + 1, 1, w, h, warp, {}, R, photo, false, false),
        gpu::gpu_exception);
    const auto small = deviceCopy(std::vector<float>(4, 1.0f));
    try {
        k.imageRectify(src, dst, small, 2, 2, w, h, 1, w, h, warp, {}, R, photo, true, true);
        FAIL() << "short distance map accepted";
    } catch (const gpu::gpu_exception& e) {
        EXPECT_NE(std::string(e.what()).find("Wrong depth map size"), std::string::npos);
    }
    EXPECT_EQ(download<unsigned char>(dst), marker);
}

// Rolling shutter: with motion the lookup goes through the 3D point at the mapped distance and
// the photo's row search, which the host camera model does in double precision.
TEST_F(OpenCLTest, RollingShutterRectificationFollowsTheRowMotion) {
    const size_t w = 40, h = 30, rw = 34, rh = 26;
    Calibration calib(1, w, h);
    calib.brownEnabled = false;
    const matrix3x3<double> rotation = rotationFromVector({0.05, 0.1, 0.0});
    const vector3<double> centre(1, 0, -2);
    const RollingShutter motion(vector3<double>(0.01, -0.02, 0.015),
                                vector3<double>(0.05, 0.02, 0));
    const CameraTransform photo(pose(rotation, centre), calib, motion);
    const CameraTransform still(pose(rotation, centre), calib, RollingShutter());
    WarpCalib rectified{Calibration(1, rw, rh), {}};
    rectified.calibration.f *= 0.9;
    const matrix3x3<double> R = rotation * rotationFromVector({0.02, -0.01, 0.03});
    const size_t dw = (rw + 1) / 2, dh = (rh + 1) / 2;
    std::vector<float> distances(dw * dh);
    for (size_t k = 0; k < distances.size(); ++k) distances[k] = 4.0f + 0.01f * k;
    const auto dmap = deviceCopy(distances);
    const gpu::any_image src = coordinatePhoto(w, h);
    DepthBuilderKernels kernels;

    gpu::any_image moving, plain, zero;
    for (gpu::any_image* d : {&moving, &plain, &zero}) d->allocate(rw, rh, 2, kDataTypeFloat32);
    kernels.imageRectify(src,
                         moving,
                         dmap,
                         int(dw),
                         int(dh),
                         w,
                         h,
                         2,
                         rw,
                         rh,
                         rectified,
                         centre,
                         R,
                         photo,
                         true,
                         true);
    kernels.imageRectify(src,
                         plain,
                         dmap,
                         int(dw),
                         int(dh),
                         w,
                         h,
                         2,
                         rw,
                         rh,
                         rectified,
                         centre,
                         R,
                         still,
                         true,
                         false);
    kernels.imageRectify(src,
                         zero,
                         dmap,
                         int(dw),
                         int(dh),
                         w,
                         h,
                         2,
                         rw,
                         rh,
                         rectified,
                         centre,
                         R,
                         still,
                         true,
                         true);
    const std::vector<float> a = download<float>(moving), b = download<float>(plain),
                             c = download<float>(zero);
    for (size_t k = 0; k < b.size(); ++k) EXPECT_NEAR(c[k], b[k], 2e-3) << k;

    int compared = 0, moved = 0;
    for (size_t j = 0; j < rh; ++j) {
        for (size_t i = 0; i < rw; ++i) {
            vector3<double> n = rectified.calibration.unproject({i + 0.5, j + 0.5});
            n = n * (1.0 / std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]));
            const double D = distances[(j / 2) * dw + i / 2];
            const vector3<double> X = centre + (R * n) * D;
            vector2<double> px;
            if (!photo.projectHomogeneous({X[0], X[1], X[2], 1.0}, px)) continue;
            const size_t k = (j * rw + i) * 2;
            if (px[0] < 1 || px[0] > w - 1 || px[1] < 1 || px[1] > h - 1 || b[k] == 0) continue;
            EXPECT_NEAR(a[k], px[0], 5e-3) << i << "," << j;
            EXPECT_NEAR(a[k + 1], px[1], 5e-3) << i << "," << j;
            if (std::abs(a[k] - b[k]) + std::abs(a[k + 1] - b[k + 1]) > 0.05) ++moved;
            ++compared;
        }
    }
    EXPECT_GT(compared, static_cast<int>(rw * rh / 2));
    EXPECT_GT(moved, compared / 2);
}

TEST_F(OpenCLTest, DisparitiesBecomeDepthsAlongTheAxis) {
    const size_t w = 70, h = 9;
    const vector3<double> xf0(1.0 / 50, 0, -0.6), xf1(1.0 / 55, 0.001, -0.5);
    const double base = 1.5;
    std::vector<float> disp = randomSamples<float>(w * h, 30, 3);
    disp[0] = FLT_MAX;
    disp[1] = -500;  // the match lies on the wrong side: no depth
    disp[2] = std::numeric_limits<float>::quiet_NaN();
    auto map = deviceCopy(disp);
    DepthBuilderKernels().disp2depth(map, w, h, xf0, xf1, base);
    const std::vector<float> out = hostCopy(map, w * h);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_TRUE(std::isnan(out[2]));
    for (size_t k = 3; k < w * h; ++k) {
        const double i = static_cast<double>(k % w) + 0.5, j = static_cast<double>(k / w) + 0.5;
        const double x0 = xf0[0] * i + xf0[1] * j + xf0[2];
        const double x1 = xf1[0] * (i - disp[k]) + xf1[1] * j + xf1[2];
        const double z = base / (x0 - x1);
        if (z <= 0) {
            EXPECT_EQ(out[k], 0.0f) << k;
        } else {
            EXPECT_NEAR(out[k], z, 1e-3 * z) << k;
        }
    }
}

TEST_F(OpenCLTest, DisparitiesBecomeDistancesBetweenSphericalRays) {
    const size_t w = 66, h = 10;
    const WarpCalib left{Calibration(4, w, h), {}};
    WarpCalib right = left;
    right.calibration.cx = 0.5;
    const matrix4x4<double> T0 = pose(rotationFromVector({0, 0.1, 0}), {0, 0, 0});
    const matrix4x4<double> T1 = pose(rotationFromVector({0, 0.12, 0.01}), {0, 0, 0});
    const vector3<double> base(1.0, 0.05, 0.02);
    std::vector<float> disp = randomSamples<float>(w * h, 3, 5);
    disp[5] = FLT_MAX;
    auto map = deviceCopy(disp);
    DepthBuilderKernels().disp2distance(map, w, h, left, right, T0, T1, base);
    const std::vector<float> out = hostCopy(map, w * h);
    EXPECT_EQ(out[5], 0.0f);
    int positive = 0;
    for (size_t k = 0; k < w * h; ++k) {
        if (k == 5) continue;
        const double i = static_cast<double>(k % w) + 0.5, j = static_cast<double>(k / w) + 0.5;
        vector3<double> r0 = left.calibration.unproject({i, j});
        vector3<double> r1 = right.calibration.unproject({i - disp[k], j});
        vector3<double> a0, a1;
        for (int c = 0; c < 3; ++c) {
            a0[c] = T0(c, 0) * r0[0] + T0(c, 1) * r0[1] + T0(c, 2) * r0[2];
            a1[c] = T1(c, 0) * r1[0] + T1(c, 1) * r1[1] + T1(c, 2) * r1[2];
        }
        const double a = a0[0] * base[0] + a0[1] * base[1] + a0[2] * base[2];
        const double b = a1[0] * base[0] + a1[1] * base[1] + a1[2] * base[2];
        const double c = a0[0] * a1[0] + a0[1] * a1[1] + a0[2] * a1[2];
        const double t = (a - c * b) / (1 - c * c);
        if (t <= 0) {
            EXPECT_EQ(out[k], 0.0f) << k;
        } else if (t < 1e3) {
            EXPECT_NEAR(out[k], t, 2e-3 * t + 1e-3) << k;
            ++positive;
        }
    }
    EXPECT_GT(positive, static_cast<int>(w * h / 4));
}

matrix4x4<double> inverseIntrinsics4(const Calibration& calib) {
    matrix3x3<double> k = calib.cameraMatrix(), kinv;
    k.inverse(kinv);
    matrix4x4<double> m = matrix4x4<double>::identityMatrix();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m(i, j) = kinv(i, j);
    return m;
}

// A depth map in the photo camera's own frame: the border rectangle and the mask act on the
// map's own pixels; invalid samples stay untouched.
TEST_F(OpenCLTest, FrameBorderFilterClearsBordersAndMaskedPixels) {
    const size_t w = 70, h = 11;
    Calibration calib(1, w, h);
    calib.brownEnabled = false;
    std::vector<float> depth(w * h, 3.0f);
    depth[0] = -1.0f;  // the invalid value: never written, though it lies in the border
    std::vector<unsigned char> mask(w * h + 2 * h, 1);  // rows of w + 2 bytes
    const int step = static_cast<int>(w) + 2;
    mask[5 * step + 30] = 0;
    mask[6 * step + 31] = 0;
    auto map = deviceCopy(depth);
    const auto mask_buffer = deviceCopy(mask);
    const int border = 2;
    DepthBuilderKernels().filterBordersFrame(map,
                                             mask_buffer,
                                             w,
                                             h,
                                             int(w),
                                             int(h),
                                             step,
                                             border,
                                             int(w) - 3,
                                             int(h) - 3,
                                             -1.0f,
                                             calib,
                                             matrix3x3<double>::identityMatrix(),
                                             inverseIntrinsics4(calib));
    const std::vector<float> out = hostCopy(map, w * h);
    for (size_t j = 0; j < h; ++j) {
        for (size_t i = 0; i < w; ++i) {
            const double x = i + 0.5, y = j + 0.5;
            const bool outside = x < border || y < border || x > w - 3 || y > h - 3;
            const bool masked = mask[j * step + i] == 0;
            const float expected = (outside || masked) ? -1.0f : 3.0f;
            EXPECT_EQ(out[j * w + i], expected) << i << "," << j;
        }
    }

    // Without a mask only the rectangle counts; a depth that is not a number has no place in
    // the photo and is cleared.
    std::vector<float> plain(w * h, 2.0f);
    plain[4 * w + 40] = std::numeric_limits<float>::quiet_NaN();
    auto unmasked = deviceCopy(plain);
    DepthBuilderKernels().filterBordersFrame(unmasked,
                                             {},
                                             w,
                                             h,
                                             int(w),
                                             int(h),
                                             0,
                                             border,
                                             int(w) - 3,
                                             int(h) - 3,
                                             0.0f,
                                             calib,
                                             matrix3x3<double>::identityMatrix(),
                                             inverseIntrinsics4(calib));
    const std::vector<float> filtered = hostCopy(unmasked, w * h);
    EXPECT_EQ(filtered[5 * w + 30], 2.0f);
    EXPECT_EQ(filtered[4 * w + 40], 0.0f);
}

TEST_F(OpenCLTest, BorderFilterOfASphericalMapProjectsIntoTheFramePhoto) {
    const size_t w = 72, h = 36, pw = 50, ph = 40;
    const WarpCalib sphere{Calibration(4, w, h), {}};
    Calibration photo(1, pw, ph);
    photo.brown.k1 = 0.02;
    photo.updateDistortionLimit();
    const matrix4x4<double> T = pose(rotationFromVector({0.05, -0.1, 0}), {0.1, 0, 0});
    std::vector<float> depth = randomSamples<float>(w * h, 1, 11);
    for (auto& d : depth) d += 2.0f;
    auto map = deviceCopy(depth);
    const int border = 5;
    DepthBuilderKernels().filterBorders(map,
                                        {},
                                        w,
                                        h,
                                        int(pw),
                                        int(ph),
                                        0,
                                        border,
                                        int(pw) - border,
                                        int(ph) - border,
                                        0.0f,
                                        sphere,
                                        photo,
                                        matrix3x3<double>::identityMatrix(),
                                        T);
    const std::vector<float> out = hostCopy(map, w * h);
    int kept = 0, cleared = 0;
    for (size_t j = 0; j < h; ++j) {
        for (size_t i = 0; i < w; ++i) {
            const size_t k = j * w + i;
            const vector3<double> q = sphere.calibration.unproject({i + 0.5, j + 0.5}) * depth[k];
            vector3<double> p;
            for (int c = 0; c < 3; ++c)
                p[c] = T(c, 0) * q[0] + T(c, 1) * q[1] + T(c, 2) * q[2] + T(c, 3);
            const vector2<double> px = photo.project(p);
            const double lo = border, hx = pw - border, hy = ph - border;
            const double margin = 1e-2;
            const bool inside = px[0] > lo + margin && px[1] > lo + margin && px[0] < hx - margin &&
                                px[1] < hy - margin;
            const bool outside = px[0] < lo - margin || px[1] < lo - margin ||
                                 px[0] > hx + margin || px[1] > hy + margin;
            if (inside) {
                EXPECT_EQ(out[k], depth[k]) << i << "," << j;
                ++kept;
            } else if (outside) {
                EXPECT_EQ(out[k], 0.0f) << i << "," << j;
                ++cleared;
            }
        }
    }
    EXPECT_GT(kept, 20);
    EXPECT_GT(cleared, 20);
}

TEST_F(OpenCLTest, BorderFiltersRefuseNonFiniteCamerasAndShortBuffers) {
    const size_t w = 8, h = 4;
    Calibration calib(1, w, h);
    const std::vector<float> depth(w * h, 1.0f);
    auto map = deviceCopy(depth);
    Calibration bad = calib;
    bad.brown.k2 = std::numeric_limits<double>::infinity();
    const matrix3x3<double> I3 = matrix3x3<double>::identityMatrix();
    const matrix4x4<double> I4 = matrix4x4<double>::identityMatrix();
    DepthBuilderKernels k;
    EXPECT_THROW(k.filterBordersFrame(map, {}, w, h, 8, 4, 0, 0, 8, 4, 0.0f, bad, I3, I4),
                 gpu::gpu_exception);
    EXPECT_THROW(
        k.filterBorders(map, {}, w, h, 8, 4, 0, 0, 8, 4, 0.0f, WarpCalib{bad, {}}, calib, I3, I4),
        gpu::gpu_exception);
    const auto short_mask = deviceCopy(std::vector<unsigned char>(10, 1));
    EXPECT_THROW(k.filterBordersFrame(map, short_mask, w, h, 8, 4, 8, 0, 8, 4, 0.0f, calib, I3, I4),
                 gpu::gpu_exception);
    EXPECT_THROW(k.filterBordersFrame(map, {}, w, h + 1, 8, 4, 0, 0, 8, 4, 0.0f, calib, I3, I4),
                 gpu::gpu_exception);
    EXPECT_EQ(hostCopy(map, w * h), depth);
}

// A fronto-parallel plane seen by a second frame camera with another focal length and principal
// point at the same centre keeps its depth wherever the source covers the target.
TEST_F(OpenCLTest, FrameWarpCarriesAPlaneIntoAnotherCamera) {
    const size_t w0 = 40, h0 = 30, w1 = 67, h1 = 21;
    Calibration c0(1, w0, h0), c1(1, w1, h1);
    c1.f = c0.f * 1.3;
    c1.cx = 2;
    matrix3x3<double> k0 = c0.cameraMatrix(), k1 = c1.cameraMatrix(), k0inv, k1inv;
    k0.inverse(k0inv);
    k1.inverse(k1inv);
    const matrix3x3<double> T0 = k0 * k1inv;
    const matrix3x3<double> T1 = matrix3x3<double>::identityMatrix();
    std::vector<float> depth(w0 * h0, 5.0f);
    depth[3 * w0 + 20] = 0.0f;  // one hole
    auto src = deviceCopy(depth);
    auto dst = deviceCopy(std::vector<float>(w1 * h1, 99.0f));
    DepthBuilderKernels().warpDepthMapFrameToFrame(
        src, dst, w0, h0, T0, w1, h1, T1, k0inv, 0.0025f);
    const std::vector<float> out = hostCopy(dst, w1 * h1);
    int filled = 0;
    for (size_t j = 0; j < h1; ++j) {
        for (size_t i = 0; i < w1; ++i) {
            const vector3<double> p = T0 * vector3<double>(i + 0.5, j + 0.5, 1.0);
            const double x = p[0] / p[2] - 0.5, y = p[1] / p[2] - 0.5;
            const float v = out[j * w1 + i];
            if (x < -1 || y < -1 || x >= w0 - 1 || y >= h0 - 1) {
                EXPECT_EQ(v, 0.0f) << i << "," << j;
            } else if (std::abs(x - 20) > 1.01 || std::abs(y - 3) > 1.01) {
                EXPECT_NEAR(v, 5.0f, 1e-4) << i << "," << j;
                ++filled;
            } else {
                EXPECT_TRUE(v == 0.0f || std::abs(v - 5.0f) < 1e-4) << i << "," << j;
            }
        }
    }
    EXPECT_GT(filled, 100);
}

TEST_F(OpenCLTest, FrameWarpWithIdentityKeepsValuesAndDropsMissingTriangles) {
    const size_t w = 9, h = 5;
    Calibration c(1, w, h);
    matrix3x3<double> kinv;
    c.cameraMatrix().inverse(kinv);
    std::vector<float> depth(w * h, 4.0f);
    depth[2 * w + 4] = 0.0f;
    auto src = deviceCopy(depth);
    auto dst = deviceCopy(std::vector<float>(w * h, 99.0f));
    const matrix3x3<double> I = matrix3x3<double>::identityMatrix();
    DepthBuilderKernels().warpDepthMapFrameToFrame(src, dst, w, h, I, w, h, I, kinv, 0.0025f);
    const std::vector<float> out = hostCopy(dst, w * h);
    for (size_t j = 0; j < h; ++j) {
        for (size_t i = 0; i < w; ++i) {
            // Each pixel centre is the upper-left corner of its cell: its triangle holds the
            // sample itself, the right and the lower neighbour.
            const bool last = i + 1 == w || j + 1 == h;
            const bool hole = depth[j * w + i] == 0 || depth[j * w + i + (last ? 0 : 1)] == 0 ||
                              (!last && depth[(j + 1) * w + i] == 0);
            EXPECT_EQ(out[j * w + i], last || hole ? 0.0f : 4.0f) << i << "," << j;
        }
    }
    // The pixel up-left of the hole has the hole only in its cell's other triangle.
    EXPECT_EQ(out[1 * w + 3], 4.0f);
}

TEST_F(OpenCLTest, AnyToAnyWarpTurnsDepthIntoDistanceForASphericalTarget) {
    const size_t w0 = 60, h0 = 50, w1 = 90, h1 = 45;
    Calibration frame(1, w0, h0);
    frame.f = 20;
    frame.brownEnabled = false;
    const WarpCalib src_calib{frame, {}};
    const WarpCalib dst_calib{Calibration(4, w1, h1), {}};
    auto src = deviceCopy(std::vector<float>(w0 * h0, 5.0f));
    auto dst = deviceCopy(std::vector<float>(w1 * h1, 99.0f));
    DepthBuilderKernels().warpDepthMapAnyToAny(src,
                                               dst,
                                               w0,
                                               h0,
                                               src_calib,
                                               w1,
                                               h1,
                                               dst_calib,
                                               matrix4x4<double>::identityMatrix(),
                                               0.0025f);
    const std::vector<float> out = hostCopy(dst, w1 * h1);
    int compared = 0;
    for (size_t j = 0; j < h1; ++j) {
        for (size_t i = 0; i < w1; ++i) {
            const vector3<double> r = dst_calib.calibration.unproject({i + 0.5, j + 0.5});
            const float v = out[j * w1 + i];
            if (r[2] <= 0) {
                EXPECT_EQ(v, 0.0f) << i << "," << j;
                continue;
            }
            const vector2<double> px = frame.project(r);
            if (px[0] > 1 && px[1] > 1 && px[0] < w0 - 1 && px[1] < h0 - 1) {
                EXPECT_NEAR(v, 5.0 / r[2], 1e-3 * 5.0 / r[2]) << i << "," << j;
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 100);
}

// The warped transverse-spherical model of rectified cameras projects and unprojects as exact
// inverses: a distance map warped onto itself comes back unchanged.
TEST_F(OpenCLTest, AnyToAnyWarpThroughTheWarpedTransverseSphericalModel) {
    const size_t w = 64, h = 40;
    WarpCalib calib{Calibration(5, w, h), {}};
    calib.calibration.f = 30;
    calib.fourier.c[0] = 0.05;
    calib.fourier.c[1] = 0.2;
    calib.fourier.c[2] = -0.03;
    calib.fourier.c[3] = 0.04;
    auto src = deviceCopy(std::vector<float>(w * h, 3.0f));
    auto dst = deviceCopy(std::vector<float>(w * h, 99.0f));
    DepthBuilderKernels().warpDepthMapAnyToAny(
        src, dst, w, h, calib, w, h, calib, matrix4x4<double>::identityMatrix(), 0.0f);
    const std::vector<float> out = hostCopy(dst, w * h);
    for (size_t j = 1; j + 2 < h; ++j)
        for (size_t i = 1; i + 2 < w; ++i) EXPECT_NEAR(out[j * w + i], 3.0f, 1e-4) << i << "," << j;
    for (size_t j = 0; j < h; ++j) EXPECT_EQ(out[j * w + w - 1], 0.0f);
}

TEST_F(OpenCLTest, DepthOperationsRefuseSizesBeyondTheirBuffers) {
    auto map = deviceCopy(std::vector<float>(12, 1.0f));
    DepthBuilderKernels k;
    EXPECT_THROW(k.disp2depth(map, 4, 4, {1, 0, 0}, {1, 0, 0}, 1.0), gpu::gpu_exception);
    EXPECT_THROW(
        k.disp2depth(map, 4, 3, {1, 0, 0}, {1, 0, 0}, std::numeric_limits<double>::quiet_NaN()),
        gpu::gpu_exception);
    EXPECT_THROW(k.disp2depth(map, size_t(1) << 40, 1, {1, 0, 0}, {1, 0, 0}, 1.0),
                 gpu::gpu_exception);
    auto out = deviceCopy(std::vector<float>(12, 1.0f));
    const matrix3x3<double> I = matrix3x3<double>::identityMatrix();
    EXPECT_THROW(k.warpDepthMapFrameToFrame(map, out, 4, 3, I, 5, 3, I, I, 0.0f),
                 gpu::gpu_exception);
    EXPECT_THROW(k.warpDepthMapFrameToFrame(
                     map, out, 4, 3, I, 4, 3, I, I, std::numeric_limits<float>::quiet_NaN()),
                 gpu::gpu_exception);
    EXPECT_EQ(hostCopy(map, 12), std::vector<float>(12, 1.0f));
    EXPECT_EQ(hostCopy(out, 12), std::vector<float>(12, 1.0f));
    // Nothing to convert: no launch, no failure.
    EXPECT_NO_THROW(k.disp2depth(map, 0, 3, {1, 0, 0}, {1, 0, 0}, 1.0));
}

// A map of more than a million pixels runs in several strips; every row is converted once.
TEST_F(OpenCLTest, LargeMapsAreConvertedStripByStrip) {
    const size_t w = 1030, h = 1001;
    std::vector<float> disp(w * h);
    for (size_t k = 0; k < disp.size(); ++k) disp[k] = 1.0f + static_cast<float>(k / w % 7);
    auto map = deviceCopy(disp);
    DepthBuilderKernels().disp2depth(map, w, h, {0.01, 0, 0}, {0.01, 0, 0}, 2.0);
    const std::vector<float> out = hostCopy(map, w * h);
    for (size_t j = 0; j < h; ++j) {
        const float expected = 2.0f / (0.01f * disp[j * w]);
        ASSERT_NEAR(out[j * w], expected, 1e-3f * expected) << j;
        ASSERT_NEAR(out[j * w + w - 1], expected, 1e-3f * expected) << j;
    }
}

// ---- The same operations on a CUDA device

// One operation on fixed inputs, run on the calling thread's context; its output as floats.
struct BackendCase {
    const char* name;
    std::function<std::vector<float>()> run;
};

template <class T>
std::vector<float> asFloats(const std::vector<T>& v) {
    return std::vector<float>(v.begin(), v.end());
}

std::vector<BackendCase> backendCases() {
    const matrix3x3<double> I3 = matrix3x3<double>::identityMatrix();
    const matrix4x4<double> I4 = matrix4x4<double>::identityMatrix();
    return {
        {"disp2depth",
         [] {
             const size_t w = 70, h = 9;
             std::vector<float> disp = randomSamples<float>(w * h, 30, 3);
             disp[0] = FLT_MAX;
             auto map = deviceCopy(disp);
             DepthBuilderKernels().disp2depth(
                 map, w, h, {1.0 / 50, 0, -0.6}, {1.0 / 55, 0.001, -0.5}, 1.5);
             return hostCopy(map, w * h);
         }},
        {"disp2distance",
         [] {
             const size_t w = 66, h = 10;
             const WarpCalib left{Calibration(4, w, h), {}};
             WarpCalib right = left;
             right.calibration.cx = 0.5;
             auto map = deviceCopy(randomSamples<float>(w * h, 3, 5));
             DepthBuilderKernels().disp2distance(map,
                                                 w,
                                                 h,
                                                 left,
                                                 right,
                                                 pose(rotationFromVector({0, 0.1, 0}), {}),
                                                 pose(rotationFromVector({0, 0.12, 0.01}), {}),
                                                 {1.0, 0.05, 0.02});
             return hostCopy(map, w * h);
         }},
        {"filterBordersFrame",
         [I3] {
             const size_t w = 70, h = 11;
             Calibration calib(1, w, h);
             calib.brown.k1 = 0.03;
             calib.updateDistortionLimit();
             std::vector<unsigned char> mask(w * h, 1);
             for (size_t k = 0; k < mask.size(); k += 7) mask[k] = 0;
             auto map = deviceCopy(randomSamples<float>(w * h, 4, 9));
             DepthBuilderKernels().filterBordersFrame(map,
                                                      deviceCopy(mask),
                                                      w,
                                                      h,
                                                      int(w),
                                                      int(h),
                                                      int(w),
                                                      2,
                                                      int(w) - 3,
                                                      int(h) - 3,
                                                      0.0f,
                                                      calib,
                                                      I3,
                                                      inverseIntrinsics4(calib));
             return hostCopy(map, w * h);
         }},
        {"filterBorders",
         [I3] {
             const size_t w = 48, h = 36;
             Calibration photo(1, 50, 40);
             photo.brown.k1 = 0.02;
             photo.updateDistortionLimit();
             std::vector<float> depth = randomSamples<float>(w * h, 1, 11);
             for (auto& d : depth) d += 2.0f;
             auto map = deviceCopy(depth);
             DepthBuilderKernels().filterBorders(
                 map,
                 {},
                 w,
                 h,
                 50,
                 40,
                 0,
                 5,
                 45,
                 35,
                 0.0f,
                 WarpCalib{Calibration(3, w, h), {}},
                 photo,
                 I3,
                 pose(rotationFromVector({0.05, -0.1, 0}), {0.1, 0, 0}));
             return hostCopy(map, w * h);
         }},
        {"warpDepthMapFrameToFrame",
         [] {
             const size_t w0 = 40, h0 = 30, w1 = 67, h1 = 21;
             Calibration c0(1, w0, h0), c1(1, w1, h1);
             c1.f = c0.f * 1.3;
             c1.cx = 2;
             matrix3x3<double> k0inv, k1inv;
             c0.cameraMatrix().inverse(k0inv);
             c1.cameraMatrix().inverse(k1inv);
             // A tilted plane, so that the depth factor and the normal test both take part.
             std::vector<float> depth(w0 * h0);
             for (size_t k = 0; k < depth.size(); ++k)
                 depth[k] = 5.0f + 0.05f * static_cast<float>(k % w0);
             auto src = deviceCopy(depth);
             auto dst = deviceCopy(std::vector<float>(w1 * h1, 99.0f));
             matrix3x3<double> T1 = matrix3x3<double>::identityMatrix();
             T1(2, 0) = 0.001;
             DepthBuilderKernels().warpDepthMapFrameToFrame(
                 src, dst, w0, h0, c0.cameraMatrix() * k1inv, w1, h1, T1, k0inv, 0.0025f);
             return hostCopy(dst, w1 * h1);
         }},
        {"warpDepthMapAnyToAny",
         [I4] {
             const size_t w0 = 60, h0 = 50, w1 = 56, h1 = 44;
             Calibration frame(1, w0, h0);
             frame.f = 20;
             std::vector<float> depth = randomSamples<float>(w0 * h0, 0.5, 13);
             for (auto& d : depth) d += 5.0f;
             auto src = deviceCopy(depth);
             auto dst = deviceCopy(std::vector<float>(w1 * h1, 99.0f));
             DepthBuilderKernels().warpDepthMapAnyToAny(src,
                                                        dst,
                                                        w0,
                                                        h0,
                                                        WarpCalib{frame, {}},
                                                        w1,
                                                        h1,
                                                        WarpCalib{Calibration(2, w1, h1), {}},
                                                        I4,
                                                        0.0025f);
             return hostCopy(dst, w1 * h1);
         }},
        {"imageRectify",
         [] {
             const size_t w = 70, h = 13;
             Calibration calib(1, w, h);
             calib.brown.k1 = 0.04;
             calib.updateDistortionLimit();
             const matrix3x3<double> rotation = rotationFromVector({0.2, 0.1, -0.3});
             const CameraTransform photo(pose(rotation, {1, 2, 3}), calib, RollingShutter());
             WarpCalib rectified{Calibration(1, 64, 12), {}};
             rectified.calibration.f *= 0.9;
             gpu::any_image dst;
             dst.allocate(64, 12, 3, kDataTypeUInt8);
             DepthBuilderKernels().imageRectify(
                 deviceImage(randomSamples<unsigned char>(w * h * 3, 255, 7), w, h, 3),
                 dst,
                 {},
                 0,
                 0,
                 w,
                 h,
                 3,
                 64,
                 12,
                 rectified,
                 {},
                 rotation * rotationFromVector({0.02, -0.01, 0.03}),
                 photo,
                 false,
                 false);
             return asFloats(download<unsigned char>(dst));
         }},
        {"imageRectifyRollingShutter",
         [] {
             const size_t w = 40, h = 30, rw = 34, rh = 26;
             Calibration calib(1, w, h);
             const matrix3x3<double> rotation = rotationFromVector({0.05, 0.1, 0.0});
             const vector3<double> centre(1, 0, -2);
             const CameraTransform photo(pose(rotation, centre),
                                         calib,
                                         RollingShutter(vector3<double>(0.01, -0.02, 0.015),
                                                        vector3<double>(0.05, 0.02, 0)));
             const size_t dw = (w + 1) / 2, dh = (h + 1) / 2;
             std::vector<float> distances(dw * dh);
             for (size_t k = 0; k < distances.size(); ++k) distances[k] = 4.0f + 0.01f * k;
             gpu::any_image dst;
             dst.allocate(rw, rh, 2, kDataTypeFloat32);
             DepthBuilderKernels().imageRectify(coordinatePhoto(w, h),
                                                dst,
                                                deviceCopy(distances),
                                                int(dw),
                                                int(dh),
                                                w,
                                                h,
                                                2,
                                                rw,
                                                rh,
                                                WarpCalib{Calibration(1, rw, rh), {}},
                                                centre,
                                                rotation,
                                                photo,
                                                false,
                                                true);
             return download<float>(dst);
         }},
    };
}

// The first CUDA device, or why there is none to run on.
int cudaTestDevice(std::string& why) {
    if (!QUARVEL_TEST_HAVE_CUDA) {
        why = "the CUDA kernels are not part of this build";
        return -1;
    }
    void* driver = dlopen("libcuda.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (driver == nullptr) driver = dlopen("libcuda.so.1", RTLD_NOW);
    if (driver == nullptr) {
        why = "no CUDA driver on this machine";
        return -1;
    }
    CUDAEnum devices;
    if (!devices.enumerate() || devices.devices.empty()) {
        why = "no CUDA device on this machine";
        return -1;
    }
    return devices.devices.front().ordinal;
}

// Both backends run one kernel text in single precision; they may differ in the last bits of
// divisions and square roots, and so a pixel that lies exactly on an acceptance limit may fall
// on the other side. Everything else must agree.
class CudaMatchesOpenCL : public OpenCLTest, public ::testing::WithParamInterface<BackendCase> {};

TEST_P(CudaMatchesOpenCL, OnTheSameInputs) {
    std::string why;
    const int device = cudaTestDevice(why);
    if (device < 0) GTEST_SKIP() << why;
    const std::vector<float> cl = GetParam().run();
    std::vector<float> cu;
    test::onFreshThread([&] {
        gpu::Context context;
        context.setCudaDevice(device);
        context.activate();
        cu = GetParam().run();
    });
    ASSERT_EQ(cu.size(), cl.size());
    size_t differing = 0, nonzero = 0;
    for (size_t k = 0; k < cl.size(); ++k) {
        if (cl[k] != 0.0f && !std::isnan(cl[k])) ++nonzero;
        if (std::isnan(cl[k]) && std::isnan(cu[k])) continue;
        if (!(std::abs(cu[k] - cl[k]) <= 1e-4f * std::max(1.0f, std::abs(cl[k])))) ++differing;
    }
    EXPECT_GT(nonzero, cl.size() / 10) << "the case hardly produces values";
    EXPECT_LE(differing, cl.size() / 100) << differing << " of " << cl.size() << " differ";
}

INSTANTIATE_TEST_SUITE_P(DepthBuilder,
                         CudaMatchesOpenCL,
                         ::testing::ValuesIn(backendCases()),
                         [](const ::testing::TestParamInfo<BackendCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace quarvel
