#include "mesh/generation/mesh_builder_mls.h"

#include "core/exceptions.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "dense/dense_cloud_builder_points.h"
#include "document/chunk.h"
#include "document/dense/dense_cloud.h"
#include "document/dense/dense_points.h"
#include "document/frame.h"
#include "document/mesh/mesh_model.h"
#include "document/meta_data.h"
#include "image/data_type.h"
#include "mesh_test_shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace quarvel {
namespace {

const double kPi = std::acos(-1.0);

struct Sample {
    vector3<double> position;
    vector3<double> normal;
    uint8_t cls = 0;
};

// Points spread evenly over a sphere (a Fibonacci lattice) about spacing apart, outward normals.
std::vector<Sample> sphereSamples(double radius, double spacing, const vector3<double>& center) {
    const int count = int(4 * kPi * radius * radius / (spacing * spacing));
    const double golden = kPi * (3 - std::sqrt(5.0));
    std::vector<Sample> out;
    for (int i = 0; i < count; ++i) {
        const double z = 1 - (2 * i + 1.0) / count, r = std::sqrt(1 - z * z);
        const vector3<double> n(r * std::cos(golden * i), r * std::sin(golden * i), z);
        out.push_back({center + n * radius, n});
    }
    return out;
}

// The six faces of the cube [-h, h]^3, each a grid of cell centres `spacing` apart.
std::vector<Sample> boxSamples(double h, double spacing) {
    const int n = int(std::lround(2 * h / spacing));
    std::vector<Sample> out;
    for (int axis = 0; axis < 3; ++axis)
        for (int side : {-1, 1})
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    vector3<double> p, normal;
                    p[size_t(axis)] = side * h;
                    p[size_t((axis + 1) % 3)] = -h + (i + 0.5) * 2 * h / n;
                    p[size_t((axis + 2) % 3)] = -h + (j + 0.5) * 2 * h / n;
                    normal[size_t(axis)] = side;
                    out.push_back({p, normal});
                }
    return out;
}

// A chunk with one frame whose dense cloud holds the samples at the deepest of `levels` levels
// of a root cube, with the given point spacing recorded. Samples are given in chunk coordinates
// and stored through the inverse of stored_to_chunk, a similarity.
struct Scene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame;
    std::shared_ptr<DenseCloud> cloud;

    Scene(const std::vector<Sample>& samples,
          const std::string& resolution,
          const oriented_bbox3<double>& region,
          bool with_normals = true,
          const matrix4x4<double>& stored_to_chunk = matrix4x4<double>::identityMatrix(),
          int levels = 6) {
        installDensePointsBuilder();
        frame = chunk->addFrame(0);
        chunk->setRegion(region);
        // stored = R^T (p - t) / s for p = s R stored + t.
        double s2 = 0;
        for (int r = 0; r < 3; ++r) s2 += stored_to_chunk(r, 0) * stored_to_chunk(r, 0);
        const double s = std::sqrt(s2);
        DensePointsList list;
        list.hasNormals = with_normals;
        list.colors.resize(0, ChannelLayout(ChannelLayout::RGB), kDataTypeUInt8);
        const unsigned char rgb[3] = {1, 2, 3};
        double extent = 0;
        std::vector<DensePointsList::VertexType> stored;
        for (const Sample& sample : samples) {
            DensePointsList::VertexType v;
            float* pos[3] = {&v.x, &v.y, &v.z};
            float* nrm[3] = {&v.nx, &v.ny, &v.nz};
            for (int c = 0; c < 3; ++c) {
                double p = 0, n = 0;
                for (int r = 0; r < 3; ++r) {
                    p += stored_to_chunk(r, c) / s *
                         (sample.position[size_t(r)] - stored_to_chunk(r, 3)) / s;
                    n += stored_to_chunk(r, c) / s * sample.normal[size_t(r)];
                }
                *pos[c] = float(p);
                *nrm[c] = with_normals ? float(n) : 0.0f;
                extent = std::max(extent, std::fabs(p));
            }
            v.cls = sample.cls;
            list.pushBack(v, rgb);
        }
        auto block = std::make_shared<DensePoints>();
        block->index.levels = levels;
        const double half = std::ceil(extent * 1.1 + 0.01);
        block->index.origin = {-half, -half, -half};
        block->index.size = {2 * half, 2 * half, 2 * half};
        block->build(list, false);
        auto tile = std::make_shared<DenseCloud::Tile>();
        tile->points = block;
        cloud = std::make_shared<DenseCloud>();
        cloud->addTile(tile);
        cloud->setTransform(stored_to_chunk);
        auto meta = std::make_shared<MetaData>();
        meta->setValue("dense_cloud/resolution", resolution);
        cloud->setMeta(meta);
        frame->setDenseCloud(cloud);
    }
};

oriented_bbox3<double> cubeRegion(double half, const vector3<double>& center = {}) {
    oriented_bbox3<double> region;
    region.center = center;
    region.size = vector3<double>(2 * half, 2 * half, 2 * half);
    return region;
}

// Edge use of a mesh: boundary edges (one face), non-manifold edges (three or more faces) and
// edges whose two faces run the same way along them.
struct EdgeUse {
    size_t boundary = 0, nonManifold = 0, misoriented = 0;
};

EdgeUse edgeUse(const Mesh& mesh) {
    std::map<std::pair<uint32_t, uint32_t>, std::vector<int>> uses;
    for (const MeshFaceP& f : mesh.faces)
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = f.v[k], b = f.v[(k + 1) % 3];
            uses[{std::min(a, b), std::max(a, b)}].push_back(a < b ? 1 : -1);
        }
    EdgeUse e;
    for (const auto& [edge, dirs] : uses) {
        if (dirs.size() == 1) ++e.boundary;
        if (dirs.size() > 2) ++e.nonManifold;
        if (dirs.size() == 2 && dirs[0] == dirs[1]) ++e.misoriented;
    }
    return e;
}

bool sortedAndDistinct(const Mesh& mesh) {
    for (size_t i = 1; i < mesh.vertices.size(); ++i) {
        const MeshVertexP& a = mesh.vertices[i - 1];
        const MeshVertexP& b = mesh.vertices[i];
        if (!(std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z))) return false;
    }
    return true;
}

std::shared_ptr<Mesh> build(Scene& scene,
                            int threads = 4,
                            const std::set<int>& classes = {},
                            const ProgressCallback& progress = ProgressCallback()) {
    ThreadCountScope scope(threads);
    MeshBuilderMls builder;
    builder.pointClasses = classes;
    MeshModel model;
    builder.build(scene.frame, model, progress);
    EXPECT_EQ(model.faceCount(), model.mesh()->faces.size());
    return model.mesh();
}

TEST(MeshBuilderMls, SphereWithinOnePercentAndClosed) {
    Scene scene(sphereSamples(1.0, 0.03, {}), "0.03", cubeRegion(1.2));
    const std::shared_ptr<Mesh> mesh = build(scene);
    ASSERT_GT(mesh->faces.size(), 5000u);
    double worst = 0;
    for (const MeshVertexP& v : mesh->vertices)
        worst = std::max(
            worst,
            std::fabs(std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z) - 1.0));
    const double coverage =
        test::oneSidedVertexDistance(*test::icosphere(5), *test::surfaceSamples(*mesh, 4));
    std::cout << "sphere: surface " << worst << " coverage " << coverage << std::endl;
    EXPECT_LT(worst, 0.01 * 2.0);
    EXPECT_LT(coverage, 0.01 * 2.0);
    const EdgeUse e = edgeUse(*mesh);
    EXPECT_EQ(e.boundary, 0u);
    EXPECT_EQ(e.nonManifold, 0u);
    EXPECT_EQ(e.misoriented, 0u);
    EXPECT_TRUE(sortedAndDistinct(*mesh));
}

double boxDistance(const MeshVertexP& v, double h) {
    const double q[3] = {std::fabs(v.x) - h, std::fabs(v.y) - h, std::fabs(v.z) - h};
    double outside = 0;
    for (double c : q) outside += std::max(c, 0.0) * std::max(c, 0.0);
    return std::fabs(std::sqrt(outside) + std::min(std::max({q[0], q[1], q[2]}), 0.0));
}

TEST(MeshBuilderMls, BoxWithSharpEdgesWithinOnePercentAndClosed) {
    // Corners and edges come out rounded over about one and a half point spacings, so the
    // spacing is a little finer than the tolerance.
    Scene scene(boxSamples(1.0, 0.0125), "0.0125", cubeRegion(1.08));
    const std::shared_ptr<Mesh> mesh = build(scene);
    double worst = 0;
    for (const MeshVertexP& v : mesh->vertices) worst = std::max(worst, boxDistance(v, 1.0));
    const double coverage =
        test::oneSidedVertexDistance(*test::gridCube(60, 1.0), *test::surfaceSamples(*mesh, 4));
    std::cout << "box: surface " << worst << " coverage " << coverage << std::endl;
    EXPECT_LT(worst, 0.01 * 2.0);
    EXPECT_LT(coverage, 0.01 * 2.0);
    const EdgeUse e = edgeUse(*mesh);
    EXPECT_EQ(e.boundary, 0u);
    EXPECT_EQ(e.nonManifold, 0u);
    EXPECT_EQ(e.misoriented, 0u);
}

// A cloud whose only level is its root keeps every point there.
TEST(MeshBuilderMls, ReadsACloudOfOneLevel) {
    Scene scene(sphereSamples(0.5, 0.04, {}),
                "0.04",
                cubeRegion(0.7),
                true,
                matrix4x4<double>::identityMatrix(),
                1);
    const std::shared_ptr<Mesh> mesh = build(scene);
    ASSERT_GT(mesh->faces.size(), 500u);
    double worst = 0;
    for (const MeshVertexP& v : mesh->vertices)
        worst = std::max(
            worst,
            std::fabs(std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z) - 0.5));
    // Points are quantised to 1/256 of the 2-unit root cube.
    EXPECT_LT(worst, 0.02);
    EXPECT_EQ(edgeUse(*mesh).boundary, 0u);
}

// Where the cloud has a hole the surface stays open: nothing is made inside the hole, and the
// rest is still a clean manifold.
TEST(MeshBuilderMls, HoleStaysOpen) {
    std::vector<Sample> samples = sphereSamples(1.0, 0.03, {});
    samples.erase(
        std::remove_if(
            samples.begin(), samples.end(), [](const Sample& s) { return s.position[2] > 0.6; }),
        samples.end());
    Scene scene(samples, "0.03", cubeRegion(1.2));
    const std::shared_ptr<Mesh> mesh = build(scene);
    float top = -1;
    for (const MeshVertexP& v : mesh->vertices) top = std::max(top, v.z);
    // The surface reaches past the last points by less than its domain, 2.25 spacings.
    EXPECT_GT(top, 0.6f);
    EXPECT_LT(top, 0.6f + 2.25f * 0.03f);
    const EdgeUse e = edgeUse(*mesh);
    EXPECT_GT(e.boundary, 50u);
    EXPECT_EQ(e.nonManifold, 0u);
    EXPECT_EQ(e.misoriented, 0u);
}

TEST(MeshBuilderMls, CoplanarPointsGiveAFlatSheet) {
    std::vector<Sample> samples;
    for (int j = 0; j < 40; ++j)
        for (int i = 0; i < 40; ++i)
            samples.push_back({{-0.6 + 0.03 * i, -0.6 + 0.03 * j, 0.013}, {0, 0, 1}});
    Scene scene(samples, "0.03", cubeRegion(1.0));
    const std::shared_ptr<Mesh> mesh = build(scene);
    ASSERT_GT(mesh->faces.size(), 1000u);
    for (const MeshVertexP& v : mesh->vertices) {
        EXPECT_NEAR(v.z, 0.013f, 1e-3f);
        EXPECT_LT(std::max(std::fabs(v.x), std::fabs(v.y)), 0.6f + 2.25f * 0.03f);
    }
    EXPECT_GT(edgeUse(*mesh).boundary, 0u);
}

// The cloud's matrix (scale, rotation, shift) and a rotated region both map into the grid; the
// result comes back in chunk coordinates.
TEST(MeshBuilderMls, RotatedRegionAndScaledCloudMeetInChunkCoordinates) {
    const vector3<double> center(3.0, -2.0, 5.0);
    const double c = std::cos(0.4), s = std::sin(0.4);
    matrix4x4<double> stored_to_chunk = matrix4x4<double>::identityMatrix();
    const double rot[3][3] = {{c, -s, 0}, {s, c, 0}, {0, 0, 1}};
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) stored_to_chunk(r, k) = 2.5 * rot[r][k];
        stored_to_chunk(r, 3) = center[size_t(r)] + 0.5;
    }
    oriented_bbox3<double> region = cubeRegion(1.2, center);
    const double a = std::cos(0.7), b = std::sin(0.7);
    region.rotation(0, 0) = 1;
    region.rotation(1, 1) = a, region.rotation(1, 2) = -b;
    region.rotation(2, 1) = b, region.rotation(2, 2) = a;
    Scene scene(sphereSamples(1.0, 0.03, center), "0.03", region, true, stored_to_chunk);
    const std::shared_ptr<Mesh> mesh = build(scene);
    ASSERT_GT(mesh->faces.size(), 5000u);
    double worst = 0;
    for (const MeshVertexP& v : mesh->vertices) {
        const double d[3] = {v.x - center[0], v.y - center[1], v.z - center[2]};
        worst = std::max(worst, std::fabs(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) - 1));
    }
    EXPECT_LT(worst, 0.02);
    EXPECT_EQ(edgeUse(*mesh).boundary, 0u);
}

// Blocks share their border nodes and the vertices on them, and every node is sampled at the
// same position whichever block holds it: the mesh does not depend on the block size or on the
// number of threads.
TEST(MeshBuilderMls, SameMeshForAnyBlockSizeAndThreadCount) {
    Scene scene(sphereSamples(0.5, 0.025, {0.01, 0.02, 0.03}), "0.025", cubeRegion(0.6));
    MeshBuilderMls reference;
    MeshModel reference_model;
    {
        ThreadCountScope threads(4);
        reference.build(scene.frame, reference_model, ProgressCallback());
    }
    const Mesh& expected = *reference_model.mesh();
    ASSERT_GT(expected.faces.size(), 1000u);
    const struct {
        vector3<int> block;
        int threads;
    } cases[] = {{reference.blockSize, 1},
                 {reference.blockSize, 3},
                 {{7, 11, 13}, 4},
                 {{2, 3, 5}, 2},
                 {{48, 3, 20}, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.block[0] << "x" << c.block[1] << "x" << c.block[2]
                                        << " on " << c.threads);
        ThreadCountScope threads(c.threads);
        MeshBuilderMls builder = reference;
        builder.blockSize = c.block;
        auto mesh = std::make_shared<Mesh>();
        builder.generate(scene.cloud, mesh, ProgressCallback());
        builder.toChunkCoordinates(*mesh);
        MeshBuilderMls::cleanMesh(*mesh);
        ASSERT_EQ(mesh->vertices.size(), expected.vertices.size());
        ASSERT_EQ(mesh->faces.size(), expected.faces.size());
        bool same = true;
        for (size_t i = 0; i < expected.vertices.size(); ++i) {
            const MeshVertexP& a = mesh->vertices[i];
            const MeshVertexP& b = expected.vertices[i];
            same = same && a.x == b.x && a.y == b.y && a.z == b.z;
        }
        for (size_t i = 0; i < expected.faces.size(); ++i)
            for (int k = 0; k < 3; ++k)
                same = same && mesh->faces[i].v[k] == expected.faces[i].v[k];
        EXPECT_TRUE(same);
    }
}

TEST(MeshBuilderMls, BlockSizeRule) {
    const struct {
        int grid;
        int block;
    } cases[] = {{1, 1}, {2, 2}, {383, 383}, {384, 192}, {639, 320}, {640, 214}, {10000, 257}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grid);
        const vector3<int> b = MeshBuilderMls::blockSizeFor(vector3<int>(c.grid, 1, c.grid));
        EXPECT_EQ(b[0], c.block);
        EXPECT_EQ(b[1], 1);
        EXPECT_EQ(b[2], c.block);
    }
}

std::shared_ptr<Mesh> meshOf(const std::vector<std::array<float, 3>>& vertices,
                             const std::vector<std::array<uint32_t, 3>>& faces) {
    auto mesh = std::make_shared<Mesh>();
    for (const auto& v : vertices) mesh->vertices.push_back({v[0], v[1], v[2]});
    for (const auto& f : faces) {
        MeshFaceP face;
        face.v[0] = f[0], face.v[1] = f[1], face.v[2] = f[2];
        mesh->faces.push_back(face);
    }
    return mesh;
}

TEST(MeshBuilderMls, CleaningWeldsAndDropsRepeatedFaces) {
    using V = std::vector<std::array<float, 3>>;
    using F = std::vector<std::array<uint32_t, 3>>;
    const struct {
        const char* name;
        V vertices;
        F faces;
        V expected_vertices;
        F expected_faces;
    } cases[] = {
        {"distinct vertices come out sorted",
         {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
         {{0, 1, 2}},
         {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}},
         {{0, 2, 1}}},
        {"identical vertices weld",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
         {{0, 1, 2}, {3, 4, 5}},
         {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}},
         {{0, 2, 1}, {1, 2, 3}}},
        {"a face collapsed by welding goes",
         {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}},
         {{0, 1, 2}, {0, 1, 3}},
         {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}},
         {{0, 2, 1}}},
        {"same cycle from another corner is one face; the reverse stays",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
         {{1, 2, 0}, {0, 1, 2}, {2, 0, 1}, {0, 2, 1}},
         {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}},
         {{0, 1, 2}, {0, 2, 1}}},
        {"unused vertices stay, bad indices go",
         {{5, 5, 5}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}},
         {{3, 1, 2}, {3, 1, 9}},
         {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {5, 5, 5}},
         {{0, 2, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<Mesh> mesh = meshOf(c.vertices, c.faces);
        MeshBuilderMls::cleanMesh(*mesh);
        V vertices;
        for (const MeshVertexP& v : mesh->vertices) vertices.push_back({v.x, v.y, v.z});
        F faces;
        for (const MeshFaceP& f : mesh->faces) faces.push_back({f.v[0], f.v[1], f.v[2]});
        EXPECT_EQ(vertices, c.expected_vertices);
        EXPECT_EQ(faces, c.expected_faces);
    }
}

class RecordingProgress : public ProgressCallback {
public:
    explicit RecordingProgress(int abort_at = -1) : abort_at_(abort_at) {}
    void progress(double percent) const override {
        values.push_back(percent);
        if (int(values.size()) == abort_at_) throw aborted();
    }
    mutable std::vector<double> values;

private:
    int abort_at_;
};

TEST(MeshBuilderMls, ReportsProgressPerBlockAndStopsWhenAborted) {
    // A region of 1000 nodes along x makes 4 blocks (sizes exact in binary).
    std::vector<Sample> samples = sphereSamples(0.25, 0.015625, {});
    oriented_bbox3<double> region;
    region.size = vector3<double>(999 * 0.015625, 40 * 0.015625, 40 * 0.015625);
    Scene scene(samples, "0.015625", region);
    RecordingProgress progress;
    ThreadCountScope threads(4);
    MeshBuilderMls builder;
    MeshModel model;
    builder.build(scene.frame, model, progress);
    EXPECT_EQ(builder.gridSize, vector3<int>(1000, 41, 41));
    EXPECT_EQ(builder.blockSize, vector3<int>(250, 41, 41));
    EXPECT_GT(model.mesh()->faces.size(), 1000u);
    EXPECT_EQ(progress.values, (std::vector<double>{0, 25, 50, 75}));

    const std::shared_ptr<Mesh> before = model.mesh();
    const size_t faces = before->faces.size();
    RecordingProgress stop(3);
    MeshBuilderMls aborted_builder;
    try {
        aborted_builder.build(scene.frame, model, stop);
        FAIL() << "no exception";
    } catch (const aborted& e) {
        EXPECT_STREQ(e.what(), "Aborted by user");
    }
    EXPECT_EQ(model.mesh(), before);
    EXPECT_EQ(model.mesh()->faces.size(), faces);
}

// Every failure names its cause, is found before the grid is allocated, and leaves the model's
// mesh as it was.
TEST(MeshBuilderMls, BadInputGivesItsMessageAndChangesNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Sample> sphere = sphereSamples(0.5, 0.05, {});
    std::vector<Sample> three(sphere.begin(), sphere.begin() + 3);
    std::vector<Sample> collinear;
    for (int i = 0; i < 40; ++i) collinear.push_back({{-0.5 + 0.025 * i, 0.1, 0.2}, {0, 0, 0}});
    matrix4x4<double> broken = matrix4x4<double>::identityMatrix();
    broken(0, 0) = nan;
    oriented_bbox3<double> flat = cubeRegion(0.7);
    flat.size[2] = 0;
    oriented_bbox3<double> negative = cubeRegion(0.7);
    negative.size[1] = -1;
    oriented_bbox3<double> not_a_number = cubeRegion(0.7);
    not_a_number.center[0] = nan;

    const struct {
        const char* name;
        std::vector<Sample> samples;
        std::string resolution;
        oriented_bbox3<double> region;
        bool normals;
        matrix4x4<double> matrix;
        std::set<int> classes;
        const char* message;
    } cases[] = {
        {"no normals", sphere, "0.05", cubeRegion(0.7), false, {}, {}, "Missing point normals"},
        {"negative resolution", sphere, "-0.05", cubeRegion(0.7), true, {}, {}, "Zero resolution"},
        {"no resolution before no region",
         sphere,
         "-1",
         oriented_bbox3<double>(),
         true,
         {},
         {},
         "Zero resolution"},
        {"empty region", sphere, "0.05", oriented_bbox3<double>(), true, {}, {}, "Empty region"},
        {"negative extent", sphere, "0.05", negative, true, {}, {}, "Empty region"},
        {"region not a number", sphere, "0.05", not_a_number, true, {}, {}, "Empty region"},
        {"absurd grid on an axis",
         sphere,
         "1e-9",
         cubeRegion(0.7),
         true,
         {},
         {},
         "Grid too large for the region and resolution"},
        {"absurd grid in all",
         sphere,
         "1e-5",
         cubeRegion(0.7),
         true,
         {},
         {},
         "Grid too large for the region and resolution"},
        {"flat region", sphere, "0.05", flat, true, {}, {}, "Empty surface"},
        {"too few points", three, "0.05", cubeRegion(0.7), true, {}, {}, "Empty surface"},
        {"collinear points without normals",
         collinear,
         "0.05",
         cubeRegion(0.7),
         true,
         {},
         {},
         "Empty surface"},
        {"classes outside 0..255",
         sphere,
         "0.05",
         cubeRegion(0.7),
         true,
         {},
         {300, -1},
         "Empty surface"},
        {"class nobody has", sphere, "0.05", cubeRegion(0.7), true, {}, {7}, "Empty surface"},
        {"cloud matrix not a number",
         sphere,
         "0.05",
         cubeRegion(0.7),
         true,
         broken,
         {},
         "Empty surface"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const matrix4x4<double> m =
            c.matrix(3, 3) == 0 ? matrix4x4<double>::identityMatrix() : c.matrix;
        std::unique_ptr<Scene> scene;
        if (std::isnan(m(0, 0))) {
            scene = std::make_unique<Scene>(c.samples, c.resolution, c.region, c.normals);
            scene->cloud->setTransform(m);
        } else {
            scene = std::make_unique<Scene>(c.samples, c.resolution, c.region, c.normals, m);
        }
        MeshModel model;
        const std::shared_ptr<Mesh> before = test::icosphere(1);
        model.setMesh(before);
        try {
            ThreadCountScope threads(4);
            MeshBuilderMls builder;
            builder.pointClasses = c.classes;
            builder.build(scene->frame, model, ProgressCallback());
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(model.mesh(), before);
        EXPECT_EQ(model.mesh()->faces.size(), 80u);
        EXPECT_EQ(model.mesh()->vertices.size(), 42u);
    }

    MeshModel model;
    auto chunk = Chunk::create();
    chunk->setRegion(cubeRegion(1));
    MeshBuilderMls builder;
    try {
        builder.build(chunk->addFrame(0), model, ProgressCallback());
        FAIL() << "no exception";
    } catch (const null_dense_cloud& e) {
        EXPECT_STREQ(e.what(), "Null dense cloud");
    }
}

// generate checks the grid it is handed, since build is not its only caller.
TEST(MeshBuilderMls, GenerateRefusesGridsItCannotWork) {
    Scene scene(sphereSamples(0.5, 0.05, {}), "0.05", cubeRegion(0.7));
    const struct {
        const char* name;
        vector3<int> grid;
        vector3<int> block;
        const char* message;
    } cases[] = {{"no nodes", {0, 29, 29}, {29, 29, 29}, "Empty region"},
                 {"too many nodes",
                  {2000000, 2000000, 2},
                  {256, 256, 2},
                  "Grid too large for the region and resolution"},
                 {"no block", {29, 29, 29}, {29, 0, 29}, "Invalid block size"},
                 {"block too large", {2000, 2000, 2000}, {1000, 1000, 1000}, "Invalid block size"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MeshBuilderMls builder;
        builder.region = cubeRegion(0.7);
        builder.resolution = 0.05;
        builder.gridSize = c.grid;
        builder.blockSize = c.block;
        auto mesh = std::make_shared<Mesh>();
        try {
            builder.generate(scene.cloud, mesh, ProgressCallback());
            FAIL() << "no exception";
        } catch (const permanent_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_TRUE(mesh->vertices.empty());
    }
}

}  // namespace
}  // namespace quarvel
