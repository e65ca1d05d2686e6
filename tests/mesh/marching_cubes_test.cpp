#include "mesh/generation/marching_cubes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace quarvel {
namespace {

using Field = std::function<float(float, float, float)>;

// A whole grid of samples of a field, meshed as one block or as blocks of the given cell counts
// that share their border nodes, in any block order.
struct GridRun {
    vector3<int> grid;
    vector3<float> origin;
    float cell = 1;
    std::vector<float> samples;  // whole grid, x fastest

    GridRun(const vector3<int>& g, const vector3<float>& o, float c, const Field& f)
        : grid(g), origin(o), cell(c), samples(size_t(g[0]) * g[1] * g[2]) {
        for (int k = 0; k < g[2]; ++k)
            for (int j = 0; j < g[1]; ++j)
                for (int i = 0; i < g[0]; ++i)
                    samples[size_t(i + g[0] * (j + g[1] * k))] =
                        f(o[0] + i * c, o[1] + j * c, o[2] + k * c);
    }

    MarchingCubes run(const vector3<int>& block, bool reverse_order = false) const {
        MarchingCubes mc;
        mc.undefinedValue = 1e10f;
        mc.setGrid(origin, vector3<float>(cell, cell, cell), grid);
        std::vector<std::array<int, 3>> offsets;
        for (int z = 0; z < grid[2]; z += block[2])
            for (int y = 0; y < grid[1]; y += block[1])
                for (int x = 0; x < grid[0]; x += block[0]) offsets.push_back({x, y, z});
        if (reverse_order) std::reverse(offsets.begin(), offsets.end());
        std::vector<float> buffer;
        for (const auto& o : offsets) {
            vector3<int> n;
            for (size_t a = 0; a < 3; ++a) n[a] = std::min(block[a] + 1, grid[a] - o[a]);
            buffer.assign(size_t(n[0]) * n[1] * n[2], 0);
            for (int k = 0; k < n[2]; ++k)
                for (int j = 0; j < n[1]; ++j)
                    for (int i = 0; i < n[0]; ++i)
                        buffer[size_t(i + n[0] * (j + n[1] * k))] = samples[size_t(
                            (o[0] + i) + grid[0] * ((o[1] + j) + grid[1] * (o[2] + k)))];
            mc.processBlock(buffer.data(), vector3<int>(o[0], o[1], o[2]), n);
        }
        return mc;
    }
};

struct EdgeStats {
    size_t boundary = 0;     // edges used by one face
    size_t nonManifold = 0;  // edges used by more than two faces
    size_t misoriented = 0;  // edges whose two faces run the same way along them
    size_t degenerate = 0;   // faces repeating a vertex
    std::set<std::pair<int, int>> boundaryEdges;
};

EdgeStats edgeStats(const std::vector<vector3<int>>& faces) {
    std::map<std::pair<int, int>, std::vector<int>> uses;  // +1 for a -> b with a < b, else -1
    EdgeStats s;
    for (const vector3<int>& f : faces) {
        if (f[0] == f[1] || f[1] == f[2] || f[0] == f[2]) ++s.degenerate;
        for (size_t k = 0; k < 3; ++k) {
            const int a = f[k], b = f[(k + 1) % 3];
            uses[{std::min(a, b), std::max(a, b)}].push_back(a < b ? 1 : -1);
        }
    }
    for (const auto& [edge, dirs] : uses) {
        if (dirs.size() == 1) {
            ++s.boundary;
            s.boundaryEdges.insert(edge);
        } else if (dirs.size() > 2) {
            ++s.nonManifold;
        } else if (dirs[0] == dirs[1]) {
            ++s.misoriented;
        }
    }
    return s;
}

int eulerCharacteristic(const MarchingCubes& mc) {
    std::set<std::pair<int, int>> edges;
    for (const vector3<int>& f : mc.faces())
        for (size_t k = 0; k < 3; ++k)
            edges.insert({std::min(f[k], f[(k + 1) % 3]), std::max(f[k], f[(k + 1) % 3])});
    return int(mc.vertices().size()) - int(edges.size()) + int(mc.faces().size());
}

double signedVolume(const MarchingCubes& mc) {
    double v = 0;
    for (const vector3<int>& f : mc.faces()) {
        const vector3<float>& a = mc.vertices()[size_t(f[0])].position;
        const vector3<float>& b = mc.vertices()[size_t(f[1])].position;
        const vector3<float>& c = mc.vertices()[size_t(f[2])].position;
        v += double(a.dot(b.cross(c))) / 6;
    }
    return v;
}

// The triangles as position triples, each rotated to start at its smallest position, sorted: the
// same for two runs that made the same surface, whatever the order of vertex creation.
std::vector<std::array<float, 9>> canonicalTriangles(const MarchingCubes& mc) {
    std::vector<std::array<float, 9>> out;
    for (const vector3<int>& f : mc.faces()) {
        std::array<std::array<float, 3>, 3> p;
        for (size_t k = 0; k < 3; ++k) {
            const vector3<float>& q = mc.vertices()[size_t(f[k])].position;
            p[k] = {q[0], q[1], q[2]};
        }
        const size_t first = size_t(std::min_element(p.begin(), p.end()) - p.begin());
        std::array<float, 9> t;
        for (size_t k = 0; k < 3; ++k)
            for (size_t a = 0; a < 3; ++a) t[3 * k + a] = p[(first + k) % 3][a];
        out.push_back(t);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(MarchingCubes, CaseTableFollowsTheCutEdges) {
    const auto& table = MarchingCubes::triangleTable();
    int rows_by_count[6] = {};
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        const uint16_t cut = MarchingCubes::cutEdges(c);
        // Bit e set exactly when the two end corners of edge e lie on different sides.
        for (int e = 0; e < 12; ++e) {
            const int axis = e / 4, b = (e >> 1) & 1, l = e & 1;
            const int start = axis == 0 ? 2 * l + 4 * b : axis == 1 ? l + 4 * b : l + 2 * b;
            const int end = start + (1 << axis);
            EXPECT_EQ(((cut >> e) & 1) != 0, (((c >> start) ^ (c >> end)) & 1) != 0) << e;
        }
        int n = 0;
        uint16_t used = 0;
        while (n < 5 && table[c][3 * n] >= 0) {
            for (int v = 0; v < 3; ++v) {
                const int e = table[c][3 * n + v];
                ASSERT_TRUE(e >= 0 && e < 12);
                EXPECT_TRUE((cut >> e) & 1) << "vertex on an edge that is not cut";
                used |= uint16_t(1u << e);
            }
            ++n;
        }
        EXPECT_EQ(table[c][3 * n], -1);
        EXPECT_EQ(used, cut) << "a cut edge without a vertex";
        ++rows_by_count[n];
    }
    const int expected[6] = {2, 16, 50, 80, 76, 32};
    for (int n = 0; n < 6; ++n) EXPECT_EQ(rows_by_count[n], expected[n]) << n << " triangles";
}

TEST(MarchingCubes, FixedRowsStandAsGiven) {
    const struct {
        int index;
        std::vector<int> row;
    } cases[] = {{1, {0, 4, 8}},
                 {2, {5, 0, 9}},
                 {3, {8, 9, 5, 8, 5, 4}},
                 {6, {5, 0, 9, 4, 1, 10}},
                 {7, {10, 8, 9, 10, 9, 5, 10, 5, 1}},
                 {15, {8, 9, 11, 8, 11, 10}},
                 {129, {0, 4, 8, 11, 7, 3}},
                 {249, {9, 4, 10, 0, 4, 9, 10, 5, 9, 10, 1, 5}},
                 {254, {8, 4, 0}},
                 {0, {}},
                 {255, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const int* row = MarchingCubes::triangleTable()[c.index];
        std::vector<int> got;
        for (int k = 0; row[k] >= 0; ++k) got.push_back(row[k]);
        EXPECT_EQ(got, c.row);
    }
}

// Random samples exercise every case and every pairing of cases across a shared face: the mesh
// must be a 2-manifold, consistently oriented, open only on the border of the grid.
TEST(MarchingCubes, RandomFieldGivesConsistentManifold) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    const vector3<int> g(26, 26, 26);
    const GridRun grid(
        g, vector3<float>(0, 0, 0), 1.0f, [&](float, float, float) { return value(rng); });
    std::set<int> seen;
    for (int k = 0; k + 1 < g[2]; ++k)
        for (int j = 0; j + 1 < g[1]; ++j)
            for (int i = 0; i + 1 < g[0]; ++i) {
                int index = 0;
                for (int c = 0; c < 8; ++c)
                    if (grid.samples[size_t((i + (c & 1)) + g[0] * ((j + ((c >> 1) & 1)) +
                                                                    g[1] * (k + ((c >> 2) & 1))))] <
                        0)
                        index |= 1 << c;
                seen.insert(index);
            }
    ASSERT_EQ(seen.size(), 256u) << "the field should exercise every case";

    const MarchingCubes mc = grid.run(vector3<int>(7, 5, 9));
    const EdgeStats s = edgeStats(mc.faces());
    EXPECT_EQ(s.nonManifold, 0u);
    EXPECT_EQ(s.misoriented, 0u);
    EXPECT_EQ(s.degenerate, 0u);
    for (const auto& [a, b] : s.boundaryEdges) {
        // Both ends on the same outer face of the grid.
        const vector3<float>& p = mc.vertices()[size_t(a)].position;
        const vector3<float>& q = mc.vertices()[size_t(b)].position;
        bool on_border = false;
        for (size_t axis = 0; axis < 3; ++axis)
            for (float side : {0.0f, float(g[axis] - 1)})
                on_border = on_border || (p[axis] == side && q[axis] == side);
        EXPECT_TRUE(on_border) << "crack inside the grid";
    }
}

float sphere(float x, float y, float z) {
    return std::sqrt(x * x + y * y + z * z) - 1.0f;
}

float torus(float x, float y, float z) {
    const float ring = std::sqrt(x * x + y * y) - 1.0f;
    return std::sqrt(ring * ring + z * z) - 0.4f;
}

float twoSpheres(float x, float y, float z) {
    return std::min(sphere(x - 1.2f, y, z), sphere(x + 1.2f, y, z)) + 0.3f;
}

TEST(MarchingCubes, AnalyticDistanceGivesExactTopology) {
    const double pi = std::acos(-1.0);
    const struct {
        const char* name;
        Field field;
        vector3<int> grid;
        vector3<float> origin;
        int euler;
        double volume;
        float (*distance)(float, float, float);
    } cases[] = {
        {"sphere", sphere, {41, 41, 41}, {-1.5f, -1.5f, -1.5f}, 2, 4 * pi / 3, sphere},
        {"torus", torus, {41, 41, 23}, {-1.5f, -1.5f, -0.825f}, 0, 2 * pi * pi * 0.4 * 0.4, torus},
        {"two spheres",
         twoSpheres,
         {66, 31, 31},
         {-2.4f, -1.05f, -1.05f},
         4,
         2 * 4 * pi / 3 * 0.7 * 0.7 * 0.7,
         twoSpheres},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GridRun grid(c.grid, c.origin, 0.075f, c.field);
        const MarchingCubes mc = grid.run(c.grid);
        ASSERT_GT(mc.faces().size(), 100u);
        const EdgeStats s = edgeStats(mc.faces());
        EXPECT_EQ(s.boundary, 0u);
        EXPECT_EQ(s.nonManifold, 0u);
        EXPECT_EQ(s.misoriented, 0u);
        EXPECT_EQ(eulerCharacteristic(mc), c.euler);
        // Outward winding: the enclosed volume comes out positive.
        EXPECT_NEAR(signedVolume(mc), c.volume, 0.02 * c.volume);
        float worst = 0;
        for (const auto& v : mc.vertices()) {
            const vector3<float>& p = v.position;
            worst = std::max(worst, std::fabs(c.distance(p[0], p[1], p[2])));
        }
        EXPECT_LT(worst, 0.01f);

        // Blocks of any size, in any order, join into the same surface with no vertex twice.
        for (const vector3<int>& block : {vector3<int>(8, 8, 8), vector3<int>(13, 5, 21)}) {
            for (bool reverse : {false, true}) {
                const MarchingCubes blocked = grid.run(block, reverse);
                EXPECT_EQ(blocked.vertices().size(), mc.vertices().size());
                EXPECT_EQ(blocked.faces().size(), mc.faces().size());
                EXPECT_TRUE(canonicalTriangles(blocked) == canonicalTriangles(mc));
            }
        }
    }
}

// One cell as a block of 2 x 2 x 2 nodes with the given corner samples.
MarchingCubes oneCell(const std::array<float, 8>& corners, float undefined = 1e10f) {
    MarchingCubes mc;
    mc.undefinedValue = undefined;
    mc.setGrid(vector3<float>(0, 0, 0), vector3<float>(1, 1, 1), vector3<int>(2, 2, 2));
    mc.processBlock(corners.data(), vector3<int>(0, 0, 0), vector3<int>(2, 2, 2));
    return mc;
}

TEST(MarchingCubes, CellsWithoutValueOrWithoutCrossingMakeNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        std::array<float, 8> corners;
        size_t faces;
    } cases[] = {
        {"all below", {-1, -1, -1, -1, -1, -1, -1, -1}, 0},
        {"all above", {1, 1, 1, 1, 1, 1, 1, 1}, 0},
        {"zero counts as above", {0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"one corner below", {-1, 1, 1, 1, 1, 1, 1, 1}, 1},
        {"undefined corner", {-1, 1, 1, 1, 1, 1, 1, 1e10f}, 0},
        {"undefined corner 0", {1e10f, -1, 1, 1, 1, 1, 1, 1}, 0},
        {"not a number", {-1, 1, 1, nan, 1, 1, 1, 1}, 0},
        {"negative infinity", {-1, 1, 1, 1, -inf, 1, 1, 1}, 0},
        {"positive infinity counts as above", {-1, inf, 1, 1, 1, 1, 1, 1}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MarchingCubes mc = oneCell(c.corners);
        EXPECT_EQ(mc.faces().size(), c.faces);
        for (const auto& v : mc.vertices())
            for (size_t a = 0; a < 3; ++a) EXPECT_TRUE(std::isfinite(v.position[a]));
    }
}

TEST(MarchingCubes, VertexInterpolatesOrTakesTheMiddle) {
    const struct {
        const char* name;
        float s0, s1;
        float x;
    } cases[] = {{"quarter", -1.0f, 3.0f, 0.25f},
                 {"near the start", -0.001f, 0.999f, 0.001f},
                 {"closer than 1e-5: middle", -0.000004f, 0.000004f, 0.5f},
                 {"just far enough", -0.0000050f, 0.0000150f, 0.25f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Corner 0 below, the others above with s1 on edge 0 (corner 1).
        const MarchingCubes mc = oneCell({c.s0, c.s1, 1, 1, 1, 1, 1, 1});
        bool found = false;
        for (const auto& v : mc.vertices())
            if (v.position[1] == 0 && v.position[2] == 0) {
                EXPECT_NEAR(v.position[0], c.x, 1e-6f);
                found = true;
            }
        EXPECT_TRUE(found);
    }
}

TEST(MarchingCubes, FlatBlockMakesNothing) {
    std::vector<float> samples(4 * 4, -1.0f);
    samples[5] = 1.0f;
    for (const vector3<int>& counts :
         {vector3<int>(4, 4, 1), vector3<int>(4, 1, 4), vector3<int>(1, 4, 4)}) {
        MarchingCubes mc;
        mc.undefinedValue = 1e10f;
        mc.setGrid(vector3<float>(0, 0, 0), vector3<float>(1, 1, 1), vector3<int>(4, 4, 4));
        mc.processBlock(samples.data(), vector3<int>(0, 0, 0), counts);
        EXPECT_TRUE(mc.faces().empty());
    }
}

// A block that claims nodes beyond the grid makes only the cells inside it.
TEST(MarchingCubes, BlockReachingPastTheGridStaysInside) {
    const vector3<int> counts(4, 4, 4);
    std::vector<float> samples(64);
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) samples[size_t(i + 4 * (j + 4 * k))] = float(i) - 1.5f;
    MarchingCubes mc;
    mc.undefinedValue = 1e10f;
    mc.setGrid(vector3<float>(0, 0, 0), vector3<float>(1, 1, 1), vector3<int>(3, 3, 3));
    mc.processBlock(samples.data(), vector3<int>(0, 0, 0), counts);
    // The plane x = 1.5 through a 2 x 2 cell grid: two cells high and deep, two triangles each.
    EXPECT_EQ(mc.faces().size(), 8u);
    for (const auto& v : mc.vertices()) {
        EXPECT_FLOAT_EQ(v.position[0], 1.5f);
        EXPECT_LE(v.position[1], 2.0f);
        EXPECT_LE(v.position[2], 2.0f);
    }
}

}  // namespace
}  // namespace quarvel
