#include "mesh/gpu/warp_image.h"

#include "gpu/any_image.h"
#include "gpu/gpu_exception.h"
#include "gpu/gpu_test_support.h"
#include "image/data_type.h"
#include "plane_scene.h"
#include "refine_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace quarvel {
namespace {

using test::OpenCLTest;
using test::PlaneScene;

double smoothStep(double x, double a, double b) {
    if (x <= a) return 0;
    if (x >= b) return 1;
    const double t = (x - a) / (b - a);
    return t * t * t * (t * (6 * t - 15) + 10);
}

double rayWeight(double c) {
    return c > 0.8660254 ? 1.0 : c > 0 ? smoothStep(c, 0, 0.8660254) : 0.0;
}

double betweenRays(double c) {
    if (c > 0.5) return std::sqrt(std::sqrt(std::max(0.0, 1 - smoothStep(c - 0.5, 0, 0.5))));
    return 1 - smoothStep((0.5 - c) * 0.5, 0, 0.5);
}

vector3<double> unit(const vector3<double>& v) {
    return v * (1.0 / v.norm());
}

// The warp of one pixel on the processor, in double precision, on the plane scene (both normals
// are the plane's, so only the distance test can reject a pixel). Returns false for a pixel the
// kernel leaves alone; `ambiguous` flags samples within rounding of a pixel boundary.
struct WarpedPixel {
    double colour = 0, weight = 0, depth0 = 0, depth1 = 0;
    int mask = 0;
    bool ambiguous = false;
};

bool referenceWarp(const PlaneScene& s,
                   const std::vector<float>& depth0,
                   const std::vector<float>& depth1,
                   const std::vector<float>& image1,
                   int i0,
                   int j0,
                   int w0,
                   int h0,
                   int w1,
                   int area_end_x1,
                   int area_end_y1,
                   WarpedPixel& out) {
    const double d0 = depth0[j0 * w0 + i0];
    if (d0 > 1e30) return false;
    const vector3<double> c0 = s.camera0.center(), c1 = s.camera1.center();
    const vector3<double> ray0 = unit(s.camera0.unproject({i0 + 0.5, j0 + 0.5}) - c0);
    const vector3<double> p = c0 + ray0 * d0;
    const vector3<double> ray1 = unit(p - c1);
    vector2<double> p1;
    if (!s.camera1.project(p, p1)) return false;
    const double x = p1[0] - 0.5, y = p1[1] - 0.5;
    const int i1 = static_cast<int>(x), j1 = static_cast<int>(y);
    const double fx = x - std::floor(x), fy = y - std::floor(y);
    out.ambiguous = fx < 1e-3 || fx > 1 - 1e-3 || fy < 1e-3 || fy > 1 - 1e-3;
    if (i1 >= area_end_x1 || i1 < 0 || j1 >= area_end_y1 || j1 < 0) return false;
    const double ds = x - i1, dt = y - j1;
    const double a[4] = {(1 - ds) * (1 - dt), ds * (1 - dt), dt * (1 - ds), ds * dt};
    const int index[4] = {
        j1 * w1 + i1, j1 * w1 + i1 + 1, (j1 + 1) * w1 + i1, (j1 + 1) * w1 + i1 + 1};
    double d1 = 0, w = 0, colour = 0;
    for (int k = 0; k < 4; ++k) {
        colour += image1[index[k]] * a[k];
        if (depth1[index[k]] > 1e30) continue;
        d1 += depth1[index[k]] * a[k];
        w += a[k];
    }
    if (w == 0 || d1 == 0) return false;
    d1 /= w;
    const double found = (p - c1).norm();
    if (std::fabs(d1 - found) / std::min(std::min(d1, found), d0) > 0.01) return false;
    const vector3<double> n(0, 0, -1);
    out.weight = std::min(rayWeight(ray0.dot(n * -1.0)), rayWeight(ray1.dot(n * -1.0))) *
                 betweenRays(ray0.dot(ray1));
    out.mask = i0 < 3 || i0 >= w0 - 3 || j0 < 3 || j0 >= h0 - 3 ? 1 : 2;
    out.colour = colour;
    out.depth0 = d0;
    out.depth1 = d1;
    return true;
}

struct WarpRun {
    std::vector<float> image10, weight10, sum0, sum1;
    std::vector<unsigned char> mask10;
};

WarpRun runWarp(const PlaneScene& s,
                const std::vector<float>& depth0,
                const std::vector<float>& depth1,
                const std::vector<float>& image1,
                int w,
                int h,
                std::vector<unsigned char> mask,
                int area_x_begin0 = 0) {
    const int pixels = w * h;
    gpu::any_image target, source;
    target.allocate(w, h, 1, kDataTypeFloat32);
    const std::vector<float> zeros(pixels, 0.0f);
    target.buffer.upload(zeros.data(), zeros.size() * sizeof(float));
    source.allocate(w, h, 1, kDataTypeFloat32);
    source.buffer.upload(image1.data(), image1.size() * sizeof(float));
    auto weight10 = test::deviceCopy(zeros);
    auto mask10 = test::deviceCopy(mask);
    auto d0 = test::deviceCopy(depth0);
    auto d1 = test::deviceCopy(depth1);
    auto n = test::deviceCopy(PlaneScene::normalMap(w, h));
    auto sum0 = test::deviceCopy(std::vector<float>(2, 0.0f));
    auto sum1 = test::deviceCopy(std::vector<float>(2, 0.0f));
    gpu::warpImage(target,
                   weight10,
                   mask10,
                   source,
                   d0,
                   d1,
                   n,
                   n,
                   s.camera0,
                   w,
                   h,
                   0,
                   0,
                   sum0,
                   s.camera1,
                   w,
                   h,
                   0,
                   0,
                   sum1,
                   area_x_begin0,
                   0,
                   w,
                   h,
                   0,
                   0,
                   w - 1,
                   h - 1,
                   1,
                   1);
    WarpRun run;
    run.image10.resize(pixels);
    target.buffer.download(run.image10.data(), pixels * sizeof(float));
    run.weight10 = test::hostCopy(weight10, pixels);
    run.mask10 = test::hostCopy(mask10, pixels);
    run.sum0 = test::hostCopy(sum0, 2);
    run.sum1 = test::hostCopy(sum1, 2);
    return run;
}

TEST_F(OpenCLTest, WarpImageMatchesTheProcessorReference) {
    const PlaneScene s;
    const int w = 64, h = 48;
    const std::vector<float> depth0 = PlaneScene::depthMap(s.camera0, w, h, 0, 0, 1);
    const std::vector<float> depth1 = PlaneScene::depthMap(s.camera1, w, h, 0, 0, 1);
    std::vector<float> image1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image1.push_back(static_cast<float>(test::pattern(x, y) / 256));
    const WarpRun run =
        runWarp(s, depth0, depth1, image1, w, h, std::vector<unsigned char>(w * h, 0), 10);

    int warped = 0, inner = 0;
    double sum0 = 0, sum1 = 0;
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            SCOPED_TRACE(testing::Message() << i << ", " << j);
            const int k = j * w + i;
            WarpedPixel e;
            const bool ok =
                referenceWarp(s, depth0, depth1, image1, i, j, w, h, w, w - 1, h - 1, e);
            if (e.ambiguous) continue;
            if (!ok) {
                EXPECT_EQ(run.mask10[k], 0);
                EXPECT_EQ(run.weight10[k], 0.0f);
                continue;
            }
            ++warped;
            EXPECT_EQ(run.mask10[k], e.mask);
            EXPECT_NEAR(run.image10[k], e.colour, 2e-4);
            EXPECT_NEAR(run.weight10[k], e.weight, 2e-3);
            if (e.mask == 2 && i >= 10) {
                ++inner;
                sum0 += e.depth0;
                sum1 += e.depth1;
            }
        }
    }
    EXPECT_GT(warped, 1500);
    // Only state-2 pixels inside patch 0's processing area (from column 10) are summed. Pixels
    // skipped above as ambiguous may go either way, so the counts agree within their number.
    EXPECT_NEAR(run.sum0[1], inner, 40);
    EXPECT_NEAR(run.sum1[1], inner, 40);
    EXPECT_NEAR(run.sum0[0] / run.sum0[1], sum0 / inner, 1e-3 * sum0 / inner);
    EXPECT_NEAR(run.sum1[0] / run.sum1[1], sum1 / inner, 1e-3 * sum1 / inner);
    EXPECT_EQ(run.sum0[1], run.sum1[1]);
}

TEST_F(OpenCLTest, WarpImageLeavesFinishedAndSurfacelessPixelsAlone) {
    const PlaneScene s;
    const int w = 64, h = 48;
    std::vector<float> depth0 = PlaneScene::depthMap(s.camera0, w, h, 0, 0, 1);
    const std::vector<float> depth1 = PlaneScene::depthMap(s.camera1, w, h, 0, 0, 1);
    const std::vector<float> image1(w * h, 0.5f);
    std::vector<unsigned char> mask(w * h, 0);
    const int done = 20 * w + 30, empty = 20 * w + 31;
    mask[done] = 2;
    depth0[empty] = 3.4028235e38f;
    const WarpRun run = runWarp(s, depth0, depth1, image1, w, h, mask);
    EXPECT_EQ(run.mask10[done], 2);
    EXPECT_EQ(run.weight10[done], 0.0f);
    EXPECT_EQ(run.image10[done], 0.0f);
    EXPECT_EQ(run.mask10[empty], 0);
    EXPECT_EQ(run.mask10[20 * w + 32], 2);
    EXPECT_NEAR(run.image10[20 * w + 32], 0.5f, 1e-6);
}

TEST_F(OpenCLTest, WarpImageRefusesBadInputBeforeLaunching) {
    const PlaneScene s;
    gpu::any_image bytes, floats;
    bytes.allocate(8, 8, 1, kDataTypeUInt8);
    floats.allocate(8, 8, 1, kDataTypeFloat32);
    gpu::shared_device_buffer_typed<float> f64(64), n(192), sums(2);
    gpu::shared_device_buffer_typed<unsigned char> mask(64);
    auto call = [&](gpu::any_image& target, const gpu::any_image& source, int w1, int end1) {
        gpu::warpImage(target,
                       f64,
                       mask,
                       source,
                       f64,
                       f64,
                       n,
                       n,
                       s.camera0,
                       8,
                       8,
                       0,
                       0,
                       sums,
                       s.camera1,
                       w1,
                       8,
                       0,
                       0,
                       sums,
                       0,
                       0,
                       8,
                       8,
                       0,
                       0,
                       end1,
                       7,
                       1,
                       1);
    };
    try {
        call(bytes, floats, 8, 7);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unsupported data type");
    }
    // Sampling past the last column of patch 1, and a width beyond 16 bits.
    EXPECT_THROW(call(floats, floats, 8, 8), gpu::gpu_exception);
    EXPECT_THROW(call(floats, floats, 70000, 7), gpu::gpu_exception);
}

}  // namespace
}  // namespace quarvel
