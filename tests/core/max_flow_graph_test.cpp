#include "core/max_flow_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel {
namespace {

struct Edge {
    int i, j;
    double cap, reverse_cap;
};

struct SmallGraph {
    int n = 0;
    std::vector<double> source, sink;
    std::vector<Edge> edges;
};

// Capacity of the cut that puts the nodes with label 0 on the source side.
double cutCost(const SmallGraph& g, const std::vector<int>& label) {
    double cost = 0;
    for (int i = 0; i < g.n; ++i) {
        cost += label[i] ? g.source[i] : g.sink[i];
    }
    for (const Edge& e : g.edges) {
        if (label[e.i] == 0 && label[e.j] == 1) cost += e.cap;
        if (label[e.j] == 0 && label[e.i] == 1) cost += e.reverse_cap;
    }
    return cost;
}

double bruteForceMinCut(const SmallGraph& g) {
    double best = std::numeric_limits<double>::infinity();
    std::vector<int> label(g.n);
    for (unsigned mask = 0; mask < (1u << g.n); ++mask) {
        for (int i = 0; i < g.n; ++i) label[i] = (mask >> i) & 1;
        best = std::min(best, cutCost(g, label));
    }
    return best;
}

// A random graph with integer capacities in which no node has more than four edges and no
// pair is joined twice.
SmallGraph randomGraph(std::mt19937& rng, int n) {
    SmallGraph g;
    g.n = n;
    std::uniform_int_distribution<int> weight(0, 9);
    std::uniform_int_distribution<int> node(0, n - 1);
    for (int i = 0; i < n; ++i) {
        // Some nodes get no terminal link at all, some get both.
        g.source.push_back(weight(rng) < 4 ? 0 : weight(rng));
        g.sink.push_back(weight(rng) < 4 ? 0 : weight(rng));
    }
    std::vector<int> degree(n, 0);
    std::vector<std::vector<bool>> joined(n, std::vector<bool>(n, false));
    for (int tries = 0; tries < 3 * n; ++tries) {
        const int i = node(rng), j = node(rng);
        if (i == j || joined[i][j] || degree[i] == 4 || degree[j] == 4) continue;
        joined[i][j] = joined[j][i] = true;
        ++degree[i];
        ++degree[j];
        g.edges.push_back({i, j, double(weight(rng)), double(weight(rng) < 5 ? 0 : weight(rng))});
    }
    return g;
}

template <typename Graph>
double solve(const SmallGraph& g, std::vector<int>& label, bool add_weights_in_two_calls) {
    using TermCap = decltype(std::declval<Graph>().flow());
    Graph graph(g.n, static_cast<int32_t>(g.edges.size()));
    graph.addNode(g.n);
    for (int i = 0; i < g.n; ++i) {
        if (add_weights_in_two_calls) {
            graph.addTerminalWeights(i, static_cast<TermCap>(g.source[i]), 0);
            graph.addTerminalWeights(i, 0, static_cast<TermCap>(g.sink[i]));
        } else {
            graph.setTerminalWeights(
                i, static_cast<TermCap>(g.source[i]), static_cast<TermCap>(g.sink[i]));
        }
    }
    for (const Edge& e : g.edges) {
        graph.addEdge(e.i, e.j, static_cast<TermCap>(e.cap), static_cast<TermCap>(e.reverse_cap));
    }
    const double flow = static_cast<double>(graph.maxflow());
    label.resize(g.n);
    for (int i = 0; i < g.n; ++i) label[i] = graph.segment(i);
    return flow;
}

using GraphI32 = MaxFlowGraph<int32_t, int32_t, int32_t>;
using GraphI16 = MaxFlowGraph<int16_t, int16_t, int32_t>;
using GraphF32 = MaxFlowGraph<float, float, float>;
using GraphF64 = MaxFlowGraph<double, double, double>;

TEST(MaxFlowGraph, EqualsBruteForceMinimumCutOnRandomGraphs) {
    std::mt19937 rng(12345);
    for (int trial = 0; trial < 300; ++trial) {
        const SmallGraph g = randomGraph(rng, 2 + trial % 11);
        const double expected = bruteForceMinCut(g);
        SCOPED_TRACE("trial " + std::to_string(trial) + ", expected " + std::to_string(expected));
        const bool two_calls = trial % 2 == 1;
        std::vector<int> label;

        EXPECT_EQ(solve<GraphI32>(g, label, two_calls), expected);
        // The segmentation must be a cut whose capacity is the flow.
        EXPECT_EQ(cutCost(g, label), expected);
        EXPECT_EQ(solve<GraphI16>(g, label, two_calls), expected);
        EXPECT_EQ(cutCost(g, label), expected);
        EXPECT_DOUBLE_EQ(solve<GraphF64>(g, label, two_calls), expected);
        EXPECT_DOUBLE_EQ(cutCost(g, label), expected);
        EXPECT_NEAR(solve<GraphF32>(g, label, two_calls), expected, 1e-3);
        EXPECT_NEAR(cutCost(g, label), expected, 1e-3);
    }
}

TEST(MaxFlowGraph, LargerRandomGridMatchesItsOwnCut) {
    // A 2-D grid with four neighbours per node: flow and cut of the labelling must agree.
    const int w = 60, h = 50;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0.0, 10.0);
    SmallGraph g;
    g.n = w * h;
    for (int i = 0; i < g.n; ++i) {
        g.source.push_back(u(rng));
        g.sink.push_back(u(rng));
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (x + 1 < w) g.edges.push_back({y * w + x, y * w + x + 1, u(rng), u(rng)});
            if (y + 1 < h) g.edges.push_back({y * w + x, (y + 1) * w + x, u(rng), u(rng)});
        }
    }
    std::vector<int> label;
    const double flow = solve<GraphF64>(g, label, false);
    EXPECT_NEAR(cutCost(g, label), flow, 1e-6 * flow);
    EXPECT_GT(flow, 0.0);
}

TEST(MaxFlowGraph, WorkedExamples) {
    using G = MaxFlowGraph<int32_t, int32_t, int32_t>;
    {
        SCOPED_TRACE("no nodes");
        G g(0, 0);
        EXPECT_EQ(g.maxflow(), 0);
    }
    {
        SCOPED_TRACE("only source weights");
        G g(3, 0);
        g.addNode(3);
        for (int i = 0; i < 3; ++i) g.setTerminalWeights(i, 5, 0);
        EXPECT_EQ(g.maxflow(), 0);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(g.segment(i), 0);
    }
    {
        SCOPED_TRACE("equal source and sink weights");
        G g(1, 0);
        g.addNode();
        g.setTerminalWeights(0, 7, 7);
        EXPECT_EQ(g.flow(), 7);
        EXPECT_EQ(g.maxflow(), 7);
        EXPECT_EQ(g.segment(0), 1);
    }
    {
        SCOPED_TRACE("adding weights folds the existing link");
        G g(2, 0);
        g.addNode(2);
        g.addTerminalWeights(0, 5, 0);
        g.addTerminalWeights(0, 0, 3);
        EXPECT_EQ(g.flow(), 3);
        // A neighbour hanging off the sink shows the remaining capacity of 2.
        g.setTerminalWeights(1, 0, 100);
        g.addEdge(0, 1, 100, 0);
        EXPECT_EQ(g.maxflow(), 5);
    }
    {
        SCOPED_TRACE("chain");
        G g(2, 1);
        EXPECT_EQ(g.addNode(2), 0);
        g.setTerminalWeights(0, 4, 0);
        g.addEdge(0, 1, 3, 0);
        g.setTerminalWeights(1, 0, 5);
        EXPECT_EQ(g.maxflow(), 3);
        EXPECT_EQ(g.segment(0), 0);
        EXPECT_EQ(g.segment(1), 1);
    }
    {
        SCOPED_TRACE("unreached node");
        G g(3, 0);
        g.addNode(3);
        g.setTerminalWeights(0, 4, 0);
        g.setTerminalWeights(1, 0, 4);
        EXPECT_EQ(g.maxflow(), 0);
        EXPECT_EQ(g.segment(2), 1);
    }
}

TEST(MaxFlowGraph, NotANumberTerminalLeavesNodeFree) {
    MaxFlowGraph<float, float, float> g(2, 1);
    g.addNode(2);
    g.setTerminalWeights(0, std::nanf(""), 0.0f);
    g.setTerminalWeights(1, 3.0f, 0.0f);
    g.addEdge(0, 1, 1.0f, 1.0f);
    g.maxflow();
    // The source tree grows into the node through its edge.
    EXPECT_EQ(g.segment(0), 0);
}

TEST(MaxFlowGraph, RejectsNodesPastCapacityWithoutChange) {
    MaxFlowGraph<int32_t, int32_t, int32_t> g(3, 0);
    g.addNode(2);
    try {
        g.addNode(2);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("number of nodes is exceeded"), std::string::npos);
    }
    EXPECT_EQ(g.nodeCount(), 2);
    EXPECT_EQ(g.addNode(1), 2);
    EXPECT_THROW(g.addNode(1), std::runtime_error);
    EXPECT_THROW(g.addNode(-1), std::runtime_error);
}

TEST(MaxFlowGraph, RefusesFifthEdgeAndUnknownNodes) {
    MaxFlowGraph<int32_t, int32_t, int32_t> g(6, 0);
    g.addNode(6);
    for (int j = 1; j <= 4; ++j) g.addEdge(0, j, 1, 1);
    try {
        g.addEdge(0, 5, 1, 1);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("at most four edges"), std::string::npos);
    }
    // Node 5 got nothing: it can still take four edges of its own.
    g.addEdge(5, 1, 1, 1);
    g.addEdge(5, 2, 1, 1);
    g.addEdge(5, 3, 1, 1);
    g.addEdge(5, 4, 1, 1);
    EXPECT_THROW(g.addEdge(5, 0, 1, 1), std::runtime_error);
    EXPECT_THROW(g.addEdge(1, 6, 1, 1), std::runtime_error);
    EXPECT_THROW(g.addEdge(-1, 1, 1, 1), std::runtime_error);
    EXPECT_THROW(g.setTerminalWeights(6, 1, 1), std::runtime_error);
    EXPECT_THROW(g.segment(7), std::runtime_error);
    // The graph is still usable: source at 0, sink at 5, four unit paths in each direction.
    g.setTerminalWeights(0, 10, 0);
    g.setTerminalWeights(5, 0, 10);
    EXPECT_EQ(g.maxflow(), 4);
}

}  // namespace
}  // namespace quarvel
