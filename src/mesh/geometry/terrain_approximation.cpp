#include "mesh/geometry/terrain_approximation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quarvel {

TerrainApproximation::TerrainApproximation(const HeightGrid& grid) : grid_(grid) {
    if (grid.data == nullptr || grid.width < 2 || grid.height < 2 || grid.width > (1u << 24) ||
        grid.height > (1u << 24))
        throw std::invalid_argument("Terrain approximation needs a grid of at least 2 x 2 cells");
    selected_.assign(grid.width * grid.height, 0);
    const float w = float(grid.width - 1), h = float(grid.height - 1);
    // Grid positions up to 2^24 are exact in float, so the orientation tests are exact.
    for (auto [x, y] : {std::pair{0.f, 0.f}, {w, 0.f}, {w, h}, {0.f, h}}) {
        tri_.insert(GridVertex{x, y}, std::max(0, int(tri_.triangleCount()) - 1));
        selected_[size_t(y) * grid.width + size_t(x)] = 1;
    }
    point_count_ = 4;
    for (int t = 0; t < int(tri_.triangleCount()); ++t) evaluate(t);
}

// Finds the unselected grid point of the triangle (edges included) farthest from the plane
// through its corners, and queues it.
void TerrainApproximation::evaluate(int t) {
    if (t >= int(candidates_.size())) {
        candidates_.resize(t + 1);
        versions_.resize(t + 1, 0);
    }
    ++versions_[t];
    Candidate best;
    const auto& tri = tri_.triangles()[t];
    const auto& verts = tri_.vertices();
    double x[3], y[3], z[3];
    for (int k = 0; k < 3; ++k) {
        x[k] = verts[tri.v[k]].x;
        y[k] = verts[tri.v[k]].y;
        z[k] = grid_.data[size_t(y[k]) * grid_.width + size_t(x[k])];
    }
    const double det = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    if (det > 0) {
        const double a = ((z[1] - z[0]) * (y[2] - y[0]) - (z[2] - z[0]) * (y[1] - y[0])) / det;
        const double b = ((x[1] - x[0]) * (z[2] - z[0]) - (x[2] - x[0]) * (z[1] - z[0])) / det;
        const int c0 = int(std::min({x[0], x[1], x[2]})), c1 = int(std::max({x[0], x[1], x[2]}));
        const int r0 = int(std::min({y[0], y[1], y[2]})), r1 = int(std::max({y[0], y[1], y[2]}));
        for (int r = r0; r <= r1; ++r) {
            const float* row = grid_.data + size_t(r) * grid_.width;
            const uint8_t* sel = selected_.data() + size_t(r) * grid_.width;
            for (int c = c0; c <= c1; ++c) {
                if (sel[c]) continue;
                bool inside = true;
                for (int k = 0; k < 3 && inside; ++k) {
                    const int n = (k + 1) % 3;
                    inside = (x[n] - x[k]) * (r - y[k]) - (y[n] - y[k]) * (c - x[k]) >= 0;
                }
                if (!inside) continue;
                const double e = std::fabs(row[c] - (z[0] + a * (c - x[0]) + b * (r - y[0])));
                if (e > best.error) best = Candidate{e, c, r};
            }
        }
    }
    candidates_[t] = best;
    if (best.error >= 0) heap_.push(HeapEntry{best.error, t, versions_[t]});
}

void TerrainApproximation::dropStale() {
    while (!heap_.empty()) {
        const HeapEntry& top = heap_.top();
        const int t = top.triangle;
        if (top.version != versions_[t]) {
            heap_.pop();
            continue;
        }
        const Candidate& c = candidates_[t];
        if (!selected_[size_t(c.row) * grid_.width + size_t(c.col)]) return;
        // Taken meanwhile through a neighbour: look for the triangle's next best point.
        heap_.pop();
        evaluate(t);
    }
}

bool TerrainApproximation::insertNext() {
    for (;;) {
        dropStale();
        if (heap_.empty()) return false;
        const int t = heap_.top().triangle;
        heap_.pop();
        const Candidate c = candidates_[t];
        const bool inserted = tri_.insert(GridVertex{float(c.col), float(c.row)}, t);
        // A refused point (which distinct grid points never are) is marked 2, so it is no
        // candidate any more and no vertex either.
        selected_[size_t(c.row) * grid_.width + size_t(c.col)] = inserted ? 1 : 2;
        if (!inserted) {
            evaluate(t);
            continue;
        }
        ++point_count_;
        std::vector<int> changed = tri_.lastChanged();
        std::sort(changed.begin(), changed.end());
        changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
        for (int u : changed) evaluate(u);
        return true;
    }
}

double TerrainApproximation::maxError() {
    dropStale();
    return heap_.empty() ? 0.0 : heap_.top().error;
}

std::vector<TerrainApproximation::GridTriangle> TerrainApproximation::triangles() const {
    std::vector<GridTriangle> out;
    out.reserve(tri_.triangleCount());
    for (const auto& t : tri_.triangles()) {
        GridTriangle g;
        for (int k = 0; k < 3; ++k) {
            g.col[k] = int32_t(tri_.vertices()[t.v[k]].x);
            g.row[k] = int32_t(tri_.vertices()[t.v[k]].y);
        }
        out.push_back(g);
    }
    return out;
}

}  // namespace quarvel
