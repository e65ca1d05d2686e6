#include "mesh/generation/vertex_color_calculator.h"

#include "core/exceptions.h"
#include "core/matrix.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "core/tree_index.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/dense/dense_cloud.h"
#include "document/dense/dense_cloud_cache.h"
#include "document/dense/dense_points.h"
#include "document/dense/dense_reader.h"
#include "document/frame.h"
#include "document/mesh/mesh.h"
#include "document/mesh/mesh_model.h"
#include "document/pointcloud/point_cloud.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>

namespace quarvel {

namespace {

// Vertices a thread colours between two progress reports.
constexpr uint64_t kProgressBatch = 100000;
// Nodes the splatting pass keeps decoded.
constexpr uint64_t kCacheNodes = 1024;
// Leaves each thread keeps at hand besides the shared cache.
constexpr size_t kRecentLeaves = 8;
// Deepest walk through a node tree; the file format has at most 32 levels, so a deeper path
// only comes from a corrupt index (a cycle) and is not followed.
constexpr size_t kMaxDepth = 64;

class WallClock {
public:
    double seconds() const {
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        return s < 0 ? 0 : s;
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Quadratic B-spline of a normalised distance, supported on [0, 1.5).
double bspline(double t) {
    t = std::fabs(t);
    if (t < 0.5) return 0.75 - t * t;
    if (t < 1.5) return 0.5 * (1.5 - t) * (1.5 - t);
    return 0;
}

TreeIndex::Box childBox(const TreeIndex::Box& parent, int slot) {
    TreeIndex::Box box;
    for (int k = 0; k < 3; ++k) {
        const double mid = (parent.min[k] + parent.max[k]) * 0.5;
        const bool upper = (slot >> k) & 1;
        box.min[k] = upper ? mid : parent.min[k];
        box.max[k] = upper ? parent.max[k] : mid;
    }
    return box;
}

TreeIndex::Box rootBox(const TreeIndex& index) {
    TreeIndex::Box box;
    for (int k = 0; k < 3; ++k) {
        box.min[k] = index.origin[k];
        box.max[k] = index.origin[k] + index.size[k];
    }
    return box;
}

bool isLeaf(const TreeIndex::Node& node) {
    for (int c : node.children)
        if (c >= 0) return false;
    return true;
}

bool validChild(const TreeIndex& index, int child) {
    return child >= 0 && size_t(child) < index.nodes.size();
}

// A leaf's accepted points grouped into 16 x 16 x 16 buckets of their quantised position, so
// that a splat visits only the buckets its kernel reaches. Points keep their stored order inside
// a bucket, which makes the sums independent of how vertices are shared among threads.
struct LeafIndex {
    static constexpr int kBucketBits = 4;
    static constexpr int kBuckets = 1 << (3 * kBucketBits);

    int node = -1;
    std::shared_ptr<DenseTree::NodeData> data;
    std::vector<uint32_t> order;
    std::vector<uint32_t> start;

    static int bucket(int x, int y, int z) {
        return ((z >> kBucketBits) << (2 * kBucketBits)) | ((y >> kBucketBits) << kBucketBits) |
               (x >> kBucketBits);
    }

    void build(int index,
               std::shared_ptr<DenseTree::NodeData> points,
               const std::vector<char>& mask) {
        node = index;
        data = std::move(points);
        start.assign(kBuckets + 1, 0);
        order.clear();
        if (!data) return;
        const size_t n = std::min<uint64_t>(data->points.size(), data->colors.size());
        const auto accepted = [&](const DenseTree::Point& pt) {
            const int cls = pt.cls & DenseTree::Point::kClassMask;
            return !pt.removed() && (mask.empty() || cls >= int(mask.size()) || mask[size_t(cls)]);
        };
        for (size_t i = 0; i < n; ++i) {
            const DenseTree::Point& pt = data->points[i];
            if (accepted(pt)) ++start[size_t(bucket(pt.x, pt.y, pt.z)) + 1];
        }
        for (int b = 0; b < kBuckets; ++b) start[size_t(b) + 1] += start[size_t(b)];
        order.resize(start[kBuckets]);
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (size_t i = 0; i < n; ++i) {
            const DenseTree::Point& pt = data->points[i];
            if (accepted(pt)) order[fill[size_t(bucket(pt.x, pt.y, pt.z))]++] = uint32_t(i);
        }
    }
};

// Adds the kernel-weighted colours of one leaf's points near p to lvl (channels, then weight).
// q is the leaf's quantum per axis (box edge / 256; points sit at cell centres).
void splatNode(const LeafIndex& leaf,
               const TreeIndex::Box& box,
               const double p[3],
               const double h[3],
               int channels,
               double* lvl) {
    const DenseTree::NodeData& data = *leaf.data;
    double q[3];
    int lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
        q[k] = (box.max[k] - box.min[k]) / 256.0;
        if (!(q[k] > 0)) return;
        // Cells whose centre lies within 1.5 h of p along this axis.
        const double d = p[k] - box.min[k];
        lo[k] = int(std::max(0.0, std::ceil((d - 1.5 * h[k]) / q[k] - 0.5)));
        hi[k] = int(std::min(255.0, std::floor((d + 1.5 * h[k]) / q[k] - 0.5)));
        if (lo[k] > hi[k]) return;
    }
    const int nc = std::min(channels, data.colors.channelCount());
    const int b = LeafIndex::kBucketBits;
    for (int bz = lo[2] >> b; bz <= hi[2] >> b; ++bz)
        for (int by = lo[1] >> b; by <= hi[1] >> b; ++by)
            for (int bx = lo[0] >> b; bx <= hi[0] >> b; ++bx) {
                const size_t cell = size_t(LeafIndex::bucket(bx << b, by << b, bz << b));
                for (uint32_t k = leaf.start[cell]; k < leaf.start[cell + 1]; ++k) {
                    const uint32_t i = leaf.order[k];
                    const DenseTree::Point& pt = data.points[i];
                    const int u[3] = {pt.x, pt.y, pt.z};
                    if (u[0] < lo[0] || u[0] > hi[0] || u[1] < lo[1] || u[1] > hi[1] ||
                        u[2] < lo[2] || u[2] > hi[2])
                        continue;
                    double w = 1;
                    for (int ax = 0; ax < 3; ++ax)
                        w *= bspline((box.min[ax] + (u[ax] + 0.5) * q[ax] - p[ax]) / h[ax]);
                    if (w == 0) continue;
                    for (int c = 0; c < nc; ++c) lvl[c] += w * data.colors.value(i, c);
                    lvl[channels] += w;
                }
            }
}

// Blends the level into the accumulator; true once the accumulated weight has reached 1.
bool composite(double* acc, const double* lvl, int channels) {
    if (acc[channels] + lvl[channels] <= 1) {
        for (int c = 0; c <= channels; ++c) acc[c] += lvl[c];
        return false;
    }
    const double f = (1 - acc[channels]) / lvl[channels];
    for (int c = 0; c < channels; ++c) acc[c] += f * lvl[c];
    acc[channels] = 1;
    return true;
}

struct TreeStackEntry {
    int node;
    int depth;
    TreeIndex::Box box;
};

}  // namespace

void VertexColorCalculator::setClasses(const std::set<int>& classes) {
    class_mask_.clear();
    if (classes.empty()) return;
    class_mask_.assign(256, 0);
    for (int k : classes)
        if (k >= 0 && k < 256) class_mask_[size_t(k)] = 1;
}

// Mean colours and counts of the accepted points of every subtree, children before parents.
// Only leaves hold the full set of points; inner nodes hold subsampled copies and are skipped.
void VertexColorCalculator::computeNodeColors(DenseReader& reader) {
    const TreeIndex& index = reader.index();
    const size_t n_nodes = index.nodes.size();
    const int a = reader.attributes().colors.channelCount();
    node_colors_.assign(size_t(a) * n_nodes, 0.0);
    node_counts_.assign(n_nodes, 0);
    if (n_nodes == 0) return;

    struct Visit {
        int node;
        int slot;
        int next;  // next child slot to visit
        TreeIndex::Box box;
    };
    std::vector<Visit> stack{{0, 0, 0, rootBox(index)}};
    std::vector<double> sum(static_cast<size_t>(a));
    DenseTree::NodeData data;
    while (!stack.empty()) {
        Visit& f = stack.back();
        const TreeIndex::Node& node = index.nodes[size_t(f.node)];
        bool descended = false;
        while (f.next < 8 && stack.size() < kMaxDepth) {
            const int slot = f.next++;
            const int child = node.children[size_t(slot)];
            if (!validChild(index, child)) continue;
            const TreeIndex::Box box = childBox(f.box, slot);
            stack.push_back(Visit{child, slot, 0, box});
            descended = true;
            break;
        }
        if (descended) continue;

        const Visit done = stack.back();
        stack.pop_back();
        std::fill(sum.begin(), sum.end(), 0.0);
        uint64_t total = 0;
        if (!isLeaf(node)) {
            for (int child : node.children) {
                if (!validChild(index, child)) continue;
                const uint64_t count = node_counts_[size_t(child)];
                for (int c = 0; c < a; ++c)
                    sum[size_t(c)] +=
                        double(count) * node_colors_[size_t(child) * size_t(a) + size_t(c)];
                total += count;
            }
        } else {
            TreeIndex::NodeInfo info;
            info.index = done.node;
            info.slot = done.slot;
            info.box = done.box;
            reader.readNode(info, data);
            const int nc = std::min(a, data.colors.channelCount());
            const size_t n = std::min<uint64_t>(data.points.size(), data.colors.size());
            for (size_t i = 0; i < n; ++i) {
                const DenseTree::Point& pt = data.points[i];
                if (pt.removed()) continue;
                const int cls = pt.cls & DenseTree::Point::kClassMask;
                if (!class_mask_.empty() && cls < int(class_mask_.size()) &&
                    class_mask_[size_t(cls)] == 0)
                    continue;
                for (int c = 0; c < nc; ++c) sum[size_t(c)] += data.colors.value(i, c);
                ++total;
            }
        }
        for (int c = 0; c < a; ++c)
            node_colors_[size_t(done.node) * size_t(a) + size_t(c)] =
                total > 0 ? sum[size_t(c)] / double(total) : 0.0;
        node_counts_[size_t(done.node)] = total;
    }
}

void VertexColorCalculator::fromDenseCloud(MeshModel& model,
                                           const std::shared_ptr<DenseCloud>& cloud,
                                           const ProgressCallback& progress) {
    if (!cloud) throw null_dense_cloud();
    const std::shared_ptr<Mesh> mesh = model.mesh();
    if (!mesh) throw null_mesh();

    auto reader = std::make_shared<DenseReader>(true);
    reader->setDenseCloud(cloud);
    if (!reader->hasColors()) {
        std::cout << "Warning: Missing point cloud colors" << std::endl;
        return;
    }
    // Node means and splats both read the stored colours, untransformed, so that they mix
    // values of one scale and the result keeps the cloud's colour format.
    auto cache = std::make_shared<DenseCloudCache>(reader, 0, kCacheNodes);
    const TreeIndex& index = reader->index();
    const int a = reader->attributes().colors.channelCount();
    const int levels = std::max(1, index.levels);
    double quantum[3];
    for (int k = 0; k < 3; ++k) quantum[k] = index.size[k] / (256.0 * std::ldexp(1.0, levels - 1));

    std::cout << "processing nodes... " << std::flush;
    WallClock clock;
    computeNodeColors(*reader);
    std::cout << " done in " << clock.seconds() << " sec" << std::endl;
    if (node_counts_.empty() || node_counts_[0] == 0) throw permanent_error("Empty dense cloud");

    // Number of levels present.
    int depth_count = 0;
    {
        std::vector<std::pair<int, int>> stack{{0, 0}};
        while (!stack.empty()) {
            const auto [node, depth] = stack.back();
            stack.pop_back();
            depth_count = std::max(depth_count, depth + 1);
            if (size_t(depth + 1) >= kMaxDepth) continue;
            for (int child : index.nodes[size_t(node)].children)
                if (validChild(index, child)) stack.emplace_back(child, depth + 1);
        }
    }

    std::cout << "calculating colors... " << std::flush;
    clock = WallClock();
    const std::vector<MeshVertexP>& vertices = mesh->vertices;
    const int64_t n_vertices = int64_t(vertices.size());
    std::vector<double> result(size_t(n_vertices) * size_t(a), 0.0);
    matrix4x4<double> to_cloud;
    cloud->transformMatrix().inverse(to_cloud);

    const TreeIndex::Box root = rootBox(index);
    const std::vector<char>& mask = class_mask_;
    StoredException failure;
    uint64_t done_total = 0;
#pragma omp parallel
    {
        std::vector<double> acc(size_t(a) + 1), lvl(size_t(a) + 1);
        std::vector<double> rows(size_t(depth_count) * (size_t(a) + 1));
        std::vector<TreeStackEntry> stack;
        stack.reserve(8 * kMaxDepth);
        // The leaves this thread used last, bucketed: neighbouring vertices of its block need
        // the same ones, and asking the shared cache for each would serialise the threads.
        std::vector<LeafIndex> recent(kRecentLeaves);
        size_t recent_next = 0;
        const auto leaf = [&](int node) -> const LeafIndex* {
            for (const LeafIndex& r : recent)
                if (r.node == node && r.data) return &r;
            LeafIndex& slot = recent[recent_next];
            recent_next = (recent_next + 1) % recent.size();
            slot.build(node, cache->nodeData(node), mask);
            return slot.data ? &slot : nullptr;
        };
        uint64_t local = 0;
#pragma omp for schedule(static)
        for (int64_t vi = 0; vi < n_vertices; ++vi) {
            if (failure.hasException()) continue;
            try {
                const MeshVertexP& v = vertices[size_t(vi)];
                const double hv[4] = {v.x, v.y, v.z, 1.0};
                double p[3];
                const double w = to_cloud(3, 0) * hv[0] + to_cloud(3, 1) * hv[1] +
                                 to_cloud(3, 2) * hv[2] + to_cloud(3, 3);
                for (int r = 0; r < 3; ++r)
                    p[r] = (to_cloud(r, 0) * hv[0] + to_cloud(r, 1) * hv[1] +
                            to_cloud(r, 2) * hv[2] + to_cloud(r, 3)) /
                           w;
                std::fill(acc.begin(), acc.end(), 0.0);

                // Fine kernels of 8, 16, 32 and 64 quanta, each weighted down by 4.
                bool complete = false;
                for (int k = 3; k <= 6 && !complete; ++k) {
                    double h[3];
                    for (int ax = 0; ax < 3; ++ax) h[ax] = std::ldexp(quantum[ax], k);
                    std::fill(lvl.begin(), lvl.end(), 0.0);
                    stack.clear();
                    stack.push_back(TreeStackEntry{0, 0, root});
                    while (!stack.empty()) {
                        const TreeStackEntry e = stack.back();
                        stack.pop_back();
                        if (node_counts_[size_t(e.node)] == 0) continue;
                        bool near = true;
                        for (int ax = 0; ax < 3; ++ax)
                            near = near && p[ax] >= e.box.min[ax] - 1.5 * h[ax] &&
                                   p[ax] <= e.box.max[ax] + 1.5 * h[ax];
                        if (!near) continue;
                        const TreeIndex::Node& node = index.nodes[size_t(e.node)];
                        if (!isLeaf(node)) {
                            if (size_t(e.depth + 1) >= kMaxDepth) continue;
                            for (int slot = 7; slot >= 0; --slot)
                                if (validChild(index, node.children[size_t(slot)]))
                                    stack.push_back(TreeStackEntry{node.children[size_t(slot)],
                                                                   e.depth + 1,
                                                                   childBox(e.box, slot)});
                            continue;
                        }
                        if (const LeafIndex* index = leaf(e.node))
                            splatNode(*index, e.box, p, h, a, lvl.data());
                    }
                    const double scale = std::ldexp(1.0, -2 * (k - 3));
                    for (double& x : lvl) x *= scale;
                    complete = composite(acc.data(), lvl.data(), a);
                }

                // Coarse levels from the node means.
                if (acc[size_t(a)] < 1) {
                    std::fill(rows.begin(), rows.end(), 0.0);
                    stack.clear();
                    stack.push_back(TreeStackEntry{0, 0, root});
                    while (!stack.empty()) {
                        const TreeStackEntry e = stack.back();
                        stack.pop_back();
                        const uint64_t count = node_counts_[size_t(e.node)];
                        if (count == 0 || e.depth >= depth_count) continue;
                        double wt = 1;
                        for (int ax = 0; ax < 3; ++ax) {
                            const double size =
                                quantum[ax] * 256.0 * std::ldexp(1.0, depth_count - 1 - e.depth);
                            const double centre = (e.box.min[ax] + e.box.max[ax]) * 0.5;
                            wt *= bspline((p[ax] - centre) / size);
                        }
                        if (!(wt > 0)) continue;
                        double* row = rows.data() + size_t(e.depth) * (size_t(a) + 1);
                        for (int c = 0; c < a; ++c)
                            row[c] += node_colors_[size_t(e.node) * size_t(a) + size_t(c)] *
                                      double(count) * wt;
                        row[a] += double(count) * wt;
                        const TreeIndex::Node& node = index.nodes[size_t(e.node)];
                        for (int slot = 7; slot >= 0; --slot)
                            if (validChild(index, node.children[size_t(slot)]))
                                stack.push_back(TreeStackEntry{node.children[size_t(slot)],
                                                               e.depth + 1,
                                                               childBox(e.box, slot)});
                    }
                    for (int l = depth_count - 1; l >= 0; --l) {
                        double* row = rows.data() + size_t(l) * (size_t(a) + 1);
                        const double scale = std::ldexp(1.0, -10 - (depth_count - 1 - l));
                        for (int c = 0; c <= a; ++c) row[c] *= scale;
                        if (composite(acc.data(), row, a)) break;
                    }
                }
                if (acc[size_t(a)] < 1) {
                    for (int c = 0; c < a; ++c)
                        acc[size_t(c)] += (1 - acc[size_t(a)]) * node_colors_[size_t(c)];
                    acc[size_t(a)] = 1;
                }
                double* out = result.data() + size_t(vi) * size_t(a);
                for (int c = 0; c < a; ++c)
                    out[c] = acc[size_t(a)] != 0 ? acc[size_t(c)] / acc[size_t(a)] : 0.0;

                if (++local > kProgressBatch) {
                    uint64_t done = 0;
#pragma omp critical(quarvel_vertex_colors)
                    done = done_total += local;
                    local = 0;
                    progress.progress(double(done) * 100 / double(n_vertices));
                }
            } catch (const std::exception& e) {
                failure.store(e);
            } catch (...) {
                failure.storeUnknown();
            }
        }
    }
    failure.rethrow();

    const ColorArray& format = reader->attributes().colors;
    mesh->colors.resize(uint64_t(n_vertices), format.channelLayout(), format.dataType());
    for (int64_t i = 0; i < n_vertices; ++i)
        for (int c = 0; c < a; ++c)
            mesh->colors.setValue(uint64_t(i), c, result[size_t(i) * size_t(a) + size_t(c)]);
    model.setBands(cloud->bands());
    model.setDataType(cloud->dataType());
    progress.progress(100);
    std::cout << " done in " << clock.seconds() << " sec" << std::endl;
}

void VertexColorCalculator::fromPointCloud(MeshModel& model,
                                           const std::shared_ptr<PointCloud>& cloud,
                                           const ProgressCallback& progress) {
    if (!cloud) throw null_point_cloud();
    if (!cloud->chunk()) throw null_chunk();
    const std::shared_ptr<Frame> frame = cloud->frame();
    if (!frame) throw null_frame();

    const std::vector<std::shared_ptr<Camera>> cameras = frame->cameras(0);
    const std::shared_ptr<PointCloud::Tracks> tracks = cloud->tracks();
    const std::shared_ptr<PointCloud::Points> points = cloud->points();
    if (!points) throw null_point_cloud_points();
    if (!tracks) throw null_point_cloud_tracks();

    const std::vector<PointCloud::Point>& pts = points->data;
    const ColorArray& track_colors = tracks->colors;
    const uint64_t track_count = track_colors.size();
    // A point is used when valid and finite, and its track (read from the project) exists.
    const auto used = [&](const PointCloud::Point& p) {
        return (p.flags & 1u) != 0 && p.w != 0 && p.track < track_count && std::isfinite(p.x) &&
               std::isfinite(p.y) && std::isfinite(p.z);
    };

    DensePointsList list;
    list.colors.copyFormat(track_colors);
    list.resize(pts.size());
    for (size_t i = 0; i < pts.size(); ++i) {
        DensePointsList::VertexType& v = list.vertices[i];
        v.x = pts[i].x;
        v.y = pts[i].y;
        v.z = pts[i].z;
        if (pts[i].track < track_count) list.colors.set(i, track_colors.at(pts[i].track));
    }

    // Normals towards the aligned cameras that see each point.
    for (const std::shared_ptr<Camera>& camera : cameras) {
        if (!camera || !camera->base() || !camera->base()->isAligned()) continue;
        const vector3<double> c = camera->base()->center();
        const float cx = float(c[0]), cy = float(c[1]), cz = float(c[2]);
        const std::shared_ptr<PointCloud::Projections> projections =
            cloud->projectionsByKey(uint32_t(camera->key()), false);
        if (!projections) continue;
        for (const PointCloud::Projection& pr : projections->data) {
            if (pr.track < 0 || size_t(pr.track) >= pts.size()) continue;
            const PointCloud::Point& p = pts[size_t(pr.track)];
            if (!used(p)) continue;
            const float dx = cx - p.x, dy = cy - p.y, dz = cz - p.z;
            const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (!(len >= 1e-20f)) continue;
            DensePointsList::VertexType& v = list.vertices[size_t(pr.track)];
            v.nx += dx / len;
            v.ny += dy / len;
            v.nz += dz / len;
        }
    }

    size_t kept = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        if (!used(pts[i])) continue;
        DensePointsList::VertexType v = list.vertices[i];
        const float len = std::sqrt(v.nx * v.nx + v.ny * v.ny + v.nz * v.nz);
        if (len < 1e-20f) {
            v.nx = v.ny = v.nz = 0;
        } else {
            v.nx /= len;
            v.ny /= len;
            v.nz /= len;
        }
        list.vertices[kept] = v;
        if (kept != i) list.colors.set(kept, list.colors.at(i));
        ++kept;
    }
    list.vertices.resize(kept);
    list.colors.bytes().resize(kept * list.colors.elementSize());
    if (kept == 0) throw permanent_error("Empty point cloud");

    const std::shared_ptr<Mesh> mesh = model.mesh();
    if (!mesh) throw null_mesh();
    bbox3<double> box;
    for (const MeshVertexP& v : mesh->vertices) box.add(vector3<double>(v.x, v.y, v.z));
    // The spacing follows the horizontal extent only; the cube still covers the full height.
    const double spacing =
        std::max(box.max[0] - box.min[0], box.max[1] - box.min[1]) * std::ldexp(1.0, -12) * 0.25;
    auto block = std::make_shared<DensePoints>();
    block->init(box, spacing);
    block->append(list);

    auto temporary = std::make_shared<DenseCloud>();
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = block;
    temporary->addTile(tile);
    temporary->setBands(cloud->bands());
    temporary->setDataType(cloud->dataType());
    fromDenseCloud(model, temporary, progress);
}

}  // namespace quarvel
