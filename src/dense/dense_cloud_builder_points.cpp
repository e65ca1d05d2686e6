#include "dense/dense_cloud_builder_points.h"

#include "core/parallel.h"
#include "dense/dense_cloud_subsampler.h"
#include "document/dense/dense_octree_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace quarvel {
namespace {

using Vertex = DensePointsList::VertexType;

// Positions handed to one parallel task: big enough to amortise scheduling, small enough that
// the root's split of a large list spreads over every core.
constexpr uint64_t kChunk = uint64_t(1) << 16;

[[noreturn]] void fail(const std::string& why) {
    throw std::runtime_error("Can't build dense points: " + why);
}

void checkGrid(const DensePoints& block, const DensePointsList& list) {
    const TreeIndex& index = block.index;
    if (index.levels < 1 || index.levels > kMaxDenseLevels)
        fail("level count " + std::to_string(index.levels) + " is outside 1 to " +
             std::to_string(kMaxDenseLevels));
    for (int axis = 0; axis < 3; ++axis) {
        if (!std::isfinite(index.origin[axis])) fail("root origin is not a finite number");
        if (!(index.size[axis] > 0) || !std::isfinite(index.size[axis]))
            fail("root size must be a positive finite number");
        if (!std::isfinite(list.origin[axis])) fail("point list origin is not a finite number");
    }
    const uint64_t colors = list.colors.size();
    if (colors != 0 && colors != list.size())
        fail("the list holds " + std::to_string(colors) + " colours for " +
             std::to_string(list.size()) + " points");
}

// The box of octant o of the box of entry: the upper half on each axis whose bit is set.
DenseCloudBuilderPoints::NodeInfo childInfo(const DenseCloudBuilderPoints::NodeInfo& entry,
                                            int node,
                                            int octant) {
    DenseCloudBuilderPoints::NodeInfo child;
    child.node = node;
    child.level = entry.level + 1;
    for (int axis = 0; axis < 3; ++axis) {
        const double centre = 0.5 * (entry.min[axis] + entry.max[axis]);
        const bool upper = (octant >> axis) & 1;
        child.min[axis] = upper ? centre : entry.min[axis];
        child.max[axis] = upper ? entry.max[axis] : centre;
    }
    return child;
}

// A point on a centre plane goes to the lower half; NaN compares false and goes there too.
inline uint8_t octantOf(const Vertex& v, const std::array<double, 3>& centre) {
    return static_cast<uint8_t>((double(v.x) > centre[0] ? 1 : 0) |
                                (double(v.y) > centre[1] ? 2 : 0) |
                                (double(v.z) > centre[2] ? 4 : 0));
}

inline int8_t normalByte(float component) {
    const float scaled = component * 127.0f;
    // NaN and components past unit length would wrap the signed byte.
    if (!(scaled > -127.0f)) return scaled <= -127.0f ? int8_t(-127) : int8_t(0);
    if (scaled >= 127.0f) return 127;
    return static_cast<int8_t>(static_cast<int>(scaled));
}

// The cell of coordinate x in [lo, hi] with 256 cells; outside is reported and clamped. A
// coordinate exactly on hi is inside the box and takes the last cell.
inline uint8_t cellOf(double x, double lo, double hi, bool& outside) {
    if (!(x >= lo && x <= hi)) {
        outside = true;
        return x > hi ? 255 : 0;  // NaN lands in cell 0
    }
    const double width = hi - lo;
    if (!(width > 0)) return 0;
    const double t = (x - lo) * (256.0 / width);
    if (!(t < 255.0)) return 255;
    return static_cast<uint8_t>(static_cast<int>(t));
}

// Colour elements are a few bytes: a copy of fixed size compiles to plain moves, where a copy of
// run-time size would call the library once per point.
inline void copyElement(char* target, const char* source, size_t size) {
    switch (size) {
        case 1:
            std::memcpy(target, source, 1);
            return;
        case 2:
            std::memcpy(target, source, 2);
            return;
        case 3:
            std::memcpy(target, source, 3);
            return;
        case 4:
            std::memcpy(target, source, 4);
            return;
        case 6:
            std::memcpy(target, source, 6);
            return;
        case 8:
            std::memcpy(target, source, 8);
            return;
        default:
            std::memcpy(target, source, size);
    }
}

// One parallel task of a split: either a run of whole small entries, split one after the other,
// or a chunk of one large entry, split together with the other chunks of that entry.
struct SplitTask {
    size_t first_entry = 0;
    size_t end_entry = 0;  // exclusive; first_entry + 1 for a chunk
    uint64_t begin = 0;    // chunk positions
    uint64_t end = 0;
    bool chunk = false;
    std::array<uint64_t, 8> counts{};  // a chunk's octant counts, then its scatter bases
};

class OctreeBuild {
public:
    OctreeBuild(DensePoints& block, const DensePointsList& list)
        : block_(block), vertices_(list.vertices), list_(list) {}

    void run();

private:
    void boundingBox();
    bool shortcut(std::vector<DenseCloudBuilderPoints::NodeInfo>& current);
    void split(const std::vector<DenseCloudBuilderPoints::NodeInfo>& current,
               std::vector<uint64_t>& counters);
    void splitEntry(uint64_t begin,
                    uint64_t end,
                    const std::array<double, 3>& centre,
                    uint64_t* counters);
    int appendNode(int parent, uint64_t offset, uint64_t count);
    void encode(const std::vector<DenseCloudBuilderPoints::NodeInfo>& final_list);

    static std::array<double, 3> centreOf(const DenseCloudBuilderPoints::NodeInfo& entry) {
        return {0.5 * (entry.min[0] + entry.max[0]),
                0.5 * (entry.min[1] + entry.max[1]),
                0.5 * (entry.min[2] + entry.max[2])};
    }

    DensePoints& block_;
    const std::vector<Vertex>& vertices_;
    const DensePointsList& list_;
    std::unique_ptr<uint64_t[]> permutation_;
    std::unique_ptr<uint64_t[]> scratch_;
    std::unique_ptr<uint8_t[]> octants_;
    std::array<double, 3> box_min_{};
    std::array<double, 3> box_max_{};
};

void OctreeBuild::boundingBox() {
    const uint64_t n = vertices_.size();
    const int64_t chunks = static_cast<int64_t>((n + kChunk - 1) / kChunk);
    std::vector<std::array<double, 6>> boxes(static_cast<size_t>(chunks));
    parallelFor(chunks, [&](int64_t c) {
        std::array<double, 6> box;
        for (int axis = 0; axis < 3; ++axis) {
            box[axis] = std::numeric_limits<double>::max();
            box[axis + 3] = std::numeric_limits<double>::lowest();
        }
        const uint64_t end = std::min(n, (c + 1) * kChunk);
        for (uint64_t i = c * kChunk; i < end; ++i) {
            const double p[3] = {vertices_[i].x, vertices_[i].y, vertices_[i].z};
            // Written so that NaN widens nothing.
            for (int axis = 0; axis < 3; ++axis) {
                if (p[axis] < box[axis]) box[axis] = p[axis];
                if (p[axis] > box[axis + 3]) box[axis + 3] = p[axis];
            }
        }
        boxes[static_cast<size_t>(c)] = box;
    });
    box_min_.fill(std::numeric_limits<double>::max());
    box_max_.fill(std::numeric_limits<double>::lowest());
    for (const auto& box : boxes)
        for (int axis = 0; axis < 3; ++axis) {
            box_min_[axis] = std::min(box_min_[axis], box[axis]);
            box_max_[axis] = std::max(box_max_[axis], box[axis + 3]);
        }
}

int OctreeBuild::appendNode(int parent, uint64_t offset, uint64_t count) {
    if (block_.index.nodes.size() >= static_cast<size_t>(std::numeric_limits<int>::max()))
        fail("too many octree nodes");
    const int node = static_cast<int>(block_.index.nodes.size());
    TreeIndex::Node record;
    record.parent = parent;
    block_.index.nodes.push_back(record);
    block_.offsets.push_back(offset);
    block_.counts.push_back(count);
    return node;
}

// While all points still share one octant, the tree grows a single chain without sorting.
bool OctreeBuild::shortcut(std::vector<DenseCloudBuilderPoints::NodeInfo>& current) {
    if (current.size() != 1) return false;
    const DenseCloudBuilderPoints::NodeInfo entry = current.front();
    for (int octant = 0; octant < 8; ++octant) {
        DenseCloudBuilderPoints::NodeInfo child = childInfo(entry, -1, octant);
        bool contains = true;
        for (int axis = 0; axis < 3; ++axis)
            contains =
                contains && child.min[axis] <= box_min_[axis] && box_max_[axis] <= child.max[axis];
        if (!contains) continue;
        const size_t parent = static_cast<size_t>(entry.node);
        child.node = appendNode(entry.node, block_.offsets[parent], block_.counts[parent]);
        block_.index.nodes[parent].children[octant] = child.node;
        block_.offsets[parent] = 0;
        block_.counts[parent] = 0;
        current.assign(1, child);
        return true;
    }
    return false;
}

// A stable split: within each octant the points keep their order.
void OctreeBuild::splitEntry(uint64_t begin,
                             uint64_t end,
                             const std::array<double, 3>& centre,
                             uint64_t* counters) {
    uint64_t local[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (uint64_t l = begin; l < end; ++l) {
        const uint8_t octant = octantOf(vertices_[permutation_[l]], centre);
        octants_[l] = octant;
        ++local[octant];
    }
    uint64_t base[8];
    uint64_t running = begin;
    for (int j = 0; j < 8; ++j) {
        base[j] = running;
        running += local[j];
        counters[j] = local[j];
    }
    for (uint64_t l = begin; l < end; ++l) scratch_[base[octants_[l]]++] = permutation_[l];
}

void OctreeBuild::split(const std::vector<DenseCloudBuilderPoints::NodeInfo>& current,
                        std::vector<uint64_t>& counters) {
    std::vector<SplitTask> tasks;
    {
        SplitTask group;
        uint64_t group_size = 0;
        auto flush = [&](size_t end_entry) {
            if (group.first_entry < end_entry) {
                group.end_entry = end_entry;
                tasks.push_back(group);
            }
            group_size = 0;
        };
        for (size_t e = 0; e < current.size(); ++e) {
            const size_t node = static_cast<size_t>(current[e].node);
            const uint64_t begin = block_.offsets[node];
            const uint64_t count = block_.counts[node];
            if (count > kChunk) {
                flush(e);
                for (uint64_t at = begin; at < begin + count; at += kChunk) {
                    SplitTask chunk;
                    chunk.first_entry = e;
                    chunk.end_entry = e + 1;
                    chunk.begin = at;
                    chunk.end = std::min(begin + count, at + kChunk);
                    chunk.chunk = true;
                    tasks.push_back(chunk);
                }
                group.first_entry = e + 1;
                continue;
            }
            if (group_size + count > kChunk) {
                flush(e);
                group.first_entry = e;
            }
            group_size += count;
        }
        flush(current.size());
    }

    parallelFor(static_cast<int64_t>(tasks.size()), [&](int64_t t) {
        SplitTask& task = tasks[static_cast<size_t>(t)];
        if (!task.chunk) {
            for (size_t e = task.first_entry; e < task.end_entry; ++e) {
                const size_t node = static_cast<size_t>(current[e].node);
                const uint64_t begin = block_.offsets[node];
                splitEntry(
                    begin, begin + block_.counts[node], centreOf(current[e]), &counters[e * 8]);
            }
            return;
        }
        const std::array<double, 3> centre = centreOf(current[task.first_entry]);
        task.counts.fill(0);
        for (uint64_t l = task.begin; l < task.end; ++l) {
            const uint8_t octant = octantOf(vertices_[permutation_[l]], centre);
            octants_[l] = octant;
            ++task.counts[octant];
        }
    });

    // The chunks of one large entry scatter into the octant runs in chunk order, which keeps
    // the split stable and independent of the thread count.
    std::vector<int64_t> chunk_tasks;
    for (size_t t = 0; t < tasks.size();) {
        if (!tasks[t].chunk) {
            ++t;
            continue;
        }
        const size_t entry = tasks[t].first_entry;
        size_t last = t;
        while (last < tasks.size() && tasks[last].chunk && tasks[last].first_entry == entry) ++last;
        uint64_t running = tasks[t].begin;
        for (int j = 0; j < 8; ++j) {
            uint64_t total = 0;
            for (size_t c = t; c < last; ++c) {
                const uint64_t n = tasks[c].counts[j];
                tasks[c].counts[j] = running;
                running += n;
                total += n;
            }
            counters[entry * 8 + j] = total;
        }
        for (size_t c = t; c < last; ++c) chunk_tasks.push_back(static_cast<int64_t>(c));
        t = last;
    }
    parallelFor(static_cast<int64_t>(chunk_tasks.size()), [&](int64_t k) {
        SplitTask& task = tasks[static_cast<size_t>(chunk_tasks[static_cast<size_t>(k)])];
        for (uint64_t l = task.begin; l < task.end; ++l)
            scratch_[task.counts[octants_[l]]++] = permutation_[l];
    });
    // The current entries cover every position, so the whole scratch is the new permutation.
    permutation_.swap(scratch_);
}

void OctreeBuild::encode(const std::vector<DenseCloudBuilderPoints::NodeInfo>& final_list) {
    const uint64_t n = vertices_.size();
    // Entry starts in position order: the entries of a list hold consecutive ranges.
    std::vector<uint64_t> starts(final_list.size());
    for (size_t e = 0; e < final_list.size(); ++e)
        starts[e] = block_.offsets[static_cast<size_t>(final_list[e].node)];
    const bool copy_colors = list_.colors.size() == n && n > 0;
    const size_t element = copy_colors ? list_.colors.elementSize() : 0;
    const bool has_normals = list_.hasNormals;
    const char* source_colors = list_.colors.bytes().data();
    char* target_colors = block_.data.colors.bytes().data();
    DenseTree::Point* points = block_.data.points.data();

    const int64_t chunks = static_cast<int64_t>((n + kChunk - 1) / kChunk);
    parallelFor(chunks, [&](int64_t c) {
        const uint64_t begin = static_cast<uint64_t>(c) * kChunk;
        const uint64_t end = std::min(n, begin + kChunk);
        size_t e = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), begin) -
                                       starts.begin()) -
                   1;
        for (uint64_t i = begin; i < end; ++i) {
            while (e + 1 < starts.size() && starts[e + 1] <= i) ++e;
            const DenseCloudBuilderPoints::NodeInfo& entry = final_list[e];
            const uint64_t source = permutation_[i];
            const Vertex& v = vertices_[source];
            DenseTree::Point& p = points[i];
            bool outside = false;
            p.x = cellOf(v.x, entry.min[0], entry.max[0], outside);
            p.y = cellOf(v.y, entry.min[1], entry.max[1], outside);
            p.z = cellOf(v.z, entry.min[2], entry.max[2], outside);
            if (has_normals) {
                p.nx = normalByte(v.nx);
                p.ny = normalByte(v.ny);
                p.nz = normalByte(v.nz);
            } else {
                p.nx = p.ny = p.nz = 0;
            }
            p.cls = outside ? static_cast<uint8_t>(v.cls | DenseTree::Point::kRemoved) : v.cls;
            if (element != 0)
                copyElement(target_colors + i * element, source_colors + source * element, element);
        }
    });
}

void OctreeBuild::run() {
    checkGrid(block_, list_);
    const uint64_t n = vertices_.size();
    boundingBox();

    DenseTree::NodeData& data = block_.data;
    block_.index.nodes.clear();
    block_.offsets.clear();
    block_.counts.clear();
    data.points.clear();
    data.points.reserve(n + n / 3 + n / 10);
    data.points.resize(n);
    data.colors.copyFormat(list_.colors);
    // The inner levels add about a third; reserving now spares copying every colour later.
    data.colors.bytes().clear();
    data.colors.bytes().reserve((n + n / 3 + n / 10) * list_.colors.elementSize());
    data.colors.bytes().resize(n * list_.colors.elementSize(), 0);
    data.hasNormals = list_.hasNormals;
    data.info = TreeIndex::NodeInfo();

    permutation_.reset(new uint64_t[n]);
    parallelFor(static_cast<int64_t>((n + kChunk - 1) / kChunk), [&](int64_t c) {
        const uint64_t end = std::min(n, (c + 1) * kChunk);
        for (uint64_t i = c * kChunk; i < end; ++i) permutation_[i] = i;
    });
    appendNode(-1, 0, n);

    std::vector<DenseCloudBuilderPoints::NodeInfo> current(1);
    current[0].node = 0;
    current[0].level = 0;
    for (int axis = 0; axis < 3; ++axis) {
        current[0].min[axis] = block_.index.origin[axis] - list_.origin[axis];
        current[0].max[axis] = current[0].min[axis] + block_.index.size[axis];
    }
    // Every position is written before it is read, so these start uninitialised.
    octants_.reset(new uint8_t[n]);
    scratch_.reset(new uint64_t[n]);

    std::vector<uint64_t> counters;
    std::vector<DenseCloudBuilderPoints::NodeInfo> next;
    for (int pass = 1; pass < block_.index.levels; ++pass) {
        if (shortcut(current)) continue;
        counters.assign(current.size() * 8, 0);
        split(current, counters);
        next.clear();
        for (size_t e = 0; e < current.size(); ++e) {
            const DenseCloudBuilderPoints::NodeInfo& entry = current[e];
            const size_t parent = static_cast<size_t>(entry.node);
            uint64_t running = block_.offsets[parent];
            for (int j = 0; j < 8; ++j) {
                const uint64_t count = counters[e * 8 + j];
                if (count == 0) continue;
                const int child = appendNode(entry.node, running, count);
                block_.index.nodes[parent].children[j] = child;
                running += count;
                next.push_back(childInfo(entry, child, j));
            }
            block_.offsets[parent] = 0;
            block_.counts[parent] = 0;
        }
        current.swap(next);
    }
    scratch_.reset();
    octants_.reset();
    encode(current);
}

}  // namespace

void DenseCloudBuilderPoints::build(DensePoints& block, const DensePointsList& list) {
    OctreeBuild(block, list).run();
}

void DenseCloudBuilderPoints::finish(DensePoints& block) {
    buildLevelsOfDetail(block);
}

void installDensePointsBuilder() {
    DensePointsBuilder builder;
    builder.build = &DenseCloudBuilderPoints::build;
    builder.finish = &DenseCloudBuilderPoints::finish;
    DensePoints::setBuilder(std::move(builder));
}

}  // namespace quarvel
