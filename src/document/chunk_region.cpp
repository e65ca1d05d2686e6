#include "core/linear_algebra.h"
#include "core/mutex.h"
#include "document/asset.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"

#include <algorithm>
#include <cmath>

namespace quarvel {

namespace {

struct TiePointHook {
    Mutex lock;
    Chunk::TiePoints read;
};

TiePointHook& tiePointHook() {
    static TiePointHook hook;
    return hook;
}

using Axes = std::array<vector3<double>, 3>;

double dot(const vector3<double>& a, const vector3<double>& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

vector3<double> cross(const vector3<double>& a, const vector3<double>& b) {
    return vector3<double>(
        a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
}

// Per axis, the values at sorted positions n/10 and 9n/10, so the lowest and highest tenth of
// the points fall outside; empty for fewer than two points.
bbox3<double> robustBox(const std::vector<vector3<double>>& points, const Axes* frame) {
    bbox3<double> box;
    const std::size_t n = points.size();
    if (n < 2) return box;
    std::vector<double> values(n);
    for (int k = 0; k < 3; ++k) {
        for (std::size_t i = 0; i < n; ++i)
            values[i] = frame ? dot((*frame)[k], points[i]) : points[i][k];
        const std::size_t lo = n / 10, hi = 9 * n / 10;
        std::nth_element(values.begin(), values.begin() + lo, values.end());
        box.min[k] = values[lo];
        std::nth_element(values.begin(), values.begin() + hi, values.end());
        box.max[k] = values[hi];
    }
    return box;
}

bool inside(const bbox3<double>& box, const vector3<double>& p) {
    for (int k = 0; k < 3; ++k)
        if (p[k] < box.min[k] || p[k] > box.max[k]) return false;
    return true;
}

// Directions of largest and second-largest spread of the points inside box (each first made
// horizontal when a vertical is known) and their cross product; identity axes without points.
Axes principalAxes(const std::vector<vector3<double>>& points,
                   const bbox3<double>& box,
                   const vector3<double>& vertical,
                   bool use_vertical) {
    Axes axes{vector3<double>(1, 0, 0), vector3<double>(0, 1, 0), vector3<double>(0, 0, 1)};
    std::vector<vector3<double>> used;
    for (const auto& p : points) {
        if (!inside(box, p)) continue;
        vector3<double> q = p;
        if (use_vertical) {
            const double along = dot(q, vertical);
            for (int k = 0; k < 3; ++k) q[k] -= along * vertical[k];
        }
        used.push_back(q);
    }
    if (used.empty()) return axes;
    vector3<double> mean;
    for (const auto& q : used)
        for (int k = 0; k < 3; ++k) mean[k] += q[k] / static_cast<double>(used.size());
    double scatter[9] = {};
    for (const auto& q : used)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) scatter[i * 3 + j] += (q[i] - mean[i]) * (q[j] - mean[j]);
    double w[3], vt[9], work[6];
    computeSvd(scatter, 3, 3, 3, w, nullptr, 3, vt, 3, work, 6);
    axes[0] = vector3<double>(vt[0], vt[1], vt[2]);
    axes[1] = vector3<double>(vt[3], vt[4], vt[5]);
    axes[2] = cross(axes[0], axes[1]);
    return axes;
}

}  // namespace

void Chunk::setTiePointReader(TiePoints read) {
    MutexLock lock(tiePointHook().lock);
    tiePointHook().read = std::move(read);
}

void Chunk::resetRegion() {
    std::shared_ptr<Frame> frame = currentFrame();
    std::shared_ptr<Asset> cloud = frame ? frame->asset(AssetType::PointCloud) : nullptr;
    TiePoints read;
    {
        MutexLock lock(tiePointHook().lock);
        read = tiePointHook().read;
    }
    const std::vector<vector3<double>> points =
        cloud && read ? read(*cloud) : std::vector<vector3<double>>();
    bbox3<double> box = robustBox(points, nullptr);
    if (box.isEmpty()) {
        clearRegion();
        return;
    }
    vector3<double> extent;
    for (int k = 0; k < 3; ++k) extent[k] = box.max[k] - box.min[k];
    const double grow = (extent[0] + extent[1] + extent[2]) / 3 * 0.5;
    for (int k = 0; k < 3; ++k) {
        box.min[k] -= extent[k] * 0.5 + grow;
        box.max[k] += extent[k] * 0.5 + grow;
    }

    const ChunkTransform t = transform();
    vector3<double> vertical;
    const bool known = t.isComplete();
    if (known) {
        vector3<double> center;
        for (int k = 0; k < 3; ++k) center[k] = (box.min[k] + box.max[k]) / 2;
        const vector3<double> world = t.matrix().transformPoint(center);
        const matrix3x3<double> local = crs().localFrame(world, true).rotation();
        const vector3<double> up(local(2, 0), local(2, 1), local(2, 2));
        const matrix3x3<double> r = t.rotation();
        for (int i = 0; i < 3; ++i)
            vertical[i] = r(0, i) * up[0] + r(1, i) * up[1] + r(2, i) * up[2];
    }

    Axes axes = principalAxes(points, box, vertical, known);
    bool flip;
    if (known) {
        flip = dot(vertical, axes[2]) < 0;
    } else {
        double sum = 0;
        for (const auto& camera : cameras(0)) {
            if (!camera->isAligned()) continue;
            const matrix4x4<double> m = camera->transform();
            vector3<double> view(m(0, 2), m(1, 2), m(2, 2));
            const double length = std::sqrt(dot(view, view));
            if (length != 0)
                for (int k = 0; k < 3; ++k) view[k] /= length;
            sum += dot(axes[2], view);
        }
        flip = sum > 0;
    }
    if (flip) {
        for (int k = 0; k < 3; ++k) {
            axes[1][k] = -axes[1][k];
            axes[2][k] = -axes[2][k];
        }
    }

    bbox3<double> framed = robustBox(points, &axes);
    if (framed.isEmpty()) {
        clearRegion();
        return;
    }
    for (int k = 0; k < 3; ++k) extent[k] = framed.max[k] - framed.min[k];
    const double margin = (extent[0] + extent[1] + extent[2]) / 3 * 0.2;
    for (int k = 0; k < 3; ++k) {
        framed.min[k] -= 0.3 * extent[k] + margin;
        framed.max[k] += 0.3 * extent[k] + margin;
    }
    oriented_bbox3<double> region;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) region.rotation(i, j) = axes[j][i];
    vector3<double> mid;
    for (int k = 0; k < 3; ++k) {
        region.size[k] = framed.max[k] - framed.min[k];
        mid[k] = (framed.min[k] + framed.max[k]) / 2;
    }
    for (int i = 0; i < 3; ++i)
        region.center[i] = axes[0][i] * mid[0] + axes[1][i] * mid[1] + axes[2][i] * mid[2];
    setRegion(region);
}

}  // namespace quarvel
