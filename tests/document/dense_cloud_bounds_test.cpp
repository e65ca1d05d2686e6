#include "crs/coordinate_transform.h"
#include "document/dense/dense_cloud.h"
#include "document/dense/dense_octree_file.h"
#include "image/data_type.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace quarvel {
namespace {

// One root node over a 64 m cube at the origin holding points at x cells 16, 128 and 240 (the
// last one removed); y and z cells 0. Cell c decodes to 64 * (c + 0.5) / 256.
std::shared_ptr<DenseCloud> cloudWithThreePoints(const test::TempDir& dir) {
    TreeIndex tree;
    tree.levels = 1;
    tree.size = {64, 64, 64};
    tree.nodes.resize(1);
    DenseTree::NodeData attributes;
    attributes.colors.resize(0, ChannelLayout(ChannelLayout::RGB), kDataTypeUInt8);
    DenseTree::NodeData node;
    node.colors.resize(3, ChannelLayout(ChannelLayout::RGB), kDataTypeUInt8);
    node.points.resize(3);
    node.points[0].x = 16;
    node.points[1].x = 128;
    node.points[2].x = 240;
    node.points[2].cls = DenseTree::Point::kRemoved;
    {
        DenseOctreeWriter writer(dir.file("tile.oc3"), attributes);
        writer.writeNode(0, node);
        writer.finish(tree, matrix4x4<double>::identityMatrix(), CoordinateSystem());
    }
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->path = dir.file("tile.oc3");
    auto cloud = std::make_shared<DenseCloud>();
    cloud->addTile(tile);
    // Stored coordinates are scaled by 2 into chunk coordinates.
    matrix4x4<double> scale = matrix4x4<double>::identityMatrix();
    for (int i = 0; i < 3; ++i) scale(i, i) = 2;
    cloud->setTransform(scale);
    return cloud;
}

TEST(DenseCloudBounds, BoxOfUnremovedPointsInRegionAfterTransform) {
    test::TempDir dir;
    const std::shared_ptr<DenseCloud> cloud = cloudWithThreePoints(dir);

    const bbox3<double> all =
        cloud->boundingBox(matrix4x4<double>::identityMatrix(), oriented_bbox3<double>());
    EXPECT_DOUBLE_EQ(all.min[0], 2 * 4.125);
    EXPECT_DOUBLE_EQ(all.max[0], 2 * 32.125);  // the removed point at cell 240 is left out
    EXPECT_DOUBLE_EQ(all.min[1], 0.25);

    // A region in chunk coordinates around the first point only, through a transform that
    // moves everything by 100 along x.
    oriented_bbox3<double> region;
    region.center = vector3<double>(8.25, 0.25, 0.25);
    region.size = vector3<double>(1, 1, 1);
    matrix4x4<double> shift = matrix4x4<double>::identityMatrix();
    shift(0, 3) = 100;
    const bbox3<double> first = cloud->boundingBox(CoordinateTransform(shift), region);
    EXPECT_DOUBLE_EQ(first.min[0], 108.25);
    EXPECT_DOUBLE_EQ(first.max[0], 108.25);

    // A region holding nothing gives the empty box; so does a cloud without tiles.
    region.center = vector3<double>(-50, 0, 0);
    EXPECT_GT(cloud->boundingBox(shift, region).min[0], cloud->boundingBox(shift, region).max[0]);
    auto empty = std::make_shared<DenseCloud>();
    const bbox3<double> none =
        empty->boundingBox(matrix4x4<double>::identityMatrix(), oriented_bbox3<double>());
    EXPECT_GT(none.min[0], none.max[0]);
}

}  // namespace
}  // namespace quarvel
