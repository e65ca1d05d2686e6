#pragma once

#include "mesh/generation/planar_delaunay.h"

#include <queue>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarvel {

// Greedy-insertion approximation of a height grid by a Delaunay triangulation of some of its
// grid points: it starts from the four corner cells and each step selects the remaining grid
// point whose height lies farthest (vertically) from the current triangulated surface.
// The heights are read through the grid's pointer whenever a triangle is (re)evaluated, so a
// change made to the grid between steps is seen by later steps only. One thread at a time.
class TerrainApproximation {
public:
    // Row-major heights with stride width, not copied; owned is informational (the caller
    // keeps the memory alive for the approximation's lifetime).
    struct HeightGrid {
        size_t width = 0;
        size_t height = 0;
        const float* data = nullptr;
        bool owned = false;
        double cellSize = 1;
    };

    // A triangle of the approximation by the grid positions of its corners.
    struct GridTriangle {
        int32_t col[3];
        int32_t row[3];
    };

    // Selects the four corners (a grid of at least 2 x 2 cells and a data pointer are
    // required; std::invalid_argument otherwise).
    explicit TerrainApproximation(const HeightGrid& grid);

    // Selects the remaining grid point of largest error and re-triangulates around it; false
    // when every grid point is selected.
    bool insertNext();
    // Error (in height units) of the best remaining candidate; 0 when none remains.
    double maxError();
    size_t pointCount() const { return point_count_; }
    // One byte per cell, row-major with stride width: 1 where the cell is a vertex.
    const std::vector<uint8_t>& isSelected() const { return selected_; }
    // The current triangles, counter-clockwise in grid coordinates.
    std::vector<GridTriangle> triangles() const;

private:
    struct GridVertex {
        float x, y;
    };
    struct Candidate {
        double error = -1;  // negative: no unselected grid point in the triangle
        int32_t col = 0, row = 0;
    };
    struct HeapEntry {
        double error;
        int triangle;
        uint32_t version;
        bool operator<(const HeapEntry& o) const {
            if (error != o.error) return error < o.error;
            return triangle > o.triangle;
        }
    };

    void evaluate(int triangle);
    void dropStale();

    HeightGrid grid_;
    geom::Delaunay<GridVertex> tri_;
    std::vector<Candidate> candidates_;
    std::vector<uint32_t> versions_;
    std::priority_queue<HeapEntry> heap_;
    std::vector<uint8_t> selected_;
    size_t point_count_ = 0;
};

}  // namespace quarvel
