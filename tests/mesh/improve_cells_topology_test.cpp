#include "mesh/generation/improve_cells_topology.h"

#include "core/progress.h"
#include "mesh/detail/graph_cuts_passes.h"
#include "mesh/generation/graph_cuts_triangulation.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

namespace quarvel {
namespace {

class ImproveCellsTopology : public ::testing::Test {
protected:
    void SetUp() override {
        // A jittered 5 x 5 x 5 grid: general position, every inner vertex has a full star.
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> jitter(-0.1, 0.1);
        std::vector<std::pair<graph_cuts::Point, vertex_info_t>> points;
        for (int x = 0; x < 5; ++x)
            for (int y = 0; y < 5; ++y)
                for (int z = 0; z < 5; ++z)
                    points.emplace_back(
                        graph_cuts::Point(x + jitter(rng), y + jitter(rng), z + jitter(rng)),
                        vertex_info_t());
        t_.insert(points.begin(), points.end());
        cells_ = graph_cuts::indexCells(t_, weights_);
        labels_.assign(cells_.size(), false);
        centre_ = graph_cuts::Point(2, 2, 2);
        v_ = nearestFiniteVertex(t_, centre_);
        t_.incident_cells(v_, std::back_inserter(star_));
        // Two cells of the star that share only the centre vertex.
        for (size_t a = 0; a < star_.size() && pair_.first == GcCell(); ++a)
            for (size_t b = a + 1; b < star_.size(); ++b) {
                int common = 0;
                for (int i = 0; i < 4; ++i) common += star_[b]->has_vertex(star_[a]->vertex(i));
                if (common == 1) {
                    pair_ = {star_[a], star_[b]};
                    break;
                }
            }
        ASSERT_NE(pair_.first, GcCell());
    }

    bool label(const GcCell& c) const { return labels_[c->info().index]; }

    GraphCutsTriangulation t_;
    std::vector<cell_info_t> weights_;
    std::vector<GcCell> cells_;
    std::vector<bool> labels_;
    graph_cuts::Point centre_;
    GcVertex v_;
    std::vector<GcCell> star_;
    std::pair<GcCell, GcCell> pair_;
};

TEST_F(ImproveCellsTopology, ManifoldLabelsStayAndIndicesAreReset) {
    labels_[pair_.first->info().index] = true;
    const std::vector<bool> before = labels_;
    improveCellsTopology(t_, labels_, 10, ProgressCallback());
    EXPECT_EQ(labels_, before);
    for (auto it = t_.all_vertices_begin(); it != t_.all_vertices_end(); ++it)
        EXPECT_EQ(it->info().meshIndex, -1);
}

TEST_F(ImproveCellsTopology, BowTieOfInsideCellsIsCarvedInTheSecondPass) {
    // Two inside cells meeting only at the vertex, far fewer than the outside cells around it.
    labels_[pair_.first->info().index] = true;
    labels_[pair_.second->info().index] = true;
    std::vector<bool> detect = labels_;
    improveCellsTopology(t_, detect, 0, ProgressCallback());  // detection only
    EXPECT_EQ(detect, labels_);
    improveCellsTopology(t_, labels_, 10, ProgressCallback());
    EXPECT_FALSE(label(pair_.first));
    EXPECT_FALSE(label(pair_.second));
}

TEST_F(ImproveCellsTopology, BowTieOfOutsideCellsIsFilledInTheFirstPass) {
    // Everything inside except two cells of the star meeting only at the vertex (and the
    // infinite cells, which never become inside).
    for (const GcCell& c : cells_) labels_[c->info().index] = !t_.is_infinite(c);
    labels_[pair_.first->info().index] = false;
    labels_[pair_.second->info().index] = false;
    improveCellsTopology(t_, labels_, 10, ProgressCallback());
    EXPECT_TRUE(label(pair_.first));
    EXPECT_TRUE(label(pair_.second));
    for (const GcCell& c : cells_)
        if (t_.is_infinite(c)) {
            EXPECT_FALSE(label(c));
        }
}

TEST_F(ImproveCellsTopology, NegativeIterationsOnlyResetTheIndices) {
    labels_[pair_.first->info().index] = true;
    labels_[pair_.second->info().index] = true;
    const std::vector<bool> before = labels_;
    improveCellsTopology(t_, labels_, -1, ProgressCallback());
    EXPECT_EQ(labels_, before);
    EXPECT_EQ(v_->info().meshIndex, -1);
}

}  // namespace
}  // namespace quarvel
