#include "core/exceptions.h"
#include "dense/dense_cloud_accumulator.h"
#include "dense/dense_cloud_builder.h"
#include "dense/dense_cloud_builder_points.h"
#include "dense/depth_filter.h"
#include "dense/depth_image.h"
#include "dense/depth_surface.h"
#include "document/dense/dense_points.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

namespace quarvel {
namespace {

TEST(DepthImage, StorageWrapsOrOwns) {
    EXPECT_EQ(DepthImage(0, 0).data(), nullptr);
    EXPECT_EQ(DepthImage(5, 0).validCount(), 0u);
    std::vector<float> buffer(12, 2.0f);
    DepthImage wrapped(4, 3, buffer.data());
    wrapped.data()[1] = 7;
    EXPECT_EQ(buffer[1], 7.0f);
    wrapped.resize(4, 3);
    EXPECT_EQ(wrapped.validCount(), 0u);
    wrapped.data()[0] = 1;
    EXPECT_EQ(buffer[0], 2.0f);

    DepthImage owned(4, 3);
    for (int i = 0; i < 12; ++i) owned.data()[i] = static_cast<float>(i + 1);
    owned.data()[5] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(owned.validCount(), 12u);
    owned.resize(5, 3);
    EXPECT_EQ(owned.data()[11], 12.0f);
    EXPECT_EQ(owned.data()[14], 0.0f);
    owned.resize(2, 2);
    EXPECT_EQ(owned.data()[3], 4.0f);
}

TEST(DepthImage, BorderWeightsRiseAwayFromHoles) {
    DepthImage image(100, 3);
    for (float& d : image.pixels) d = 5;
    std::vector<float> weights(300);
    image.borderWeights(weights.data(), false);
    for (float w : weights) EXPECT_EQ(w, 1.0f);
    image.data()[100] = 0;  // row 1, column 0
    image.borderWeights(weights.data(), true);
    EXPECT_FLOAT_EQ(weights[100], 1e-6f);
    EXPECT_FLOAT_EQ(weights[101], 0.5f);
    EXPECT_FLOAT_EQ(weights[102], 1.0f);
}

TEST(DepthImage, WorldToCameraDropsScale) {
    DepthImage image;
    image.transform = matrix4x4<double>::identityMatrix();
    image.transform(0, 3) = 3;
    const matrix3x4<double> plain = image.worldToCamera();
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) image.transform(i, k) *= 2;
    const matrix3x4<double> scaled = image.worldToCamera();
    for (int i = 0; i < 12; ++i) EXPECT_DOUBLE_EQ(plain.m[i], scaled.m[i]);
    EXPECT_DOUBLE_EQ(plain.m[3], -3);
}

typed_image<float> depthView(size_t w, size_t h, const std::vector<float>& values) {
    typed_image<float> view(w, h, 1);
    for (size_t i = 0; i < w * h; ++i) view.data[i] = values[i];
    return view;
}

TEST(DepthSurface, CellSplitsFollowValidCornersAndCloserDiagonal) {
    struct Case {
        const char* name;
        std::vector<float> corners;  // TL, TR, BL, BR
        uint8_t code;
    };
    const Case cases[] = {
        {"four, TL-BR closer", {1, 5, 5, 1}, 6},
        {"four, equal diagonals", {1, 2, 2, 1}, 6},
        {"four, TR-BL closer", {1, 5, 5, 9}, 9},
        {"BR missing", {1, 1, 1, 0}, 1},
        {"TL missing", {0, 1, 1, 1}, 8},
        {"BL missing", {1, 1, 0, 1}, 2},
        {"TR missing", {1, 0, 1, 1}, 4},
        {"two corners", {1, 0, 0, 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const typed_image<float> view = depthView(2, 2, c.corners);
        PixelRect rect;
        rect.x1 = 2;
        rect.y1 = 2;
        uint8_t codes[4] = {7, 7, 7, 7};
        ASSERT_TRUE(DepthSurface().cellSplits(view, rect, codes));
        EXPECT_EQ(codes[0], c.code);
        EXPECT_EQ(codes[1] + codes[2] + codes[3], 0);
    }
    EXPECT_FALSE(DepthSurface().cellSplits(typed_image<float>(), PixelRect(), nullptr));
}

// A pinhole camera at the origin looking along +z at a plane of constant depth: every point
// on the plane, normals facing the camera.
Calibration pinhole(size_t w, size_t h, double f) {
    Calibration k(kCameraFrameNoDistortion, w, h);
    k.f = f;
    k.cx = k.cy = 0;
    return k;
}

TEST(DepthSurface, OrientedPointsOfAPlane) {
    const size_t w = 6, h = 5;
    const typed_image<float> view = depthView(w, h, std::vector<float>(w * h, 10.0f));
    std::vector<opoint3<float>> points(w * h);
    const Calibration k = pinhole(w, h, 5);
    ASSERT_TRUE(DepthSurface().orientedPoints(
        view, matrix4x4<double>::identityMatrix(), k, points.data(), false));
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            const opoint3<float>& p = points[y * w + x];
            EXPECT_NEAR(p.z, 10, 1e-5);
            EXPECT_NEAR(p.x, (x + 0.5 - 3) * 2, 1e-4);
            EXPECT_NEAR(p.nz, -1, 1e-5);
        }
    }
}

TEST(DenseCloudAccumulator, HeaviestCandidateGivesPositionColoursAreWeightedMeans) {
    // Two 2 x 2 depth images of the same plane, different weights and colours: every candidate
    // falls in one cell of a coarse grid.
    DenseCloudAccumulator accumulator;
    oriented_bbox3<double> box;
    box.center = {0, 0, 10};
    box.size = {8, 8, 8};
    accumulator.setRegion(box, 20.0);
    const Calibration k = pinhole(2, 2, 4);
    const typed_image<float> depth = depthView(2, 2, {10, 10, 10, 10});
    std::vector<DenseCloudAccumulator::PendingList> first(64), second(64);
    for (int image = 0; image < 2; ++image) {
        typed_image<float> weights =
            depthView(2, 2, std::vector<float>(4, image == 0 ? 0.5f : 1.0f));
        typed_image<unsigned char> colours(2, 2, 1);
        colours.fill(image == 0 ? 30 : 90);
        std::vector<DenseCloudAccumulator::PendingList>& pending = image == 0 ? first : second;
        matrix4x4<double> m = matrix4x4<double>::identityMatrix();
        m(0, 3) = image == 0 ? 0.0 : 0.25;  // the second image lies a little to the side
        accumulator.accumulate(
            depth, weights, any_image::fromTypedImage(colours), m, k, pending.data());
    }
    std::vector<std::vector<DenseCloudAccumulator::PendingList>> batch{first, second};
    accumulator.mergeInOrder(batch);

    installDensePointsBuilder();
    DensePoints target;
    fitGrid(target, bbox3<double>{{-2, -2, 8}, {2, 2, 12}}, 0.02);
    ChannelLayout gray;
    gray.count = 1;
    target.data.colors.resize(0, gray, kDataTypeUInt8);
    accumulator.build(target, matrix4x4<double>::identityMatrix());
    ASSERT_EQ(target.pointCount(), 1u);
    // The heavier image's first candidate gives the position: (-1.25 + 0.25, -1.25, 10).
    const TreeIndex::Box node = target.index.nodeBounds(0);
    const DenseTree::Point& p = target.data.points[0];
    EXPECT_NEAR(DenseTree::decode(node.min[0], node.max[0], p.x), -1.0, 0.02);
    EXPECT_NEAR(DenseTree::decode(node.min[1], node.max[1], p.y), -1.25, 0.02);
    EXPECT_NEAR(DenseTree::decode(node.min[2], node.max[2], p.z), 10, 0.02);
    // 8 candidates: 4 of weight 0.5 colour 30, 4 of weight 1 colour 90: (60 + 360) / 6 = 70.
    EXPECT_EQ(static_cast<unsigned char>(target.data.colors.at(0)[0]), 70);
}

TEST(DenseCloudAccumulator, PointOnTheBoxFaceIsInsideAndSizesMustMatch) {
    DenseCloudAccumulator accumulator;
    oriented_bbox3<double> box;
    box.center = {0, 0, 5};
    box.size = {4, 4, 10};  // the far face is at depth 10
    accumulator.setRegion(box, 1.0);
    std::vector<DenseCloudAccumulator::PendingList> pending(64);
    // A lone pixel has no triangle, so no normal: never a candidate.
    accumulator.accumulate(depthView(1, 1, {10}),
                           depthView(1, 1, {1}),
                           any_image(),
                           matrix4x4<double>::identityMatrix(),
                           pinhole(1, 1, 1),
                           pending.data());
    size_t n = 0;
    for (const auto& p : pending) n += p.entries.size();
    EXPECT_EQ(n, 0u);
    accumulator.accumulate(depthView(2, 2, {10, 10, 10, 10}),
                           depthView(2, 2, {1, 1, 1, 1}),
                           any_image(),
                           matrix4x4<double>::identityMatrix(),
                           pinhole(2, 2, 4),
                           pending.data());
    for (const auto& p : pending) n += p.entries.size();
    EXPECT_EQ(n, 4u);
    EXPECT_THROW(accumulator.accumulate(depthView(2, 2, {1, 1, 1, 1}),
                                        depthView(1, 2, {1, 1}),
                                        any_image(),
                                        matrix4x4<double>::identityMatrix(),
                                        pinhole(2, 2, 4),
                                        pending.data()),
                 image_size_mismatch);
    EXPECT_THROW(accumulator.accumulate(depthView(2, 2, {1, 1, 1, 1}),
                                        typed_image<float>(),
                                        any_image(),
                                        matrix4x4<double>::identityMatrix(),
                                        pinhole(2, 2, 4),
                                        pending.data()),
                 null_image);
}

TEST(DenseCloudBuilder, TilesAndGrid) {
    DenseCloudBuilder builder;
    builder.resolution = 1;
    oriented_bbox3<double> box;
    box.size = {10000, 3000, 1000};
    std::vector<oriented_bbox3<double>> tiles;
    builder.splitBox(box, 4096, tiles);
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_DOUBLE_EQ(tiles[0].size[0], 5000);
    EXPECT_DOUBLE_EQ(tiles[0].center[0], -2500);
    EXPECT_DOUBLE_EQ(tiles[1].center[0], 2500);
    builder.density = 25;
    EXPECT_DOUBLE_EQ(builder.cellSize(), 2);

    struct Case {
        double extent, resolution;
        int levels;
        double edge;
    };
    for (const Case& c : {Case{0, 0.5, 1, 128}, Case{200, 0.5, 2, 256}, Case{256, 0.5, 2, 256}}) {
        DensePoints points;
        fitGrid(points, bbox3<double>{{0, 0, 0}, {c.extent, 0, 0}}, c.resolution);
        EXPECT_EQ(points.index.levels, c.levels);
        EXPECT_DOUBLE_EQ(points.index.size[0], c.edge);
    }
    DensePoints points;
    EXPECT_THROW(fitGrid(points, bbox3<double>{{0, 0, 0}, {1, 1, 1}}, -1), permanent_error);
}

TEST(DepthWarp, BlocksAreBoundedAndAFlatSurfaceWarpsToItsDepth) {
    // Source and target: the same pinhole camera, the target moved 1 unit sideways, both
    // looking at a plane at depth 20.
    const size_t w = 40, h = 30;
    DepthImage source(w, h);
    for (float& d : source.pixels) d = 20;
    source.calibration = pinhole(w, h, 40);
    source.transform = matrix4x4<double>::identityMatrix();
    DepthImage target(w, h);
    target.calibration = source.calibration;
    target.transform = matrix4x4<double>::identityMatrix();
    target.transform(0, 3) = 1;
    typed_image<float> weights(w, h, 1), warped_weights(w, h, 1);
    weights.fill(1);
    warped_weights.setZero();
    std::mutex lock;
    EXPECT_THROW(warpDepthBlock(source, weights, target, warped_weights, 0, 0, 33, 10, lock),
                 std::runtime_error);
    warpDepthBlock(source, weights, target, warped_weights, 0, 0, 32, 30, lock);
    warpDepthBlock(source, weights, target, warped_weights, 31, 0, 40, 30, lock);
    // The plane shifts 1 * 40 / 20 = 2 pixels left in the target; inner pixels get depth 20.
    size_t filled = 0;
    for (size_t y = 1; y + 1 < h; ++y)
        for (size_t x = 1; x + 3 < w; ++x) {
            EXPECT_NEAR(target.data()[y * w + x], 20, 1e-4) << x << "," << y;
            filled += target.data()[y * w + x] != 0;
        }
    EXPECT_GT(filled, 0u);
}

}  // namespace
}  // namespace quarvel
