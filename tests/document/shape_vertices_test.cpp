#include "document/mesh/shape_vertices.h"

#include "core/exceptions.h"
#include "core/progress.h"
#include "document/chunk.h"
#include "document/chunk_transform.h"
#include "document/frame.h"
#include "document/marker.h"
#include "document/raster/elevation.h"
#include "document/raster/elevation_cache.h"
#include "document/shapes/shapes.h"
#include "elevation_tiles_fixture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

namespace quarvel {
namespace {

struct ShapesInFrame {
    ShapesInFrame() {
        chunk = Chunk::create();
        frame = chunk->addFrame(0);
        shapes = std::make_shared<Shapes>();
        frame->setShapes(shapes);
    }
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::shared_ptr<Shapes> shapes;
};

OrthoProjection shifted(double dx, double dy) {
    OrthoProjection p;
    p.matrix = matrix4x4<double>::identityMatrix();
    p.matrix.m[3] = dx;
    p.matrix.m[7] = dy;
    return p;
}

TEST(ShapeVertices, PlainVerticesMoveIntoTheTarget) {
    ShapesInFrame f;
    auto flat = f.shapes->addShape();
    flat->setVertices({{1, 2, 7}});  // no heights: z is dropped
    auto tall = f.shapes->addShape();
    tall->setVertices({{1, 2, 7}}, true);
    const OrthoProjection target = shifted(100, -50);

    const auto flat3 = shapeVertices3D(flat, target, true);
    ASSERT_EQ(flat3.size(), 1u);
    EXPECT_DOUBLE_EQ(flat3[0].x(), 101);
    EXPECT_DOUBLE_EQ(flat3[0].y(), -48);
    EXPECT_EQ(flat3[0].z(), 0.0);

    const auto tall3 = shapeVertices3D(tall, target, true);
    EXPECT_DOUBLE_EQ(tall3[0].z(), 7);
    const auto tall2 = shapeVertices2D(tall, target, false);
    EXPECT_DOUBLE_EQ(tall2[0].x(), 101);
}

TEST(ShapeVertices, MarkersWithoutPositionMarkOrFail) {
    ShapesInFrame f;
    auto shape = f.shapes->addShape();
    shape->setType(Shape::Polygon);
    shape->setVertexIds({4, 5, 6});
    std::vector<vector2<double>> out;
    ASSERT_TRUE(tryShapeVertices2D(f.frame, shape, OrthoProjection(), out, false));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1].x(), DBL_MAX);
    EXPECT_EQ(out[1].y(), DBL_MAX);
    EXPECT_FALSE(tryShapeVertices2D(f.frame, shape, OrthoProjection(), out, true));
    try {
        shapeVertices2D(shape, OrthoProjection(), true);
        FAIL() << "strict conversion passed";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Can't transform vertices");
    }
}

TEST(ShapeVertices, AttachedShapesFollowTheirMarkers) {
    ShapesInFrame f;
    CoordinateSystem local;
    ASSERT_TRUE(local.init("LOCAL"));
    f.chunk->setCrs(local);
    f.chunk->setMarkerCrs(local);
    ChunkTransform transform;
    transform.setRotation(matrix3x3<double>::identityMatrix());
    transform.setTranslation(vector3<double>(0, 0, 0));
    transform.setScale(1.0);
    f.chunk->setTransform(transform);
    auto placed = f.chunk->addMarker();
    MarkerBase::Reference reference;
    reference.location = vector3<double>(3, 4, 5);
    reference.location_set = true;
    placed->setReference(reference);
    auto unplaced = f.chunk->addMarker();

    auto shape = f.shapes->addShape();
    shape->setVertexIds(
        {static_cast<uint32_t>(placed->key()), static_cast<uint32_t>(unplaced->key())});
    OrthoProjection target = shifted(100, -50);
    target.crs = local;
    std::vector<vector3<double>> out;
    ASSERT_TRUE(tryShapeVertices3D(f.frame, shape, target, out, false));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NEAR(out[0].x(), 103, 1e-9);
    EXPECT_NEAR(out[0].y(), -46, 1e-9);
    EXPECT_NEAR(out[0].z(), 5, 1e-9);
    EXPECT_EQ(out[1].z(), DBL_MAX);
    EXPECT_FALSE(tryShapeVertices3D(f.frame, shape, target, out, true));
    shape->setVertexIds({static_cast<uint32_t>(placed->key())});
    EXPECT_EQ(shapeVertices2D(shape, target, true).size(), 1u);
}

TEST(ShapeVertices, MissingOwnersRaiseTheirErrors) {
    auto orphan_asset = std::make_shared<Shapes>();
    auto shape = orphan_asset->addShape();
    EXPECT_THROW(shapeVertices2D(shape, OrthoProjection(), false), null_frame);
    orphan_asset.reset();
    EXPECT_THROW(shapeVertices2D(shape, OrthoProjection(), false), null_shape_group);
    EXPECT_THROW(shapeVertices3D(nullptr, OrthoProjection(), false), null_shape);

    // A frame without a shapes asset cannot place plain vertices.
    auto chunk = Chunk::create();
    auto bare = chunk->addFrame(0);
    auto other = std::make_shared<Shapes>();
    auto loose = other->addShape();
    std::vector<vector3<double>> out;
    EXPECT_FALSE(tryShapeVertices3D(bare, loose, OrthoProjection(), out, false));
}

// Counts progress reports.
struct Steps : ProgressCallback {
    mutable std::vector<double> values;
    mutable std::string last_status;
    void progress(double percent) const override { values.push_back(percent); }
    void status(const char* text) const override { last_status = text; }
};

// A 6 x 4 model north-up at (100, 50), heights 10 * column + row, installed as the chunk's
// elevation model; shapes in the same system.
struct DrapedScene : ShapesInFrame {
    DrapedScene() {
        model = test::syntheticModel(dir, 6, 4, 4, 100, 50, [](uint64_t c, uint64_t r) {
            return static_cast<float>(10 * c + r);
        });
        CoordinateSystem utm;
        EXPECT_TRUE(utm.init("EPSG::32633"));
        model->setProjection(OrthoProjection(utm, matrix4x4<double>::identityMatrix()));
        auto entry = chunk->addAsset(AssetType::Elevation);
        frame->setAsset(AssetType::Elevation, entry->key(), model);
        shapes->setProjection(model->projection());
    }
    test::TempDir dir;
    std::shared_ptr<Elevation> model;
};

TEST(ShapeAltitude, VerticesTakeTheModelsHeights) {
    DrapedScene scene;
    auto line = scene.shapes->addShape();
    line->setVertices2D({{101.5, 48.5}, {102.0, 48.0}, {104.0, 49.5}});
    ElevationCache cache;
    cache.setElevation(scene.model);
    ASSERT_TRUE(updateShapeAltitude(line, &cache));
    EXPECT_TRUE(line->hasZ());
    const auto v = line->vertices();
    EXPECT_FLOAT_EQ(static_cast<float>(v[0].z()), 11.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(v[1].z()), 16.5f);
    EXPECT_FLOAT_EQ(static_cast<float>(v[2].z()), 35.0f);
    EXPECT_EQ(v[1].x(), 102.0);  // x and y stay
    EXPECT_EQ(v[1].y(), 48.0);

    // Shapes kept with heights doubled by their own matrix get the back-converted z.
    OrthoProjection doubled = scene.model->projection();
    doubled.matrix.m[10] = 2.0;
    scene.shapes->setProjection(doubled);
    line->setVertices({{101.5, 48.5, 0}}, false);
    ASSERT_TRUE(updateShapeAltitude(line, &cache));
    EXPECT_FLOAT_EQ(static_cast<float>(line->vertex(0).z()), 22.0f);
}

TEST(ShapeAltitude, AVertexOffTheModelLeavesTheShapeAlone) {
    DrapedScene scene;
    auto line = scene.shapes->addShape();
    const std::vector<vector3<double>> original = {{101.5, 48.5, 3}, {120.0, 48.0, 4}};
    line->setVertices(original, false);
    ElevationCache cache;
    cache.setElevation(scene.model);
    EXPECT_FALSE(updateShapeAltitude(line, &cache));
    EXPECT_EQ(line->vertices(), original);
    EXPECT_FALSE(line->hasZ());
    try {
        updateShapeAltitude(line, nullptr);
        FAIL() << "no cache accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Null elevation cache");
    }
}

TEST(ShapeAltitude, JobCountsUpdatedAndFailedShapes) {
    DrapedScene scene;
    auto inside = scene.shapes->addShape();
    inside->setVertices2D({{103.5, 47.5}});
    auto outside = scene.shapes->addShape();
    outside->setVertices2D({{90, 40}});
    auto attached = scene.shapes->addShape();
    attached->setVertexIds({1});
    scene.shapes->setModified(false, 0);
    int updated = -1;
    int failed = -1;
    Steps steps;
    updateShapeAltitudes(scene.shapes->shapes(), &updated, &failed, steps);
    EXPECT_EQ(updated, 1);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(steps.last_status, "Updating altitudes...");
    EXPECT_EQ(steps.values.back(), 100.0);
    EXPECT_FLOAT_EQ(static_cast<float>(inside->vertex(0).z()), 32.0f);
    // Draped heights must reach the next save.
    EXPECT_TRUE(scene.shapes->isModified());

    Steps only_attached;
    updateShapeAltitudes({attached}, &updated, &failed, only_attached);
    EXPECT_EQ(updated, 0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(only_attached.values, (std::vector<double>{100.0}));
}

TEST(ShapeAltitude, JobWithoutElevationModelFails) {
    ShapesInFrame f;
    auto s = f.shapes->addShape();
    s->setVertices2D({{1, 1}});
    EXPECT_THROW(updateShapeAltitudes({s}, nullptr, nullptr, ProgressCallback()),
                 std::runtime_error);
    EXPECT_FALSE(s->hasZ());
}

}  // namespace
}  // namespace quarvel
