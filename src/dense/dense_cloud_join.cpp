#include "dense/dense_cloud_join.h"

#include "core/progress.h"
#include "core/tree_index.h"
#include "crs/coordinate_system.h"
#include "document/dense/dense_octree_file.h"

#include <algorithm>
#include <cfloat>
#include <memory>
#include <stdexcept>
#include <utility>

namespace quarvel {

namespace {

constexpr size_t kBatchNodes = 10000;

// Adds the part of other's tree below other_node that target lacks below node.
void mergeStructure(TreeIndex& target, int node, const TreeIndex& other, int other_node) {
    std::vector<std::pair<int, int>> stack{{node, other_node}};
    while (!stack.empty()) {
        const auto [here, there] = stack.back();
        stack.pop_back();
        // Children are pushed in reverse so that new nodes are appended depth first in octant
        // order.
        std::vector<std::pair<int, int>> next;
        for (int i = 0; i < 8; ++i) {
            const int child = other.nodes[static_cast<size_t>(there)].children[i];
            if (child < 0) continue;
            int mine = target.nodes[static_cast<size_t>(here)].children[i];
            if (mine < 0) {
                mine = static_cast<int>(target.nodes.size());
                TreeIndex::Node fresh;
                fresh.parent = here;
                target.nodes.push_back(fresh);
                target.nodes[static_cast<size_t>(here)].children[i] = mine;
            }
            next.push_back({mine, child});
        }
        for (auto it = next.rbegin(); it != next.rend(); ++it) stack.push_back(*it);
    }
}

bool sameGrid(const TreeIndex& a, const TreeIndex& b) {
    return a.levels == b.levels && a.origin == b.origin && a.size == b.size;
}

}  // namespace

bool joinDenseOctrees(const std::string& path,
                      const std::vector<std::string>& sources,
                      const matrix4x4<double>& transform,
                      const CoordinateSystem& crs,
                      const ProgressCallback& progress) {
    if (sources.empty()) return false;
    TreeIndex joined;
    DenseTree::NodeData attributes;
    {
        DenseOctreeReader first(sources.front());
        const TreeIndex& grid = first.tree().index;
        joined.levels = grid.levels;
        joined.origin = grid.origin;
        joined.size = grid.size;
        attributes.colors.copyFormat(first.tree().attributes.colors);
        attributes.hasNormals = first.tree().attributes.hasNormals;
    }
    joined.nodes.push_back(TreeIndex::Node());
    for (const std::string& source : sources) {
        // Each source is opened and closed again, so a join over many files holds one open.
        DenseOctreeReader reader(source);
        if (!sameGrid(reader.tree().index, joined))
            throw std::runtime_error("Can't join dense clouds: grid mismatch: " + source);
        if (!reader.tree().index.nodes.empty()) mergeStructure(joined, 0, reader.tree().index, 0);
    }

    DenseOctreeWriter writer(path, attributes);
    double low[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, high[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
    const std::vector<int> order = joined.breadthFirstOrder();
    for (size_t first = 0; first < order.size(); first += kBatchNodes) {
        const size_t count = std::min(kBatchNodes, order.size() - first);
        std::vector<DenseTree::NodeData> batch(count);
        for (DenseTree::NodeData& data : batch) {
            data.colors.copyFormat(attributes.colors);
            data.hasNormals = attributes.hasNormals;
        }
        for (const std::string& source : sources) {
            DenseOctreeReader reader(source);
            const DenseOctreeData& tree = reader.tree();
            // The source's nodes of this batch, read in file order.
            std::vector<std::pair<uint64_t, size_t>> wanted;
            std::vector<int> source_nodes(count, -1);
            for (size_t k = 0; k < count; ++k) {
                const int node = tree.index.findNode(joined.nodePathBytes(order[first + k]));
                if (node < 0 || static_cast<size_t>(node) >= tree.offsets.size()) continue;
                source_nodes[k] = node;
                wanted.push_back({tree.offsets[static_cast<size_t>(node)], k});
            }
            std::sort(wanted.begin(), wanted.end());
            DenseTree::NodeData read;
            for (const auto& entry : wanted) {
                reader.readNode(source_nodes[entry.second], read);
                DenseTree::NodeData& data = batch[entry.second];
                data.points.insert(data.points.end(), read.points.begin(), read.points.end());
                data.colors.appendAll(read.colors);
            }
        }
        for (size_t k = 0; k < count; ++k) {
            const int node = order[first + k];
            const TreeIndex::Box box = joined.nodeBounds(node);
            for (const DenseTree::Point& p : batch[k].points) {
                const uint8_t q[3] = {p.x, p.y, p.z};
                for (int a = 0; a < 3; ++a) {
                    const double v = DenseTree::decode(box.min[a], box.max[a], q[a]);
                    low[a] = std::min(low[a], v);
                    high[a] = std::max(high[a], v);
                }
            }
            writer.writeNode(node, batch[k]);
        }
        progress.progress(100.0 * static_cast<double>(first + count) /
                          static_cast<double>(order.size()));
    }
    for (int a = 0; a < 3; ++a) {
        joined.dataMin[a] = low[a];
        joined.dataMax[a] = high[a];
    }
    writer.finish(joined, transform, crs);
    return true;
}

}  // namespace quarvel
