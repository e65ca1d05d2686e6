#include "mesh/generation/mesh_builder_dem.h"

#include "core/exceptions.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "document/mesh/mesh.h"
#include "document/mesh/mesh_model.h"
#include "support/recording_progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace quarvel {
namespace {

constexpr float kEmpty = MeshBuilderDem::kEmpty;

typed_image<float> makeGrid(size_t w, size_t h, const std::function<float(size_t, size_t)>& f) {
    typed_image<float> g(w, h, 1);
    for (size_t i = 0; i < h; ++i)
        for (size_t j = 0; j < w; ++j) g.row(i)[j] = f(j, i);
    return g;
}

// Empties the cells for which the predicate holds; returns how many.
size_t punch(typed_image<float>& g, const std::function<bool(size_t, size_t)>& hole) {
    size_t n = 0;
    for (size_t i = 0; i < g.height; ++i)
        for (size_t j = 0; j < g.width; ++j)
            if (hole(j, i)) {
                g.row(i)[j] = kEmpty;
                ++n;
            }
    return n;
}

struct AbortingProgress : ProgressCallback {
    void progress(double percent) const override {
        if (percent > 30) throw aborted();
    }
};

TEST(MeshBuilderDemInterpolation, FillsHolesOfPlanarAndQuadraticGrids) {
    const double rect[4] = {-10, -7.5, 10, 7.5};
    const struct {
        const char* name;
        std::function<float(size_t, size_t)> f;
        std::function<bool(size_t, size_t)> hole;
        double tolerance;
    } cases[] = {
        {"plane, inner disc",
         [](size_t j, size_t i) { return float(0.5 * j + 0.25 * i + 3); },
         [](size_t j, size_t i) { return std::hypot(double(j) - 70, double(i) - 60) < 20; },
         1e-3},
        // Sibson interpolation from the rim of a hole of radius r misses a bowl of curvature c
        // by at most about c * r^2.
        {"quadratic, inner disc",
         [](size_t j, size_t i) {
             return float(1e-3 * ((double(j) - 60) * (double(j) - 60) +
                                  (double(i) - 50) * (double(i) - 50)));
         },
         [](size_t j, size_t i) { return std::hypot(double(j) - 130, double(i) - 90) < 8; },
         0.07},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        typed_image<float> grid = makeGrid(200, 150, c.f);
        ASSERT_GT(punch(grid, c.hole), 100u);
        MeshBuilderDem builder;
        test::RecordingProgress progress;
        builder.interpolateHoles(grid, rect, progress);
        for (size_t i = 0; i < grid.height; ++i)
            for (size_t j = 0; j < grid.width; ++j) {
                const float v = grid.row(i)[j];
                ASSERT_NE(v, kEmpty) << j << ", " << i;
                if (c.hole(j, i))
                    ASSERT_NEAR(v, c.f(j, i), c.tolerance) << j << ", " << i;
                else
                    ASSERT_EQ(v, c.f(j, i));
            }
        ASSERT_FALSE(progress.values.empty());
        EXPECT_LE(progress.values.back(), 100);
    }
}

TEST(MeshBuilderDemInterpolation, BorderHolesAndDegenerateGrids) {
    const double rect[4] = {0, 0, 40, 30};
    const auto plane = [](size_t j, size_t i) { return float(2.0 * j - 1.0 * i); };
    {
        SCOPED_TRACE("a hole on the border gets values between its rim's heights");
        typed_image<float> grid = makeGrid(40, 30, plane);
        punch(grid, [](size_t j, size_t i) { return j < 6 && i > 10 && i < 20; });
        MeshBuilderDem().interpolateHoles(grid, rect, ProgressCallback());
        for (size_t i = 11; i < 20; ++i)
            for (size_t j = 0; j < 6; ++j) {
                const float v = grid.row(i)[j];
                ASSERT_TRUE(std::isfinite(v));
                // The rim runs from plane(0, 20) = -20 to plane(6, 11) = 1.
                EXPECT_GE(v, plane(0, 20) - 1e-3f);
                EXPECT_LE(v, plane(6, 11) + 1e-3f);
            }
    }
    {
        SCOPED_TRACE("a full grid stays as it is");
        typed_image<float> grid = makeGrid(40, 30, plane);
        const typed_image<float> before = makeGrid(40, 30, plane);
        MeshBuilderDem().interpolateHoles(grid, rect, ProgressCallback());
        EXPECT_EQ(0, std::memcmp(grid.data, before.data, 40 * 30 * sizeof(float)));
    }
    {
        SCOPED_TRACE("a grid without heights stays empty");
        typed_image<float> grid = makeGrid(40, 30, [](size_t, size_t) { return kEmpty; });
        MeshBuilderDem().interpolateHoles(grid, rect, ProgressCallback());
        for (size_t i = 0; i < 30; ++i)
            for (size_t j = 0; j < 40; ++j) ASSERT_EQ(grid.row(i)[j], kEmpty);
    }
    {
        SCOPED_TRACE("a rectangle without area leaves the grid alone");
        typed_image<float> grid = makeGrid(2, 2, plane);
        grid.row(0)[0] = kEmpty;
        const double flat[4] = {5, 5, 5, 5};
        MeshBuilderDem().interpolateHoles(grid, flat, ProgressCallback());
        EXPECT_EQ(grid.row(0)[0], kEmpty);
        EXPECT_EQ(grid.row(1)[1], plane(1, 1));
    }
    {
        SCOPED_TRACE("an abort passes through");
        typed_image<float> grid = makeGrid(40, 30, plane);
        punch(grid, [](size_t j, size_t i) { return j > 10 && j < 30 && i > 5 && i < 25; });
        EXPECT_THROW(MeshBuilderDem().interpolateHoles(grid, rect, AbortingProgress()), aborted);
    }
}

TEST(MeshBuilderDemInterpolation, CoarseToFineOnWideGridsAndThreadIndependent) {
    // W + H > 10000: the middle of the large hole lies far from data and is filled one level
    // coarser, then sampled back.
    const size_t w = 9880, h = 160;
    const double rect[4] = {0, 0, 988, 16};
    const auto plane = [](size_t j, size_t i) { return float(0.01 * j + 0.02 * i); };
    const auto hole = [](size_t j, size_t i) { return j > 9000 && j < 9140 && i > 10 && i < 150; };
    typed_image<float> results[2];
    const int threads[2] = {1, 4};
    for (int r = 0; r < 2; ++r) {
        ThreadCountScope scope(threads[r]);
        results[r] = makeGrid(w, h, plane);
        punch(results[r], hole);
        MeshBuilderDem().interpolateHoles(results[r], rect, ProgressCallback());
    }
    for (size_t i = 0; i < h; ++i)
        for (size_t j = 8990; j < 9150; ++j) {
            const float v = results[0].row(i)[j];
            ASSERT_NE(v, kEmpty) << j << ", " << i;
            ASSERT_NEAR(v, plane(j, i), 2e-3) << j << ", " << i;
            ASSERT_EQ(v, results[1].row(i)[j]) << j << ", " << i;
        }
}

// A smooth terrain sampled on the grid: hills of a few cells' height over a 300 x 200 grid.
float terrain(size_t j, size_t i) {
    return float(3.0 * std::sin(j * 0.05) * std::cos(i * 0.07) + 0.02 * j);
}

// Height of the mesh above each cell centre, by barycentric interpolation in its faces;
// kEmpty where no face covers the centre.
typed_image<float> meshHeights(const Mesh& mesh, size_t w, size_t h, double dx, double dy) {
    typed_image<float> out(w, h, 1);
    out.fill(kEmpty);
    for (const MeshFaceP& f : mesh.faces) {
        const MeshVertexP &a = mesh.vertices[f.v[0]], &b = mesh.vertices[f.v[1]],
                          &c = mesh.vertices[f.v[2]];
        const double det = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
        if (det == 0) continue;
        const double x0 = std::min({a.x, b.x, c.x}), x1 = std::max({a.x, b.x, c.x});
        const double y0 = std::min({a.y, b.y, c.y}), y1 = std::max({a.y, b.y, c.y});
        for (long i = long(y0 / dy - 1); i <= long(y1 / dy + 1); ++i)
            for (long j = long(x0 / dx - 1); j <= long(x1 / dx + 1); ++j) {
                if (i < 0 || j < 0 || size_t(i) >= h || size_t(j) >= w) continue;
                const double px = (j + 0.5) * dx, py = (i + 0.5) * dy;
                const double l1 = ((px - a.x) * (c.y - a.y) - (c.x - a.x) * (py - a.y)) / det;
                const double l2 = ((b.x - a.x) * (py - a.y) - (px - a.x) * (b.y - a.y)) / det;
                const double l0 = 1 - l1 - l2;
                if (l0 < -1e-6 || l1 < -1e-6 || l2 < -1e-6) continue;
                out.row(size_t(i))[size_t(j)] = float(l0 * a.z + l1 * b.z + l2 * c.z);
            }
    }
    return out;
}

TEST(MeshBuilderDemTriangulation, ApproximatesTheTerrainToTheFaceCount) {
    const size_t w = 300, h = 200;
    const double rect[4] = {-150, -100, 150, 100};  // one unit per cell
    const struct {
        const char* name;
        uint64_t face_count;
    } cases[] = {{"face count", 40000}, {"by error", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        typed_image<float> grid = makeGrid(w, h, terrain);
        MeshModel model;
        MeshBuilderDem builder;
        builder.faceCount = c.face_count;
        builder.triangulateGrid(model, grid, rect, ProgressCallback());
        const Mesh& mesh = *model.mesh();
        if (c.face_count > 0) {
            EXPECT_NEAR(double(mesh.faces.size()), double(c.face_count), 0.01 * c.face_count);
        }
        // Every cell lies under a face, within 1% of the extent (and, stopped by error,
        // within half a cell) of the surface; vertices sit on their cells.
        const typed_image<float> z = meshHeights(mesh, w, h, 1, 1);
        double worst = 0;
        for (size_t i = 0; i < h; ++i)
            for (size_t j = 0; j < w; ++j) {
                ASSERT_NE(z.row(i)[j], kEmpty) << j << ", " << i;
                worst = std::max(worst, std::fabs(double(z.row(i)[j]) - terrain(j, i)));
            }
        EXPECT_LT(worst, 0.01 * 300);
        if (c.face_count == 0) {
            EXPECT_LT(worst, 0.5 + 1e-4);
        }
        for (const MeshVertexP& v : mesh.vertices) {
            const size_t j = size_t(v.x), i = size_t(v.y);
            EXPECT_FLOAT_EQ(v.z, terrain(j, i));
        }
    }
}

TEST(MeshBuilderDemTriangulation, EmptyCellsGetNoVertexAndMeshIsIndependentOfThreads) {
    const size_t w = 120, h = 90;
    const double rect[4] = {0, 0, 120, 90};
    const auto hole = [](size_t j, size_t i) { return j >= 40 && j < 70 && i >= 30 && i < 50; };
    Mesh meshes[2];
    const int threads[2] = {1, 3};
    for (int r = 0; r < 2; ++r) {
        ThreadCountScope scope(threads[r]);
        typed_image<float> grid = makeGrid(w, h, terrain);
        punch(grid, hole);
        MeshModel model;
        MeshBuilderDem builder;
        builder.faceCount = 3000;
        builder.triangulateGrid(model, grid, rect, ProgressCallback());
        meshes[r] = *model.mesh();
    }
    ASSERT_GT(meshes[0].faces.size(), 1000u);
    for (const MeshVertexP& v : meshes[0].vertices)
        EXPECT_FALSE(hole(size_t(v.x), size_t(v.y))) << v.x << ", " << v.y;
    // No face spans the hole: the centre of the hole lies under none.
    const typed_image<float> z = meshHeights(meshes[0], w, h, 1, 1);
    EXPECT_EQ(z.row(40)[55], kEmpty);
    ASSERT_EQ(meshes[0].vertices.size(), meshes[1].vertices.size());
    ASSERT_EQ(meshes[0].faces.size(), meshes[1].faces.size());
    for (size_t k = 0; k < meshes[0].faces.size(); ++k)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(meshes[0].faces[k].v[c], meshes[1].faces[k].v[c]);
}

TEST(MeshBuilderDemTriangulation, DegenerateInput) {
    const double rect[4] = {0, 0, 10, 10};
    {
        SCOPED_TRACE("a grid without pixels");
        typed_image<float> none;
        MeshModel model;
        model.mesh()->vertices.resize(3);
        try {
            MeshBuilderDem().triangulateGrid(model, none, rect, ProgressCallback());
            FAIL() << "no exception";
        } catch (const null_image& e) {
            EXPECT_STREQ(e.what(), "Null image");
        }
        EXPECT_EQ(model.mesh()->vertices.size(), 3u);
    }
    {
        SCOPED_TRACE("a grid without heights gives an empty mesh");
        typed_image<float> grid = makeGrid(10, 10, [](size_t, size_t) { return kEmpty; });
        MeshModel model;
        model.mesh()->vertices.resize(3);
        MeshBuilderDem().triangulateGrid(model, grid, rect, ProgressCallback());
        EXPECT_TRUE(model.mesh()->vertices.empty());
        EXPECT_TRUE(model.mesh()->faces.empty());
    }
    {
        SCOPED_TRACE("face counts below 10 insert one point after the corners");
        for (uint64_t n : {2u, 9u}) {
            typed_image<float> grid = makeGrid(10, 10, terrain);
            MeshModel model;
            MeshBuilderDem builder;
            builder.faceCount = n;
            builder.triangulateGrid(model, grid, rect, ProgressCallback());
            EXPECT_EQ(model.mesh()->vertices.size(), 5u);
        }
    }
}

TEST(MeshBuilderDemTriangulation, VerticesGoBackToChunkCoordinates) {
    // Region rotated by 30 degrees about z, centred at (100, 200, 50): grid = R^T (chunk - c).
    const double a = M_PI / 6;
    const double rot[9] = {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1};
    const double centre[3] = {100, 200, 50};
    matrix4x4<double> chunk_from_grid = matrix4x4<double>::identityMatrix();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) chunk_from_grid(r, c) = rot[r * 3 + c];
        chunk_from_grid(r, 3) = centre[r];
    }
    matrix4x4<double> grid_from_chunk;
    chunk_from_grid.inverse(grid_from_chunk);
    const double rect[4] = {-20, -10, 20, 10};
    MeshModel model;
    model.mesh()->vertices = {MeshVertexP{0, 0, 0}, MeshVertexP{5, 2, 3}, MeshVertexP{40, 20, -1}};
    MeshBuilderDem().transformVertices(model, grid_from_chunk, rect);
    const MeshVertexP inputs[3] = {{0, 0, 0}, {5, 2, 3}, {40, 20, -1}};
    for (int k = 0; k < 3; ++k) {
        const double g[3] = {inputs[k].x + rect[0], inputs[k].y + rect[1], inputs[k].z};
        const MeshVertexP& v = model.mesh()->vertices[size_t(k)];
        const float out[3] = {v.x, v.y, v.z};
        for (int r = 0; r < 3; ++r) {
            const double expected =
                rot[r * 3] * g[0] + rot[r * 3 + 1] * g[1] + rot[r * 3 + 2] * g[2] + centre[r];
            EXPECT_NEAR(out[r], expected, 1e-4);
        }
    }
}

}  // namespace
}  // namespace quarvel
