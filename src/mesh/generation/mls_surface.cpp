#include "mesh/generation/mls_surface.h"

#include "mesh/generation/mls_support_tree.h"

#include <algorithm>
#include <cfloat>

namespace quarvel {

MlsSurface::MlsSurface(const std::vector<MlsPoint>& points, const MlsSupportTree& tree)
    : points_(&points), tree_(&tree) {
    boundingBox(points, boundsMin, boundsMax);
}

MlsSurface::~MlsSurface() = default;

void MlsSurface::boundingBox(const std::vector<MlsPoint>& points,
                             vector3<float>& min,
                             vector3<float>& max) {
    min = vector3<float>(FLT_MAX, FLT_MAX, FLT_MAX);
    max = vector3<float>(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (const MlsPoint& p : points)
        for (size_t a = 0; a < 3; ++a) {
            min[a] = std::min(min[a], p.position[a]);
            max[a] = std::max(max[a], p.position[a]);
        }
}

float MlsSurface::averageRadius(const std::vector<MlsPoint>& points) {
    if (points.empty()) return 0;
    double sum = 0;
    for (const MlsPoint& p : points) sum += p.radius;
    return float(sum / double(points.size()));
}

void MlsSurface::computeWeights(const vector3<float>& x,
                                std::vector<MlsNeighbour>& neighbours,
                                bool withGradients) const {
    computeWeights(x, neighbours, withGradients, filterScale);
}

void MlsSurface::computeWeights(const vector3<float>& x,
                                std::vector<MlsNeighbour>& neighbours,
                                bool withGradients,
                                float scale) const {
    // Kernel (1 - d^2 / h^2)^4 with h = radius x scale: smooth, and zero outside the support.
    for (MlsNeighbour& nb : neighbours) {
        const float s = 1.0f / (nb.radius * scale);
        const float u = std::max(0.0f, 1.0f - nb.squared_distance * s * s);
        const float u2 = u * u;
        nb.weight = u2 * u2;
        if (withGradients) {
            nb.weight_derivative = -4.0f * s * s * u2 * u;
            nb.weight_gradient = (x - nb.position) * (2.0f * nb.weight_derivative);
        }
    }
}

bool MlsSurface::inDomain(const vector3<float>& x,
                          const std::vector<MlsNeighbour>& neighbours) const {
    if (int64_t(neighbours.size()) < int64_t(domainMinNeighbours)) return false;
    const float h = filterScale * domainRadiusScale;
    if (domainNormalScale == 1.0f) {
        for (const MlsNeighbour& nb : neighbours) {
            const float reach = nb.radius * h;
            if (reach * reach > nb.squared_distance) return true;
        }
        return false;
    }
    const float a = 1.0f / (domainNormalScale * domainNormalScale) - 1.0f;
    for (const MlsNeighbour& nb : neighbours) {
        const float reach = nb.radius * h;
        const float along = (x - nb.position).dot(nb.normal);
        if (reach * reach > a * along * along + nb.squared_distance) return true;
    }
    return false;
}

bool MlsSurface::fit(const vector3<float>& x,
                     std::vector<MlsNeighbour>& neighbours,
                     vector3<float>& n,
                     float& d) const {
    tree_->neighbours(x, neighbours);
    if (neighbours.empty() || !inDomain(x, neighbours)) return false;
    computeWeights(x, neighbours, false);
    if (neighbours.size() == 1) {
        n = neighbours[0].normal;
        d = -neighbours[0].position.dot(neighbours[0].normal);
        return true;
    }
    float weight_sum = 0;
    vector3<float> normal_sum, position_sum;
    for (const MlsNeighbour& nb : neighbours) {
        weight_sum += nb.weight;
        normal_sum += nb.normal * nb.weight;
        position_sum += nb.position * nb.weight;
    }
    // Only a kernel narrower than the tree's support gives neighbours without weight; there is
    // no centroid then.
    if (!(weight_sum > 0)) return false;
    const vector3<float> mean_normal = normal_sum * (1.0f / weight_sum);
    const float length = mean_normal.norm();
    n = length < 1e-20f ? vector3<float>() : mean_normal * (1.0f / length);
    d = -n.dot(position_sum) / weight_sum;
    return true;
}

bool SPSS::signedDistance(const vector3<float>& x,
                          std::vector<MlsNeighbour>& neighbours,
                          float& value,
                          vector3<float>& normal) const {
    vector3<float> n;
    float d = 0;
    if (!fit(x, neighbours, n, d)) return false;
    value = n.dot(x) + d;
    normal = n;
    return true;
}

bool SPSS::signedDistance(const vector3<float>& x,
                          std::vector<MlsNeighbour>& neighbours,
                          float& value) const {
    vector3<float> n;
    float d = 0;
    if (!fit(x, neighbours, n, d)) return false;
    value = n.dot(x) + d;
    return true;
}

bool SPSS::normalAt(const vector3<float>& x,
                    std::vector<MlsNeighbour>& neighbours,
                    vector3<float>& normal) const {
    vector3<float> n;
    float d = 0;
    if (!fit(x, neighbours, n, d)) return false;
    normal = n;
    return true;
}

bool SPSS::project(const vector3<float>& x,
                   std::vector<MlsNeighbour>& neighbours,
                   vector3<float>& projected,
                   vector3<float>* normal) const {
    vector3<float> q = x;
    vector3<float> n;
    bool fitted = false;
    const float threshold = averagePointSpacing * projectionAccuracy;
    for (int it = 0; it < maxProjectionIterations; ++it) {
        float d = 0;
        if (!fit(q, neighbours, n, d)) return false;
        fitted = true;
        const vector3<float> next = x - n * (n.dot(x) + d);
        const vector3<float> step = next - q;
        q = next;
        if (step.squaredNorm() < threshold * threshold) break;
    }
    projected = q;
    if (normal && fitted) *normal = n;
    return true;
}

}  // namespace quarvel
