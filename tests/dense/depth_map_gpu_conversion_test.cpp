#include "core/rotation.h"
#include "dense/depthmaps/depth_map_builder.h"
#include "dense/depthmaps/depth_map_warp.h"
#include "dense/depthmaps/pair_depth_conversion.h"
#include "dense/depthmaps/stereo_rectification.h"
#include "document/camera.h"
#include "document/frame.h"
#include "gpu/gpu_test_support.h"
#include "support/terrain_scene.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace quarvel {
namespace {

matrix4x4<double> pose(const matrix3x3<double>& r, const vector3<double>& c) {
    matrix4x4<double> m = matrix4x4<double>::identityMatrix();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m(i, j) = r(i, j);
        m(i, 3) = c[i];
    }
    return m;
}

matrix4x4<double> cameraPose(double yaw, const vector3<double>& centre) {
    matrix4x4<double> m = matrix4x4<double>::identityMatrix();
    m(0, 0) = std::cos(yaw);
    m(0, 2) = std::sin(yaw);
    m(2, 0) = -std::sin(yaw);
    m(2, 2) = std::cos(yaw);
    for (int i = 0; i < 3; ++i) m(i, 3) = centre[i];
    return m;
}

DepthMapBuffer disparities(std::size_t w, std::size_t h, double lo, double hi, unsigned seed) {
    DepthMapBuffer map;
    map.resize(w, h);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(lo, hi);
    for (auto& v : map.samples) v = static_cast<float>(dist(rng));
    map.samples[3] = FLT_MAX;
    return map;
}

void expectSameMaps(const DepthMapBuffer& gpu, const DepthMapBuffer& cpu, double tolerance) {
    ASSERT_EQ(gpu.samples.size(), cpu.samples.size());
    int positive = 0;
    for (std::size_t k = 0; k < cpu.samples.size(); ++k) {
        const double c = cpu.samples[k];
        EXPECT_TRUE(std::isfinite(gpu.samples[k])) << k;
        if (c == 0 || c > 1e4) {
            EXPECT_TRUE(gpu.samples[k] == 0 || gpu.samples[k] > 1e3) << k;
            continue;
        }
        // Near the centre a distance is a small difference of large terms.
        EXPECT_NEAR(gpu.samples[k], c, tolerance * c + 1e-4) << k;
        ++positive;
    }
    EXPECT_GT(positive, static_cast<int>(cpu.samples.size() / 2));
    EXPECT_EQ(gpu.samples[3], 0.0f);
}

// With an OpenCL context bound, the builder converts disparities on the device; the result is
// the processor's up to single precision.
TEST(DepthMapGpuConversion, DepthsOnTheDeviceMatchTheProcessor) {
    test::activateOpenCLContext();
    const std::size_t w = 70, h = 12;
    WarpCalib calib{Calibration(1, w, h), {}}, partner = calib;
    partner.calibration.f *= 1.05;
    partner.calibration.cx = 1.5;
    const matrix4x4<double> t0 = cameraPose(0.1, {0, 0, 0}), t1 = cameraPose(0.1, {0.8, 0, 0.1});
    DepthMapBuffer on_device = disparities(w, h, 1, 40, 3);
    on_device.samples[4] = -1e4f;  // the match lies on the wrong side: no depth
    DepthMapBuffer on_processor = on_device;
    DepthMapBuilder builder;
    builder.disparityToDepth(on_device, t0, t1, calib, partner);
    DepthMapView view = on_processor.view();
    disparityToDepthOnProcessor(view, t0, t1, calib, partner);
    expectSameMaps(on_device, on_processor, 1e-3);
    EXPECT_EQ(on_device.samples[4], 0.0f);
    EXPECT_EQ(on_device.calib.calibration.f, calib.calibration.f);
    EXPECT_EQ(on_device.transform(0, 3), t0(0, 3));
}

struct DistanceCase {
    const char* name;
    int type;
    double warp[4];
};

class DepthMapGpuDistance : public ::testing::TestWithParam<DistanceCase> {};

TEST_P(DepthMapGpuDistance, DistancesOnTheDeviceMatchTheProcessor) {
    test::activateOpenCLContext();
    const DistanceCase c = GetParam();
    const std::size_t w = 80, h = 40;
    WarpCalib calib{Calibration(c.type, w, h), {}};
    calib.calibration.f *= 3;
    for (int i = 0; i < 4; ++i) calib.fourier.c[i] = c.warp[i];
    WarpCalib partner = calib;
    partner.calibration.cx = 0.7;
    const matrix4x4<double> t0 = cameraPose(-0.2, {1, 2, 0}), t1 = cameraPose(-0.2, {1.5, 2, 0});
    DepthMapBuffer on_device = disparities(w, h, 0.5, 6, 9), on_processor = on_device;
    DepthMapBuilder builder;
    builder.disparityToDistance(on_device, t0, t1, calib, partner);
    DepthMapView view = on_processor.view();
    disparityToDistanceOnProcessor(view, t0, t1, calib, partner);
    expectSameMaps(on_device, on_processor, 2e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Models,
    DepthMapGpuDistance,
    ::testing::Values(DistanceCase{"spherical", 4, {0, 0, 0, 0}},
                      DistanceCase{"transverse_spherical", 5, {0, 0, 0, 0}},
                      DistanceCase{"warped_transverse_spherical", 5, {0.03, 0.1, -0.02, 0.01}},
                      DistanceCase{"cylindrical", 6, {0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<DistanceCase>& info) { return info.param.name; });

// A calibration that is not finite is refused by the device before any launch; the processor
// then converts, so the map is what the processor alone makes of it.
TEST(DepthMapGpuConversion, NonFiniteCalibrationFallsBackToTheProcessor) {
    test::activateOpenCLContext();
    const std::size_t w = 16, h = 8;
    WarpCalib calib{Calibration(4, w, h), {}};
    calib.fourier.c[0] = std::numeric_limits<double>::quiet_NaN();
    const matrix4x4<double> t0 = cameraPose(0, {0, 0, 0}), t1 = cameraPose(0, {1, 0, 0});
    DepthMapBuffer on_device = disparities(w, h, 0.5, 3, 5), on_processor = on_device;
    DepthMapBuilder builder;
    builder.disparityToDistance(on_device, t0, t1, calib, calib);
    DepthMapView view = on_processor.view();
    disparityToDistanceOnProcessor(view, t0, t1, calib, calib);
    EXPECT_EQ(on_device.samples, on_processor.samples);
}

struct BorderCase {
    const char* name;
    int map_type;  // the depth map's camera: 1 frame, 4 spherical
    bool mask;
};

class DepthMapGpuBorders : public ::testing::TestWithParam<BorderCase> {};

// The device border filter clears what the processor filter clears: a rotated, shifted view of
// a terrain camera whose projections cross the photo's border rectangle and a mask.
TEST_P(DepthMapGpuBorders, DeviceFilterMatchesTheProcessor) {
    test::activateOpenCLContext();
    const BorderCase c = GetParam();
    test::TerrainSceneOptions options;
    options.width = 120;
    options.height_px = 90;
    options.columns = 1;
    options.rows = 1;
    const test::TerrainScene scene = test::makeTerrainScene(options);
    const std::shared_ptr<Camera> camera = scene.frame->camera(0);
    const CameraTransform photo = camera->cameraTransform();

    DepthMapBuffer map;
    map.calib = WarpCalib{Calibration(c.map_type, 100, 80), {}};
    if (c.map_type != 1) map.calib.calibration.f *= 4;
    map.transform = photo.transform() * pose(rotationFromVector({0.05, -0.08, 0.1}), {0, 0, 0});
    map.resize(100, 80);
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> dist(30, 50);
    for (auto& v : map.samples) v = static_cast<float>(dist(rng));
    map.samples[7] = 0.0f;
    typed_image<unsigned char> mask;
    if (c.mask) {
        mask = typed_image<unsigned char>(options.width, options.height_px, 1);
        for (std::size_t y = 0; y < options.height_px; ++y)
            for (std::size_t x = 0; x < options.width; ++x) mask.row(y)[x] = (x / 10 + y / 10) % 3;
    }
    DepthMapBuffer on_processor = map;
    DepthMapBuilder builder;
    builder.filterFrameBorders(map, *camera, mask, 6, 0.0f);
    DepthMapView view = on_processor.view();
    filterFrameBordersOnProcessor(view, photo, mask, 6, 0.0f);

    int differ = 0, cleared = 0, kept = 0;
    for (std::size_t k = 0; k < map.samples.size(); ++k) {
        if (map.samples[k] != on_processor.samples[k]) ++differ;
        (on_processor.samples[k] == 0 ? cleared : kept)++;
    }
    // Single precision may move a projection across a limit or a mask edge.
    EXPECT_LE(differ, static_cast<int>(map.samples.size() / 200));
    EXPECT_GT(cleared, static_cast<int>(map.samples.size() / 20));
    EXPECT_GT(kept, static_cast<int>(map.samples.size() / 100));
}

INSTANTIATE_TEST_SUITE_P(Maps,
                         DepthMapGpuBorders,
                         ::testing::Values(BorderCase{"frame", 1, false},
                                           BorderCase{"frame_masked", 1, true},
                                           BorderCase{"spherical_masked", 4, true}),
                         [](const ::testing::TestParamInfo<BorderCase>& info) {
                             return info.param.name;
                         });

// The builder's device rectification gives the processor's image: a textured photo of a
// terrain camera, plain and with a rolling shutter followed through a distance map.
TEST(DepthMapGpuRectification, DeviceRectificationMatchesTheProcessor) {
    test::activateOpenCLContext();
    test::TerrainSceneOptions options;
    options.width = 96;
    options.height_px = 72;
    options.columns = 1;
    options.rows = 1;
    const test::TerrainScene scene = test::makeTerrainScene(options);
    const CameraTransform still = scene.frame->camera(0)->cameraTransform();
    const CameraTransform moving(
        still.transform(),
        still.calibration(),
        RollingShutter(vector3<double>(0.01, 0.02, -0.01), vector3<double>(0.1, -0.05, 0)));
    typed_image<unsigned char> photo(options.width, options.height_px, 3);
    for (std::size_t y = 0; y < photo.height; ++y)
        for (std::size_t x = 0; x < photo.width; ++x)
            for (int c = 0; c < 3; ++c)
                photo.row(y)[x * 3 + c] =
                    static_cast<unsigned char>(127 + 120 * std::sin(0.2 * x + 0.13 * y + c));
    WarpCalib calib{Calibration(1, 80, 60), {}};
    calib.calibration.f = still.calibration().f * 1.1;
    const matrix4x4<double> rectified =
        still.transform() * pose(rotationFromVector({0.03, -0.02, 0.05}), {0, 0, 0});
    typed_image<float> distances((options.width + 1) / 2, (options.height_px + 1) / 2, 1);
    for (std::size_t y = 0; y < distances.height; ++y)
        for (std::size_t x = 0; x < distances.width; ++x) distances.row(y)[x] = 40.0f + 0.05f * x;

    for (const CameraTransform* camera : {&still, &moving}) {
        const any_image on_device = DepthMapBuilder::rectifyForPair(
            any_image::fromTypedImage(photo), *camera, rectified, calib, distances);
        const typed_image<unsigned char> expected =
            rectifyImage(photo, *camera, rectified, calib, distances, false);
        const typed_image<unsigned char> got(on_device);
        ASSERT_EQ(got.width, expected.width);
        ASSERT_EQ(got.height, expected.height);
        ASSERT_EQ(got.channels, 3);
        int off = 0, nonzero = 0;
        for (std::size_t y = 0; y < got.height; ++y)
            for (std::size_t x = 0; x < got.width * 3; ++x) {
                if (std::abs(int(got.row(y)[x]) - int(expected.row(y)[x])) > 1) ++off;
                if (expected.row(y)[x] != 0) ++nonzero;
            }
        // Single precision may move a lookup across the photo's last cell.
        EXPECT_LE(off, static_cast<int>(got.width * got.height * 3 / 200));
        EXPECT_GT(nonzero, static_cast<int>(got.width * got.height * 3 / 2));
    }
}

struct WarpCase {
    const char* name;
    int source_type;
    int target_type;
};

class DepthMapGpuWarp : public ::testing::TestWithParam<WarpCase> {};

// The builder's device warp gives the processor's map: a smooth surface seen by a rectified
// view warped into a turned view of the same centre.
TEST_P(DepthMapGpuWarp, DeviceWarpMatchesTheProcessor) {
    test::activateOpenCLContext();
    const WarpCase c = GetParam();
    DepthMapBuffer source, on_device, on_processor;
    source.calib = WarpCalib{Calibration(c.source_type, 90, 70), {}};
    source.transform = pose(rotationFromVector({0.02, 0.01, 0}), {3, 1, 0});
    source.resize(90, 70);
    for (std::size_t y = 0; y < 70; ++y)
        for (std::size_t x = 0; x < 90; ++x)
            source.samples[y * 90 + x] = static_cast<float>(20 + 0.05 * x + 2 * std::sin(0.1 * y));
    source.samples[35 * 90 + 45] = 0.0f;
    on_device.calib = WarpCalib{Calibration(c.target_type, 80, 60), {}};
    on_device.transform =
        source.transform * pose(rotationFromVector({-0.03, 0.04, 0.02}), {0, 0, 0});
    on_device.resize(80, 60);
    on_processor = on_device;
    DepthMapBuilder builder;
    builder.warpDepthMap(source, on_device);
    warpDepthMapOnProcessor(source.view(), *std::make_unique<DepthMapView>(on_processor.view()));

    // A frame source sees nothing behind it; the processor warp mirrors such directions into
    // the source image, the device leaves them empty.
    matrix4x4<double> source_inverse;
    source.transform.inverse(source_inverse);
    const matrix4x4<double> to_source = source_inverse * on_device.transform;
    int differ = 0, filled = 0, behind = 0;
    for (std::size_t k = 0; k < on_device.samples.size(); ++k) {
        const double a = on_device.samples[k], e = on_processor.samples[k];
        const vector3<double> r = on_device.calib.calibration.unproject(
            {static_cast<double>(k % 80) + 0.5, static_cast<double>(k / 80) + 0.5});
        if (c.source_type == 1 && to_source.transformPoint(r)[2] <= 0) {
            EXPECT_EQ(a, 0.0f) << k;
            ++behind;
            continue;
        }
        if (e != 0) ++filled;
        if ((a == 0) != (e == 0) || std::abs(a - e) > 1e-3 * std::abs(e)) ++differ;
    }
    EXPECT_LE(differ, static_cast<int>(on_device.samples.size() / 200));
    EXPECT_GT(filled, 40);
    if (c.target_type == 4) {
        EXPECT_GT(behind, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cameras,
                         DepthMapGpuWarp,
                         ::testing::Values(WarpCase{"frame_to_frame", 1, 1},
                                           WarpCase{"frame_to_spherical", 1, 4},
                                           WarpCase{"spherical_to_frame", 4, 1}),
                         [](const ::testing::TestParamInfo<WarpCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace quarvel
