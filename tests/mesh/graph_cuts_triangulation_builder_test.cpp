#include "mesh/generation/graph_cuts_triangulation_builder.h"

#include "core/exceptions.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "document/mesh/mesh_model.h"
#include "document/raster/encoded_images.h"
#include "document/raster/masks.h"
#include "graph_cuts_scene.h"
#include "image/data_type.h"
#include "mesh/detail/graph_cuts_passes.h"
#include "mesh/generation/graph_cuts_triangulation.h"
#include "mesh_test_shapes.h"

#include <Imath/half.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace quarvel {
namespace {

using test::GcShape;

std::shared_ptr<GraphCutsTriangulationBuilder> accumulate(const test::GcScene& scene,
                                                          float tolerance = 1.0f) {
    auto builder = std::make_shared<GraphCutsTriangulationBuilder>();
    builder->mergeTolerance = tolerance;
    builder->reset();
    for (size_t i = 0; i < scene.cameras.size(); ++i)
        builder->addDepthMap(scene.cameras[i], scene.points[i], ProgressCallback());
    return builder;
}

opoint3<float> point(float x, float y, float z) {
    opoint3<float> p;
    p.x = x;
    p.y = y;
    p.z = z;
    p.nz = 1;
    return p;
}

// Largest distance from the mesh vertices (and face centres) that pass `keep` to the true
// surface, and from true surface samples to the mesh's triangles.
struct Hausdorff {
    double toTruth = 0;
    double toMesh = 0;
};

template <class Keep>
Hausdorff hausdorff(GcShape shape, const Mesh& mesh, double margin, Keep keep) {
    Hausdorff h;
    for (const MeshVertexP& v : mesh.vertices) {
        const vector3<double> p(v.x, v.y, v.z);
        if (keep(p)) h.toTruth = std::max(h.toTruth, test::shapeDistance(shape, p));
    }
    for (const MeshFaceP& f : mesh.faces) {
        vector3<double> c(0, 0, 0);
        for (const uint32_t v : f.v)
            c = c + vector3<double>(mesh.vertices[v].x, mesh.vertices[v].y, mesh.vertices[v].z);
        c = c * (1.0 / 3.0);
        if (keep(c)) h.toTruth = std::max(h.toTruth, test::shapeDistance(shape, c));
    }
    auto samples = test::shapeSamples(shape, 0.05, margin);
    auto kept = std::make_shared<Mesh>();
    for (const MeshVertexP& v : samples->vertices)
        if (keep(vector3<double>(v.x, v.y, v.z))) kept->vertices.push_back(v);
    h.toMesh = test::distanceToSurface(*kept, mesh, 0.2);
    return h;
}

Hausdorff hausdorff(GcShape shape, const Mesh& mesh, double margin = 0) {
    return hausdorff(shape, mesh, margin, [](const vector3<double>&) { return true; });
}

struct SmoothSurfaceCase {
    const char* name;
    GcShape shape;
    bool closed;
    double margin;  // of the truth samples from the region border
};

class GraphCutsSmoothSurfaces : public ::testing::TestWithParam<SmoothSurfaceCase> {};

TEST_P(GraphCutsSmoothSurfaces, ComeBackWithinOnePercent) {
    const SmoothSurfaceCase& c = GetParam();
    test::GcSceneOptions options;
    options.shape = c.shape;
    options.width = 80;
    options.height = 60;
    options.focal = 84;
    const test::GcScene scene = test::makeGcScene(options);
    auto builder = accumulate(scene);
    MeshModel model;
    builder->buildMesh(model, ProgressCallback(), scene.region);
    const Mesh& mesh = *model.mesh();
    ASSERT_GT(mesh.faces.size(), 100u);
    EXPECT_EQ(model.faceCount(), mesh.faces.size());
    // Object size 2 (sphere diameter, width of the terrain region): 1 % is 0.02.
    const Hausdorff h = hausdorff(c.shape, mesh, c.margin);
    EXPECT_LT(h.toTruth, 0.02);
    EXPECT_LT(h.toMesh, 0.02);
    EXPECT_TRUE(test::isManifoldEdges(mesh));
    if (c.closed) {
        EXPECT_TRUE(test::isClosedManifold(mesh));
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes,
                         GraphCutsSmoothSurfaces,
                         ::testing::Values(SmoothSurfaceCase{"sphere", GcShape::Sphere, true, 0},
                                           SmoothSurfaceCase{
                                               "terrain", GcShape::Terrain, false, 0.1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GraphCutsTriangulationBuilder, BoxKeepsItsFacesAndClosesAroundItsEdges) {
    test::GcSceneOptions options;
    options.shape = GcShape::Box;
    options.width = 56;
    options.height = 42;
    options.focal = 58;
    const test::GcScene scene = test::makeGcScene(options);
    auto builder = accumulate(scene);
    MeshModel model;
    builder->buildMesh(model, ProgressCallback(), scene.region);
    const Mesh& mesh = *model.mesh();
    EXPECT_TRUE(test::isClosedManifold(mesh));
    // Away from the edges the faces are within 1 % of the size (2).
    const auto away_from_edges = [](const vector3<double>& p) {
        int inner = 0;
        for (int k = 0; k < 3; ++k) inner += std::fabs(p[k]) < 0.8;
        return inner >= 2;
    };
    const Hausdorff faces = hausdorff(GcShape::Box, mesh, 0, away_from_edges);
    EXPECT_LT(faces.toTruth, 0.02);
    EXPECT_LT(faces.toMesh, 0.02);
    // The smoothing pass after the decimation to a quarter of the faces rounds edges and
    // corners by a share of the (by then long) edges around them.
    const Hausdorff all = hausdorff(GcShape::Box, mesh);
    EXPECT_LT(all.toTruth, 0.05);
    EXPECT_LT(all.toMesh, 0.1);
}

TEST(GraphCutsTriangulationBuilder, ResultDoesNotDependOnTheThreadCount) {
    test::GcSceneOptions options;
    options.width = 48;
    options.height = 36;
    options.focal = 50;
    options.colors = true;
    const test::GcScene scene = test::makeGcScene(options);
    std::shared_ptr<Mesh> meshes[2];
    const int threads[2] = {1, 4};
    for (int i = 0; i < 2; ++i) {
        ThreadCountScope scope(threads[i]);
        auto builder = accumulate(scene);
        builder->setColorFormat(kDataTypeUInt8, ChannelLayout(ChannelLayout::RGB));
        builder->reset();
        for (size_t c = 0; c < scene.cameras.size(); ++c)
            builder->addDepthMap(scene.cameras[c], scene.points[c], ProgressCallback());
        MeshModel model;
        builder->buildMesh(model, ProgressCallback(), scene.region);
        meshes[i] = model.mesh();
    }
    ASSERT_EQ(meshes[0]->vertices.size(), meshes[1]->vertices.size());
    ASSERT_EQ(meshes[0]->faces.size(), meshes[1]->faces.size());
    EXPECT_EQ(0,
              std::memcmp(meshes[0]->vertices.data(),
                          meshes[1]->vertices.data(),
                          meshes[0]->vertices.size() * sizeof(MeshVertexP)));
    EXPECT_EQ(0,
              std::memcmp(meshes[0]->faces.data(),
                          meshes[1]->faces.data(),
                          meshes[0]->faces.size() * sizeof(MeshFaceP)));
    EXPECT_EQ(meshes[0]->colors.bytes(), meshes[1]->colors.bytes());
    EXPECT_TRUE(meshes[0]->hasVertexColors());
}

TEST(GraphCutsTriangulationBuilder, CameraFacingFilterKeepsSurfacesSeenFromTheFront) {
    test::GcSceneOptions options;
    options.width = 48;
    options.height = 36;
    options.focal = 50;
    const test::GcScene scene = test::makeGcScene(options);
    auto builder = accumulate(scene);
    builder->visibilityFilter = true;
    MeshModel model;
    builder->buildMesh(model, ProgressCallback(), scene.region);
    const Mesh& mesh = *model.mesh();
    EXPECT_TRUE(test::isClosedManifold(mesh));
    EXPECT_LT(hausdorff(GcShape::Sphere, mesh).toTruth, 0.04);
}

TEST(GraphCutsTriangulationBuilder, StrictMasksCarveWhatEveryMaskHides) {
    test::GcSceneOptions options;
    options.width = 32;
    options.height = 24;
    options.focal = 34;
    const test::GcScene scene = test::makeGcScene(options);
    const auto run = [&](int mask_value) {
        for (const auto& camera : scene.cameras) {
            if (mask_value < 0) {
                camera->removeMask();
                continue;
            }
            typed_image<unsigned char> image(32, 24, 1);
            image.fill(static_cast<unsigned char>(mask_value));
            auto mask = std::make_shared<Mask>();
            encodeImageU8(mask->data, image);
            camera->setMask(mask);
        }
        auto builder = accumulate(scene);
        builder->strictMasks = true;
        MeshModel model;
        testing::internal::CaptureStdout();
        try {
            builder->buildMesh(model, ProgressCallback(), scene.region);
        } catch (const permanent_error& e) {
            testing::internal::GetCapturedStdout();
            return std::string(e.what());
        }
        const std::string out = testing::internal::GetCapturedStdout();
        const auto masks = out.find(" masks traversed in ");
        return out.substr(out.rfind('\n', masks) + 1, masks - out.rfind('\n', masks) - 1) + ":" +
               std::to_string(model.mesh()->faces.size());
    };
    const std::string none = run(-1), open = run(255), closed = run(0);
    // Without masks nothing is traversed; masks hiding nothing change nothing.
    EXPECT_EQ(none.substr(0, 2), "0:");
    EXPECT_EQ(open.substr(0, 3), "14:");
    EXPECT_EQ(none.substr(none.find(':')), open.substr(open.find(':')));
    // Masks hiding everything leave no inside cell.
    EXPECT_EQ(closed, "Empty surface");
}

class GraphCutsAccumulation : public ::testing::Test {
protected:
    void SetUp() override {
        test::GcSceneOptions options;
        options.width = 16;
        options.height = 12;
        options.focal = 17;
        scene_ = test::makeGcScene(options);
        builder_.mergeTolerance = 2;
        builder_.reset();
    }

    const vertex_info_t* vertexAt(const opoint3<float>& p) const {
        const GcVertex v =
            nearestFiniteVertex(*builder_.triangulation, graph_cuts::Point(p.x, p.y, p.z));
        if (v == GcVertex() || v->point() != graph_cuts::Point(p.x, p.y, p.z)) return nullptr;
        return &v->info();
    }

    test::GcScene scene_;
    GraphCutsTriangulationBuilder builder_;
};

TEST_F(GraphCutsAccumulation, FirstMapAddsEveryPointAndLaterPointsMergeWhenTheyAgree) {
    const DepthMapPoints& first = scene_.points[0];
    builder_.addDepthMap(scene_.cameras[0], first, ProgressCallback());
    EXPECT_EQ(builder_.triangulation->number_of_vertices(), first.points.size());
    for (const opoint3<float>& p : first.points) {
        const vertex_info_t* info = vertexAt(p);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->cameras, std::vector<unsigned>{unsigned(scene_.cameras[0]->key())});
        EXPECT_EQ(info->pointCount, 1);
        EXPECT_EQ(info->colorIndex, -1);  // the builder keeps no colours
    }

    // The same camera again, each point nudged by far less than a pixel: all merge, and the
    // camera list stays as it was while the sums grow.
    DepthMapPoints again = first;
    for (opoint3<float>& p : again.points) p.x += 1e-4f;
    builder_.addDepthMap(scene_.cameras[0], again, ProgressCallback());
    EXPECT_EQ(builder_.triangulation->number_of_vertices(), first.points.size());
    const vertex_info_t* merged = vertexAt(first.points[0]);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->pointCount, 2);
    EXPECT_EQ(merged->weightSum, 2);
    EXPECT_EQ(merged->cameras.size(), 1u);

    // A second camera merging a point adds its key; one that disagrees (moved along the first
    // camera's ray by the camera's distance, so only the second camera sees the difference)
    // becomes a vertex.
    DepthMapPoints two;
    two.points = {first.points[0], first.points[1]};
    two.weights = {1, 1};
    const vector3<double> c0 = scene_.cameras[0]->cameraTransform().center();
    opoint3<float>& moved = two.points[1];
    const vector3<double> ray = vector3<double>(moved.x, moved.y, moved.z) - c0;
    moved.x += static_cast<float>(ray.x());
    moved.y += static_cast<float>(ray.y());
    moved.z += static_cast<float>(ray.z());
    const size_t before = builder_.triangulation->number_of_vertices();
    builder_.addDepthMap(scene_.cameras[1], two, ProgressCallback());
    EXPECT_EQ(vertexAt(first.points[0])->cameras.size(), 2u);
    EXPECT_EQ(builder_.triangulation->number_of_vertices(), before + 1);
    EXPECT_NE(vertexAt(moved), nullptr);
    EXPECT_EQ(builder_.cameras.size(), 2u);
    EXPECT_EQ(builder_.cameraTransforms.size(), 2u);
}

TEST_F(GraphCutsAccumulation, ColoursAreConvertedAppendedAndBlended) {
    builder_.setColorFormat(kDataTypeUInt8, ChannelLayout(ChannelLayout::RGB));
    DepthMapPoints a;
    a.points = {scene_.points[0].points[0]};
    a.weights = {1};
    // 16-bit BGR input: converted to the builder's 8-bit RGB.
    a.colors.resize(0, ChannelLayout(ChannelLayout::BGR), kDataTypeUInt16);
    const uint16_t bgr[3] = {0, 0x8080, 0xFFFF};
    a.colors.append(bgr, 1);
    builder_.addDepthMap(scene_.cameras[0], a, ProgressCallback());
    const vertex_info_t* info = vertexAt(a.points[0]);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->colorIndex, 0);
    EXPECT_EQ(builder_.colors.value(0, 0), 255);
    EXPECT_EQ(builder_.colors.value(0, 1), 128);
    EXPECT_EQ(builder_.colors.value(0, 2), 0);

    // A second camera's colour blends in with weights 2 (cameras after the merge) and 1.
    DepthMapPoints b = a;
    b.colors.resize(0, ChannelLayout(ChannelLayout::RGB), kDataTypeUInt8);
    const uint8_t rgb[3] = {0, 128, 255};
    b.colors.append(rgb, 1);
    builder_.addDepthMap(scene_.cameras[1], b, ProgressCallback());
    EXPECT_EQ(builder_.colors.size(), 1u);
    EXPECT_EQ(builder_.colors.value(0, 0), 170);  // (255 * 2 + 0) / 3 + 0.5
    EXPECT_EQ(builder_.colors.value(0, 2), 85);
}

TEST_F(GraphCutsAccumulation, BadPointsNeverReachTheTriangulation) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    DepthMapPoints d;
    d.points = {point(0, 0, 0), point(nan, 0, 0), point(0, inf, 0), point(0, 0, 0), point(1, 0, 0)};
    d.weights.assign(d.points.size(), 1);
    builder_.addDepthMap(scene_.cameras[0], d, ProgressCallback());
    EXPECT_EQ(builder_.triangulation->number_of_vertices(), 2u);
    // A duplicate of an existing vertex merges into it whatever the cameras say.
    builder_.addDepthMap(scene_.cameras[1], d, ProgressCallback());
    EXPECT_EQ(builder_.triangulation->number_of_vertices(), 2u);

    DepthMapPoints mismatched = d;
    mismatched.weights.pop_back();
    EXPECT_THROW(builder_.addDepthMap(scene_.cameras[0], mismatched, ProgressCallback()),
                 std::invalid_argument);
    EXPECT_THROW(builder_.addDepthMap(nullptr, d, ProgressCallback()), null_camera);
    // An empty map changes nothing, not even the cameras.
    builder_.addDepthMap(scene_.cameras[2], DepthMapPoints(), ProgressCallback());
    EXPECT_EQ(builder_.cameras.count(unsigned(scene_.cameras[2]->key())), 0u);

    // reset empties the triangulation but keeps cameras and colours.
    builder_.reset();
    EXPECT_EQ(builder_.triangulation->number_of_vertices(), 0u);
    EXPECT_EQ(builder_.cameras.size(), 2u);
}

TEST(GraphCutsTriangulationBuilder, RunsWithoutSurfaceSayEmptySurfaceAndKeepTheModel) {
    test::GcSceneOptions options;
    options.width = 16;
    options.height = 12;
    options.focal = 17;
    const test::GcScene scene = test::makeGcScene(options);
    const struct {
        const char* name;
        std::vector<opoint3<float>> points;
    } cases[] = {
        {"no points", {}},
        {"one point", {point(0, 0, 0)}},
        {"duplicates", {point(0.5f, 0, 0), point(0.5f, 0, 0), point(0.5f, 0, 0)}},
        {"coplanar",
         {point(0, 0, 0), point(1, 0, 0), point(0, 1, 0), point(1, 1, 0), point(2, 2, 0)}},
        {"far away",
         {point(50, 50, 50), point(51, 50, 50), point(50, 51, 50), point(50, 50, 51.5f)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GraphCutsTriangulationBuilder builder;
        builder.reset();
        DepthMapPoints d;
        d.points = c.points;
        d.weights.assign(d.points.size(), 1);
        builder.addDepthMap(scene.cameras[0], d, ProgressCallback());
        MeshModel model;
        model.setMesh(test::icosphere(1));
        try {
            builder.buildMesh(model, ProgressCallback(), scene.region);
            FAIL() << "no exception";
        } catch (const permanent_error& e) {
            EXPECT_STREQ(e.what(), "Empty surface");
        }
        EXPECT_EQ(model.mesh()->faces.size(), 80u);
    }
}

TEST(GraphCutsTriangulationBuilder, SettingsOutOfRangeAreRejectedBeforeTheRun) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct { float sigma, surface; } cases[] = {{0, 1}, {-1, 1}, {nan, 1}, {2, -1}, {2, nan}};
    for (const auto& c : cases) {
        GraphCutsTriangulationBuilder builder;
        builder.sigmaFactor = c.sigma;
        builder.surfaceWeight = c.surface;
        MeshModel model;
        EXPECT_THROW(builder.buildMesh(model, ProgressCallback(), oriented_bbox3<double>()),
                     std::invalid_argument);
    }
}

class AbortAfter : public ProgressCallback {
public:
    explicit AbortAfter(int calls) : left_(calls) {}
    void progress(double) const override {
        if (--left_ < 0) throw aborted();
    }

private:
    mutable std::atomic<int> left_;
};

TEST(GraphCutsTriangulationBuilder, CancelLeavesTheModelAsItWas) {
    test::GcSceneOptions options;
    options.width = 32;
    options.height = 24;
    options.focal = 34;
    const test::GcScene scene = test::makeGcScene(options);
    for (const int calls : {1, 5, 40, 200}) {
        SCOPED_TRACE(calls);
        auto builder = accumulate(scene);
        MeshModel model;
        model.setMesh(test::icosphere(1));
        EXPECT_THROW(builder->buildMesh(model, AbortAfter(calls), scene.region), aborted);
        EXPECT_EQ(model.mesh()->faces.size(), 80u);
    }
}

TEST(GraphCutsPasses, CamerasOutsideThePointsGetCagesAndCameraCells) {
    test::GcSceneOptions options;
    options.width = 16;
    options.height = 12;
    options.focal = 17;
    const test::GcScene scene = test::makeGcScene(options);
    auto builder = accumulate(scene);
    GraphCutsTriangulation& t = *builder->triangulation;
    const size_t before = t.number_of_vertices();
    const graph_cuts::CameraCentres centres(builder->cameraTransforms);
    // Every camera lies outside the sphere's points: eight cage vertices each.
    EXPECT_EQ(graph_cuts::addCameraCages(t, centres), 8 * scene.cameras.size());
    EXPECT_EQ(t.number_of_vertices(), before + 8 * scene.cameras.size());
    // Now every centre is inside: nothing more.
    EXPECT_EQ(graph_cuts::addCameraCages(t, centres), 0u);

    std::vector<cell_info_t> weights;
    const std::vector<GcCell> cells = graph_cuts::indexCells(t, weights);
    ASSERT_EQ(cells.size(), t.number_of_cells());
    for (size_t i = 0; i < cells.size(); ++i) ASSERT_EQ(cells[i]->info().index, i);
    const auto camera_cells = graph_cuts::markCameraCells(t, centres, weights);
    EXPECT_EQ(camera_cells.size(), scene.cameras.size());
    for (const auto& [key, cell] : camera_cells) {
        EXPECT_FALSE(t.is_infinite(cell.cell));
        EXPECT_TRUE(weights[cell.cell->info().index].containsCamera);
    }

    // A camera cell ends outside, whatever else holds.
    const double sigma = 2 * graph_cuts::medianEdgeLength(t);
    EXPECT_GT(sigma, 0);
    const auto labels = graph_cuts::minimumCutLabels(
        t, cells, weights, sigma, 1.0f, ProgressCallback(), ProgressCallback());
    for (const auto& entry : camera_cells) EXPECT_FALSE(labels[entry.second.cell->info().index]);
}

TEST(GraphCutsPasses, IncomingWeightSumsTheNeighboursFacetsAndIsZeroAtInfinity) {
    GraphCutsTriangulation t;
    std::vector<std::pair<graph_cuts::Point, vertex_info_t>> points;
    for (const auto& p : {graph_cuts::Point(0, 0, 0),
                          graph_cuts::Point(1, 0, 0),
                          graph_cuts::Point(0, 1, 0),
                          graph_cuts::Point(0, 0, 1),
                          graph_cuts::Point(1, 1, 1)})
        points.emplace_back(p, vertex_info_t());
    t.insert(points.begin(), points.end());
    std::vector<cell_info_t> weights;
    const std::vector<GcCell> cells = graph_cuts::indexCells(t, weights);
    for (size_t i = 0; i < weights.size(); ++i)
        for (int k = 0; k < 4; ++k) weights[i].facetWeight[k] = float(10 * i + k);
    for (const GcCell& c : cells) {
        if (t.is_infinite(c)) {
            EXPECT_EQ(incomingWeight(t, weights, c), 0);
            continue;
        }
        float expected = 0;
        for (int i = 0; i < 4; ++i) {
            const GcCell n = c->neighbor(i);
            expected += weights[n->info().index].facetWeight[n->index(c)];
        }
        EXPECT_EQ(incomingWeight(t, weights, c), expected);
        EXPECT_EQ(sharedFacetWeight(t, weights, c), expected);
    }
}

TEST(BlendSamples, WeightedMeanPerDataType) {
    const auto blend = [](auto dst, auto src, int type, float wd, float ws) {
        blendSamples(&dst, &src, type, 1, wd, ws);
        return dst;
    };
    EXPECT_EQ(blend(uint8_t(10), uint8_t(11), kDataTypeUInt8, 1, 1), 11);  // 10.5 + 0.5
    EXPECT_EQ(blend(uint8_t(200), uint8_t(0), kDataTypeUInt8, 0, 1), 0);   // copies src
    EXPECT_EQ(blend(int8_t(0), int8_t(-3), kDataTypeInt8, 0, 1), -2);      // -3 + 0.5 toward 0
    EXPECT_EQ(blend(int16_t(100), int16_t(200), kDataTypeInt16, 3, 1), 125);
    EXPECT_EQ(blend(uint16_t(65535), uint16_t(65535), kDataTypeUInt16, 1, 1), 65535);
    EXPECT_EQ(blend(int32_t(-10), int32_t(10), kDataTypeInt32, 1, 1), 0);
    EXPECT_EQ(blend(uint32_t(7), uint32_t(8), kDataTypeUInt32, 1, 1), 8u);
    EXPECT_EQ(blend(int64_t(4), int64_t(6), kDataTypeInt64, 1, 1), 5);
    EXPECT_EQ(blend(uint64_t(1), uint64_t(2), kDataTypeUInt64, 2, 1), 1u);
    EXPECT_FLOAT_EQ(blend(1.0f, 2.0f, kDataTypeFloat32, 1, 1), 1.5f);
    EXPECT_DOUBLE_EQ(blend(1.0, 4.0, kDataTypeFloat64, 2, 1), 2.0);
    EXPECT_EQ(float(blend(half(1.0f), half(2.0f), kDataTypeFloat16, 1, 1)), 1.5f);
    // Unknown types, no samples and a zero weight sum leave dst alone.
    EXPECT_EQ(blend(uint8_t(9), uint8_t(1), 12, 1, 1), 9);
    EXPECT_EQ(blend(uint8_t(9), uint8_t(1), kDataTypeUInt8, 0, 0), 9);
    uint8_t d = 9, s = 1;
    blendSamples(&d, &s, kDataTypeUInt8, 0, 1, 1);
    EXPECT_EQ(d, 9);
}

}  // namespace
}  // namespace quarvel
