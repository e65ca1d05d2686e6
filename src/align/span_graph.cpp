// Maximum spanning forest and its star groups.
#include "align/span_graph.h"

#include <algorithm>

namespace quarvel {

SpanGraph::SpanGraph(std::size_t vertex_count)
    : vertexCount(vertex_count),
      adjacency(vertex_count),
      key(vertex_count, 0),
      parent(vertex_count, 0) {}

void SpanGraph::addEdge(std::size_t a, std::size_t b, int weight) {
    if (a == b || a >= vertexCount || b >= vertexCount) return;
    adjacency[a].push_back({weight, b});
    adjacency[b].push_back({weight, a});
}

void SpanGraph::relax(std::size_t u) {
    for (const Edges& e : adjacency[u]) {
        if (key[e.to] != -1 && key[e.to] < e.weight) {
            key[e.to] = e.weight;
            parent[e.to] = u;
        }
    }
}

std::vector<SpanEdge> SpanGraph::spanningTree() {
    std::vector<SpanEdge> edges;
    if (vertexCount == 0) return edges;
    key[0] = -1;
    relax(0);
    for (std::size_t step = 1; step < vertexCount; ++step) {
        std::size_t best = vertexCount;
        for (std::size_t v = 0; v < vertexCount; ++v)
            if (key[v] > 0 && (best == vertexCount || key[v] > key[best])) best = v;
        if (best != vertexCount) {
            edges.push_back({key[best], parent[best], best});
            key[best] = -1;
            relax(best);
            continue;
        }
        for (std::size_t v = 0; v < vertexCount; ++v)
            if (key[v] == 0) {
                key[v] = -1;
                relax(v);
                break;
            }
    }
    return edges;
}

std::vector<std::size_t> SpanGraph::vertexDegrees(const std::vector<SpanEdge>& edges) const {
    std::vector<std::size_t> degree(vertexCount, 0);
    for (const SpanEdge& e : edges) {
        if (e.from < vertexCount) ++degree[e.from];
        if (e.to < vertexCount) ++degree[e.to];
    }
    return degree;
}

std::vector<std::vector<std::size_t>> SpanGraph::starGroups() {
    std::vector<SpanEdge> forest = spanningTree();
    std::vector<std::size_t> degree = vertexDegrees(forest);
    std::sort(forest.begin(), forest.end());
    std::vector<SpanEdge> kept;
    kept.reserve(forest.size());
    for (const SpanEdge& e : forest) {
        if (degree[e.from] > 1 && degree[e.to] > 1) {
            --degree[e.from];
            --degree[e.to];
            continue;
        }
        kept.push_back(e);
    }
    std::vector<std::vector<std::size_t>> groups;
    std::vector<long long> group(vertexCount, -1);
    const auto add = [&](std::size_t g, std::size_t v) {
        std::vector<std::size_t>& list = groups[g];
        if (degree[v] >= 2)
            list.insert(list.begin(), v);
        else
            list.push_back(v);
    };
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        const long long gf = group[it->from];
        const long long gt = group[it->to];
        long long g = std::max(gf, gt);
        if (gf == -1 && gt == -1) {
            groups.emplace_back();
            g = static_cast<long long>(groups.size()) - 1;
        }
        group[it->from] = g;
        group[it->to] = g;
        if (gf == -1) add(static_cast<std::size_t>(g), it->from);
        if (gt == -1) add(static_cast<std::size_t>(g), it->to);
    }
    for (std::size_t v = 0; v < vertexCount; ++v)
        if (group[v] == -1) groups.push_back({v});
    return groups;
}

}  // namespace quarvel
