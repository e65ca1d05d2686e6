#include "core/exceptions.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "document/camera.h"
#include "mesh/detail/graph_cuts_passes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <utility>

namespace quarvel {
namespace graph_cuts {
namespace {

// Weights from many threads are summed as fixed-point integers: integer addition is exact and
// associative, so the sums (and with them the cut) do not depend on the order in which the
// threads arrive. 2^-28 resolves the smallest contributions well below their effect on the cut
// while leaving room for sums far beyond the 1e9 capacity limit.
constexpr double kFixedScale = 268435456.0;

class FixedSums {
public:
    explicit FixedSums(size_t n) : values_(new std::atomic<int64_t>[n]), n_(n) {
        for (size_t i = 0; i < n; ++i) values_[i].store(0, std::memory_order_relaxed);
    }
    void add(size_t i, double x) {
        values_[i].fetch_add(std::llround(x * kFixedScale), std::memory_order_relaxed);
    }
    float get(size_t i) const {
        return static_cast<float>(values_[i].load(std::memory_order_relaxed) / kFixedScale);
    }
    size_t size() const { return n_; }

private:
    std::unique_ptr<std::atomic<int64_t>[]> values_;
    size_t n_;
};

// Counts finished items from any thread and reports every step-th and the last one.
class LoopProgress {
public:
    LoopProgress(const ProgressCallback& target, int64_t total)
        : target_(target),
          total_(std::max<int64_t>(total, 1)),
          step_(std::max<int64_t>(total_ / 200, 1)) {}
    void advance() {
        const int64_t done = done_.fetch_add(1, std::memory_order_relaxed) + 1;
        if (done % step_ == 0 || done == total_)
            target_.progress(100.0 * double(done) / double(total_));
    }

private:
    const ProgressCallback& target_;
    const int64_t total_;
    const int64_t step_;
    std::atomic<int64_t> done_{0};
};

std::vector<GcVertex> finiteVertices(const GraphCutsTriangulation& t) {
    std::vector<GcVertex> out;
    out.reserve(t.number_of_vertices());
    for (auto it = t.finite_vertices_begin(); it != t.finite_vertices_end(); ++it)
        out.push_back(it);
    return out;
}

// Runs body(i) over [0, n) on all threads; the first exception is kept, the remaining items are
// skipped, and it is thrown again after the loop.
template <class Body>
void forEachItem(int64_t n, Body&& body) {
    StoredException failure;
#pragma omp parallel for schedule(dynamic, 16)
    for (int64_t i = 0; i < n; ++i) {
        if (failure.hasException()) continue;
        try {
            body(i);
        } catch (const std::exception& e) {
            failure.store(e);
        } catch (...) {
            failure.storeUnknown();
        }
    }
    failure.rethrow();
}

// Unit normal of facet i of c (zero for a degenerate triangle) and one of its corners.
bool facetPlane(const GcCell& c, int i, vector3<double>& normal, vector3<double>& corner) {
    corner = toVector3(c->vertex((i + 1) & 3)->point());
    const vector3<double> e1 = toVector3(c->vertex((i + 2) & 3)->point()) - corner;
    const vector3<double> e2 = toVector3(c->vertex((i + 3) & 3)->point()) - corner;
    normal = e1.cross(e2);
    const double length = normal.norm();
    if (!(length > 0)) return false;
    normal = normal * (1.0 / length);
    return true;
}

// Length of a segment from a vertex that surely leaves the vertex's star: the star lies in the
// convex hull of its vertices, so twice the farthest of them is enough. A fixed unit length would
// end inside large stars (coarse data in small units) and let the step pick a facet in front of
// the point instead of behind it.
double leaveStarLength(const std::vector<GcFacet>& star, const vector3<double>& p) {
    double radius = 0;
    for (const GcFacet& f : star)
        for (int k = 1; k <= 3; ++k)
            radius = std::max(radius,
                              (toVector3(f.first->vertex((f.second + k) & 3)->point()) - p).norm());
    return std::max(1.0, 2.0 * radius);
}

// A walk along a line of sight only moves forward, so the distance of the crossed facets from
// the point never shrinks. Lines through vertices or edges of degenerate (e.g. gridded) data can
// make the facet choice circle around that vertex; such a walk is stopped after this many steps
// without progress.
constexpr int kMaxStalledSteps = 1000;

}  // namespace

CameraCentres::CameraCentres(const std::map<unsigned, CameraTransform>& transforms) {
    for (const auto& [key, transform] : transforms) {
        keys.push_back(key);
        centres.push_back(transform.center());
    }
}

const vector3<double>* CameraCentres::find(unsigned key) const {
    const auto it = std::lower_bound(keys.begin(), keys.end(), key);
    if (it == keys.end() || *it != key) return nullptr;
    return &centres[static_cast<size_t>(it - keys.begin())];
}

size_t addCameraCages(GraphCutsTriangulation& t, const CameraCentres& centres) {
    if (t.dimension() < 3) return 0;
    using Entry = std::pair<Point, vertex_info_t>;
    std::vector<std::vector<Entry>> cages(centres.keys.size());
    forEachItem(static_cast<int64_t>(cages.size()), [&](int64_t i) {
        const vector3<double>& c = centres.centres[static_cast<size_t>(i)];
        const Point centre(c.x(), c.y(), c.z());
        if (!t.is_infinite(t.locate(centre))) return;
        const GcVertex w = nearestFiniteVertex(t, centre);
        if (w == GcVertex()) return;
        const double s = (toVector3(w->point()) - c).norm() * 0.0625;
        for (int a = -1; a <= 1; a += 2)
            for (int b = -1; b <= 1; b += 2)
                for (int e = -1; e <= 1; e += 2) {
                    vertex_info_t info;
                    cages[static_cast<size_t>(i)].emplace_back(
                        Point(c.x() + s * (a + 0.1), c.y() + s * (b + 0.1), c.z() + s * (e + 0.1)),
                        info);
                }
    });
    std::vector<Entry> all;
    for (auto& cage : cages) all.insert(all.end(), cage.begin(), cage.end());
    if (!all.empty()) t.insert(all.begin(), all.end());
    return all.size();
}

std::vector<GcCell> indexCells(GraphCutsTriangulation& t, std::vector<cell_info_t>& weights) {
    std::vector<GcCell> cells;
    weights.clear();
    if (t.dimension() < 3) return cells;
    cells.reserve(t.number_of_cells());
    uint64_t index = 0;
    for (auto it = t.cells_begin(); it != t.cells_end(); ++it) {
        it->info().index = index++;
        cells.push_back(it);
    }
    weights.assign(cells.size(), cell_info_t());
    return cells;
}

std::map<unsigned, camera_cell_t> markCameraCells(const GraphCutsTriangulation& t,
                                                  const CameraCentres& centres,
                                                  std::vector<cell_info_t>& weights) {
    std::map<unsigned, camera_cell_t> out;
    if (t.dimension() < 3) return out;
    for (size_t i = 0; i < centres.keys.size(); ++i) {
        const vector3<double>& c = centres.centres[i];
        const GcCell cell = t.locate(Point(c.x(), c.y(), c.z()));
        if (cell == GcCell()) continue;
        out[centres.keys[i]].cell = cell;
        weights[cell->info().index].containsCamera = true;
    }
    return out;
}

double medianEdgeLength(const GraphCutsTriangulation& t) {
    std::vector<double> squares;
    squares.reserve(t.number_of_finite_edges());
    for (auto it = t.finite_edges_begin(); it != t.finite_edges_end(); ++it) {
        const GcCell& c = it->first;
        squares.push_back(
            CGAL::squared_distance(c->vertex(it->second)->point(), c->vertex(it->third)->point()));
    }
    if (squares.empty()) return 0;
    const auto middle = squares.begin() + static_cast<std::ptrdiff_t>(squares.size() / 2);
    std::nth_element(squares.begin(), middle, squares.end());
    return std::sqrt(*middle);
}

void traceVisibilityRays(const GraphCutsTriangulation& t,
                         const CameraCentres& centres,
                         double sigma,
                         std::vector<cell_info_t>& weights,
                         const ProgressCallback& progress) {
    const std::vector<GcVertex> vertices = finiteVertices(t);
    const size_t n = weights.size();
    FixedSums sink(n), facet(4 * n);
    const double falloff = 1.0 / (2.0 * sigma * sigma);
    LoopProgress counter(progress, static_cast<int64_t>(vertices.size()));
    std::vector<std::vector<GcFacet>> star_scratch(static_cast<size_t>(maxThreadCount()));
    std::vector<std::vector<GcFacet>> walk_scratch(star_scratch.size());

    forEachItem(static_cast<int64_t>(vertices.size()), [&](int64_t item) {
        const GcVertex& v = vertices[static_cast<size_t>(item)];
        const vertex_info_t& info = v->info();
        if (!info.cameras.empty()) {
            std::vector<GcFacet>& star = star_scratch[static_cast<size_t>(threadIndex())];
            std::vector<GcFacet>& candidates = walk_scratch[static_cast<size_t>(threadIndex())];
            finiteIncidentFacets(t, v, star);
            const Point& p = v->point();
            const vector3<double> pv = toVector3(p);
            const double alpha =
                double(0.01f * static_cast<float>(info.cameras.size()) * info.pointCount);
            const double leave = leaveStarLength(star, pv);
            for (const unsigned key : info.cameras) {
                const vector3<double>* camera_centre = centres.find(key);
                if (camera_centre == nullptr) continue;
                const vector3<double>& q = *camera_centre;
                vector3<double> d = q - pv;
                const double length = d.norm();
                d = length < 1e-20 ? vector3<double>(0, 0, 0) : d * (1.0 / length);

                // Forward walk to the camera.
                candidates = star;
                const Point camera(q.x(), q.y(), q.z());
                double last_t = -1;
                int stalled = 0;
                GcFacet f;
                while (!candidates.empty()) {
                    if (!nextFacetOnSegment(t, candidates, true, p, camera, f)) break;
                    vector3<double> normal, corner;
                    if (!facetPlane(f.first, f.second, normal, corner)) break;
                    const double nd = normal.dot(d);
                    if (nd == 0) break;
                    const double dist = std::fabs(normal.dot(pv - corner)) / std::fabs(nd);
                    const GcCell next = f.first->neighbor(f.second);
                    const int k = next->index(f.first);
                    facet.add(4 * next->info().index + static_cast<size_t>(k),
                              alpha * (1.0 - std::exp(-dist * dist * falloff)));
                    stalled = dist > last_t ? 0 : stalled + 1;
                    last_t = std::max(last_t, dist);
                    if (stalled > kMaxStalledSteps) break;
                }

                // The cell just behind the point.
                candidates = star;
                const vector3<double> behind = pv - d * leave;
                if (nextFacetOnSegment(
                        t, candidates, false, p, Point(behind.x(), behind.y(), behind.z()), f)) {
                    vector3<double> normal, corner;
                    if (facetPlane(f.first, f.second, normal, corner)) {
                        const double nd = normal.dot(d);
                        if (nd != 0) {
                            const double dist = std::fabs(normal.dot(pv - corner)) / std::fabs(nd);
                            facet.add(4 * f.first->info().index + static_cast<size_t>(f.second),
                                      alpha * (1.0 - std::exp(-dist * dist * falloff)));
                            sink.add(f.first->neighbor(f.second)->info().index, alpha);
                        }
                    }
                }
            }
        }
        counter.advance();
    });

    for (size_t c = 0; c < n; ++c) {
        weights[c].sinkWeight += sink.get(c);
        for (int k = 0; k < 4; ++k) weights[c].facetWeight[k] += facet.get(4 * c + size_t(k));
    }
}

int traceMasks(const GraphCutsTriangulation& t,
               const std::vector<GcCell>& cells,
               const std::map<unsigned, std::shared_ptr<Camera>>& cameras,
               const std::map<unsigned, CameraTransform>& transforms,
               std::vector<cell_info_t>& weights,
               const ProgressCallback& progress) {
    std::vector<unsigned> masked;
    for (const auto& [key, camera] : cameras)
        if (camera && camera->mask()) masked.push_back(key);
    int traversed = 0;
    for (const unsigned key : masked) {
        const typed_image<unsigned char> mask = cameras.at(key)->maskImage();
        if (mask.data == nullptr || mask.width == 0 || mask.height == 0) continue;
        const auto transform_it = transforms.find(key);
        if (transform_it == transforms.end()) continue;
        const CameraTransform& transform = transform_it->second;
        const int64_t n = static_cast<int64_t>(cells.size());
        std::atomic<int64_t> done{0};
        const int64_t step = std::max<int64_t>(n / 100, 1);
        const double masks_before = traversed;
        forEachItem(n, [&](int64_t i) {
            const GcCell& c = cells[static_cast<size_t>(i)];
            if (!t.is_infinite(c)) {
                bool all_masked = true;
                for (int k = 0; k < 4 && all_masked; ++k) {
                    const Point& p = c->vertex(k)->point();
                    vector2<double> pixel;
                    if (!transform.projectHomogeneous(vector4<double>(p.x(), p.y(), p.z(), 1.0),
                                                      pixel)) {
                        all_masked = false;
                        break;
                    }
                    const double x = pixel.x() - 0.5, y = pixel.y() - 0.5;
                    if (!(x > -1.0 && y > -1.0 && x < double(mask.width) &&
                          y < double(mask.height))) {
                        all_masked = false;
                        break;
                    }
                    const size_t column = static_cast<size_t>(std::trunc(x));
                    const size_t row = static_cast<size_t>(std::trunc(y));
                    all_masked = mask.row(row)[column] == 0;
                }
                if (all_masked) {
                    cell_info_t& w = weights[c->info().index];
                    w.sinkWeight = 0;
                    for (float& f : w.facetWeight) f += 1;
                }
            }
            const int64_t d = done.fetch_add(1, std::memory_order_relaxed) + 1;
            if (d % step == 0 || d == n)
                progress.progress((double(d) / double(n) + masks_before) * 100.0 /
                                  double(masked.size()));
        });
        ++traversed;
    }
    return traversed;
}

void addWeakSupport(const GraphCutsTriangulation& t,
                    const CameraCentres& centres,
                    std::vector<cell_info_t>& weights,
                    const ProgressCallback& progress) {
    const std::vector<GcVertex> vertices = finiteVertices(t);
    const size_t n = weights.size();
    FixedSums support(n);
    LoopProgress counter(progress, static_cast<int64_t>(vertices.size()));
    std::vector<std::vector<GcFacet>> star_scratch(static_cast<size_t>(maxThreadCount()));
    std::vector<std::vector<GcFacet>> walk_scratch(star_scratch.size());

    forEachItem(static_cast<int64_t>(vertices.size()), [&](int64_t item) {
        const GcVertex& v = vertices[static_cast<size_t>(item)];
        const vertex_info_t& info = v->info();
        if (!info.cameras.empty()) {
            std::vector<GcFacet>& star = star_scratch[static_cast<size_t>(threadIndex())];
            std::vector<GcFacet>& candidates = walk_scratch[static_cast<size_t>(threadIndex())];
            finiteIncidentFacets(t, v, star);
            const Point& p = v->point();
            const vector3<double> pv = toVector3(p);
            const double leave = leaveStarLength(star, pv);
            for (const unsigned key : info.cameras) {
                const vector3<double>* camera_centre = centres.find(key);
                if (camera_centre == nullptr) continue;
                vector3<double> d = *camera_centre - pv;
                const double length = d.norm();
                d = length < 1e-20 ? vector3<double>(0, 0, 0) : d * (1.0 / length);
                GcFacet f;
                float front = 0, back = 0;
                GcCell behind_cell;
                candidates = star;
                const vector3<double> ahead = pv + d * leave;
                if (nextFacetOnSegment(
                        t, candidates, false, p, Point(ahead.x(), ahead.y(), ahead.z()), f))
                    front = incomingWeight(t, weights, f.first);
                candidates = star;
                const vector3<double> behind = pv - d * leave;
                if (nextFacetOnSegment(
                        t, candidates, false, p, Point(behind.x(), behind.y(), behind.z()), f)) {
                    behind_cell = f.first->neighbor(f.second);
                    back = incomingWeight(t, weights, behind_cell);
                }
                if (front != 0 && back != 0 && front / back > 2 && front > 10)
                    support.add(behind_cell->info().index, std::min(front / back, 10.0f));
            }
        }
        counter.advance();
    });

    for (size_t c = 0; c < n; ++c) weights[c].weakSupport += support.get(c);
}

}  // namespace graph_cuts
}  // namespace quarvel
