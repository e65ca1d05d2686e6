#include "document/dense/dense_octree_file.h"
#include "image/data_type.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace quarvel {
namespace {

constexpr size_t kPoints = 10000000;

// Root, 8 children and 64 grandchildren sharing ten million RGB points with normals.
struct Cloud {
    TreeIndex tree;
    DenseTree::NodeData attributes;
    std::vector<DenseTree::NodeData> nodes;

    Cloud() {
        tree.levels = 3;
        tree.size = {100, 100, 100};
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
        attributes.colors.resize(0, ChannelLayout(ChannelLayout::RGB), kDataTypeUInt8);
        const size_t per_node = kPoints / tree.nodes.size();
        uint32_t state = 1;
        for (size_t i = 0; i < tree.nodes.size(); ++i) {
            const size_t n = i + 1 == tree.nodes.size() ? kPoints - per_node * i : per_node;
            DenseTree::NodeData node;
            node.points.resize(n);
            node.colors.resize(n, attributes.colors.channelLayout(), kDataTypeUInt8);
            char* raw = reinterpret_cast<char*>(node.points.data());
            for (size_t b = 0; b < n * 7; ++b) {
                state = state * 1664525u + 1013904223u;
                raw[b] = static_cast<char>(state >> 24);
            }
            nodes.push_back(std::move(node));
        }
    }
};

const Cloud& cloud() {
    static const Cloud instance;
    return instance;
}

void BM_WriteDenseOctree(benchmark::State& state) {
    const Cloud& c = cloud();
    test::TempDir dir;
    for (auto _ : state) {
        DenseOctreeWriter writer(dir.file("tile.oc3"), c.attributes);
        for (size_t i = 0; i < c.nodes.size(); ++i)
            writer.writeNode(static_cast<int>(i), c.nodes[i]);
        writer.finish(c.tree, matrix4x4<double>::identityMatrix(), CoordinateSystem());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_ReadDenseOctree(benchmark::State& state) {
    const Cloud& c = cloud();
    test::TempDir dir;
    {
        DenseOctreeWriter writer(dir.file("tile.oc3"), c.attributes);
        for (size_t i = 0; i < c.nodes.size(); ++i)
            writer.writeNode(static_cast<int>(i), c.nodes[i]);
        writer.finish(c.tree, matrix4x4<double>::identityMatrix(), CoordinateSystem());
    }
    DenseTree::NodeData node;
    for (auto _ : state) {
        DenseOctreeReader reader(dir.file("tile.oc3"));
        size_t total = 0;
        for (int i = 0; i < reader.nodeCount(); ++i) {
            reader.readNode(i, node);
            total += node.points.size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

BENCHMARK(BM_WriteDenseOctree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDenseOctree)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarvel
