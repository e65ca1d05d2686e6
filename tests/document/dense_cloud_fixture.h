#pragma once

#include "document/dense/dense_cloud.h"
#include "document/dense/dense_reader.h"
#include "image/data_type.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace quarvel::test {

// A block of points as the dense cloud builder hands it over: a root, 8 children and 64
// grandchildren, one run of points per node, every byte of the points (positions, normals,
// class bytes with the removed bit) and of the RGB colours drawn from a seeded generator.
inline std::shared_ptr<DensePoints> denseBlock(size_t points, uint32_t seed, bool normals = true) {
    auto block = std::make_shared<DensePoints>();
    TreeIndex& tree = block->index;
    tree.levels = 3;
    tree.origin = {-50, -50, -10};
    tree.size = {100, 100, 100};
    tree.dataMin = {-50, -50, -10};
    tree.dataMax = {50, 50, 90};
    tree.nodes.emplace_back();
    for (int o = 0; o < 8; ++o) {
        const int child = static_cast<int>(tree.nodes.size());
        tree.nodes.emplace_back();
        tree.nodes[child].parent = 0;
        tree.nodes[0].children[o] = child;
        for (int p = 0; p < 8; ++p) {
            const int grandchild = static_cast<int>(tree.nodes.size());
            tree.nodes.emplace_back();
            tree.nodes[grandchild].parent = child;
            tree.nodes[child].children[p] = grandchild;
        }
    }
    block->data.points.resize(points);
    block->data.colors.resize(points, ChannelLayout(ChannelLayout::RGB), kDataTypeUInt8);
    block->data.hasNormals = normals;
    uint32_t state = seed;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return static_cast<char>(state >> 24);
    };
    char* raw = reinterpret_cast<char*>(block->data.points.data());
    for (size_t b = 0; b < points * sizeof(DenseTree::Point); ++b) raw[b] = next();
    if (!normals)
        for (DenseTree::Point& p : block->data.points) p.nx = p.ny = p.nz = 0;
    for (char& c : block->data.colors.bytes()) c = next();
    const size_t nodes = tree.nodes.size();
    const size_t per_node = points / nodes;
    for (size_t i = 0; i < nodes; ++i) {
        block->offsets.push_back(per_node * i);
        block->counts.push_back(i + 1 == nodes ? points - per_node * i : per_node);
    }
    return block;
}

// Counts of the points of a block, as the cloud keeps them.
inline DenseCloud::Statistics denseStatistics(const DensePoints& block) {
    DenseCloud::Statistics statistics;
    for (const DenseTree::Point& p : block.data.points) statistics.add(p);
    return statistics;
}

// Every node of every tile of both clouds compared point by point (all seven bytes) and colour
// by colour.
inline void expectSamePoints(const std::shared_ptr<DenseCloud>& a,
                             const std::shared_ptr<DenseCloud>& b) {
    const auto ta = a->tiles();
    const auto tb = b->tiles();
    ASSERT_EQ(ta.size(), tb.size());
    for (size_t t = 0; t < ta.size(); ++t) {
        DenseReader ra;
        DenseReader rb;
        ra.setDenseCloud(a, ta[t]);
        rb.setDenseCloud(b, tb[t]);
        ASSERT_EQ(ra.index().nodes.size(), rb.index().nodes.size());
        EXPECT_EQ(ra.attributes().hasNormals, rb.attributes().hasNormals);
        DenseTree::NodeData na;
        DenseTree::NodeData nb;
        for (int i = 0; i < static_cast<int>(ra.index().nodes.size()); ++i) {
            TreeIndex::NodeInfo info;
            info.index = i;
            info.slot = 0;
            info.box = ra.index().nodeBounds(i);
            ra.readNode(info, na);
            rb.readNode(info, nb);
            ASSERT_EQ(na.points.size(), nb.points.size()) << "node " << i;
            ASSERT_EQ(std::memcmp(na.points.data(),
                                  nb.points.data(),
                                  na.points.size() * sizeof(DenseTree::Point)),
                      0)
                << "node " << i;
            ASSERT_EQ(na.colors.bytes(), nb.colors.bytes()) << "node " << i;
        }
    }
}

}  // namespace quarvel::test
