#include "core/exceptions.h"
#include "document/meta_data.h"
#include "document/shapes/shapes.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quarvel {
namespace {

OrthoProjection system(const char* definition) {
    CoordinateSystem crs;
    EXPECT_TRUE(crs.init(definition)) << definition;
    return OrthoProjection(crs, matrix4x4<double>::identityMatrix());
}

OrthoProjection shifted(double dx) {
    OrthoProjection p;
    p.matrix.m[3] = dx;
    return p;
}

// Two layers of two shapes each, in a projection shifted by 1000 in x.
std::shared_ptr<Shapes> twoLayers() {
    auto source = std::make_shared<Shapes>();
    source->setProjection(shifted(1000));
    for (const char* label : {"roads", "rivers"}) {
        auto layer = source->addGroup();
        layer->setLabel(label);
        source->setDefaultGroup(layer);
        for (int i = 0; i < 2; ++i) {
            auto s = source->addShape();
            s->setLabel(std::string(label) + std::to_string(i));
            s->setVertices({{1000.0 + i, 5, 2}});
        }
    }
    return source;
}

TEST(ShapesMerge, EmptyAssetTakesTheSourceProjection) {
    auto source = twoLayers();
    auto target = std::make_shared<Shapes>();
    target->merge(source);
    EXPECT_EQ(target->projection(), source->projection());
    ASSERT_EQ(target->shapeCount(), 4u);
    EXPECT_EQ(target->shapeAt(1)->vertex(0), vector3<double>(1001, 5, 2));
    EXPECT_EQ(source->shapeCount(), 4u);
}

TEST(ShapesMerge, VerticesMoveIntoTheTargetProjection) {
    auto source = twoLayers();
    auto target = std::make_shared<Shapes>();
    target->addShape();  // not empty: its own (identity) projection stays
    target->merge(source);
    EXPECT_EQ(target->projection(), OrthoProjection());
    const auto v = target->shapeAt(2)->vertex(0);
    EXPECT_DOUBLE_EQ(v.x(), 1.0);
    EXPECT_DOUBLE_EQ(v.y(), 5.0);
    EXPECT_DOUBLE_EQ(v.z(), 2.0);
}

TEST(ShapesMerge, EachSourceLayerBecomesANewLayerEveryTime) {
    auto source = twoLayers();
    auto target = std::make_shared<Shapes>();
    auto existing = target->addGroup();
    existing->setLabel("roads");
    target->merge(source);
    EXPECT_EQ(target->groupCount(), 1u + 1u + 2u);  // own layer, "No Layer", two copies
    target->merge(source);
    EXPECT_EQ(target->groupCount(), 1u + 1u + 4u);
    // Shapes follow their layer copy; keys are new even where the source's were free.
    std::set<std::string> labels;
    for (const auto& s : target->shapes()) {
        ASSERT_NE(s->group(), nullptr);
        EXPECT_EQ(s->label().substr(0, s->group()->label().size()), s->group()->label());
        labels.insert(s->group()->label());
    }
    EXPECT_EQ(labels, (std::set<std::string>{"roads", "rivers"}));
    EXPECT_EQ(target->shapeKeys(), (std::set<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(ShapesMerge, MarkerShapesKeepTheirIdsAndAttributesAreShared) {
    auto source = std::make_shared<Shapes>();
    auto s = source->addShapeWithKey(40);
    s->setVertexIds({3, 4});
    s->setVertices({{1, 2, 3}});
    s->setType(Shape::Polygon);
    s->setBoundary(Shape::OuterBoundary);
    auto meta = std::make_shared<MetaData>();
    meta->setValue("NAME", "plot");
    s->setMeta(meta);
    auto target = std::make_shared<Shapes>();
    target->addShapeWithKey(0);
    target->merge(source);
    auto n = target->shapeAt(1);
    EXPECT_EQ(n->key(), 1u);
    EXPECT_EQ(n->vertexIds(), (std::vector<uint32_t>{3, 4}));
    EXPECT_TRUE(n->vertices().empty());
    EXPECT_EQ(n->type(), Shape::Polygon);
    EXPECT_EQ(n->boundary(), Shape::OuterBoundary);
    EXPECT_EQ(n->meta(), meta);
}

TEST(ShapesReproject, GeographicToUtmAtKnownCoordinates) {
    auto shapes = std::make_shared<Shapes>();
    shapes->setProjection(system("EPSG::4326"));
    auto flat = shapes->addShape();
    flat->setVertices2D({{15, 45}, {15, 0}});
    auto tall = shapes->addShape();
    tall->setVertices({{15, 45, 120}}, true);
    auto attached = shapes->addShape();
    attached->setVertexIds({1});
    attached->setVertices({{15, 45, 1}});
    auto empty = shapes->addShape();

    shapes->reproject(system("EPSG::32633"));
    // On the zone's central meridian: false easting, and the meridian arc scaled by 0.9996.
    const auto v = flat->vertices();
    EXPECT_NEAR(v[0].x(), 500000.0, 1e-3);
    EXPECT_NEAR(v[0].y(), 4982950.400, 1e-2);
    EXPECT_EQ(v[0].z(), 0.0);
    EXPECT_NEAR(v[1].x(), 500000.0, 1e-3);
    EXPECT_NEAR(v[1].y(), 0.0, 1e-3);
    EXPECT_NEAR(tall->vertex(0).y(), 4982950.400, 1e-2);
    EXPECT_NEAR(tall->vertex(0).z(), 120.0, 1e-6);
    EXPECT_EQ(attached->vertex(0), vector3<double>(15, 45, 1));
    EXPECT_TRUE(empty->vertices().empty());
    EXPECT_EQ(shapes->projection(), system("EPSG::32633"));
    EXPECT_TRUE(shapes->isModified());

    shapes->reproject(system("EPSG::4326"));
    EXPECT_NEAR(flat->vertex(0).x(), 15.0, 1e-9);
    EXPECT_NEAR(flat->vertex(0).y(), 45.0, 1e-9);
}

TEST(ShapesReproject, ManyShapesConvertAsOne) {
    auto shapes = std::make_shared<Shapes>();
    shapes->setProjection(shifted(0));
    for (int i = 0; i < 500; ++i) shapes->addShape()->setVertices({{double(i), 1, 2}}, i % 2 == 0);
    shapes->reproject(shifted(-10));
    for (const auto& s : shapes->shapes()) {
        const vector3<double> v = s->vertex(0);
        EXPECT_EQ(v.x(), double(s->key()) - 10);
        EXPECT_EQ(v.z(), s->key() % 2 == 0 ? 2.0 : 0.0);
    }
}

TEST(ShapesReproject, FailedConversionChangesNothing) {
    auto shapes = std::make_shared<Shapes>();
    shapes->setProjection(system("EPSG::4326"));
    auto s = shapes->addShape();
    s->setVertices({{15, 45, 100}}, true);
    shapes->setModified(false, 0);
    // Heights above a geoid whose grid no test registers.
    const OrthoProjection geoid = system("EPSG::4326+5773");
    EXPECT_THROW(shapes->reproject(geoid), vertical_datum_missing);
    EXPECT_EQ(s->vertex(0), vector3<double>(15, 45, 100));
    EXPECT_EQ(shapes->projection(), system("EPSG::4326"));
    EXPECT_FALSE(shapes->isModified());
}

TEST(ShapesReproject, SameProjectionLeavesFlatVerticesBitForBit) {
    auto shapes = std::make_shared<Shapes>();
    shapes->setProjection(system("EPSG::32633"));
    auto s = shapes->addShape();
    const std::vector<vector2<double>> points = {{500000.1234567891, 4100000.987654321},
                                                 {1e-310, -0.0}};
    s->setVertices2D(points);
    shapes->reproject(system("EPSG::32633"));
    const auto after = s->vertices2D();
    ASSERT_EQ(after.size(), points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(std::memcmp(&after[i], &points[i], sizeof(points[i])), 0) << i;
    }
}

}  // namespace
}  // namespace quarvel
