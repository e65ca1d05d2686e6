#include "mesh/gpu/device_camera.h"

#include "camera/calibration.h"
#include "camera/camera_transform.h"
#include "core/rotation.h"
#include "gpu/gpu_test_support.h"
#include "gpu/opencl/program_info.h"
#include "gpu/work_size.h"
#include "mesh/gpu/refinement_programs.h"
#include "refine_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quarvel {
namespace {

using test::OpenCLTest;

// Runs the device camera model on a list of chunk points: projection (ok flag, pixel, depth),
// the unprojection of the host pixel (the chunk point at camera depth 1 on its ray) and the
// projection derivatives.
const char* const kCameraProbe = R"CL(
__kernel void probeCamera(const __global float* points,
                          const __global float* pixels,
                          __global int* ok,
                          __global float* projected,
                          __global float* rays,
                          __global float* derivs,
                          int n,
                          CalibrationCl c,
                          RollingShutterCl s,
                          Matrix3x3f f,
                          Matrix3x3f finv,
                          Matrix4x4f t,
                          Matrix4x4f tinv) {
    const int i = (int)get_global_id(0);
    if (i >= n) return;
    const CameraTransformCl camera = make_CameraTransformCl(c, s, f, finv, t, tinv);
    const float3 x = fetch_float3(points, i);
    float3 out = make_float3(-7.0f, -7.0f, -7.0f);
    ok[i] = CameraTransformCl_project_f3(&camera, make_float4(x.x, x.y, x.z, 1.0f), &out);
    set_float3(projected, i, out);
    const float2 pixel = fetch_float2(pixels, i);
    const float3 q = CameraTransformCl_unproject(&camera, pixel);
    set_float3(rays, i, q);
    float2 d[3];
    CameraTransformCl_deriv(&camera, x, pixel, &d[0], &d[1], &d[2]);
    for (int k = 0; k < 3; ++k) {
        derivs[6 * i + 2 * k] = d[k].x;
        derivs[6 * i + 2 * k + 1] = d[k].y;
    }
}
)CL";

const ocl::KernelInfo& probeKernel() {
    static const std::string source = gpu::refinementHelperSource() + kCameraProbe;
    static const ocl::ProgramInfo program({}, "camera_probe", source.c_str());
    static const ocl::KernelInfo kernel(&program, "probeCamera");
    return kernel;
}

struct Probe {
    std::vector<int> ok;
    std::vector<float> projected, rays, derivs;
};

Probe runProbe(const CameraTransform& camera,
               const std::vector<float>& points,
               const std::vector<float>& pixels) {
    const int n = static_cast<int>(points.size() / 3);
    auto d_points = test::deviceCopy(points);
    auto d_pixels = test::deviceCopy(pixels);
    gpu::shared_device_buffer_typed<int> ok(n);
    gpu::shared_device_buffer_typed<float> projected(3 * n), rays(3 * n), derivs(6 * n);
    const gpu::DeviceCamera d = gpu::makeDeviceCamera(camera);
    probeKernel().run(gpu::WorkSize(64, static_cast<std::uint32_t>(n)),
                      d_points,
                      d_pixels,
                      ok,
                      projected,
                      rays,
                      derivs,
                      n,
                      d.c,
                      d.s,
                      d.f,
                      d.finv,
                      d.t,
                      d.tinv);
    Probe probe;
    probe.ok = test::hostCopy(ok, n);
    probe.projected = test::hostCopy(projected, 3 * n);
    probe.rays = test::hostCopy(rays, 3 * n);
    probe.derivs = test::hostCopy(derivs, 6 * n);
    return probe;
}

struct CameraCase {
    const char* name;
    int type;
    bool distortion;
    bool rolling_shutter;
    bool image_transform;
};

Calibration caseCalibration(const CameraCase& c) {
    Calibration calibration(c.type, 640, 480);
    if (c.type <= 3) calibration.f = 500;
    calibration.cx = 3.5;
    calibration.cy = -2.25;
    calibration.b1 = 1.5;
    calibration.b2 = -0.75;
    calibration.brownEnabled = c.distortion;
    calibration.ebnerEnabled = c.distortion;
    if (c.distortion) {
        calibration.brown.k1 = 0.05;
        calibration.brown.k2 = -0.01;
        calibration.brown.p1 = 0.001;
        calibration.brown.p2 = -0.002;
        calibration.brown.s1 = 0.0005;
        calibration.ebner.base = 100;
        calibration.ebner.e[0] = 1e-4;
        calibration.ebner.e[3] = 2e-6;
        calibration.updateDistortionLimit();
    }
    return calibration;
}

CameraTransform caseCamera(const CameraCase& c) {
    RollingShutter shutter;
    if (c.rolling_shutter) shutter = RollingShutter({0.002, -0.003, 0.001}, {0.01, 0.02, -0.005});
    const matrix3x3<double> rotation = rotationFromVector({0.1, -0.2, 0.05});
    // The device derivatives drop a uniform chunk scale (they take the rotation of the chunk
    // transform), so only the cases whose derivatives are not compared carry one.
    const double scale = c.rolling_shutter ? 1.5 : 1.0;
    CameraTransform camera(
        test::cameraPose(rotation, {1, -2, 0.5}, scale), caseCalibration(c), shutter);
    if (c.image_transform) {
        matrix3x3<double> h = matrix3x3<double>::identityMatrix();
        h(0, 0) = 1.01;
        h(0, 1) = 0.02;
        h(0, 2) = 3.0;
        h(1, 0) = -0.01;
        h(1, 2) = -2.0;
        camera.setImageTransform(h);
    }
    return camera;
}

class DeviceCameraModel : public OpenCLTest, public ::testing::WithParamInterface<CameraCase> {};

// Points spread over the camera's view, in the camera frame, at several depths.
std::vector<vector3<double>> viewPoints(const CameraCase& c) {
    std::vector<vector3<double>> points;
    for (int i = -3; i <= 3; ++i) {
        for (int j = -2; j <= 2; ++j) {
            const double depth = 4.0 + 0.5 * (i + j + 5);
            if (c.type <= 3) {
                points.push_back({0.12 * i * depth, 0.1 * j * depth, depth});
            } else {
                const double a = 0.35 * i, b = 0.3 * j;
                points.push_back({depth * std::sin(a) * std::cos(b),
                                  depth * std::sin(b),
                                  depth * std::cos(a) * std::cos(b)});
            }
        }
    }
    return points;
}

TEST_P(DeviceCameraModel, ProjectsUnprojectsAndDifferentiatesLikeTheHostModel) {
    const CameraCase c = GetParam();
    const CameraTransform camera = caseCamera(c);
    std::vector<float> points, pixels;
    std::vector<vector3<double>> chunk_points;
    std::vector<vector2<double>> host_pixels;
    for (const vector3<double>& in_camera : viewPoints(c)) {
        const vector3<double> x = camera.transform().transformPoint(in_camera);
        vector2<double> pixel;
        ASSERT_TRUE(camera.project(x, pixel));
        chunk_points.push_back(x);
        host_pixels.push_back(pixel);
        for (int k = 0; k < 3; ++k) points.push_back(static_cast<float>(x[k]));
        pixels.push_back(static_cast<float>(pixel[0]));
        pixels.push_back(static_cast<float>(pixel[1]));
    }
    const Probe probe = runProbe(camera, points, pixels);
    const vector3<double> centre = camera.center();
    for (size_t i = 0; i < chunk_points.size(); ++i) {
        SCOPED_TRACE(i);
        vector3<double> pixel_depth;
        ASSERT_TRUE(camera.projectWithDepth(chunk_points[i], pixel_depth));
        ASSERT_EQ(probe.ok[i], 1);
        EXPECT_NEAR(probe.projected[3 * i], pixel_depth[0], 2e-2);
        EXPECT_NEAR(probe.projected[3 * i + 1], pixel_depth[1], 2e-2);
        EXPECT_NEAR(probe.projected[3 * i + 2], pixel_depth[2], 1e-4 * std::fabs(pixel_depth[2]));

        // The host's point on the pixel's ray, and without a rolling shutter (whose rays start
        // where the camera is at the row's time) a ray from the centre to the chunk point.
        const vector3<double> on_ray = camera.unproject(host_pixels[i]);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(probe.rays[3 * i + k], on_ray[k], 2e-4 * (1 + std::fabs(on_ray[k])));
        }
        if (!c.rolling_shutter) {
            vector3<double> ray = chunk_points[i] - centre;
            vector3<double> device_ray(probe.rays[3 * i] - centre[0],
                                       probe.rays[3 * i + 1] - centre[1],
                                       probe.rays[3 * i + 2] - centre[2]);
            ray = ray * (1.0 / ray.norm());
            device_ray = device_ray * (1.0 / device_ray.norm());
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(device_ray[k], ray[k], 2e-4);
        }

        // Derivatives against central differences of the host projection; with a rolling
        // shutter the device holds the row fixed, so only the global-shutter cases compare.
        if (c.rolling_shutter) continue;
        for (int axis = 0; axis < 3; ++axis) {
            const double step = 1e-4 * (chunk_points[i] - centre).norm();
            vector3<double> a = chunk_points[i], b = chunk_points[i];
            a[axis] -= step;
            b[axis] += step;
            vector2<double> pa, pb;
            ASSERT_TRUE(camera.project(a, pa));
            ASSERT_TRUE(camera.project(b, pb));
            const vector2<double> fd = (pb - pa) * (0.5 / step);
            const double scale = 1e-3 * (std::fabs(fd[0]) + std::fabs(fd[1])) + 5e-2;
            EXPECT_NEAR(probe.derivs[6 * i + 2 * axis], fd[0], scale) << "axis " << axis;
            EXPECT_NEAR(probe.derivs[6 * i + 2 * axis + 1], fd[1], scale) << "axis " << axis;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Types,
    DeviceCameraModel,
    ::testing::Values(CameraCase{"FrameNoDistortionTerms", 0, false, false, false},
                      CameraCase{"Frame", 1, true, false, false},
                      CameraCase{"FrameRollingShutter", 1, true, true, false},
                      CameraCase{"FrameImageTransform", 1, false, false, true},
                      CameraCase{"Fisheye", 2, true, false, false},
                      CameraCase{"FisheyeRollingShutter", 2, false, true, false},
                      CameraCase{"FisheyeEquisolid", 3, true, false, false},
                      CameraCase{"Spherical", 4, false, false, false},
                      CameraCase{"SphericalRollingShutter", 4, false, true, false},
                      CameraCase{"TransverseSpherical", 5, false, false, false},
                      CameraCase{"Cylindrical", 6, false, false, false},
                      CameraCase{"TransverseCylindrical", 7, false, false, false}),
    [](const ::testing::TestParamInfo<CameraCase>& info) { return std::string(info.param.name); });

TEST_F(OpenCLTest, DeviceCameraRefusesPointsBehindAPerspectiveCamera) {
    // Camera frame: z = 0 (in the centre plane) and z < 0 fail for a frame camera and leave the
    // output untouched; a spherical camera projects the same points.
    const std::vector<float> points = {1, 0, 0, 0.5f, 0.2f, -2, 0, 0, 5};
    const std::vector<float> pixels(6, 10.0f);
    Calibration frame(kCameraFrame, 100, 80);
    frame.f = 90;
    const CameraTransform front(
        test::cameraPose(matrix3x3<double>::identityMatrix(), {0, 0, 0}), frame, RollingShutter());
    const Probe probe = runProbe(front, points, pixels);
    EXPECT_EQ(probe.ok, (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(probe.projected[0], -7.0f);
    EXPECT_EQ(probe.projected[3], -7.0f);
    EXPECT_NEAR(probe.projected[6], 50.0f, 1e-4);
    EXPECT_NEAR(probe.projected[8], 5.0f, 1e-6);

    const CameraTransform around(test::cameraPose(matrix3x3<double>::identityMatrix(), {0, 0, 0}),
                                 Calibration(kCameraSpherical, 100, 50),
                                 RollingShutter());
    EXPECT_EQ(runProbe(around, points, pixels).ok, (std::vector<int>{1, 1, 1}));
}

TEST(DeviceCamera, RecordsCarryTheCameraInSinglePrecision) {
    Calibration calibration(kCameraFrame, (1ULL << 32) + 5, 480);
    calibration.f = 1234.5678;
    const RollingShutter shutter({0.1, 0.2, 0.3}, {1, 2, 3});
    matrix4x4<double> singular;  // all zero: its inverse is all zero too
    const CameraTransform camera(singular, calibration, shutter);
    const gpu::DeviceCamera d = gpu::makeDeviceCamera(camera);
    EXPECT_EQ(d.c.width, 5);
    EXPECT_EQ(d.c.f, 1234.5678f);
    EXPECT_EQ(d.s.O[1], 2.0f);
    EXPECT_EQ(d.s.r[2], 0.3f);
    EXPECT_EQ(d.s.O[3], 0.0f);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(d.tinv.m[i][j], 0.0f);
    EXPECT_EQ(d.f.m[0][3], 0.0f);
}

}  // namespace
}  // namespace quarvel
