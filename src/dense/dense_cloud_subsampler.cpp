#include "dense/dense_cloud_subsampler.h"

#include "core/parallel.h"
#include "document/dense/dense_octree_file.h"
#include "image/data_type.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace quarvel {
namespace {

[[noreturn]] void fail(const std::string& why) {
    throw std::runtime_error("Can't build dense points: " + why);
}

template <class T>
T loadSample(const char* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

// Colour sums are single precision; doubles are added in double and the sum kept as float.
template <class T>
void addSample(float& sum, T value) {
    if constexpr (std::is_same_v<T, double>)
        sum = static_cast<float>(static_cast<double>(sum) + value);
    else
        sum += static_cast<float>(value);
}

// The average of values of T lies in T's range, but float rounding can push it just past an
// integer type's end, where a plain conversion is undefined: saturate there.
template <class T>
T averageToSample(float average) {
    if constexpr (std::is_integral_v<T>) {
        const double value = std::trunc(static_cast<double>(average));
        if (!(value > static_cast<double>(std::numeric_limits<T>::lowest())))
            return std::numeric_limits<T>::lowest();
        if (!(value < static_cast<double>(std::numeric_limits<T>::max())))
            return std::numeric_limits<T>::max();
        return static_cast<T>(value);
    } else if constexpr (std::is_same_v<T, double>) {
        return static_cast<double>(average);
    } else {
        return static_cast<T>(average);
    }
}

}  // namespace

DenseCloudSubsampler::DenseCloudSubsampler() : cells_(kCellCount) {
    touched_.reserve(kCellCount);
}

void DenseCloudSubsampler::subsampleNode(const DensePoints& block,
                                         int node,
                                         DenseTree::NodeData& out) {
    const TreeIndex::Node& record = block.index.nodes[static_cast<size_t>(node)];
    for (int octant = 0; octant < 8; ++octant) {
        const int child = record.children[octant];
        if (child < 0) continue;
        const size_t at = static_cast<size_t>(child);
        subsample(block.data, block.offsets[at], block.counts[at], out, octant);
    }
}

void DenseCloudSubsampler::subsample(const DenseTree::NodeData& source,
                                     uint64_t first,
                                     uint64_t count,
                                     DenseTree::NodeData& out,
                                     int octant) {
    const int type = source.colors.dataType();
    // An undefined type holds no colour bytes; it walks the signed byte path with no channels.
    if (type == kDataTypeUndefined) {
        subsampleTyped<signed char>(source, first, count, out, octant);
        return;
    }
    dispatchDataType(type, [&](auto sample) {
        subsampleTyped<decltype(sample)>(source, first, count, out, octant);
    });
}

template <class T>
void DenseCloudSubsampler::subsampleTyped(const DenseTree::NodeData& source,
                                          uint64_t first,
                                          uint64_t count,
                                          DenseTree::NodeData& out,
                                          int octant) {
    const bool has_colors =
        source.colors.elementSize() > 0 && source.colors.size() == source.points.size();
    const int channels = has_colors ? source.colors.channelCount() : 0;
    const size_t element = has_colors ? source.colors.elementSize() : 0;
    if (sums_.size() < static_cast<size_t>(channels) * kCellCount)
        sums_.resize(static_cast<size_t>(channels) * kCellCount);

    touched_.clear();
    const DenseTree::Point* points = source.points.data();
    const char* colors = has_colors ? source.colors.bytes().data() : nullptr;
    for (uint64_t i = first; i < first + count; ++i) {
        const DenseTree::Point& p = points[i];
        if (p.removed()) continue;
        const int cell = (p.z >> 3) * (kGridSize * kGridSize) + (p.y >> 3) * kGridSize + (p.x >> 3);
        LodCell& c = cells_[static_cast<size_t>(cell)];
        float* sums = sums_.data() + static_cast<size_t>(cell) * channels;
        const char* color = has_colors ? colors + i * element : nullptr;
        if (c.count == 0) {
            touched_.push_back(cell);
            c.position_x = p.x;
            c.position_y = p.y;
            c.position_z = p.z;
            c.normal_x = p.nx;
            c.normal_y = p.ny;
            c.normal_z = p.nz;
            c.point_class = p.pointClass();
            for (int k = 0; k < channels; ++k) {
                sums[k] = 0.0f;
                addSample(sums[k], loadSample<T>(color + k * sizeof(T)));
            }
        } else {
            c.position_x += p.x;
            c.position_y += p.y;
            c.position_z += p.z;
            c.normal_x += p.nx;
            c.normal_y += p.ny;
            c.normal_z += p.nz;
            c.point_class = std::min<int64_t>(c.point_class, p.pointClass());
            for (int k = 0; k < channels; ++k)
                addSample(sums[k], loadSample<T>(color + k * sizeof(T)));
        }
        ++c.count;
    }
    if (touched_.empty()) return;

    // Cells come out in index order: sort the few touched ones, or scan the grid when most are.
    const bool scan = touched_.size() * 16 > static_cast<size_t>(kCellCount);
    if (!scan) std::sort(touched_.begin(), touched_.end());
    const uint8_t half_x = (octant & 1) ? 128 : 0;
    const uint8_t half_y = (octant & 2) ? 128 : 0;
    const uint8_t half_z = (octant & 4) ? 128 : 0;
    std::vector<char>& out_colors = out.colors.bytes();
    auto emit = [&](int cell) {
        LodCell& c = cells_[static_cast<size_t>(cell)];
        const int64_t n = c.count;
        DenseTree::Point p;
        // Half the child's 256 steps, moved into the child's half of the parent's box.
        p.x = static_cast<uint8_t>(half_x + c.position_x / (2 * n));
        p.y = static_cast<uint8_t>(half_y + c.position_y / (2 * n));
        p.z = static_cast<uint8_t>(half_z + c.position_z / (2 * n));
        p.nx = static_cast<int8_t>(c.normal_x / n);
        p.ny = static_cast<int8_t>(c.normal_y / n);
        p.nz = static_cast<int8_t>(c.normal_z / n);
        p.cls = static_cast<uint8_t>(c.point_class);
        out.points.push_back(p);
        if (channels > 0) {
            const float* sums = sums_.data() + static_cast<size_t>(cell) * channels;
            const size_t at = out_colors.size();
            out_colors.resize(at + element);
            for (int k = 0; k < channels; ++k) {
                const T value = averageToSample<T>(sums[k] / static_cast<float>(n));
                std::memcpy(out_colors.data() + at + k * sizeof(T), &value, sizeof(T));
            }
        }
        c.count = 0;
    };
    if (scan) {
        for (int cell = 0; cell < kCellCount; ++cell)
            if (cells_[static_cast<size_t>(cell)].count > 0) emit(cell);
    } else {
        for (int cell : touched_) emit(cell);
    }
}

namespace {

// Every check that keeps the level pass inside the block's arrays: ranges within the points,
// colours one per point (or none), children that exist, no node deeper than the level count.
std::vector<std::vector<int>> nodesByLevel(const DensePoints& block) {
    const TreeIndex& index = block.index;
    const size_t node_count = index.nodes.size();
    if (block.offsets.size() != node_count || block.counts.size() != node_count)
        fail("the node ranges do not match the node table");
    const uint64_t points = block.data.points.size();
    for (size_t i = 0; i < node_count; ++i)
        if (block.offsets[i] > points || block.counts[i] > points - block.offsets[i])
            fail("a node range lies outside the points");
    const uint64_t colors = block.data.colors.size();
    if (colors != 0 && colors != points)
        fail("the block holds " + std::to_string(colors) + " colours for " +
             std::to_string(points) + " points");

    std::vector<std::vector<int>> levels(static_cast<size_t>(index.levels));
    // Pre-order, children in octant order; the depth bound also stops a looping node table.
    std::vector<std::pair<int, int>> stack{{0, 0}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (depth >= index.levels) fail("a node lies deeper than the level count");
        levels[static_cast<size_t>(depth)].push_back(node);
        const TreeIndex::Node& record = index.nodes[static_cast<size_t>(node)];
        for (int octant = 7; octant >= 0; --octant) {
            const int child = record.children[octant];
            if (child < 0) continue;
            if (static_cast<size_t>(child) >= node_count) fail("a child node does not exist");
            stack.emplace_back(child, depth + 1);
        }
    }
    return levels;
}

// Nodes per task: a fixed share of the level, so the layout of the result never depends on the
// number of threads.
constexpr size_t kTasksPerLevel = 256;

// A node without children above the deepest level (a reader may leave such leaves) has nothing
// to be subsampled from: it keeps its own points instead of losing them to an empty range.
constexpr uint64_t kKeepRange = std::numeric_limits<uint64_t>::max();

bool isLeaf(const TreeIndex::Node& node) {
    for (int child : node.children)
        if (child >= 0) return false;
    return true;
}

}  // namespace

void buildLevelsOfDetail(DensePoints& block) {
    const int level_count = block.index.levels;
    if (level_count > kMaxDenseLevels)
        fail("level count " + std::to_string(level_count) + " is outside 1 to " +
             std::to_string(kMaxDenseLevels));
    if (level_count < 2 || block.index.nodes.empty()) return;
    const std::vector<std::vector<int>> levels = nodesByLevel(block);
    const bool has_colors = block.data.colors.size() > 0;

    std::vector<DenseCloudSubsampler> workers(static_cast<size_t>(std::max(1, maxThreadCount())));
    for (int level = level_count - 2; level >= 0; --level) {
        const std::vector<int>& nodes = levels[static_cast<size_t>(level)];
        if (nodes.empty()) continue;
        const size_t per_task =
            std::max<size_t>(1, (nodes.size() + kTasksPerLevel - 1) / kTasksPerLevel);
        const size_t task_count = (nodes.size() + per_task - 1) / per_task;
        std::vector<DenseTree::NodeData> outputs(task_count);
        std::vector<uint64_t> added(nodes.size(), 0);
        parallelFor(static_cast<int64_t>(task_count), [&](int64_t t) {
            DenseCloudSubsampler& worker = workers[static_cast<size_t>(threadIndex())];
            DenseTree::NodeData& out = outputs[static_cast<size_t>(t)];
            out.colors.copyFormat(block.data.colors);
            out.hasNormals = block.data.hasNormals;
            const size_t end = std::min(nodes.size(), (static_cast<size_t>(t) + 1) * per_task);
            for (size_t k = static_cast<size_t>(t) * per_task; k < end; ++k) {
                if (isLeaf(block.index.nodes[static_cast<size_t>(nodes[k])])) {
                    added[k] = kKeepRange;
                    continue;
                }
                const uint64_t before = out.points.size();
                worker.subsampleNode(block, nodes[k], out);
                added[k] = out.points.size() - before;
            }
        });

        uint64_t total = 0;
        for (const DenseTree::NodeData& out : outputs) total += out.points.size();
        // Geometric growth: an exact reserve per level would copy the whole block every level.
        const uint64_t needed = block.data.points.size() + total;
        if (needed > block.data.points.capacity())
            block.data.points.reserve(
                std::max<uint64_t>(needed, block.data.points.capacity() * 3 / 2));
        if (has_colors) {
            std::vector<char>& bytes = block.data.colors.bytes();
            const uint64_t needed_bytes = needed * block.data.colors.elementSize();
            if (needed_bytes > bytes.capacity())
                bytes.reserve(std::max<uint64_t>(needed_bytes, bytes.capacity() * 3 / 2));
        }
        size_t k = 0;
        for (size_t t = 0; t < task_count; ++t) {
            DenseTree::NodeData& out = outputs[t];
            uint64_t at = block.data.points.size();
            block.data.points.insert(block.data.points.end(), out.points.begin(), out.points.end());
            if (has_colors)
                block.data.colors.bytes().insert(block.data.colors.bytes().end(),
                                                 out.colors.bytes().begin(),
                                                 out.colors.bytes().end());
            const size_t end = std::min(nodes.size(), (t + 1) * per_task);
            for (; k < end; ++k) {
                if (added[k] == kKeepRange) continue;
                const size_t node = static_cast<size_t>(nodes[k]);
                block.offsets[node] = at;
                block.counts[node] = added[k];
                at += added[k];
            }
            out = DenseTree::NodeData();
        }
    }
}

}  // namespace quarvel
