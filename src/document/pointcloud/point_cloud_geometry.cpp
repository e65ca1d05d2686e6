// Geometric questions about the tie points: the principal axes that orient the reconstruction
// region, a projective transform of the points, the extent that views, exports and the region
// use, and point normals that face the cameras.

#include "core/exceptions.h"
#include "core/linear_algebra.h"
#include "crs/coordinate_transform.h"
#include "document/camera.h"
#include "document/frame.h"
#include "document/pointcloud/point_cloud.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace quarvel {

namespace {

// w is compared as "not 0": a NaN weight counts as a finite point, as the stored data mean it.
bool finite(const PointCloud::Point& p) {
    return !(p.w == 0.0f);
}

bool valid(const PointCloud::Point& p) {
    return (p.flags & 1u) != 0;
}

}  // namespace

matrix3x3<double> PointCloud::principalAxes(const bbox3<double>& box,
                                            const vector3<double>& d,
                                            bool remove_direction) const {
    const matrix3x3<double> identity = matrix3x3<double>::identityMatrix();
    const std::shared_ptr<Points> stored = points();
    if (!stored || stored->data.empty()) return identity;
    const std::vector<Point>& list = stored->data;

    // Written as "not below the minimum and not above the maximum", so a NaN coordinate passes.
    auto takesPart = [&box](const Point& p) {
        if (!valid(p) || !finite(p)) return false;
        const double c[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k)
            if (c[k] < box.min[k] || c[k] > box.max[k]) return false;
        return true;
    };
    auto vectorOf = [&](const Point& p) {
        vector3<double> v(p.x, p.y, p.z);
        if (remove_direction) {
            const double along = v[0] * d[0] + v[1] * d[1] + v[2] * d[2];
            for (int k = 0; k < 3; ++k) v[k] -= d[k] * along;
        }
        return v;
    };

    size_t n = 0;
    double sum[3] = {0, 0, 0};
    for (const Point& p : list) {
        if (!takesPart(p)) continue;
        const vector3<double> v = vectorOf(p);
        for (int k = 0; k < 3; ++k) sum[k] += v[k];
        ++n;
    }
    if (n == 0) return identity;
    double mean[3];
    for (int k = 0; k < 3; ++k) mean[k] = sum[k] / static_cast<double>(n);

    double xx = 0, xy = 0, xz = 0, yy = 0, yz = 0, zz = 0;
    for (const Point& p : list) {
        if (!takesPart(p)) continue;
        const vector3<double> v = vectorOf(p);
        const double q[3] = {v[0] - mean[0], v[1] - mean[1], v[2] - mean[2]};
        xx += q[0] * q[0];
        xy += q[0] * q[1];
        xz += q[0] * q[2];
        yy += q[1] * q[1];
        yz += q[1] * q[2];
        zz += q[2] * q[2];
    }
    double scatter[9] = {xx, xy, xz, xy, yy, yz, xz, yz, zz};
    double w[3], ut[9], work[6];
    computeSvd(scatter, 3, 3, 3, w, ut, 3, nullptr, 3, work, 6);
    const vector3<double> r0(ut[0], ut[1], ut[2]);
    const vector3<double> r1(ut[3], ut[4], ut[5]);
    const vector3<double> r2 = r0.cross(r1);
    matrix3x3<double> axes;
    for (int k = 0; k < 3; ++k) {
        axes(0, k) = r0[k];
        axes(1, k) = r1[k];
        axes(2, k) = r2[k];
    }
    return axes;
}

void PointCloud::transformPoints(const matrix4x4<float>& m) {
    const std::shared_ptr<Points> stored = points();
    if (!stored) return;
    for (Point& p : stored->data) {
        float v[3];
        if (finite(p)) {
            const float h[4] = {p.x, p.y, p.z, 1.0f};
            float r[4];
            for (int i = 0; i < 4; ++i)
                r[i] = m(i, 0) * h[0] + m(i, 1) * h[1] + m(i, 2) * h[2] + m(i, 3) * h[3];
            if (r[3] != 0.0f) {
                p.x = r[0] / r[3];
                p.y = r[1] / r[3];
                p.z = r[2] / r[3];
                continue;
            }
            // A weight of 0 sends the point to infinity: it becomes the direction it lies in
            // instead of coordinates of inf or NaN.
            p.w = 0.0f;
            for (int i = 0; i < 3; ++i) v[i] = r[i];
        } else {
            for (int i = 0; i < 3; ++i) v[i] = m(i, 0) * p.x + m(i, 1) * p.y + m(i, 2) * p.z;
        }
        const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (!(length >= 1e-20f)) {
            p.x = p.y = p.z = 0.0f;
        } else {
            p.x = v[0] / length;
            p.y = v[1] / length;
            p.z = v[2] / length;
        }
    }
}

bbox3<double> PointCloud::boundingBox(const CoordinateTransform& transform,
                                      const oriented_bbox3<double>& region) const {
    bbox3<double> box;
    const std::shared_ptr<Points> stored = points();
    if (!stored) return box;
    const std::vector<Point>& list = stored->data;
    const bool has_region = region.size[0] != 0 || region.size[1] != 0 || region.size[2] != 0;
    if (has_region) {
        for (const Point& p : list) {
            if (!valid(p) || !finite(p)) continue;
            const double d[3] = {
                p.x - region.center[0], p.y - region.center[1], p.z - region.center[2]};
            bool inside = true;
            for (int i = 0; i < 3 && inside; ++i) {
                // Rᵀ d: the columns of the rotation are the box axes.
                const double local = region.rotation(0, i) * d[0] + region.rotation(1, i) * d[1] +
                                     region.rotation(2, i) * d[2];
                inside = std::fabs(local) <= region.size[i] / 2;
            }
            if (inside) box.add(transform.transform(vector3<double>(p.x, p.y, p.z)));
        }
        return box;
    }
    std::vector<float> axes[3];
    for (std::vector<float>& axis : axes) axis.reserve(list.size());
    for (const Point& p : list) {
        if (!valid(p) || !finite(p)) continue;
        const vector3<double> out = transform.transform(vector3<double>(p.x, p.y, p.z));
        for (int k = 0; k < 3; ++k) axes[k].push_back(static_cast<float>(out[k]));
    }
    const size_t n = axes[0].size();
    if (n < 2) return box;
    for (int k = 0; k < 3; ++k) {
        box.min[k] = quickSelect(axes[k].data(), n, n / 10);
        box.max[k] = quickSelect(axes[k].data(), n, 9 * n / 10);
    }
    return box;
}

bbox3<double> PointCloud::boundingBox(const matrix4x4<double>& transform,
                                      const oriented_bbox3<double>& region) const {
    return boundingBox(CoordinateTransform(transform), region);
}

void PointCloud::estimateNormals(const std::vector<Point>& points,
                                 std::vector<vector3<float>>& normals) const {
    const std::shared_ptr<Frame> owner = frame();
    if (!owner) throw null_frame();
    normals.assign(points.size(), vector3<float>(0.0f, 0.0f, 0.0f));
    const size_t n = points.size();
    auto trackAt = [&points](size_t i) { return points[i].track; };
    for (uint32_t key : cameraKeys()) {
        const std::shared_ptr<Camera> camera = owner->camera(static_cast<int>(key));
        const std::shared_ptr<CameraBase> base = camera ? camera->base() : nullptr;
        if (!base || !base->isAligned()) continue;
        const std::shared_ptr<Projections> list = projectionsByKey(key, false);
        if (!list) continue;
        const vector3<double> centre = base->center();
        const float c[3] = {static_cast<float>(centre[0]),
                            static_cast<float>(centre[1]),
                            static_cast<float>(centre[2])};
        size_t i = 0;
        for (const Projection& projection : list->data) {
            const uint32_t track = static_cast<uint32_t>(projection.track);
            // Galloping: long runs of points this camera does not see are crossed in strides.
            for (const size_t stride : {size_t(10000), size_t(1000), size_t(100), size_t(10)})
                while (i + stride < n && trackAt(i + stride) < track) i += stride + 1;
            while (i < n && trackAt(i) < track) ++i;
            if (i >= n || trackAt(i) != track || !valid(points[i])) continue;
            const Point& p = points[i];
            float v[3];
            if (finite(p)) {
                v[0] = c[0] - p.x;
                v[1] = c[1] - p.y;
                v[2] = c[2] - p.z;
            } else {
                v[0] = -p.x;
                v[1] = -p.y;
                v[2] = -p.z;
            }
            const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            if (!(length >= 1e-20f)) continue;
            for (int k = 0; k < 3; ++k) normals[i][k] += v[k] / length;
        }
    }
    for (vector3<float>& normal : normals) {
        if (normal[0] == 0.0f && normal[1] == 0.0f && normal[2] == 0.0f) continue;
        const float length =
            std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
        if (!(length >= 1e-20f)) {
            normal = vector3<float>(0.0f, 0.0f, 0.0f);
            continue;
        }
        for (int k = 0; k < 3; ++k) normal[k] /= length;
    }
}

void mergeTrackCounts(std::vector<std::pair<uint32_t, uint32_t>>& counts,
                      const std::vector<PointCloud::Projection>& projections) {
    std::vector<std::pair<uint32_t, uint32_t>> merged;
    merged.reserve(counts.size() + projections.size());
    size_t a = 0;
    size_t b = 0;
    while (a < counts.size() && b < projections.size()) {
        const uint32_t track = static_cast<uint32_t>(projections[b].track);
        if (counts[a].first == track) {
            merged.emplace_back(track, counts[a].second + 1);
            ++a;
            ++b;
        } else if (counts[a].first < track) {
            merged.push_back(counts[a++]);
        } else {
            merged.emplace_back(track, 1u);
            ++b;
        }
    }
    for (; a < counts.size(); ++a) merged.push_back(counts[a]);
    for (; b < projections.size(); ++b)
        merged.emplace_back(static_cast<uint32_t>(projections[b].track), 1u);
    counts.swap(merged);
}

float quickSelect(float* values, size_t n, size_t k) {
    // Introselect: linear on average and several times faster than a worst-case linear
    // selection on millions of values. NaN sorts after every number, so the order stays strict
    // and weak whatever the data hold.
    auto less = [](float a, float b) { return std::isnan(b) ? !std::isnan(a) : a < b; };
    std::nth_element(values, values + k, values + n, less);
    return values[k];
}

}  // namespace quarvel
