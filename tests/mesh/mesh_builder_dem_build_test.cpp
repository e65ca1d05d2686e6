#include "core/exceptions.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "dense/dense_cloud_builder_points.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/dense/dense_cloud.h"
#include "document/dense/dense_points.h"
#include "document/frame.h"
#include "document/mesh/mesh.h"
#include "document/mesh/mesh_model.h"
#include "document/meta_data.h"
#include "document/pointcloud/point_cloud.h"
#include "document/sensor.h"
#include "mesh/generation/mesh_builder_dem.h"
#include "support/recording_progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quarvel {
namespace {

// Ground height over the region's own x, y.
double ground(double x, double y) {
    return 1.5 * std::sin(x / 3) * std::cos(y / 4) + 0.1 * x;
}

// A chunk whose 20 x 20 x 10 region is turned by 20 degrees about z and centred at
// (5, -3, 1): the terrain is known in the region's frame, the clouds are stored in chunk
// coordinates.
struct TerrainChunk {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame;
    oriented_bbox3<double> region;

    TerrainChunk() {
        frame = chunk->addFrame(0);
        const double a = 20 * M_PI / 180;
        region.rotation =
            matrix3x3<double>(std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1);
        region.center = vector3<double>(5, -3, 1);
        region.size = vector3<double>(20, 20, 10);
        chunk->setRegion(region);
    }

    vector3<double> toChunk(double x, double y, double z) const {
        return region.rotation * vector3<double>(x, y, z) + region.center;
    }
    vector3<double> toRegion(const vector3<double>& p) const {
        const vector3<double> d = p - region.center;
        vector3<double> out;
        for (int k = 0; k < 3; ++k)
            out[k] = region.rotation(0, k) * d[0] + region.rotation(1, k) * d[1] +
                     region.rotation(2, k) * d[2];
        return out;
    }

    // Terrain points spaced `step` apart over the region and a little beyond it.
    void addDenseCloud(double step, double resolution) {
        installDensePointsBuilder();
        DensePointsList list;
        list.colors.resize(0, ChannelLayout(ChannelLayout::RGB), 2);
        const int n = int(std::lround(21 / step));
        for (int i = 0; i <= n; ++i)
            for (int j = 0; j <= n; ++j) {
                const double x = -10.5 + j * step, y = -10.5 + i * step;
                const vector3<double> p = toChunk(x, y, ground(x, y));
                DensePointsList::VertexType v;
                v.x = float(p[0]), v.y = float(p[1]), v.z = float(p[2]);
                v.cls = 1;
                const unsigned char rgb[3] = {100, 100, 100};
                list.pushBack(v, rgb);
            }
        auto block = std::make_shared<DensePoints>();
        block->init(list.boundingBox(), step / 2);
        block->build(list, true);
        auto tile = std::make_shared<DenseCloud::Tile>();
        tile->points = block;
        auto cloud = std::make_shared<DenseCloud>(frame);
        cloud->addTile(tile);
        auto meta = std::make_shared<MetaData>();
        meta->setValue("dense_cloud/resolution", std::to_string(resolution));
        cloud->setMeta(meta);
        frame->setDenseCloud(cloud);
    }

    void addTiePoints(const std::vector<PointCloud::Point>& records) {
        auto cloud = std::make_shared<PointCloud>();
        auto points = std::make_shared<PointCloud::Points>();
        points->data = records;
        cloud->setPoints(points);
        frame->setPointCloud(cloud);
    }

    // Tie points on the terrain, about `step` apart with a fixed jitter.
    void addTerrainTiePoints(double step) {
        std::vector<PointCloud::Point> records;
        const int n = int(std::lround(21 / step));
        for (int i = 0; i <= n; ++i)
            for (int j = 0; j <= n; ++j) {
                const double x = -10.5 + (j + 0.2 * std::sin(i * 1.7 + j)) * step;
                const double y = -10.5 + (i + 0.2 * std::cos(j * 2.3 + i)) * step;
                const vector3<double> p = toChunk(x, y, ground(x, y));
                PointCloud::Point record;
                record.x = float(p[0]), record.y = float(p[1]), record.z = float(p[2]);
                records.push_back(record);
            }
        addTiePoints(records);
    }
};

double pointTriangleDistance(const vector3<double>& p,
                             const vector3<double>& a,
                             const vector3<double>& b,
                             const vector3<double>& c) {
    // Closest point by the regions of the triangle (Ericson, Real-Time Collision Detection).
    const vector3<double> ab = b - a, ac = c - a, ap = p - a;
    const double d1 = ab.dot(ap), d2 = ac.dot(ap);
    if (d1 <= 0 && d2 <= 0) return (p - a).norm();
    const vector3<double> bp = p - b;
    const double d3 = ab.dot(bp), d4 = ac.dot(bp);
    if (d3 >= 0 && d4 <= d3) return (p - b).norm();
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return (p - (a + ab * (d1 / (d1 - d3)))).norm();
    const vector3<double> cp = p - c;
    const double d5 = ab.dot(cp), d6 = ac.dot(cp);
    if (d6 >= 0 && d5 <= d6) return (p - c).norm();
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return (p - (a + ac * (d2 / (d2 - d6)))).norm();
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
        return (p - (b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6))))).norm();
    const double denom = 1 / (va + vb + vc);
    return (p - (a + ab * (vb * denom) + ac * (vc * denom))).norm();
}

// Hausdorff distance between the mesh and the terrain over the region, in the region's frame.
// Mesh to terrain: vertices and face centroids against the vertical distance (an upper bound
// of the true one). Terrain to mesh: a lattice of terrain points against the nearest face.
double hausdorffToTerrain(const TerrainChunk& scene, const Mesh& mesh) {
    std::vector<vector3<double>> v;
    for (const MeshVertexP& p : mesh.vertices) v.push_back(scene.toRegion({p.x, p.y, p.z}));
    double worst = 0;
    const auto vertical = [&](const vector3<double>& p) {
        return std::fabs(p[2] - ground(p[0], p[1]));
    };
    for (const vector3<double>& p : v) worst = std::max(worst, vertical(p));
    for (const MeshFaceP& f : mesh.faces)
        worst = std::max(worst, vertical((v[f.v[0]] + v[f.v[1]] + v[f.v[2]]) * (1.0 / 3)));
    for (int i = 0; i <= 40; ++i)
        for (int j = 0; j <= 40; ++j) {
            const double x = -10 + 0.5 * j, y = -10 + 0.5 * i;
            const vector3<double> p(x, y, ground(x, y));
            double nearest = std::numeric_limits<double>::max();
            for (const MeshFaceP& f : mesh.faces) {
                const vector3<double>&a = v[f.v[0]], &b = v[f.v[1]], &c = v[f.v[2]];
                // Faces whose footprint lies farther than the best distance cannot be nearer.
                const double lo_x = std::min({a[0], b[0], c[0]}),
                             hi_x = std::max({a[0], b[0], c[0]});
                const double lo_y = std::min({a[1], b[1], c[1]}),
                             hi_y = std::max({a[1], b[1], c[1]});
                if (x < lo_x - nearest || x > hi_x + nearest || y < lo_y - nearest ||
                    y > hi_y + nearest)
                    continue;
                nearest = std::min(nearest, pointTriangleDistance(p, a, b, c));
            }
            worst = std::max(worst, nearest);
        }
    return worst;
}

void expectSameMesh(const Mesh& a, const Mesh& b) {
    ASSERT_EQ(a.vertices.size(), b.vertices.size());
    ASSERT_EQ(a.faces.size(), b.faces.size());
    for (size_t k = 0; k < a.vertices.size(); ++k) {
        ASSERT_EQ(a.vertices[k].x, b.vertices[k].x);
        ASSERT_EQ(a.vertices[k].y, b.vertices[k].y);
        ASSERT_EQ(a.vertices[k].z, b.vertices[k].z);
    }
    for (size_t k = 0; k < a.faces.size(); ++k)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(a.faces[k].v[c], b.faces[k].v[c]);
}

TEST(MeshBuilderDem, DenseCloudGivesTheTerrainAtTheFaceCount) {
    TerrainChunk scene;
    scene.addDenseCloud(0.04, 0.08);
    const struct {
        const char* name;
        uint64_t face_count;
    } cases[] = {{"face count", 40000}, {"by error", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MeshModel model;
        MeshBuilderDem builder;
        builder.faceCount = c.face_count;
        builder.interpolate = false;
        test::RecordingProgress progress;
        builder.build(scene.frame, model, progress);
        EXPECT_DOUBLE_EQ(builder.resolution, 0.08);
        const Mesh& mesh = *model.mesh();
        if (c.face_count > 0) {
            EXPECT_LE(mesh.faces.size(), c.face_count);
            EXPECT_NEAR(double(mesh.faces.size()), double(c.face_count), 0.01 * c.face_count);
        }
        EXPECT_LT(hausdorffToTerrain(scene, mesh), 0.01 * 20);
        ASSERT_FALSE(progress.values.empty());
        EXPECT_EQ(progress.values.back(), 100);
        EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));
    }
}

TEST(MeshBuilderDem, TiePointsGiveTheTerrainWithHolesFilled) {
    TerrainChunk scene;
    scene.addTerrainTiePoints(0.15);
    // A hole in the tie points, larger than the raster filter closes: interpolation fills it.
    auto points = scene.frame->pointCloud()->points();
    std::vector<PointCloud::Point> kept;
    for (const PointCloud::Point& p : points->data) {
        const vector3<double> g = scene.toRegion({p.x, p.y, p.z});
        if (std::hypot(g[0] - 3, g[1] + 2) > 1.5) kept.push_back(p);
    }
    scene.addTiePoints(kept);
    MeshModel model;
    MeshBuilderDem builder;
    builder.source = 0;
    builder.faceCount = 10000;
    builder.build(scene.frame, model, ProgressCallback());
    // The spacing of a square lattice, by the 16-neighbour estimate: sqrt(2 pi 43) / 16 steps.
    EXPECT_NEAR(builder.resolution, 0.15 * 1.027, 0.02);
    const Mesh& mesh = *model.mesh();
    EXPECT_LE(mesh.faces.size(), 10000u);
    EXPECT_GT(mesh.faces.size(), 9700u);
    EXPECT_LT(hausdorffToTerrain(scene, mesh), 0.01 * 20);
}

TEST(MeshBuilderDem, ResultDoesNotDependOnTheThreadCount) {
    TerrainChunk scene;
    scene.addDenseCloud(0.1, 0.2);
    scene.addTerrainTiePoints(0.25);
    for (int source : {0, 1}) {
        SCOPED_TRACE(source);
        Mesh meshes[2];
        const int threads[2] = {1, 4};
        for (int r = 0; r < 2; ++r) {
            ThreadCountScope scope(threads[r]);
            MeshModel model;
            MeshBuilderDem builder;
            builder.source = source;
            builder.faceCount = 3000;
            builder.build(scene.frame, model, ProgressCallback());
            meshes[r] = *model.mesh();
        }
        ASSERT_GT(meshes[0].faces.size(), 2000u);
        expectSameMesh(meshes[0], meshes[1]);
    }
}

TEST(MeshBuilderDem, CoverageRestrictionKeepsWhatEnoughCamerasSee) {
    TerrainChunk scene;
    scene.addDenseCloud(0.1, 0.2);
    // One nadir camera 20 above the ground's mean, over the region's x = -10, y = 0: with
    // f = 400 px and a 400 x 300 photo it sees about x in [-20, 0], |y| < 7.5 of the region.
    auto sensor = scene.chunk->addSensor();
    sensor->setType(kCameraFrame);
    sensor->setResolution(400, 300);
    sensor->setPixelSize(0.01, 0.01);
    sensor->setFocalLength(4);
    sensor->setPlaneRotation(matrix3x3<double>::identityMatrix());
    sensor->setPlaneLocation(vector3<double>(0, 0, 0));
    const matrix3x3<double> down =
        scene.region.rotation * matrix3x3<double>(1, 0, 0, 0, -1, 0, 0, 0, -1);
    const vector3<double> centre = scene.toChunk(-10, 0, 20);
    matrix4x4<double> camera_to_chunk = matrix4x4<double>::identityMatrix();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) camera_to_chunk(r, c) = down(r, c);
        camera_to_chunk(r, 3) = centre[r];
    }
    auto camera = scene.chunk->addCamera(0, nullptr);
    camera->setSensor(sensor);
    camera->setTransform(camera_to_chunk);

    const struct {
        const char* name;
        int min_cameras;
        bool interpolate;
        bool restricted;
    } cases[] = {{"one camera", 1, true, true},
                 {"two cameras", 2, true, false},  // nothing is seen twice: no surface
                 {"no restriction", 0, true, false},
                 {"not interpolated", 1, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MeshModel model;
        MeshBuilderDem builder;
        builder.faceCount = 4000;
        builder.minCameras = c.min_cameras;
        builder.interpolate = c.interpolate;
        if (c.min_cameras == 2) {
            EXPECT_THROW(builder.build(scene.frame, model, ProgressCallback()), permanent_error);
            continue;
        }
        builder.build(scene.frame, model, ProgressCallback());
        double lo_x = 1e9, hi_x = -1e9, hi_y = 0;
        for (const MeshVertexP& p : model.mesh()->vertices) {
            const vector3<double> g = scene.toRegion({p.x, p.y, p.z});
            lo_x = std::min(lo_x, g[0]);
            hi_x = std::max(hi_x, g[0]);
            hi_y = std::max(hi_y, std::fabs(g[1]));
        }
        EXPECT_LT(lo_x, -9.5);
        if (c.restricted) {
            // The footprint is widest on the highest ground (1.5 + 0.1 * 0 below the camera).
            EXPECT_LT(hi_x, 0.8);
            EXPECT_GT(hi_x, -1.5);
            EXPECT_LT(hi_y, 8.3);
            EXPECT_GT(hi_y, 6.0);
        } else {
            EXPECT_GT(hi_x, 9.5);
            EXPECT_GT(hi_y, 9.5);
        }
    }
}

TEST(MeshBuilderDem, BadInputKeepsTheModel) {
    std::vector<PointCloud::Point> line, few, nan_points;
    const TerrainChunk frame_of;
    for (int k = 0; k < 200; ++k) {
        // Along the region's x axis, so the points fill a single row of cells.
        const vector3<double> q = frame_of.toChunk(-9 + 0.09 * k, 1, 0.5);
        PointCloud::Point p;
        p.x = float(q[0]), p.y = float(q[1]), p.z = float(q[2]);
        line.push_back(p);
    }
    for (int k = 0; k < 3; ++k) {
        PointCloud::Point p;
        p.x = float(k), p.y = float(k * k % 2), p.z = 0.f;
        few.push_back(p);
    }
    for (int k = 0; k < 50; ++k) {
        PointCloud::Point p;
        p.x = p.y = p.z = std::numeric_limits<float>::quiet_NaN();
        nan_points.push_back(p);
    }
    PointCloud::Point single;
    const struct {
        const char* name;
        int source;
        std::vector<PointCloud::Point> tie_points;  // none: no point cloud at all
        bool has_cloud;
        bool empty_region;
        const char* message;
    } cases[] = {
        {"no dense cloud", 1, {}, false, false, "Null dense cloud"},
        {"no tie-point cloud", 0, {}, false, false, "Null point cloud"},
        {"empty tie-point cloud", 0, {}, true, false, "Empty extent"},
        {"one point", 0, {single}, true, false, "Zero grid resolution"},
        {"three points", 0, few, true, false, "Empty surface"},
        {"collinear points", 0, line, true, false, "Empty surface"},
        {"NaN coordinates", 0, nan_points, true, false, "Empty extent"},
        {"unknown source", 5, {}, false, false, "Zero grid resolution"},
        {"empty region", 0, few, true, true, "Empty region"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TerrainChunk scene;
        if (c.has_cloud) scene.addTiePoints(c.tie_points);
        if (c.empty_region) scene.chunk->setRegion(oriented_bbox3<double>());
        MeshModel model;
        model.mesh()->vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        model.mesh()->faces.resize(1);
        model.mesh()->faces[0].v[1] = 1;
        model.mesh()->faces[0].v[2] = 2;
        MeshBuilderDem builder;
        builder.source = c.source;
        builder.faceCount = 100;
        builder.resolution = 7;
        try {
            builder.build(scene.frame, model, ProgressCallback());
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(builder.resolution, 7);
        EXPECT_EQ(model.mesh()->vertices.size(), 3u);
        ASSERT_EQ(model.mesh()->faces.size(), 1u);
        EXPECT_EQ(model.mesh()->faces[0].v[2], 2u);
    }
}

TEST(MeshBuilderDem, InvalidAndNonFiniteTiePointsAreLeftOut) {
    TerrainChunk clean, mixed;
    clean.addTerrainTiePoints(0.3);
    std::vector<PointCloud::Point> records = clean.frame->pointCloud()->points()->data;
    PointCloud::Point bad;
    bad.x = std::numeric_limits<float>::quiet_NaN();
    records.push_back(bad);
    bad.x = 3, bad.y = 2, bad.z = 1e30f;
    bad.flags = 0;  // not valid
    records.push_back(bad);
    bad.flags = 1;
    bad.w = 0;  // a direction, not a position
    records.push_back(bad);
    mixed.addTiePoints(records);
    Mesh meshes[2];
    int k = 0;
    for (TerrainChunk* scene : {&clean, &mixed}) {
        MeshModel model;
        MeshBuilderDem builder;
        builder.source = 0;
        builder.faceCount = 2000;
        builder.build(scene->frame, model, ProgressCallback());
        meshes[k++] = *model.mesh();
    }
    ASSERT_GT(meshes[0].faces.size(), 1000u);
    expectSameMesh(meshes[0], meshes[1]);
}

TEST(MeshBuilderDem, AbortPassesThroughAndKeepsTheModel) {
    TerrainChunk scene;
    scene.addDenseCloud(0.1, 0.2);
    struct Aborting : ProgressCallback {
        void progress(double percent) const override {
            if (percent >= 20) throw aborted();
        }
    };
    MeshModel model;
    MeshBuilderDem builder;
    builder.faceCount = 1000;
    EXPECT_THROW(builder.build(scene.frame, model, Aborting()), aborted);
    EXPECT_TRUE(model.mesh()->vertices.empty());
    EXPECT_EQ(builder.resolution, 0);
}

}  // namespace
}  // namespace quarvel
