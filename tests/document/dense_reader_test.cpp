#include "document/dense/dense_reader.h"

#include "document/meta_data.h"
#include "image/data_type.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel {
namespace {

// Root with children in octants 0 and 7 over a 64 m cube at the origin, three levels.
TreeIndex smallTree() {
    TreeIndex tree;
    tree.levels = 3;
    tree.size = {64, 64, 64};
    tree.nodes.resize(3);
    tree.nodes[0].children[0] = 1;
    tree.nodes[0].children[7] = 2;
    tree.nodes[1].parent = 0;
    tree.nodes[2].parent = 0;
    return tree;
}

DenseTree::NodeData nodeOf(size_t n, uint8_t tag) {
    DenseTree::NodeData node;
    node.colors.resize(n, ChannelLayout(ChannelLayout::RGB), kDataTypeUInt8);
    node.points.resize(n);
    for (size_t i = 0; i < n; ++i) {
        node.points[i].x = static_cast<uint8_t>(tag + i);
        node.colors.setRgb(i, tag, 0, 0);
    }
    return node;
}

std::string writeTile(const std::string& path) {
    DenseTree::NodeData attributes;
    attributes.colors.resize(0, ChannelLayout(ChannelLayout::RGB), kDataTypeUInt8);
    DenseOctreeWriter writer(path, attributes);
    writer.writeNode(0, nodeOf(3, 10));
    writer.writeNode(1, nodeOf(4, 20));
    writer.writeNode(2, nodeOf(5, 30));
    writer.finish(smallTree(), matrix4x4<double>::identityMatrix(), CoordinateSystem());
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TreeIndex::NodeInfo infoOf(const DenseReader& reader, int node) {
    TreeIndex::NodeInfo info;
    info.index = node;
    info.slot = 0;
    info.box = reader.index().nodeBounds(node);
    return info;
}

TEST(DenseReader, ReadsAndRewritesFileAndMemoryTiles) {
    test::TempDir dir;
    const std::string path = dir.file("tile.oc3");
    const std::string bytes = writeTile(path);
    auto on_disk = std::make_shared<DenseCloud::Tile>();
    on_disk->path = path;
    auto in_memory = std::make_shared<DenseCloud::Tile>();
    in_memory->data = bytes;
    for (const auto& tile : {on_disk, in_memory}) {
        SCOPED_TRACE(tile->path.empty() ? "memory" : "disk");
        auto cloud = std::make_shared<DenseCloud>();
        DenseReader editor(false);
        editor.setDenseCloud(cloud, tile);
        ASSERT_EQ(editor.index().nodes.size(), 3u);
        DenseTree::NodeData node;
        editor.readNode(infoOf(editor, 2), node);
        ASSERT_EQ(node.points.size(), 5u);
        EXPECT_EQ(node.points[4].x, 34);
        EXPECT_EQ(node.colors.rgbAt(0), 30u);

        node.points[4].cls = 0x80;
        editor.writeNode(infoOf(editor, 2), node);
        DenseTree::NodeData again;
        editor.readNode(infoOf(editor, 2), again);
        EXPECT_TRUE(again.points[4].removed());
        editor.readNode(infoOf(editor, 1), again);
        EXPECT_EQ(again.points[0].x, 20);  // neighbours untouched

        node.points.push_back(DenseTree::Point());
        EXPECT_THROW(editor.writeNode(infoOf(editor, 2), node), std::runtime_error);
        editor.close();
    }
    // The in-place edit went into the file and into the tile's bytes.
    DenseReader reader;
    reader.setDenseCloud(std::make_shared<DenseCloud>(), on_disk);
    DenseTree::NodeData node;
    reader.readNode(infoOf(reader, 2), node);
    EXPECT_TRUE(node.points[4].removed());
    try {
        reader.writeNode(TreeIndex::NodeInfo(), node);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Can't write dense cloud: read-only mode");
    }
    try {
        TreeIndex::NodeInfo past;
        past.index = 3;
        past.slot = 0;
        reader.readNode(past, node);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Can't read dense cloud: out of range node");
    }
}

TEST(DenseReader, PointBlocksAreReadAndWrittenInPlace) {
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = std::make_shared<DensePoints>();
    DensePoints& block = *tile->points;
    block.index.levels = 2;
    block.index.size = {8, 8, 8};
    block.data.colors.resize(0, ChannelLayout(ChannelLayout::RGB), kDataTypeUInt8);
    const DenseTree::NodeData root = nodeOf(2, 1);
    block.data.points = root.points;
    block.data.colors = root.colors;
    block.addNode({}, 0, 2);
    DenseReader editor(false);
    editor.setDenseCloud(std::make_shared<DenseCloud>(), tile);
    DenseTree::NodeData node;
    editor.readNode(infoOf(editor, 0), node);
    ASSERT_EQ(node.points.size(), 2u);
    node.points[1].cls = 9;
    editor.writeNode(infoOf(editor, 0), node);
    EXPECT_EQ(block.data.points[1].cls, 9);
    node.points.push_back(DenseTree::Point());
    try {
        editor.writeNode(infoOf(editor, 0), node);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Can't write dense cloud: wrong point count");
    }
    EXPECT_EQ(block.data.points.size(), 2u);
}

TEST(DenseReader, BindingFailuresAreNamed) {
    test::TempDir dir;
    auto empty_cloud = std::make_shared<DenseCloud>();
    auto no_path = std::make_shared<DenseCloud::Tile>();
    auto damaged_memory = std::make_shared<DenseCloud::Tile>();
    damaged_memory->data = "not an octree file, just some bytes of text that go on";
    const std::string garbage = dir.file("garbage.oc3");
    std::ofstream(garbage) << std::string(200, 'z');
    auto damaged_file = std::make_shared<DenseCloud::Tile>();
    damaged_file->path = garbage;
    const struct {
        const char* name;
        std::shared_ptr<DenseCloud::Tile> tile;
        std::string message;
    } cases[] = {
        {"no tiles", nullptr, "Null dense tile"},
        {"no path", no_path, "Empty dense tile path"},
        {"damaged memory", damaged_memory, "Can't open dense cloud"},
        {"damaged file", damaged_file, "Can't open dense cloud: " + garbage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DenseReader reader;
        try {
            reader.setDenseCloud(empty_cloud, c.tile);
            FAIL();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(DenseReader, ResolutionSortingAndBounds) {
    test::TempDir dir;
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->data = writeTile(dir.file("tile.oc3"));
    auto cloud = std::make_shared<DenseCloud>();
    DenseReader reader;
    reader.setDenseCloud(cloud, tile);
    EXPECT_DOUBLE_EQ(reader.resolution(), 0.25);  // 64 / (2^2 * 64)
    auto meta = std::make_shared<MetaData>();
    meta->setValue("dense_cloud/resolution", "0.004");
    cloud->setMeta(meta);
    EXPECT_DOUBLE_EQ(reader.resolution(), 0.004);

    std::vector<int> nodes = {2, 0, 1};
    reader.sortByOffset(nodes);
    EXPECT_EQ(nodes, (std::vector<int>{0, 1, 2}));

    // Remove the point with the largest x cell (34) of node 2.
    {
        DenseReader editor(false);
        editor.setDenseCloud(cloud, tile);
        DenseTree::NodeData node;
        editor.readNode(infoOf(editor, 2), node);
        node.points[4].cls |= DenseTree::Point::kRemoved;
        editor.writeNode(infoOf(editor, 2), node);
    }
    // Deepest level: nodes 1 (octant 0) and 2 (octant 7); the removed point does not count.
    const bbox3<double> all =
        reader.boundingBox(matrix4x4<double>::identityMatrix(), oriented_bbox3<double>());
    // Node 2 spans [32, 64]; its largest x cell left is 33.
    EXPECT_DOUBLE_EQ(all.max[0], 32 + 32 * 33.5 / 256);
    EXPECT_DOUBLE_EQ(all.min[0], 32 * 20.5 / 256);
}

}  // namespace
}  // namespace quarvel
