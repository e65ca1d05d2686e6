#pragma once

#include <cstddef>
#include <vector>

namespace quarvel {

// One entry of a vertex's adjacency list.
struct Edges {
    int weight = 0;
    std::size_t to = 0;
};

// One edge of the spanning forest: `from` was in the tree when the edge brought `to` in. Edges
// compare by weight alone.
struct SpanEdge {
    int weight = 0;
    std::size_t from = 0;
    std::size_t to = 0;
    bool operator<(const SpanEdge& other) const { return weight < other.weight; }
};

// A weighted undirected graph over blocks or camera groups, cut into stars along its maximum
// spanning forest so that every member of a group is joined to the group's first member by a
// strong edge. One graph serves one computation: spanningTree and starGroups use up its working
// state.
class SpanGraph {
public:
    explicit SpanGraph(std::size_t vertex_count);

    // Ignored when a equals b; parallel edges are kept. Both ends must be below the vertex count.
    void addEdge(std::size_t a, std::size_t b, int weight);
    // Prim's algorithm on the largest weights; edges of weight 0 or less never enter.
    std::vector<SpanEdge> spanningTree();
    std::vector<std::size_t> vertexDegrees(const std::vector<SpanEdge>& edges) const;
    // Disjoint groups holding every vertex: stars with their centre first (leaves by descending
    // weight), in descending order of their heaviest edge, then the lone vertices in index order.
    std::vector<std::vector<std::size_t>> starGroups();

    std::size_t vertexCount = 0;
    std::vector<std::vector<Edges>> adjacency;
    std::vector<int> key;
    std::vector<std::size_t> parent;

private:
    void relax(std::size_t u);
};

}  // namespace quarvel
