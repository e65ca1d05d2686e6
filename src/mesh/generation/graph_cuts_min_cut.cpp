#include "core/max_flow_graph.h"
#include "core/progress.h"
#include "mesh/detail/graph_cuts_passes.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <stdexcept>

namespace quarvel {
namespace graph_cuts {
namespace {

// Capacities are single-precision floats limited to this value, which also ties camera cells to
// the outside.
constexpr float kMaxCapacity = 1e9f;

// Cosine between the facet's normal (pointing into cell x) and the direction from the facet to
// x's circumcentre: near 1 for a facet far from the circumsphere's equator, small or negative for
// a flat (sliver-like) neighbourhood. 1 for an infinite cell.
double facetCosine(const GraphCutsTriangulation& t, const GcCell& x, int f) {
    if (t.is_infinite(x)) return 1.0;
    const auto triangle = t.triangle(x, f);
    const vector3<double> p1 = toVector3(triangle[0]);
    const vector3<double> n = (toVector3(triangle[1]) - p1).cross(toVector3(triangle[2]) - p1);
    const Point centre = CGAL::circumcenter(
        x->vertex(0)->point(), x->vertex(1)->point(), x->vertex(2)->point(), x->vertex(3)->point());
    const vector3<double> u = toVector3(centre) - p1;
    const double nn = n.norm(), un = u.norm();
    if (nn == 0 || un == 0 || !std::isfinite(un)) return 1.0;
    return n.dot(u) / (nn * un);
}

float capped(double x) {
    return x > double(kMaxCapacity) ? kMaxCapacity : static_cast<float>(x);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::max(
        0.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

float surfaceTerm(
    const GraphCutsTriangulation& t, const GcCell& c, int j, double sigma, float surface_weight) {
    const GcCell n = c->neighbor(j);
    const int k = n->index(c);
    const float lambda = surface_weight;
    const float angle =
        lambda * (1.0f - static_cast<float>(std::min(facetCosine(t, n, k), facetCosine(t, c, j))));

    const vector3<double> p1 = toVector3(c->vertex((j + 1) & 3)->point());
    const vector3<double> p2 = toVector3(c->vertex((j + 2) & 3)->point());
    const vector3<double> p3 = toVector3(c->vertex((j + 3) & 3)->point());
    const double sides[3] = {(p2 - p1).norm(), (p3 - p2).norm(), (p1 - p3).norm()};
    const double shortest = std::min({sides[0], sides[1], sides[2]});
    const double longest = std::max({sides[0], sides[1], sides[2]});
    const float shape =
        shortest == 0
            ? lambda
            : lambda *
                  static_cast<float>(std::min(std::max(longest / shortest - 4.0, 0.0), 6.0) / 6.0);

    const vector3<double> cross = (p2 - p1).cross(p3 - p1);
    const float area = std::sqrt(0.25f * static_cast<float>(cross.dot(cross)));
    const float area_term = static_cast<float>(area / (0.5 * sigma * sigma) / 10.0);
    return 0.1f * (angle + shape + area_term);
}

std::vector<bool> minimumCutLabels(const GraphCutsTriangulation& t,
                                   const std::vector<GcCell>& cells,
                                   const std::vector<cell_info_t>& weights,
                                   double sigma,
                                   float surface_weight,
                                   const ProgressCallback& graph_progress,
                                   const ProgressCallback& cut_progress) {
    std::cout << "Constructing graph..." << std::endl;
    std::vector<bool> labels(cells.size(), false);
    malloc_trim(0);
    const auto start = std::chrono::steady_clock::now();
    if (cells.size() > 2147483647u) throw std::runtime_error("Integer overflow!");

    {
        const int32_t count = static_cast<int32_t>(cells.size());
        MaxFlowGraph<float, float, float> graph(count, 0);
        const int64_t step = std::max<int64_t>(count / 100, 1);
        for (int32_t index = 0; index < count; ++index) {
            const GcCell& c = cells[static_cast<size_t>(index)];
            const cell_info_t& r = weights[static_cast<size_t>(index)];
            float sink = r.weakSupport > 0 ? r.sinkWeight * r.weakSupport : r.sinkWeight;
            sink = std::min(sink, kMaxCapacity);
            const float source = r.containsCamera ? kMaxCapacity : 0.0f;
            graph.addNode(1);
            graph.addTerminalWeights(index, source, sink);
            for (int j = 0; j < 4; ++j) {
                if (t.is_infinite(c->vertex((j + 1) & 3)) ||
                    t.is_infinite(c->vertex((j + 2) & 3)) || t.is_infinite(c->vertex((j + 3) & 3)))
                    continue;
                const GcCell n = c->neighbor(j);
                const uint64_t other = n->info().index;
                if (uint64_t(index) < other) continue;
                const int k = n->index(c);
                const double s = surfaceTerm(t, c, j, sigma, surface_weight);
                graph.addEdge(index,
                              static_cast<int32_t>(other),
                              capped(double(r.facetWeight[j]) + s),
                              capped(double(weights[other].facetWeight[k]) + s));
            }
            if ((index + 1) % step == 0 || index + 1 == count)
                graph_progress.progress(100.0 * double(index + 1) / double(count));
        }
        cut_progress.progress(0);
        std::cout << "Estimating best cut..." << std::endl;
        graph.maxflow();
        cut_progress.progress(100);
        for (int32_t index = 0; index < count; ++index)
            labels[size_t(index)] = graph.segment(index) != 0;
    }
    std::cout << "Graphcuts calculated in " << secondsSince(start) << " seconds" << std::endl;
    malloc_trim(0);
    return labels;
}

}  // namespace graph_cuts
}  // namespace quarvel
