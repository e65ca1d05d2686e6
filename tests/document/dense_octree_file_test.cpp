#include "document/dense/dense_octree_file.h"

#include "document/dense/tree_cursor.h"
#include "image/data_type.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel {
namespace {

int addChild(TreeIndex& tree, int parent, int octant) {
    const int index = static_cast<int>(tree.nodes.size());
    tree.nodes.emplace_back();
    tree.nodes[index].parent = parent;
    tree.nodes[parent].children[octant] = index;
    return index;
}

// Root, its eight children and their 64 grandchildren over a 64 m cube.
TreeIndex threeLevelTree() {
    TreeIndex tree;
    tree.levels = 3;
    tree.origin = {100, 200, 300};
    tree.size = {64, 64, 64};
    tree.dataMin = {101, 201, 301};
    tree.dataMax = {163, 263, 363};
    tree.nodes.emplace_back();
    for (int o = 0; o < 8; ++o) {
        const int child = addChild(tree, 0, o);
        for (int p = 0; p < 8; ++p) addChild(tree, child, p);
    }
    return tree;
}

DenseTree::NodeData rgbAttributes(bool normals) {
    DenseTree::NodeData attributes;
    attributes.colors.resize(0, ChannelLayout(ChannelLayout::RGB), kDataTypeUInt8);
    attributes.hasNormals = normals;
    return attributes;
}

// Deterministic pseudo-random points: every byte field, classes 0..63, some removed, some with
// the carried bit 6 set.
DenseTree::NodeData makeNode(const DenseTree::NodeData& attributes, size_t n, uint32_t seed) {
    DenseTree::NodeData node;
    node.hasNormals = attributes.hasNormals;
    node.colors.resize(n, attributes.colors.channelLayout(), attributes.colors.dataType());
    node.points.resize(n);
    uint32_t state = seed * 2654435761u + 1;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (size_t i = 0; i < n; ++i) {
        DenseTree::Point& p = node.points[i];
        const uint32_t r = next();
        p.x = static_cast<uint8_t>(r);
        p.y = static_cast<uint8_t>(r >> 8);
        p.z = static_cast<uint8_t>(r >> 16);
        if (attributes.hasNormals) {
            const uint32_t s = next();
            p.nx = static_cast<int8_t>(s);
            p.ny = static_cast<int8_t>(s >> 8);
            p.nz = static_cast<int8_t>(s >> 16);
        }
        p.cls = static_cast<uint8_t>((i % 64) | (i % 7 == 0 ? 0x80 : 0) | (i % 11 == 0 ? 0x40 : 0));
        const uint32_t c = next();
        node.colors.setRgb(i,
                           static_cast<uint8_t>(c),
                           static_cast<uint8_t>(c >> 8),
                           static_cast<uint8_t>(c >> 16));
    }
    return node;
}

std::vector<char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

template <class T>
T getAt(const std::vector<char>& bytes, size_t at) {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof(T));
    return value;
}

template <class T>
void setAt(std::vector<char>& bytes, size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof(T));
}

bool samePoints(const DenseTree::NodeData& a, const DenseTree::NodeData& b) {
    return a.points.size() == b.points.size() &&
           std::memcmp(a.points.data(), b.points.data(), a.points.size() * 7) == 0 &&
           a.colors.bytes() == b.colors.bytes();
}

TEST(DenseOctreeFile, MillionPointsRoundTripWithClassesAndRemovedFlags) {
    test::TempDir dir;
    const std::string path = dir.file("tile.oc3");
    const TreeIndex tree = threeLevelTree();
    const DenseTree::NodeData attributes = rgbAttributes(true);
    const size_t kTotal = 1000000;
    std::vector<DenseTree::NodeData> nodes;
    size_t written = 0;
    for (size_t i = 0; i < tree.nodes.size(); ++i) {
        const size_t n = i + 1 == tree.nodes.size() ? kTotal - written : kTotal / tree.nodes.size();
        nodes.push_back(makeNode(attributes, n, static_cast<uint32_t>(i)));
        written += n;
    }
    matrix4x4<double> transform = matrix4x4<double>::identityMatrix();
    transform(0, 3) = 12.5;
    {
        DenseOctreeWriter writer(path, attributes);
        // Written in reverse: record order in the file is free.
        for (int i = static_cast<int>(nodes.size()) - 1; i >= 0; --i) writer.writeNode(i, nodes[i]);
        writer.finish(tree, transform, CoordinateSystem());
    }
    DenseOctreeReader reader(path);
    ASSERT_EQ(reader.nodeCount(), static_cast<int>(tree.nodes.size()));
    EXPECT_EQ(reader.tree().index.levels, 3);
    EXPECT_EQ(reader.tree().index.origin, tree.origin);
    EXPECT_EQ(reader.tree().index.dataMax, tree.dataMax);
    EXPECT_EQ(reader.tree().transform, transform);
    EXPECT_TRUE(reader.tree().attributes.hasNormals);
    EXPECT_EQ(reader.tree().attributes.colors.channelCount(), 3);

    // threeLevelTree numbers its nodes in pre-order already, so indices carry over.
    size_t total = 0;
    DenseTree::NodeData node;
    for (int i = 0; i < reader.nodeCount(); ++i) {
        reader.readNode(i, node);
        ASSERT_TRUE(samePoints(node, nodes[i])) << "node " << i;
        total += node.points.size();
    }
    EXPECT_EQ(total, kTotal);
    reader.readNode(5, node);
    EXPECT_EQ(node.points[7].cls & 0x80, 0x80);
    EXPECT_EQ(node.points[11].cls & 0x40, 0x40);
}

TEST(DenseOctreeFile, OutOfOrderNodesReadBackInPreOrder) {
    test::TempDir dir;
    const std::string path = dir.file("tile.oc3");
    TreeIndex tree;
    tree.levels = 3;
    tree.size = {1, 1, 1};
    tree.nodes.emplace_back();
    const int c6 = addChild(tree, 0, 6);
    const int c1 = addChild(tree, 0, 1);
    const int c6_3 = addChild(tree, c6, 3);
    const DenseTree::NodeData attributes = rgbAttributes(false);
    const std::vector<size_t> counts = {5, 6, 7, 8};
    {
        DenseOctreeWriter writer(path, attributes);
        for (int i = 0; i < 4; ++i) writer.writeNode(i, makeNode(attributes, counts[i], i));
        writer.finish(tree, matrix4x4<double>::identityMatrix(), CoordinateSystem());
    }
    DenseOctreeReader reader(path);
    // Pre-order: root, octant 1, octant 6, its octant 3.
    const std::vector<int> old_index = {0, c1, c6, c6_3};
    ASSERT_EQ(reader.tree().sizes.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reader.tree().sizes[i], counts[old_index[i]]);
        DenseTree::NodeData node;
        reader.readNode(i, node);
        EXPECT_TRUE(samePoints(node, makeNode(attributes, counts[old_index[i]], old_index[i])));
        EXPECT_FALSE(node.hasNormals);
        for (const DenseTree::Point& p : node.points) EXPECT_EQ(p.nx | p.ny | p.nz, 0);
    }
    EXPECT_EQ(reader.tree().index.nodes[0].children[1], 1);
    EXPECT_EQ(reader.tree().index.nodes[0].children[6], 2);
    EXPECT_EQ(reader.tree().index.nodes[2].children[3], 3);
}

TEST(DenseOctreeFile, EmptyTreeAndEmptyNode) {
    DenseOctreeData tree;
    tree.attributes = rgbAttributes(true);
    tree.offsets = {99};  // ignored: the arrays follow the walk over the nodes
    std::stringstream stream;
    ASSERT_TRUE(DenseOctreeFile::writeLayout(tree, stream));
    const std::streamoff index_start = stream.tellp();
    ASSERT_TRUE(DenseOctreeFile::writeIndex(tree, stream));
    const std::string bytes = stream.str();
    uint32_t arrays;
    std::memcpy(&arrays, bytes.data() + index_start + 20, 4);
    EXPECT_EQ(arrays, 0u);

    DenseOctreeData back;
    stream.seekg(0);
    ASSERT_TRUE(DenseOctreeFile::readLayout(back, stream));
    ASSERT_TRUE(DenseOctreeFile::readIndex(back, stream));
    EXPECT_TRUE(back.index.nodes.empty());

    std::stringstream node_stream;
    ASSERT_TRUE(DenseOctreeFile::writeNode(DenseTree::NodeData(), node_stream));
    EXPECT_EQ(node_stream.str(), std::string("NODE\0\0\0\0\0\0\0\0\0\0\0\0", 16));
}

TEST(DenseOctreeFile, ColourPropertiesNameRolesAndTypes) {
    const struct {
        const char* name;
        int type;
        ChannelLayout layout;
        std::vector<std::string> ids;
        uint32_t value_type;
        uint32_t bits;
    } cases[] = {
        {"float32 rgb",
         kDataTypeFloat32,
         ChannelLayout(ChannelLayout::RGB),
         {"CLRR", "CLRG", "CLRB"},
         2,
         32},
        {"uint16 rgbn",
         kDataTypeUInt16,
         ChannelLayout(ChannelLayout::RGBN),
         {"CLRR", "CLRG", "CLRB", "CLRN"},
         0,
         16},
        {"int8 bgr",
         kDataTypeInt8,
         ChannelLayout(ChannelLayout::BGR),
         {"CLRB", "CLRG", "CLRR"},
         1,
         8},
        {"roleless pair",
         kDataTypeFloat64,
         [] {
             ChannelLayout l;
             l.count = 2;
             l.roles.red = 1;
             return l;
         }(),
         {"CLRX", "CLRR"},
         2,
         64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DenseOctreeData tree;
        tree.attributes.colors.resize(0, c.layout, c.type);
        tree.attributes.hasNormals = false;
        std::stringstream stream;
        ASSERT_TRUE(DenseOctreeFile::writeLayout(tree, stream));
        std::vector<DenseOctreeFile::Property> properties;
        ASSERT_TRUE(DenseOctreeFile::readProperties(stream, properties));
        ASSERT_EQ(properties.size(), c.ids.size() + 4);
        for (size_t i = 0; i < c.ids.size(); ++i) {
            const DenseOctreeFile::Property& p = properties[3 + i];
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p.id), 4), c.ids[i]);
            EXPECT_EQ(p.valueType, c.value_type);
            EXPECT_EQ(p.bits, c.bits);
        }
        EXPECT_EQ(properties.back().id, DenseOctreeFile::fourCC("CLAS"));

        DenseOctreeData back;
        stream.seekg(0);
        ASSERT_TRUE(DenseOctreeFile::readLayout(back, stream));
        EXPECT_EQ(back.attributes.colors.dataType(), c.type);
        EXPECT_EQ(back.attributes.colors.channelCount(), c.layout.count);
        EXPECT_EQ(back.attributes.colors.roles(), c.layout.roles);
        EXPECT_FALSE(back.attributes.hasNormals);
    }
}

// A small valid file and the places inside it that the corruption cases aim at.
struct SmallFile {
    std::vector<char> bytes;
    size_t index_start;
    size_t tree_array;
    size_t offs_array;
    size_t size_array;
    size_t crs_record;
    size_t first_node;
};

SmallFile writeSmallFile(const std::string& path) {
    TreeIndex tree;
    tree.levels = 2;
    tree.size = {4, 4, 4};
    tree.nodes.emplace_back();
    addChild(tree, 0, 2);
    const DenseTree::NodeData attributes = rgbAttributes(true);
    {
        DenseOctreeWriter writer(path, attributes);
        writer.writeNode(0, makeNode(attributes, 3, 0));
        writer.writeNode(1, makeNode(attributes, 4, 1));
        writer.finish(tree, matrix4x4<double>::identityMatrix(), CoordinateSystem());
    }
    SmallFile file;
    file.bytes = readBytes(path);
    file.index_start = getAt<uint64_t>(file.bytes, file.bytes.size() - 16);
    file.tree_array = file.index_start + 160;
    file.offs_array = file.tree_array + 56 + 2;
    file.size_array = file.offs_array + 56 + 16;
    file.crs_record = file.size_array + 56 + 8;
    file.first_node = 32 + 48 * 10;
    return file;
}

TEST(DenseOctreeReader, CorruptFilesNameTheFile) {
    test::TempDir dir;
    const std::string good_path = dir.file("good.oc3");
    const SmallFile good = writeSmallFile(good_path);
    ASSERT_EQ(getAt<uint32_t>(good.bytes, good.crs_record), 0x0A09434Fu);
    ASSERT_EQ(std::string(good.bytes.data() + good.first_node, 4), "NODE");

    const struct {
        const char* name;
        std::function<void(SmallFile&)> damage;
    } cases[] = {
        {"truncated", [](SmallFile& f) { f.bytes.resize(20); }},
        {"trailer tag", [](SmallFile& f) { f.bytes[f.bytes.size() - 32] = 'X'; }},
        {"index start past end",
         [](SmallFile& f) { setAt<uint64_t>(f.bytes, f.bytes.size() - 16, 1ull << 60); }},
        {"levels", [](SmallFile& f) { setAt<int32_t>(f.bytes, f.index_start + 24, 1000); }},
        {"negative levels", [](SmallFile& f) { setAt<int32_t>(f.bytes, f.index_start + 24, -1); }},
        {"levels below tree depth",
         [](SmallFile& f) { setAt<int32_t>(f.bytes, f.index_start + 24, 1); }},
        {"array count",
         [](SmallFile& f) { setAt<uint32_t>(f.bytes, f.index_start + 20, 1u << 30); }},
        {"offs record size",
         [](SmallFile& f) { setAt<uint64_t>(f.bytes, f.offs_array + 8, 2 * 8 + 56 + 8); }},
        {"huge tree count",
         [](SmallFile& f) {
             setAt<uint64_t>(f.bytes, f.tree_array + 32, 1ull << 40);
             setAt<uint64_t>(f.bytes, f.tree_array + 8, (1ull << 40) + 56);
         }},
        {"masks announce more children",
         [](SmallFile& f) { f.bytes[f.tree_array + 56] = static_cast<char>(0x0C); }},
        {"offset past the index",
         [](SmallFile& f) { setAt<uint64_t>(f.bytes, f.offs_array + 56 + 8, f.index_start + 4); }},
        {"size larger than the record room",
         [](SmallFile& f) { setAt<uint32_t>(f.bytes, f.size_array + 56, 1u << 31); }},
        {"sizes shorter than nodes",
         [](SmallFile& f) {
             setAt<uint64_t>(f.bytes, f.size_array + 32, 1);
             setAt<uint64_t>(f.bytes, f.size_array + 8, 4 + 56);
         }},
        {"crs text length",
         [](SmallFile& f) { setAt<uint32_t>(f.bytes, f.crs_record + 16, 0xFFFFFFF0u); }},
        {"property count", [](SmallFile& f) { setAt<uint32_t>(f.bytes, 16, 0x7FFFFFFFu); }},
        {"property table tag", [](SmallFile& f) { f.bytes[0] = 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmallFile file = good;
        c.damage(file);
        const std::string path = dir.file(std::string(c.name) + ".oc3");
        writeBytes(path, file.bytes);
        try {
            DenseOctreeReader reader(path);
            FAIL() << "opened a damaged file";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Can't open dense cloud: " + path);
        }
    }

    try {
        DenseOctreeReader reader(dir.file("missing.oc3"));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't open dense cloud: " + dir.file("missing.oc3"));
    }
}

TEST(DenseOctreeReader, DamagedNodeRecordsFailOnRead) {
    test::TempDir dir;
    const std::string good_path = dir.file("good.oc3");
    const SmallFile good = writeSmallFile(good_path);
    const struct {
        const char* name;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"node tag", 0, 0x45444F4Eu + 1},
        {"reserved word", 4, 7},
        {"huge count", 8, 0xFFFFFFFFu},
        {"count differs from index", 8, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmallFile file = good;
        setAt<uint32_t>(file.bytes, file.first_node + c.at, c.value);
        const std::string path = dir.file(std::string(c.name) + ".oc3");
        writeBytes(path, file.bytes);
        DenseOctreeReader reader(path);
        DenseTree::NodeData node;
        try {
            reader.readNode(0, node);
            FAIL();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Can't read dense cloud: bad stream: " + path);
        }
        reader.readNode(1, node);
        EXPECT_EQ(node.points.size(), 4u);
    }

    DenseOctreeReader reader(good_path);
    DenseTree::NodeData node;
    node.points.resize(3);
    TreeIndex::NodeInfo invalid;
    invalid.index = 3;
    invalid.slot = -1;
    EXPECT_THROW(reader.readNode(invalid, node), std::runtime_error);
    EXPECT_TRUE(node.points.empty());
    EXPECT_TRUE(node.hasNormals);
    try {
        reader.readNode(2, node);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't read dense cloud: out of range node: " + good_path);
    }
}

TEST(DenseOctreeReader, RandomDamageNeverGoesPastTheFile) {
    test::TempDir dir;
    const SmallFile good = writeSmallFile(dir.file("good.oc3"));
    uint32_t state = 12345;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    const std::string path = dir.file("damaged.oc3");
    int opened = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<char> bytes = good.bytes;
        // A few bytes set to random values, or the file cut short.
        if (round % 10 == 9) {
            bytes.resize(next() % bytes.size());
        } else {
            for (int k = 0; k < 1 + round % 3; ++k) bytes[next() % bytes.size()] = char(next());
        }
        writeBytes(path, bytes);
        try {
            DenseOctreeReader reader(path);
            ++opened;
            DenseTree::NodeData node;
            for (int i = 0; i < reader.nodeCount(); ++i) {
                try {
                    reader.readNode(i, node);
                    EXPECT_LE(node.points.size(), bytes.size());
                } catch (const std::runtime_error& e) {
                    EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
                }
            }
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Can't open dense cloud: " + path);
        }
    }
    // Damage inside point planes leaves the file readable: some rounds must open.
    EXPECT_GT(opened, 0);
}

TEST(DenseOctreeWriter, UnfinishedWriterLeavesNoFile) {
    test::TempDir dir;
    const std::string path = dir.file("tile.oc3");
    {
        DenseOctreeWriter writer(path, rgbAttributes(true));
        writer.writeNode(0, makeNode(rgbAttributes(true), 10, 1));
    }
    EXPECT_FALSE(std::ifstream(path).good());
    EXPECT_FALSE(std::ifstream(path + ".tmp").good());

    DenseOctreeWriter writer(path, rgbAttributes(true));
    DenseTree::NodeData wrong = makeNode(rgbAttributes(true), 10, 1);
    wrong.points.pop_back();
    EXPECT_THROW(writer.writeNode(0, wrong), std::runtime_error);
}

}  // namespace
}  // namespace quarvel
