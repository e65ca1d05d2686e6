#include "dense/dense_cloud_picking.h"

#include "core/plane_fit.h"
#include "document/dense/dense_cloud.h"
#include "document/dense/dense_cloud_cache.h"
#include "document/dense/dense_reader.h"

#include <cfloat>
#include <cmath>
#include <functional>
#include <iostream>
#include <limits>

namespace quarvel {

namespace {

TreeIndex::Box childBox(const TreeIndex::Box& parent, int octant) {
    TreeIndex::Box box;
    for (int a = 0; a < 3; ++a) {
        const double centre = 0.5 * (parent.min[a] + parent.max[a]);
        const bool upper = (octant >> a) & 1;
        box.min[a] = upper ? centre : parent.min[a];
        box.max[a] = upper ? parent.max[a] : centre;
    }
    return box;
}

vector3<double> decodePoint(const TreeIndex::Box& box, const DenseTree::Point& p) {
    const uint8_t q[3] = {p.x, p.y, p.z};
    vector3<double> out;
    for (int a = 0; a < 3; ++a) out[a] = DenseTree::decode(box.min[a], box.max[a], q[a]);
    return out;
}

}  // namespace

bool rayHitsBox(const TreeIndex::Box& box,
                const vector3<double>& origin,
                const vector3<double>& direction) {
    double near = -std::numeric_limits<double>::infinity();
    double far = std::numeric_limits<double>::infinity();
    for (int a = 0; a < 3; ++a) {
        const double inverse = 1.0 / direction[a];
        const double t1 = (box.min[a] - origin[a]) * inverse;
        const double t2 = (box.max[a] - origin[a]) * inverse;
        near = std::max(near, std::min(t1, t2));
        far = std::min(far, std::max(t1, t2));
    }
    return !(far < 0 || near > far);
}

namespace {

// Pre-order walk over the nodes whose box passes the test; a node is processed when it is a
// leaf or when one of its passing children is not ready (its own coarser points stand in).
void walkTree(
    DenseCloudCache& cache,
    const TreeIndex& index,
    const std::function<bool(const TreeIndex::Box&)>& test,
    const std::function<void(const DenseTree::NodeData&, const TreeIndex::Box&)>& process) {
    if (index.nodes.empty()) return;
    TreeIndex::Box root;
    for (int a = 0; a < 3; ++a) {
        root.min[a] = index.origin[a];
        root.max[a] = index.origin[a] + index.size[a];
    }
    std::vector<std::pair<int, TreeIndex::Box>> stack{{0, root}};
    while (!stack.empty()) {
        const auto [node, box] = stack.back();
        stack.pop_back();
        if (node < 0 || static_cast<size_t>(node) >= index.nodes.size()) continue;
        if (!test(box) || !cache.isLoaded(node)) continue;
        const TreeIndex::Node& record = index.nodes[static_cast<size_t>(node)];
        bool leaf = true, all_ready = true;
        std::vector<std::pair<int, TreeIndex::Box>> children;
        for (int octant = 0; octant < 8; ++octant) {
            const int child = record.children[octant];
            if (child < 0) continue;
            leaf = false;
            const TreeIndex::Box child_box = childBox(box, octant);
            if (!test(child_box)) continue;
            if (!cache.isLoaded(child)) all_ready = false;
            children.push_back({child, child_box});
        }
        if (leaf || !all_ready) {
            const std::shared_ptr<DenseTree::NodeData> data = cache.nodeData(node);
            if (data) process(*data, box);
            continue;
        }
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
}

}  // namespace

bool pickPoint(DenseCloudCache& cache,
               const vector3<double>& p0,
               const vector3<double>& p1,
               vector3<double>& out) {
    const std::shared_ptr<DenseReader> reader = cache.reader();
    const std::shared_ptr<DenseCloud> cloud = cache.denseCloud();
    if (!reader || !cloud) return false;
    const matrix4x4<double> m = cloud->transformMatrix();
    matrix4x4<double> inverse;
    m.inverse(inverse);
    const vector3<double> a = inverse.transformPoint(p0);
    const vector3<double> b = inverse.transformPoint(p1);
    vector3<double> d = b - a;
    const double length = d.norm();
    d = length < 1e-20 ? vector3<double>() : d * (1.0 / length);
    double best = DBL_MAX;
    vector3<double> hit;
    walkTree(
        cache,
        reader->index(),
        [&](const TreeIndex::Box& box) { return rayHitsBox(box, a, d); },
        [&](const DenseTree::NodeData& data, const TreeIndex::Box& box) {
            double diagonal = 0;
            for (int k = 0; k < 3; ++k)
                diagonal += (box.max[k] - box.min[k]) * (box.max[k] - box.min[k]);
            const double r = std::sqrt(diagonal) / 32;
            for (const DenseTree::Point& point : data.points) {
                if (point.cls & DenseTree::Point::kRemoved) continue;
                const vector3<double> p = decodePoint(box, point);
                const double t = (p - a).dot(d);
                if (t < 0) continue;
                const vector3<double> q = a + d * t;
                if ((q - p).squaredNorm() <= r * r && t < best) {
                    best = t;
                    hit = q;
                }
            }
        });
    if (best == DBL_MAX) return false;
    out = m.transformPoint(hit);
    return true;
}

std::vector<vector3<double>> nearestPoints(DenseCloudCache& cache,
                                           const vector3<double>& q,
                                           size_t k) {
    std::vector<vector3<double>> result;
    const std::shared_ptr<DenseReader> reader = cache.reader();
    const std::shared_ptr<DenseCloud> cloud = cache.denseCloud();
    if (!reader || !cloud || k == 0) return result;
    const matrix4x4<double> m = cloud->transformMatrix();
    matrix4x4<double> inverse;
    m.inverse(inverse);
    const vector3<double> s = inverse.transformPoint(q);
    double bound = DBL_MAX;
    std::vector<std::pair<double, vector3<double>>> held;
    walkTree(
        cache,
        reader->index(),
        [&](const TreeIndex::Box& box) {
            double d2 = 0;
            for (int a = 0; a < 3; ++a) {
                if (s[a] < box.min[a]) d2 += (box.min[a] - s[a]) * (box.min[a] - s[a]);
                if (s[a] > box.max[a]) d2 += (s[a] - box.max[a]) * (s[a] - box.max[a]);
            }
            return d2 <= bound;
        },
        [&](const DenseTree::NodeData& data, const TreeIndex::Box& box) {
            for (const DenseTree::Point& point : data.points) {
                if (point.cls & DenseTree::Point::kRemoved) continue;
                const vector3<double> p = decodePoint(box, point);
                const double e = (p - s).squaredNorm();
                if (e > bound) continue;
                size_t j = 0;
                while (j < held.size() && held[j].first <= e) ++j;
                if (j >= k) continue;
                held.insert(held.begin() + static_cast<std::ptrdiff_t>(j), {e, p});
                if (held.size() > k) held.resize(k);
                if (held.size() == k) bound = held.back().first;
            }
        });
    for (const auto& entry : held) result.push_back(m.transformPoint(entry.second));
    return result;
}

bool pickPlane(DenseCloudCache& cache,
               const vector3<double>& p0,
               const vector3<double>& p1,
               vector4<double>& plane) {
    vector3<double> picked;
    if (!pickPoint(cache, p0, p1, picked)) return false;
    return fitPlane(plane, nearestPoints(cache, picked, 200));
}

}  // namespace quarvel
