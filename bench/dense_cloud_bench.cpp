#include "core/progress.h"
#include "document/dense/dense_cloud.h"
#include "document/dense/dense_octree_file.h"
#include "document/dense/dense_reader.h"
#include "image/data_type.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace quarvel {
namespace {

constexpr size_t kPoints = 10000000;

// Ten million RGB points with normals in a block of points as the dense cloud builder hands it
// to the asset: root, 8 children and 64 grandchildren, one run of points per node.
std::shared_ptr<DensePoints> makeBlock() {
    auto block = std::make_shared<DensePoints>();
    TreeIndex& tree = block->index;
    tree.levels = 3;
    tree.size = {100, 100, 100};
    tree.dataMax = {100, 100, 100};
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
    block->data.points.resize(kPoints);
    block->data.colors.resize(kPoints, ChannelLayout(ChannelLayout::RGB), kDataTypeUInt8);
    block->data.hasNormals = true;
    char* raw = reinterpret_cast<char*>(block->data.points.data());
    uint32_t state = 1;
    for (size_t b = 0; b < kPoints * sizeof(DenseTree::Point); ++b) {
        state = state * 1664525u + 1013904223u;
        raw[b] = static_cast<char>(state >> 24);
    }
    const size_t nodes = tree.nodes.size();
    const size_t per_node = kPoints / nodes;
    for (size_t i = 0; i < nodes; ++i) {
        block->offsets.push_back(per_node * i);
        block->counts.push_back(i + 1 == nodes ? kPoints - per_node * i : per_node);
    }
    return block;
}

// The asset's save step for a freshly built tile: every node of the points block read through
// the cloud's reader and written into the tile's octree file.
void writeTile(const std::shared_ptr<DenseCloud>& cloud, const std::string& path) {
    DenseReader reader;
    reader.setDenseCloud(cloud);
    DenseOctreeWriter writer(path, reader.attributes());
    DenseTree::NodeData node;
    const TreeIndex& index = reader.index();
    for (int i = 0; i < static_cast<int>(index.nodes.size()); ++i) {
        TreeIndex::NodeInfo info;
        info.index = i;
        info.slot = 0;
        info.box = index.nodeBounds(i);
        reader.readNode(info, node);
        writer.writeNode(i, node);
    }
    writer.finish(index, cloud->storedTransform(), cloud->crs());
}

void BM_WriteDenseCloudTile(benchmark::State& state) {
    test::TempDir dir;
    auto cloud = std::make_shared<DenseCloud>();
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = makeBlock();
    cloud->addTile(tile);
    for (auto _ : state) writeTile(cloud, dir.file("tile.oc3"));
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_ReadDenseCloudTile(benchmark::State& state) {
    test::TempDir dir;
    {
        auto built = std::make_shared<DenseCloud>();
        auto tile = std::make_shared<DenseCloud::Tile>();
        tile->points = makeBlock();
        built->addTile(tile);
        writeTile(built, dir.file("tile.oc3"));
    }
    // The cloud as a project holds it: a tile known by its file.
    auto cloud = std::make_shared<DenseCloud>();
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->path = dir.file("tile.oc3");
    cloud->addTile(tile);
    DenseTree::NodeData node;
    for (auto _ : state) {
        DenseReader reader;
        reader.setDenseCloud(cloud);
        const TreeIndex& index = reader.index();
        size_t total = 0;
        for (int i = 0; i < static_cast<int>(index.nodes.size()); ++i) {
            TreeIndex::NodeInfo info;
            info.index = i;
            info.slot = 0;
            info.box = index.nodeBounds(i);
            reader.readNode(info, node);
            total += node.points.size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

// The copy that save-as and cloning make: every node of a file tile read and written again,
// here into memory.
void BM_CopyDenseCloudTile(benchmark::State& state) {
    test::TempDir dir;
    {
        auto built = std::make_shared<DenseCloud>();
        auto tile = std::make_shared<DenseCloud::Tile>();
        tile->points = makeBlock();
        built->addTile(tile);
        writeTile(built, dir.file("tile.oc3"));
    }
    auto cloud = std::make_shared<DenseCloud>();
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->path = dir.file("tile.oc3");
    cloud->addTile(tile);
    for (auto _ : state) benchmark::DoNotOptimize(cloud->copy(ProgressCallback()));
    state.SetItemsProcessed(state.iterations() * kPoints);
}

BENCHMARK(BM_WriteDenseCloudTile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDenseCloudTile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyDenseCloudTile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarvel
