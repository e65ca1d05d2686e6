#include "document/dense/dense_points.h"

#include "core/exceptions.h"
#include "core/progress.h"
#include "document/dense/dense_octree_file.h"
#include "document/dense/tree_cursor.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace quarvel {

void DensePointsList::clear() {
    vertices.clear();
    colors.bytes().clear();
}

void DensePointsList::pushBack(const VertexType& vertex, const void* color) {
    colors.append(color, 1);
    vertices.push_back(vertex);
}

void DensePointsList::resize(uint64_t n) {
    vertices.resize(n);
    colors.bytes().resize(n * colors.elementSize(), 0);
}

bbox3<double> DensePointsList::boundingBox() const {
    bbox3<double> box;
    for (const VertexType& v : vertices)
        box.add(vector3<double>(v.x + origin[0], v.y + origin[1], v.z + origin[2]));
    return box;
}

void DensePointsList::transform(const matrix4x4<double>& m) {
    const double x = origin[0], y = origin[1], z = origin[2];
    const double w = m(3, 0) * x + m(3, 1) * y + m(3, 2) * z + m(3, 3);
    vector3<double> moved;
    for (int r = 0; r < 3; ++r) moved[r] = m(r, 0) * x + m(r, 1) * y + m(r, 2) * z + m(r, 3);
    // A degenerate homogeneous row would turn the origin into inf or NaN: keep it affine then.
    if (w != 0.0 && std::isfinite(w))
        for (int r = 0; r < 3; ++r) moved[r] /= w;
    origin = moved;
    const int64_t n = static_cast<int64_t>(vertices.size());
#pragma omp parallel for
    for (int64_t i = 0; i < n; ++i) {
        VertexType& v = vertices[i];
        const double px = v.x, py = v.y, pz = v.z;
        v.x = static_cast<float>(m(0, 0) * px + m(0, 1) * py + m(0, 2) * pz);
        v.y = static_cast<float>(m(1, 0) * px + m(1, 1) * py + m(1, 2) * pz);
        v.z = static_cast<float>(m(2, 0) * px + m(2, 1) * py + m(2, 2) * pz);
        const double qx = v.nx, qy = v.ny, qz = v.nz;
        double nx = m(0, 0) * qx + m(0, 1) * qy + m(0, 2) * qz;
        double ny = m(1, 0) * qx + m(1, 1) * qy + m(1, 2) * qz;
        double nz = m(2, 0) * qx + m(2, 1) * qy + m(2, 2) * qz;
        const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
        if (length < 1e-20) {
            nx = ny = nz = 0;
        } else {
            nx /= length, ny /= length, nz /= length;
        }
        v.nx = static_cast<float>(nx);
        v.ny = static_cast<float>(ny);
        v.nz = static_cast<float>(nz);
    }
}

namespace {

std::mutex& builderMutex() {
    static std::mutex mutex;
    return mutex;
}

DensePointsBuilder& installedBuilder() {
    static DensePointsBuilder builder;
    return builder;
}

// A copy, so that a builder installed while another thread builds never changes under it.
DensePointsBuilder currentBuilder() {
    std::lock_guard<std::mutex> lock(builderMutex());
    DensePointsBuilder builder = installedBuilder();
    if (!builder.build || !builder.finish)
        throw std::runtime_error("Can't build dense points: no octree builder installed");
    return builder;
}

}  // namespace

void DensePoints::setBuilder(DensePointsBuilder builder) {
    std::lock_guard<std::mutex> lock(builderMutex());
    installedBuilder() = std::move(builder);
}

void DensePoints::build(const DensePointsList& list, bool finish) {
    const DensePointsBuilder builder = currentBuilder();
    builder.build(*this, list);
    if (finish) builder.finish(*this);
}

void DensePoints::finish() {
    currentBuilder().finish(*this);
}

void DensePoints::append(const DensePointsList& list) {
    if (data.points.empty()) {
        build(list, true);
        return;
    }
    DensePoints fresh;
    fresh.index.levels = index.levels;
    fresh.index.origin = index.origin;
    fresh.index.size = index.size;
    fresh.build(list, true);
    append(fresh);
}

DensePoints::DensePoints() {
    index.dataMin = {std::numeric_limits<double>::max(),
                     std::numeric_limits<double>::max(),
                     std::numeric_limits<double>::max()};
    index.dataMax = {std::numeric_limits<double>::lowest(),
                     std::numeric_limits<double>::lowest(),
                     std::numeric_limits<double>::lowest()};
}

void DensePoints::init(const bbox3<double>& box, double r) {
    if (!(r > 0) || !std::isfinite(r)) throw permanent_error("Zero resolution");
    double extent = 0;
    for (int k = 0; k < 3; ++k) extent = std::max(extent, box.max[k] - box.min[k]);
    int levels = 1;
    double edge = r * 256.0;
    while (edge < extent && levels < kMaxDenseLevels) {
        edge *= 2;
        ++levels;
    }
    if (edge < extent || !std::isfinite(edge))
        throw std::runtime_error("Can't build dense points: box too large for the level limit");
    index.levels = levels;
    for (int k = 0; k < 3; ++k) {
        index.origin[size_t(k)] = box.min[k];
        index.size[size_t(k)] = edge;
    }
}

void DensePoints::clear() {
    index.nodes.clear();
    data.points.clear();
    data.colors.bytes().clear();
    offsets.clear();
    counts.clear();
}

void DensePoints::addNode(const TreePath& path, uint64_t offset, uint64_t count) {
    const int new_index = static_cast<int>(index.nodes.size());
    int parent = -1;
    if (!path.empty() && !index.nodes.empty()) {
        int current = 0;
        for (size_t k = 0; k < path.size(); ++k) {
            const int octant = path[k];
            if (octant > 7) {
                current = -1;
                break;
            }
            const int child = index.nodes[current].children[octant];
            const bool last = k + 1 == path.size();
            if (last) {
                if (child < 0) {
                    index.nodes[current].children[octant] = new_index;
                    parent = current;
                }
                break;
            }
            if (child < 0) {
                current = -1;
                break;
            }
            current = child;
        }
        if (current < 0) std::cout << "missing leaf node" << std::endl;
    } else if (!path.empty()) {
        std::cout << "missing leaf node" << std::endl;
    }
    TreeIndex::Node node;
    node.parent = parent;
    index.nodes.push_back(node);
    offsets.push_back(offset);
    counts.push_back(count);
}

void DensePoints::readNode(const TreeIndex::NodeInfo& info, DenseTree::NodeData& out) const {
    if (info.index < 0 || info.slot < 0) {
        out = DenseTree::NodeData();
        throw std::runtime_error("Can't read dense cloud: invalid node");
    }
    const size_t node = static_cast<size_t>(info.index);
    if (node >= index.nodes.size() || node >= offsets.size() || node >= counts.size() ||
        offsets[node] > data.points.size() || counts[node] > data.points.size() - offsets[node])
        throw std::runtime_error("Can't read dense cloud: out of range node");
    const uint64_t first = offsets[node];
    const uint64_t n = counts[node];
    out.colors.copyFormat(data.colors);
    out.hasNormals = data.hasNormals;
    out.points.assign(data.points.begin() + first, data.points.begin() + first + n);
    out.colors.bytes().clear();
    if (data.colors.size() >= first + n && data.colors.size() > 0) {
        const size_t element = data.colors.elementSize();
        const char* begin = data.colors.bytes().data() + first * element;
        out.colors.bytes().assign(begin, begin + n * element);
    }
    out.info = info;
}

void DensePoints::append(const DensePoints& other) {
    if (other.data.points.empty()) return;
    if (&other == this) {
        const DensePoints copy = other;
        append(copy);
        return;
    }
    if (other.index.origin != index.origin)
        throw std::runtime_error("Can't append dense points: offset mismatch");
    if (other.index.size != index.size)
        throw std::runtime_error("Can't append dense points: size mismatch");
    if (other.index.levels != index.levels)
        throw std::runtime_error("Can't append dense points: level count mismatch");

    DensePoints mine;
    mine.index = index;
    mine.data.colors.copyFormat(data.colors);
    mine.data.hasNormals = data.hasNormals;
    index.nodes.clear();  // mine took a copy of the whole index above
    std::swap(mine.data.points, data.points);
    std::swap(mine.data.colors.bytes(), data.colors.bytes());
    std::swap(mine.offsets, offsets);
    std::swap(mine.counts, counts);
    data.points.reserve(mine.data.points.size() + other.data.points.size());

    auto appendRun = [this](const DensePoints& source, int node) {
        const uint64_t first = source.offsets[node];
        const uint64_t n = source.counts[node];
        if (n == 0) return;
        data.points.insert(data.points.end(),
                           source.data.points.begin() + first,
                           source.data.points.begin() + first + n);
        if (source.data.colors.size() >= first + n)
            data.colors.appendRange(source.data.colors, first, n);
    };

    TreeCursor theirs(other.index);
    TreeCursor ours(mine.index);
    while (!theirs.ended() || !ours.ended()) {
        const TreePath their_path = theirs.path();
        const TreePath our_path = ours.path();
        const bool take_theirs = !theirs.ended() && (ours.ended() || their_path <= our_path);
        const bool take_ours = !ours.ended() && (theirs.ended() || our_path <= their_path);
        const uint64_t start = data.points.size();
        if (take_theirs) appendRun(other, theirs.current().index);
        if (take_ours) appendRun(mine, ours.current().index);
        addNode(take_theirs ? their_path : our_path, start, data.points.size() - start);
        if (take_theirs) theirs.advance();
        if (take_ours) ours.advance();
    }
}

std::shared_ptr<DensePoints> DensePoints::mergeAll(
    std::vector<std::shared_ptr<DensePoints>>& blocks, const ProgressCallback& progress) {
    if (blocks.empty()) return nullptr;
    int passes = 0;
    while ((size_t(1) << passes) < blocks.size()) ++passes;
    for (int pass = 0; blocks.size() > 1; ++pass) {
        const size_t count = blocks.size();
        const size_t h = (count + 1) / 2;
        const double start = 100.0 * pass / passes;
        const double end = 100.0 * (pass + 1) / passes;
        for (size_t i = 0; i + h < count; ++i) {
            progress.progress(start + (end - start) * i / static_cast<double>(count - h));
            if (!blocks[i])
                blocks[i] = std::move(blocks[i + h]);
            else if (blocks[i + h])
                blocks[i]->append(*blocks[i + h]);
            blocks[i + h].reset();
        }
        blocks.resize(h);
        progress.progress(end);
    }
    std::shared_ptr<DensePoints> result = std::move(blocks.front());
    blocks.clear();
    return result;
}

}  // namespace quarvel
