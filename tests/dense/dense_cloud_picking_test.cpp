#include "dense/dense_cloud_picking.h"

#include "dense/dense_cloud_builder_points.h"
#include "dense_test_lists.h"
#include "document/dense/dense_cloud.h"
#include "document/dense/dense_cloud_cache.h"
#include "document/dense/dense_points.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace quarvel {
namespace {

// A flat cloud: a 100 x 100 grid of points 0.1 apart on the plane z = 2, in a block of
// 4 levels.
std::shared_ptr<DenseCloud> flatCloud(bool removed = false) {
    installDensePointsBuilder();
    DensePointsList list;
    list.resize(10000);
    for (int i = 0; i < 100; ++i)
        for (int j = 0; j < 100; ++j) {
            DensePointsList::VertexType& v = list.vertices[static_cast<size_t>(i * 100 + j)];
            v.x = 0.05f + 0.1f * static_cast<float>(i);
            v.y = 0.05f + 0.1f * static_cast<float>(j);
            v.z = 2;
            v.nz = 1;
            if (removed) v.cls = DenseTree::Point::kRemoved;
        }
    auto block = std::make_shared<DensePoints>(test::makeGrid(4, vector3<double>(0, 0, 0), 16));
    block->build(list, true);
    auto cloud = std::make_shared<DenseCloud>();
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = block;
    cloud->addTile(tile);
    return cloud;
}

TEST(DenseCloudPicking, PicksWhereTheRayMeetsTheCloud) {
    DenseCloudCache cache(flatCloud(), 0);
    vector3<double> hit(-1, -1, -1);
    ASSERT_TRUE(pickPoint(cache, {5.02, 5.03, 10}, {5.02, 5.03, 9}, hit));
    EXPECT_NEAR(hit[0], 5.02, 1e-9);
    EXPECT_NEAR(hit[1], 5.03, 1e-9);
    // The point of the ray at the plane, within the deepest node's spacing of the cloud.
    EXPECT_NEAR(hit[2], 2, 0.05);
    // A ray pointing away and one beside the cloud miss.
    const vector3<double> before = hit;
    EXPECT_FALSE(pickPoint(cache, {5, 5, 10}, {5, 5, 11}, hit));
    EXPECT_FALSE(pickPoint(cache, {50, 5, 10}, {50, 5, 9}, hit));
    EXPECT_EQ(hit, before);

    vector4<double> plane;
    ASSERT_TRUE(pickPlane(cache, {5, 5, 10}, {5, 5, 9}, plane));
    EXPECT_NEAR(std::fabs(plane[2]), 1, 1e-6);
    EXPECT_NEAR(plane[3] / plane[2], -2, 0.05);
}

TEST(DenseCloudPicking, NearestPointsComeNearestFirst) {
    DenseCloudCache cache(flatCloud(), 0);
    const std::vector<vector3<double>> near = nearestPoints(cache, {3.05, 3.05, 2.5}, 5);
    ASSERT_EQ(near.size(), 5u);
    for (size_t i = 1; i < near.size(); ++i)
        EXPECT_LE((near[i - 1] - vector3<double>(3.05, 3.05, 2.5)).norm(),
                  (near[i] - vector3<double>(3.05, 3.05, 2.5)).norm());
    EXPECT_NEAR(near[0][0], 3.05, 0.04);
    EXPECT_NEAR(near[0][1], 3.05, 0.04);
    EXPECT_TRUE(nearestPoints(cache, {3, 3, 2}, 0).empty());
}

TEST(DenseCloudPicking, RemovedPointsAreNeverPicked) {
    DenseCloudCache cache(flatCloud(true), 0);
    vector3<double> hit;
    EXPECT_FALSE(pickPoint(cache, {5, 5, 10}, {5, 5, 9}, hit));
    EXPECT_TRUE(nearestPoints(cache, {5, 5, 2}, 3).empty());
    vector4<double> plane;
    EXPECT_FALSE(pickPlane(cache, {5, 5, 10}, {5, 5, 9}, plane));
}

}  // namespace
}  // namespace quarvel
