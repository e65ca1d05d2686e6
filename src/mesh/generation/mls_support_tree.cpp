#include "mesh/generation/mls_support_tree.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace quarvel {

namespace {

bool indexable(const MlsPoint& p) {
    return std::isfinite(p.position[0]) && std::isfinite(p.position[1]) &&
           std::isfinite(p.position[2]) && std::isfinite(p.radius) && p.radius >= 0;
}

}  // namespace

MlsSupportTree::MlsSupportTree(const std::vector<MlsPoint>& points) : points_(&points) {}

MlsSupportTree::~MlsSupportTree() = default;

void MlsSupportTree::build() {
    root_ = std::make_unique<Node>();
    const std::vector<MlsPoint>& points = *points_;
    std::vector<int> list;
    list.reserve(points.size());
    // An empty set leaves the box inverted, which keeps the root a leaf without points.
    Box box{{FLT_MAX, FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX, -FLT_MAX}};
    for (size_t i = 0; i < points.size(); ++i) {
        const MlsPoint& p = points[i];
        if (!indexable(p)) continue;
        list.push_back(int(i));
        const float s = p.radius * radiusScale;
        for (size_t a = 0; a < 3; ++a) {
            box.min[a] = std::min(box.min[a], p.position[a] - s);
            box.max[a] = std::max(box.max[a], p.position[a] + s);
        }
    }
    buildNode(*root_, list, 0, box);
}

void MlsSupportTree::buildNode(Node& node, std::vector<int>& list, int depth, const Box& box) {
    const size_t n = list.size();
    double radius_sum = 0;
    for (int i : list) radius_sum += (*points_)[size_t(i)].radius;
    const vector3<float> extent = box.max - box.min;
    const float longest = std::max(extent[0], std::max(extent[1], extent[2]));
    // Boxes shorter than five mean support radii are not split further: their children would
    // list nearly the same points again.
    const bool split = n >= size_t(std::max(targetCellSize, 0)) && n > 0 &&
                       5.0 * double(radiusScale) * radius_sum / double(n) <= double(longest) &&
                       depth < maxDepth;
    if (!split) {
        node.flags = Node::kLeaf;
        node.count = uint32_t(n);
        if (n > 0) {
            node.indices = std::make_unique<int[]>(n);
            std::copy(list.begin(), list.end(), node.indices.get());
        }
        std::vector<int>().swap(list);
        return;
    }
    int axis = extent[1] > extent[0] ? 1 : 0;
    if (extent[2] > extent[size_t(axis)]) axis = 2;
    const float value = (box.min[size_t(axis)] + box.max[size_t(axis)]) / 2;
    node.flags = uint8_t(axis);
    node.split = value;
    Box lower_box = box, upper_box = box;
    lower_box.max[size_t(axis)] = value;
    upper_box.min[size_t(axis)] = value;
    std::vector<int> lower, upper;
    splitIndices(list, lower_box, upper_box, lower, upper);
    node.children = std::make_unique<Node[]>(2);
    buildNode(node.children[0], lower, depth + 1, lower_box);
    buildNode(node.children[1], upper, depth + 1, upper_box);
}

void MlsSupportTree::splitIndices(std::vector<int>& list,
                                  const Box& lower_box,
                                  const Box& upper_box,
                                  std::vector<int>& lower,
                                  std::vector<int>& upper) const {
    const auto squared_distance = [](const vector3<float>& p, const Box& b) {
        float d2 = 0;
        for (size_t a = 0; a < 3; ++a) {
            const float d = std::max(std::max(b.min[a] - p[a], p[a] - b.max[a]), 0.0f);
            d2 += d * d;
        }
        return d2;
    };
    for (int i : list) {
        const MlsPoint& p = (*points_)[size_t(i)];
        const float s = p.radius * radiusScale;
        // A ball that only touches a box does not reach into it.
        if (squared_distance(p.position, lower_box) < s * s) lower.push_back(i);
        if (squared_distance(p.position, upper_box) < s * s) upper.push_back(i);
    }
    // The parent's list is no longer needed once its children have theirs.
    std::vector<int>().swap(list);
}

const MlsSupportTree::Node* MlsSupportTree::leafOf(const vector3<float>& x) const {
    const Node* node = root_.get();
    if (!node) return nullptr;
    while (!node->isLeaf()) {
        // A position on the plane, and one that is not a number, goes up.
        const bool below = x[size_t(node->axis())] - node->split < 0;
        node = &node->children[below ? 0 : 1];
    }
    return node;
}

void MlsSupportTree::neighbours(const vector3<float>& x, std::vector<MlsNeighbour>& out) const {
    out.clear();
    const Node* leaf = leafOf(x);
    if (!leaf) return;
    const std::vector<MlsPoint>& points = *points_;
    for (uint32_t k = 0; k < leaf->count; ++k) {
        const int i = leaf->indices[k];
        const MlsPoint& p = points[size_t(i)];
        const float d2 = (x - p.position).squaredNorm();
        const float s = p.radius * radiusScale;
        if (s * s > d2) {
            MlsNeighbour nb;
            nb.index = i;
            nb.position = p.position;
            nb.normal = p.normal;
            nb.radius = p.radius;
            nb.squared_distance = d2;
            out.push_back(nb);
        }
    }
}

void MlsSupportTree::pointNeighbours(int index, std::vector<MlsNeighbour>& out) const {
    out.clear();
    const std::vector<MlsPoint>& points = *points_;
    if (index < 0 || size_t(index) >= points.size()) return;
    const MlsPoint& self = points[size_t(index)];
    MlsNeighbour first;
    first.index = index;
    first.position = self.position;
    first.normal = self.normal;
    first.radius = self.radius;
    first.squared_distance = 0;
    out.push_back(first);
    const Node* leaf = leafOf(self.position);
    if (!leaf) return;
    for (uint32_t k = 0; k < leaf->count; ++k) {
        const int i = leaf->indices[k];
        if (i == index) continue;
        const MlsPoint& p = points[size_t(i)];
        const float d2 = (self.position - p.position).squaredNorm();
        const float s = p.radius * radiusScale;
        if (s * s > d2) {
            MlsNeighbour nb;
            nb.index = i;
            nb.position = p.position;
            nb.normal = p.normal;
            nb.radius = p.radius;
            nb.squared_distance = d2;
            out.push_back(nb);
        }
    }
}

}  // namespace quarvel
