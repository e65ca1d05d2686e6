// Max-flow on a 3-D lattice of about one million nodes, ours against Boost.Graph's
// Boykov-Kolmogorov implementation on the same graph. Our graph allows four neighbours per
// node (the cells of a tetrahedralisation), so the lattice is the 3-D brick lattice: every
// node links to both x neighbours and, by the parity of x + y + z, to one y and one z
// neighbour. Capacities are integers so both solvers must agree exactly.
#include "core/max_flow_graph.h"

// Boost.Graph's edge iterator holds a boost::optional that GCC 12 wrongly reports as
// maybe-uninitialized once the max-flow template is inlined here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <benchmark/benchmark.h>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/boykov_kolmogorov_max_flow.hpp>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

struct Lattice {
    int nx, ny, nz;
    std::vector<int32_t> source, sink;
    struct Edge {
        int32_t i, j, cap, reverse_cap;
    };
    std::vector<Edge> edges;

    int32_t index(int x, int y, int z) const { return (z * ny + y) * nx + x; }
    int32_t size() const { return nx * ny * nz; }
};

// Segmentation-like weights: a noisy ball prefers the source, the rest the sink.
Lattice makeLattice(int nx, int ny, int nz) {
    Lattice l{nx, ny, nz, {}, {}, {}};
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int> noise(0, 40);
    std::uniform_int_distribution<int> smooth(10, 30);
    const double r = 0.35 * nx;
    for (int z = 0; z < nz; ++z) {
        for (int y = 0; y < ny; ++y) {
            for (int x = 0; x < nx; ++x) {
                const double d =
                    std::sqrt(double((x - nx / 2) * (x - nx / 2) + (y - ny / 2) * (y - ny / 2) +
                                     (z - nz / 2) * (z - nz / 2)));
                const bool inside = d < r;
                l.source.push_back((inside ? 30 : 10) + noise(rng));
                l.sink.push_back((inside ? 10 : 30) + noise(rng));
                const int32_t i = l.index(x, y, z);
                const bool even = (x + y + z) % 2 == 0;
                if (x + 1 < nx)
                    l.edges.push_back({i, l.index(x + 1, y, z), smooth(rng), smooth(rng)});
                if (even && y + 1 < ny) {
                    l.edges.push_back({i, l.index(x, y + 1, z), smooth(rng), smooth(rng)});
                }
                if (even && z + 1 < nz) {
                    l.edges.push_back({i, l.index(x, y, z + 1), smooth(rng), smooth(rng)});
                }
            }
        }
    }
    return l;
}

const Lattice& lattice() {
    static const Lattice l = makeLattice(100, 100, 100);
    return l;
}

int64_t ourFlow(const Lattice& l) {
    quarvel::MaxFlowGraph<int32_t, int32_t, int32_t> g(l.size(), int32_t(l.edges.size()));
    g.addNode(l.size());
    for (int32_t i = 0; i < l.size(); ++i) g.setTerminalWeights(i, l.source[i], l.sink[i]);
    for (const auto& e : l.edges) g.addEdge(e.i, e.j, e.cap, e.reverse_cap);
    return g.maxflow();
}

using Traits = boost::adjacency_list_traits<boost::vecS, boost::vecS, boost::directedS>;
using BoostGraph = boost::adjacency_list<
    boost::vecS,
    boost::vecS,
    boost::directedS,
    boost::property<boost::vertex_index_t,
                    long,
                    boost::property<boost::vertex_color_t,
                                    boost::default_color_type,
                                    boost::property<boost::vertex_distance_t,
                                                    long,
                                                    boost::property<boost::vertex_predecessor_t,
                                                                    Traits::edge_descriptor>>>>,
    boost::property<
        boost::edge_capacity_t,
        int64_t,
        boost::property<boost::edge_residual_capacity_t,
                        int64_t,
                        boost::property<boost::edge_reverse_t, Traits::edge_descriptor>>>>;

struct BoostProblem {
    BoostGraph g;
    Traits::vertex_descriptor s, t;
    std::vector<Traits::edge_descriptor> edges;
};

void addBoostEdge(BoostProblem& p, long u, long v, int64_t cap, int64_t reverse_cap) {
    auto capacity = boost::get(boost::edge_capacity, p.g);
    auto reverse = boost::get(boost::edge_reverse, p.g);
    const auto e1 = boost::add_edge(u, v, p.g).first;
    const auto e2 = boost::add_edge(v, u, p.g).first;
    capacity[e1] = cap;
    capacity[e2] = reverse_cap;
    reverse[e1] = e2;
    reverse[e2] = e1;
    p.edges.push_back(e1);
    p.edges.push_back(e2);
}

void buildBoost(const Lattice& l, BoostProblem& p) {
    const long n = l.size();
    p.g = BoostGraph(n + 2);
    p.s = n;
    p.t = n + 1;
    for (long i = 0; i < n; ++i) {
        addBoostEdge(p, p.s, i, l.source[i], 0);
        addBoostEdge(p, i, p.t, l.sink[i], 0);
    }
    for (const auto& e : l.edges) addBoostEdge(p, e.i, e.j, e.cap, e.reverse_cap);
}

void BM_MaxFlowGraphBrickLattice(benchmark::State& state) {
    const Lattice& l = lattice();
    for (auto _ : state) {
        state.PauseTiming();
        quarvel::MaxFlowGraph<int32_t, int32_t, int32_t> g(l.size(), int32_t(l.edges.size()));
        g.addNode(l.size());
        for (int32_t i = 0; i < l.size(); ++i) g.setTerminalWeights(i, l.source[i], l.sink[i]);
        for (const auto& e : l.edges) g.addEdge(e.i, e.j, e.cap, e.reverse_cap);
        state.ResumeTiming();
        benchmark::DoNotOptimize(g.maxflow());
    }
    state.counters["nodes"] = l.size();
    state.counters["flow"] = double(ourFlow(l));
}

void BM_BoostBoykovKolmogorovBrickLattice(benchmark::State& state) {
    const Lattice& l = lattice();
    BoostProblem p;
    buildBoost(l, p);
    int64_t flow = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each run starts from the full capacities; the algorithm resets the rest itself.
        auto capacity = boost::get(boost::edge_capacity, p.g);
        auto residual = boost::get(boost::edge_residual_capacity, p.g);
        for (const auto& e : p.edges) residual[e] = capacity[e];
        state.ResumeTiming();
        flow = boost::boykov_kolmogorov_max_flow(p.g, p.s, p.t);
        benchmark::DoNotOptimize(flow);
    }
    state.counters["nodes"] = l.size();
    state.counters["flow"] = double(flow);
    if (flow != ourFlow(l)) state.SkipWithError("Boost and our flow differ");
}

BENCHMARK(BM_MaxFlowGraphBrickLattice)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BoostBoykovKolmogorovBrickLattice)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
