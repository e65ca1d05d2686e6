#include "mesh/gpu/photometric_gradient.h"

#include "gpu/any_image.h"
#include "gpu/gpu_exception.h"
#include "gpu/gpu_test_support.h"
#include "image/data_type.h"
#include "plane_scene.h"
#include "refine_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace quarvel {
namespace {

using test::OpenCLTest;
using test::PlaneScene;

const double kDerivative[15] = {-0.03125,
                                -0.0625,
                                0,
                                0.0625,
                                0.03125,
                                -0.0625,
                                -0.125,
                                0,
                                0.125,
                                0.0625,
                                -0.03125,
                                -0.0625,
                                0,
                                0.0625,
                                0.03125};

struct GradientInputs {
    int w0, h0, w1, h1, cn, downscale;
    std::vector<float> depth, normals, dzncc, weights;
    std::vector<unsigned char> image1;
};

GradientInputs makeInputs(const PlaneScene& s, int cn, int downscale) {
    GradientInputs in;
    in.cn = cn;
    in.downscale = downscale;
    in.w0 = in.w1 = 64 / downscale;
    in.h0 = in.h1 = 48 / downscale;
    in.depth = PlaneScene::depthMap(s.camera0, in.w0, in.h0, 0, 0, downscale);
    in.normals = PlaneScene::normalMap(in.w0, in.h0);
    for (int k = 0; k < in.w0 * in.h0 * cn; ++k) {
        in.dzncc.push_back(static_cast<float>(0.1 * std::sin(0.37 * k)));
        in.weights.push_back(static_cast<float>(0.5 + 0.3 * std::cos(0.21 * k)));
    }
    for (int y = 0; y < in.h1; ++y)
        for (int x = 0; x < in.w1; ++x)
            for (int c = 0; c < cn; ++c)
                in.image1.push_back(
                    static_cast<unsigned char>(std::lround(test::pattern(x + 5 * c, y))));
    return in;
}

// The kernel on the processor in double precision: the gradient and weight added at patch-0
// pixel k, false when the pixel adds nothing; `ambiguous` when the neighbour sample lies within
// rounding of a pixel boundary.
bool referenceGradient(const PlaneScene& s,
                       const GradientInputs& in,
                       int i0,
                       int j0,
                       double scale_factor,
                       double& gradient,
                       double& weight,
                       bool& ambiguous) {
    const int k = j0 * in.w0 + i0;
    const double depth = in.depth[k];
    ambiguous = false;
    if (depth > 1e30) return false;
    const vector3<double> n(in.normals[3 * k], in.normals[3 * k + 1], in.normals[3 * k + 2]);
    const vector3<double> c0 = s.camera0.center();
    vector3<double> dp =
        s.camera0.unproject({(i0 + 0.5) * in.downscale, (j0 + 0.5) * in.downscale}) - c0;
    dp = dp * (1.0 / dp.norm());
    const vector3<double> P = c0 + dp * depth;
    const double ndp = n.dot(dp);
    if (ndp > -0.5) return false;
    vector2<double> p1;
    if (!s.camera1.project(P, p1)) return false;
    double J[6];
    s.camera1.pointDerivatives(J, P, p1);
    const double du = in.downscale * (J[0] * dp[0] + J[1] * dp[1] + J[2] * dp[2]);
    const double dv = in.downscale * (J[3] * dp[0] + J[4] * dp[1] + J[5] * dp[2]);
    const double x = p1[0] / in.downscale, y = p1[1] / in.downscale;
    const int i1 = static_cast<int>(x), j1 = static_cast<int>(y);
    ambiguous = x - i1 < 1e-3 || x - i1 > 1 - 1e-3 || y - j1 < 1e-3 || y - j1 > 1 - 1e-3;
    if (i1 < 0 || i1 >= in.w1 - 1 || j1 < 0 || j1 >= in.h1 - 1) return false;
    double sum = 0, wsum = 0;
    int number = 0;
    for (int c = 0; c < in.cn; ++c) {
        double gx = 0, gy = 0;
        auto sample = [&](int xx, int yy) {
            return double(in.image1[(yy * in.w1 + xx) * in.cn + c]);
        };
        if (i1 >= 2 && i1 < in.w1 - 2 && j1 >= 1 && j1 < in.h1 - 1) {
            for (int a = -1; a <= 1; ++a)
                for (int b = -2; b <= 2; ++b)
                    gx += kDerivative[(a + 1) * 5 + b + 2] * sample(i1 + b, j1 + a);
        }
        if (i1 >= 1 && i1 < in.w1 - 1 && j1 >= 2 && j1 < in.h1 - 2) {
            for (int a = -2; a <= 2; ++a)
                for (int b = -1; b <= 1; ++b)
                    gy += kDerivative[(b + 1) * 5 + a + 2] * sample(i1 + b, j1 + a);
        }
        const double d = in.dzncc[k * in.cn + c], w = in.weights[k * in.cn + c];
        const double dm = d * w * (gx * du + gy * dv);
        if (dm == 0) continue;
        sum += dm * scale_factor * depth / ndp;
        wsum += w;
        ++number;
    }
    if (number == 0) return false;
    gradient = sum / wsum;
    weight = wsum / number;
    return true;
}

struct GradientRun {
    std::vector<float> gradients, weights;
};

GradientRun runGradient(const PlaneScene& s, const GradientInputs& in, float scale, int calls) {
    const int pixels = in.w0 * in.h0;
    gpu::any_image image1;
    image1.allocate(in.w1, in.h1, in.cn, kDataTypeUInt8);
    image1.buffer.upload(in.image1.data(), in.image1.size());
    auto depth = test::deviceCopy(in.depth);
    auto normals = test::deviceCopy(in.normals);
    auto dzncc = test::deviceCopy(in.dzncc);
    auto weights = test::deviceCopy(in.weights);
    auto gradients = test::deviceCopy(std::vector<float>(pixels, 0.25f));
    auto gradient_weights = test::deviceCopy(std::vector<float>(pixels, 0.5f));
    for (int i = 0; i < calls; ++i) {
        gpu::photometricGradient(depth,
                                 normals,
                                 image1,
                                 dzncc,
                                 weights,
                                 gradients,
                                 gradient_weights,
                                 s.camera0,
                                 in.w0,
                                 in.h0,
                                 0,
                                 0,
                                 s.camera1,
                                 in.w1,
                                 in.h1,
                                 0,
                                 0,
                                 0,
                                 0,
                                 in.w1 - 1,
                                 in.h1 - 1,
                                 in.downscale,
                                 scale);
    }
    return {test::hostCopy(gradients, pixels), test::hostCopy(gradient_weights, pixels)};
}

void checkAgainstReference(int cn, int downscale) {
    SCOPED_TRACE(testing::Message() << cn << " channels, downscale " << downscale);
    const PlaneScene s;
    const GradientInputs in = makeInputs(s, cn, downscale);
    const float scale = 0.75f;
    const GradientRun run = runGradient(s, in, scale, 2);
    int contributing = 0;
    for (int j = 0; j < in.h0; ++j) {
        for (int i = 0; i < in.w0; ++i) {
            const int k = j * in.w0 + i;
            double g = 0, w = 0;
            bool ambiguous = false;
            const bool adds = referenceGradient(s, in, i, j, scale, g, w, ambiguous);
            if (ambiguous) continue;
            if (!adds) {
                EXPECT_EQ(run.gradients[k], 0.25f) << i << ", " << j;
                EXPECT_EQ(run.weights[k], 0.5f) << i << ", " << j;
                continue;
            }
            ++contributing;
            // Two calls add twice onto the starting values.
            EXPECT_NEAR(run.gradients[k], 0.25 + 2 * g, 2e-3 * std::fabs(g) + 1e-4)
                << i << ", " << j;
            EXPECT_NEAR(run.weights[k], 0.5 + 2 * w, 1e-5) << i << ", " << j;
        }
    }
    EXPECT_GT(contributing, in.w0 * in.h0 / 3);
}

TEST_F(OpenCLTest, PhotometricGradientMatchesTheProcessorReference) {
    checkAgainstReference(1, 1);
    checkAgainstReference(3, 1);
    checkAgainstReference(1, 2);
}

TEST_F(OpenCLTest, PhotometricGradientRefusesUnsupportedImages) {
    const PlaneScene s;
    gpu::shared_device_buffer_typed<float> f(64);
    gpu::any_image four, signed_bytes;
    four.allocate(4, 4, 4, kDataTypeFloat32);
    signed_bytes.allocate(4, 4, 1, kDataTypeInt8);
    for (const gpu::any_image* image : {&four, &signed_bytes}) {
        try {
            gpu::photometricGradient(f,
                                     f,
                                     *image,
                                     f,
                                     f,
                                     f,
                                     f,
                                     s.camera0,
                                     4,
                                     4,
                                     0,
                                     0,
                                     s.camera1,
                                     4,
                                     4,
                                     0,
                                     0,
                                     0,
                                     0,
                                     3,
                                     3,
                                     1,
                                     1.0f);
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Unsupported data type");
        }
    }
    gpu::any_image one;
    one.allocate(4, 4, 1, kDataTypeFloat32);
    // Nothing to do for an empty patch; a patch past 16 bits is refused.
    EXPECT_NO_THROW(gpu::photometricGradient(
        f, f, one, f, f, f, f, s.camera0, 0, 4, 0, 0, s.camera1, 4, 4, 0, 0, 0, 0, 3, 3, 1, 1.0f));
    EXPECT_THROW(gpu::photometricGradient(f,
                                          f,
                                          one,
                                          f,
                                          f,
                                          f,
                                          f,
                                          s.camera0,
                                          4,
                                          4,
                                          70000,
                                          0,
                                          s.camera1,
                                          4,
                                          4,
                                          0,
                                          0,
                                          0,
                                          0,
                                          3,
                                          3,
                                          1,
                                          1.0f),
                 gpu::gpu_exception);
}

}  // namespace
}  // namespace quarvel
