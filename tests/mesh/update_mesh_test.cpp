#include "mesh/gpu/update_mesh.h"

#include "gpu/gpu_exception.h"
#include "gpu/gpu_test_support.h"
#include "refine_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quarvel {
namespace {

using test::OpenCLTest;

TEST_F(OpenCLTest, UpdateMeshGathersPixelGradientsOntoTheBatchVertices) {
    const int w = 37, h = 29, pixels = w * h, vertices = 12;
    // Faces 100 to 105 in the batch [100, 106); their records name vertices in turn.
    const int from = 100, to = 106;
    std::vector<unsigned> faces;
    for (int f = from; f < to; ++f) {
        const unsigned r = static_cast<unsigned>(f - from);
        faces.insert(
            faces.end(),
            {r % vertices, (r + 3) % vertices, (r + 7) % vertices, static_cast<unsigned>(f)});
    }
    std::vector<unsigned> ids(pixels);
    std::vector<float> bary(3 * pixels), normals(3 * pixels), gradients(pixels), weights(pixels);
    for (int p = 0; p < pixels; ++p) {
        ids[p] = p % 9 == 0 ? 0xFFFFFFFFu : static_cast<unsigned>(96 + p % 12);  // some outside
        const float b1 = 0.1f + 0.05f * static_cast<float>(p % 7);
        const float b2 = 0.2f + 0.03f * static_cast<float>(p % 5);
        bary[3 * p] = b1;
        bary[3 * p + 1] = b2;
        bary[3 * p + 2] = 1.0f - b1 - b2;
        const double a = 0.1 * p;
        normals[3 * p] = static_cast<float>(std::cos(a) * 0.6);
        normals[3 * p + 1] = static_cast<float>(std::sin(a) * 0.6);
        normals[3 * p + 2] = -0.8f;
        gradients[p] = p % 13 == 0 ? 0.0f : static_cast<float>(std::sin(0.3 * p));
        weights[p] = p % 17 == 0 ? std::numeric_limits<float>::infinity()
                                 : 0.5f + 0.01f * static_cast<float>(p % 30);
    }
    std::vector<double> expected(5 * vertices, 0.0);
    for (int p = 0; p < pixels; ++p) {
        const unsigned f = ids[p];
        if (f == 0xFFFFFFFFu || f < static_cast<unsigned>(from) || f >= static_cast<unsigned>(to))
            continue;
        const double g = gradients[p], gw = weights[p];
        if (g == 0 || gw == 0 || !std::isfinite(g) || !std::isfinite(gw)) continue;
        const unsigned r = f - from;
        // Vertex k of the record takes barycentric slot (k + 2) mod 3.
        const double b[3] = {bary[3 * p + 2], bary[3 * p], bary[3 * p + 1]};
        for (int k = 0; k < 3; ++k) {
            const unsigned v = faces[4 * r + k];
            const double wk = b[k] * gw;
            for (int m = 0; m < 3; ++m) expected[5 * v + m] += wk * normals[3 * p + m] * g;
            expected[5 * v + 3] += wk;
            expected[5 * v + 4] += b[k];
        }
    }
    auto update = test::deviceCopy(std::vector<float>(5 * vertices, 0.0f));
    gpu::updateMesh(test::deviceCopy(ids),
                    test::deviceCopy(bary),
                    test::deviceCopy(normals),
                    test::deviceCopy(gradients),
                    test::deviceCopy(weights),
                    test::deviceCopy(faces),
                    update,
                    w,
                    h,
                    123,
                    456,
                    from,
                    to);
    const std::vector<float> out = test::hostCopy(update, 5 * vertices);
    for (int i = 0; i < 5 * vertices; ++i) {
        EXPECT_NEAR(out[i], expected[i], 1e-4 * (1 + std::fabs(expected[i]))) << i;
    }
    EXPECT_GT(expected[4], 1.0);
}

TEST_F(OpenCLTest, PairAdditionNormalisesByCoverageAndSkipsThinVertices) {
    // Vertex 0: coverage 4; 1: coverage 1.5 (too thin); 2: no weight; 3: not finite; 4: coverage 2.
    const std::vector<float> pair = {4,
                                     8,
                                     -12,
                                     2,
                                     4,
                                     1,
                                     1,
                                     1,
                                     1,
                                     1.5f,
                                     1,
                                     1,
                                     1,
                                     0,
                                     3,
                                     1,
                                     1,
                                     1,
                                     std::numeric_limits<float>::quiet_NaN(),
                                     3,
                                     2,
                                     0,
                                     0,
                                     1,
                                     2};
    auto total = test::deviceCopy(std::vector<float>(20, 1.0f));
    gpu::addPairVerticesUpdates(test::deviceCopy(pair), total, 5);
    gpu::addPairVerticesUpdates(test::deviceCopy(pair), total, 5);
    const std::vector<float> out = test::hostCopy(total, 20);
    const std::vector<float> expected = {3, 5, -5, 2, 1, 1, 1, 1, 1, 1,
                                         1, 1, 1,  1, 1, 1, 3, 1, 1, 2};
    EXPECT_EQ(out, expected);
}

TEST_F(OpenCLTest, SubtractTakesTheFirstArrayFromTheSecond) {
    auto c = test::deviceCopy(std::vector<float>(3, 9.0f));
    gpu::subtract(test::deviceCopy(std::vector<float>{1, 2}),
                  test::deviceCopy(std::vector<float>{5, 5}),
                  c,
                  2);
    EXPECT_EQ(test::hostCopy(c, 3), (std::vector<float>{4, 3, 9}));
}

TEST_F(OpenCLTest, UpdateMeshChecksItsBuffersBeforeLaunching) {
    gpu::shared_device_buffer_typed<unsigned> ids(16), faces(8);
    gpu::shared_device_buffer_typed<float> f(48), update(50);
    // Three faces need twelve record words; the buffer holds eight.
    EXPECT_THROW(gpu::updateMesh(ids, f, f, f, f, faces, update, 4, 4, 0, 0, 10, 13),
                 gpu::gpu_exception);
    EXPECT_THROW(gpu::updateMesh(ids, f, f, f, f, faces, update, 4, 4, 0, 0, 10, 9),
                 gpu::gpu_exception);
    EXPECT_THROW(gpu::addPairVerticesUpdates(update, f, 11), gpu::gpu_exception);
    EXPECT_THROW(gpu::subtract(f, f, update, 51), gpu::gpu_exception);
}

}  // namespace
}  // namespace quarvel
