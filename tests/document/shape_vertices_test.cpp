#include "document/mesh/shape_vertices.h"

#include "core/exceptions.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/shapes/shapes.h"

#include <gtest/gtest.h>

#include <cfloat>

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

}  // namespace
}  // namespace quarvel
