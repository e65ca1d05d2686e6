#include "align/span_graph.h"

#include "align/camera_grouping.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace quarvel {
namespace {

using Groups = std::vector<std::vector<std::size_t>>;

struct StarCase {
    const char* name;
    std::size_t vertices;
    std::vector<std::tuple<std::size_t, std::size_t, int>> edges;
    Groups groups;
};

TEST(SpanGraph, StarGroupsTable) {
    const std::vector<StarCase> cases = {
        {"empty", 0, {}, {}},
        {"one vertex", 1, {}, {{0}}},
        {"one edge", 2, {{0, 1, 5}}, {{0, 1}}},
        {"path loses its weakest link", 4, {{0, 1, 10}, {1, 2, 1}, {2, 3, 9}}, {{0, 1}, {2, 3}}},
        {"star, leaves by weight", 4, {{0, 1, 5}, {0, 2, 6}, {0, 3, 7}}, {{0, 3, 2, 1}}},
        {"centre first", 3, {{0, 1, 50}, {1, 2, 20}}, {{1, 0, 2}}},
        {"isolated vertex last", 3, {{0, 1, 4}}, {{0, 1}, {2}}},
        {"zero weight", 2, {{0, 1, 0}}, {{0}, {1}}},
        {"negative weight", 2, {{0, 1, -3}}, {{0}, {1}}},
        {"self edge ignored", 2, {{1, 1, 9}}, {{0}, {1}}},
    };
    for (const StarCase& c : cases) {
        SpanGraph graph(c.vertices);
        for (const auto& e : c.edges) graph.addEdge(std::get<0>(e), std::get<1>(e), std::get<2>(e));
        EXPECT_EQ(graph.starGroups(), c.groups) << c.name;
    }
}

TEST(SpanGraph, ForestTakesTheHeaviestParallelEdgeInEmissionOrder) {
    SpanGraph parallel(2);
    parallel.addEdge(0, 1, 3);
    parallel.addEdge(0, 1, 8);
    const std::vector<SpanEdge> one = parallel.spanningTree();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].weight, 8);

    SpanGraph star(4);
    star.addEdge(0, 1, 5);
    star.addEdge(0, 2, 6);
    star.addEdge(0, 3, 7);
    const std::vector<SpanEdge> forest = star.spanningTree();
    ASSERT_EQ(forest.size(), 3u);
    EXPECT_EQ(forest[0].weight, 7);
    EXPECT_EQ(forest[0].to, 3u);
    EXPECT_EQ(forest[2].weight, 5);
    EXPECT_EQ(star.vertexDegrees(forest), (std::vector<std::size_t>{3, 1, 1, 1}));
}

TEST(CameraGrouping, GroupWeightsSumTheTenStrongestCameraPairs) {
    CameraGrouping grouping;
    CameraGrouping::PairWeights w;
    // Cameras 0..3 in one group, 4..6 in the other: twelve cross pairs weighing 1 to 12.
    std::size_t weight = 1;
    for (std::size_t a = 0; a < 4; ++a)
        for (std::size_t b = 4; b < 7; ++b) {
            w[{a, b}] = weight;
            w[{b, a}] = weight;
            ++weight;
        }
    grouping.init(7, w);
    grouping.mergeGroups({{0, 1, 2, 3}, {4, 5, 6}});
    const CameraGrouping::PairWeights g = grouping.groupWeights();
    ASSERT_EQ(g.count({0, 1}), 1u);
    EXPECT_EQ(g.at({0, 1}), 75u);
}

TEST(CameraGrouping, MergesAlongStarsAndKeepsLoneGroupsLast) {
    CameraGrouping grouping;
    grouping.init(4, {{{0, 1}, 50}, {{1, 0}, 50}, {{1, 2}, 20}, {{2, 1}, 20}, {{3, 3}, 7}});
    EXPECT_EQ(grouping.groups(), (Groups{{0}, {1}, {2}, {3}}));
    const CameraGrouping::PairWeights g = grouping.groupWeights();
    EXPECT_EQ(g.at({0, 1}), 50u);
    EXPECT_EQ(g.at({1, 2}), 20u);
    const Groups stars = grouping.groupGroups();
    EXPECT_EQ(stars, (Groups{{1, 0, 2}, {3}}));
    grouping.mergeGroups(stars);
    EXPECT_EQ(grouping.groups(), (Groups{{1, 0, 2}, {3}}));
}

TEST(CameraGrouping, ZeroWeightsJoinNothing) {
    CameraGrouping grouping;
    grouping.init(2, {{{0, 1}, 0}, {{1, 0}, 0}});
    EXPECT_TRUE(grouping.groupWeights().empty());
    EXPECT_EQ(grouping.groupGroups(), (Groups{{0}, {1}}));
}

}  // namespace
}  // namespace quarvel
