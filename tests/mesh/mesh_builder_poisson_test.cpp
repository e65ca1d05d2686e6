#include "mesh/generation/mesh_builder_poisson.h"

#include "core/exceptions.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "document/mesh/mesh_model.h"
#include "mesh/generation/poisson_solver.h"
#include "mesh_test_shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quarvel {
namespace {

oriented_bbox3<double> cubeRegion(double half) {
    oriented_bbox3<double> region;
    region.center = vector3<double>(0, 0, 0);
    region.size = vector3<double>(2 * half, 2 * half, 2 * half);
    return region;
}

// The machines running the tests are shared; a few threads keep the kit from waiting on busy
// processors.
constexpr int kTestThreads = 4;

std::shared_ptr<Mesh> buildFromModel(const std::shared_ptr<Mesh>& source,
                                     const oriented_bbox3<double>& region,
                                     bool clip,
                                     float area_factor = 1.0f,
                                     int thread_count = kTestThreads) {
    ThreadCountScope threads(thread_count);
    MeshBuilderPoisson builder;
    builder.clip = clip;
    builder.initFromModels(region, {test::modelOf(source)}, ProgressCallback(), area_factor);
    MeshModel model;
    builder.buildModel(model, ProgressCallback());
    return model.mesh();
}

TEST(MeshBuilderPoisson, SphereWithinOnePercentAndClosed) {
    const std::shared_ptr<Mesh> truth = test::icosphere(5);  // 20480 faces, r = 1
    const std::shared_ptr<Mesh> mesh = buildFromModel(truth, cubeRegion(1.3), false);
    ASSERT_GT(mesh->faces.size(), 1000u);
    double worst_radial = 0;
    for (const MeshVertexP& v : mesh->vertices)
        worst_radial = std::max(
            worst_radial,
            std::fabs(std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z) - 1.0));
    // The other direction of the Hausdorff distance: every true sample has a result vertex near.
    const double coverage = test::oneSidedVertexDistance(*truth, *test::surfaceSamples(*mesh, 4));
    const double size = 2.0;  // diameter
    EXPECT_LT(worst_radial, 0.01 * size);
    EXPECT_LT(coverage, 0.01 * size);
    EXPECT_TRUE(test::isClosedManifold(*mesh));
    std::cout << "sphere: radial " << worst_radial << " coverage " << coverage << std::endl;
}

TEST(MeshBuilderPoisson, BoxWithSharpEdgesWithinOnePercent) {
    const std::shared_ptr<Mesh> truth = test::gridCube(60, 1.0);
    const std::shared_ptr<Mesh> mesh = buildFromModel(truth, cubeRegion(1.3), false, 0.25f);
    double worst = 0;
    for (const MeshVertexP& v : mesh->vertices) {
        // Distance to the surface of the cube [-1, 1]^3.
        const double q[3] = {std::fabs(v.x) - 1, std::fabs(v.y) - 1, std::fabs(v.z) - 1};
        const double outside = std::sqrt(std::max(q[0], 0.0) * std::max(q[0], 0.0) +
                                         std::max(q[1], 0.0) * std::max(q[1], 0.0) +
                                         std::max(q[2], 0.0) * std::max(q[2], 0.0));
        const double inside = std::min(std::max({q[0], q[1], q[2]}), 0.0);
        worst = std::max(worst, std::fabs(outside + inside));
    }
    const double coverage = test::oneSidedVertexDistance(*truth, *test::surfaceSamples(*mesh, 4));
    std::cout << "box: surface " << worst << " coverage " << coverage << std::endl;
    EXPECT_LT(worst, 0.01 * 2.0);
    EXPECT_LT(coverage, 0.01 * 2.0);
    EXPECT_TRUE(test::isClosedManifold(*mesh));
}

TEST(MeshBuilderPoisson, TrimmedTerrainStaysOnTheHeightField) {
    const std::shared_ptr<Mesh> truth = test::terrain(120);
    oriented_bbox3<double> region;
    region.size = vector3<double>(1.9, 1.9, 1.0);
    const std::shared_ptr<Mesh> mesh = buildFromModel(truth, region, true);
    ASSERT_GT(mesh->faces.size(), 1000u);
    double worst = 0;
    for (const MeshVertexP& v : mesh->vertices)
        worst = std::max(worst, std::fabs(v.z - test::terrainHeight(v.x, v.y)));
    std::cout << "terrain: height error " << worst << std::endl;
    // The surface is open: trimming removed the closing sheet below the samples.
    EXPECT_LT(worst, 0.01 * 2.0);
}

TEST(MeshBuilderPoisson, SameResultForAnyThreadCount) {
    const std::shared_ptr<Mesh> truth = test::icosphere(4);
    std::shared_ptr<Mesh> one, many;
    one = buildFromModel(truth, cubeRegion(1.3), true, 1.0f, 1);
    many = buildFromModel(truth, cubeRegion(1.3), true, 1.0f, 6);
    // The kit sums in parallel, so positions may differ in the last float bits; the surface
    // itself (its vertex and face counts and where it lies) does not change.
    EXPECT_EQ(one->vertices.size(), many->vertices.size());
    EXPECT_EQ(one->faces.size(), many->faces.size());
    EXPECT_LT(test::oneSidedVertexDistance(*one, *many), 1e-5);
    EXPECT_LT(test::oneSidedVertexDistance(*many, *one), 1e-5);
}

TEST(MeshBuilderPoisson, DepthFromGrid) {
    const struct {
        int64_t grid;
        int depth;
    } cases[] = {{0, 0},
                 {1, 0},
                 {2, 1},
                 {3, 2},
                 {1000, 10},
                 {16384, 14},
                 {16385, 15},
                 {32768, 15},
                 {int64_t(1) << 40, 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grid);
        EXPECT_EQ(MeshBuilderPoisson::depthForGrid(c.grid), c.depth);
    }
}

TEST(MeshBuilderPoisson, RegionPutsTheLongestExtentLast) {
    const struct {
        vector3<double> size;
        vector3<double> expected;
        int first_axis;  // the chunk axis that becomes the first box axis
    } cases[] = {
        {{10, 40, 20}, {20, 10, 40}, 2}, {{5, 5, 5}, {5, 5, 5}, 1}, {{9, 1, 2}, {1, 2, 9}, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size[1]);
        MeshBuilderPoisson builder;
        oriented_bbox3<double> region;
        region.size = c.size;
        builder.setRegion(region);
        EXPECT_EQ(builder.size, c.expected);
        EXPECT_EQ(builder.axes(c.first_axis, 0), 1.0);
    }
}

// Bad inputs give a clear message and leave the target model as it was.
TEST(MeshBuilderPoisson, BadInputChangesNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto single = std::make_shared<Mesh>();
    single->vertices = {{0, 0, 0}, {0.1f, 0, 0}, {0, 0.1f, 0}};
    single->faces.resize(1);
    single->faces[0].v[1] = 1;
    single->faces[0].v[2] = 2;
    auto collinear = std::make_shared<Mesh>();
    for (int i = 0; i < 50; ++i) collinear->vertices.push_back({0.02f * i - 0.5f, 0, 0});
    for (uint32_t i = 0; i + 2 < 50; ++i) {
        MeshFaceP f;
        f.v[0] = i, f.v[1] = i + 1, f.v[2] = i + 2;
        collinear->faces.push_back(f);
    }
    auto all_nan = test::icosphere(2);
    for (MeshVertexP& v : all_nan->vertices) v.x = nan;
    auto no_faces = std::make_shared<Mesh>();
    no_faces->vertices = {{0, 0, 0}};

    const struct {
        const char* name;
        std::shared_ptr<Mesh> mesh;
        oriented_bbox3<double> region;
        const char* message;
    } cases[] = {
        {"too few points", single, cubeRegion(1), "Empty surface"},
        {"collinear", collinear, cubeRegion(1), "Empty surface"},
        {"NaN coordinates", all_nan, cubeRegion(1), "Null model"},
        {"no faces", no_faces, cubeRegion(1), "Null model"},
        {"empty region", test::icosphere(1), oriented_bbox3<double>(), "Empty region"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MeshModel model;
        const std::shared_ptr<Mesh> before = test::icosphere(1);
        model.setMesh(before);
        try {
            ThreadCountScope threads(kTestThreads);
            MeshBuilderPoisson builder;
            builder.clip = true;
            builder.initFromModels(c.region, {test::modelOf(c.mesh)}, ProgressCallback(), 1.0f);
            builder.buildModel(model, ProgressCallback());
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(model.mesh(), before);
        EXPECT_EQ(model.mesh()->faces.size(), 80u);
    }
}

TEST(MeshBuilderPoisson, CoplanarPointsNeverCrash) {
    auto flat = test::terrain(30);
    for (MeshVertexP& v : flat->vertices) v.z = 0;
    for (bool clip : {false, true}) {
        SCOPED_TRACE(clip);
        MeshModel model;
        try {
            ThreadCountScope threads(kTestThreads);
            MeshBuilderPoisson builder;
            builder.clip = clip;
            builder.initFromModels(
                cubeRegion(1.2), {test::modelOf(flat)}, ProgressCallback(), 1.0f);
            builder.buildModel(model, ProgressCallback());
            // A surface was made: it lies around the plane, inside the region.
            for (const MeshVertexP& v : model.mesh()->vertices) {
                EXPECT_LE(std::fabs(v.x), 1.2 + 1e-3);
                EXPECT_TRUE(std::isfinite(v.z));
            }
            EXPECT_GT(model.mesh()->faces.size(), 0u);
        } catch (const permanent_error& e) {
            EXPECT_STREQ(e.what(), "Empty surface");
        }
    }
}

TEST(MeshBuilderPoisson, BuildBeforeInitThrows) {
    MeshBuilderPoisson builder;
    MeshModel model;
    try {
        builder.buildModel(model, ProgressCallback());
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Null solver");
    }
}

}  // namespace
}  // namespace quarvel
