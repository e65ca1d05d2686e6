#include "document/shapes/shapes_document.h"

#include "core/xml_document.h"
#include "document/meta_data.h"
#include "document/shapes/shapes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace quarvel {
namespace {

std::shared_ptr<Shapes> read(const std::string& text) {
    XML::Document document;
    document.parse(text);
    auto shapes = std::make_shared<Shapes>();
    readShapesDocument(*shapes, document);
    return shapes;
}

std::string written(Shapes& shapes) {
    return writeShapesDocument(shapes)->toString();
}

const XML::Node* shapeElement(const XML::Document& document, size_t i) {
    return document.root->findChild("shapes")->children("shape").at(i);
}

std::string wrap(const std::string& groups, const std::string& shapes) {
    return "<shapes version=\"1.2.0\"><params/><groups next_id=\"9\">" + groups +
           "</groups><shapes next_id=\"50\">" + shapes + "</shapes></shapes>";
}

TEST(ShapesDocument, EmptyAssetWritesParamsAndGroupsOnly) {
    auto shapes = std::make_shared<Shapes>();
    const auto document = writeShapesDocument(*shapes);
    const XML::Node& root = *document->root;
    EXPECT_EQ(root.name, "shapes");
    EXPECT_EQ(root.property("version", ""), "1.2.0");
    ASSERT_NE(root.findChild("params"), nullptr);
    EXPECT_EQ(root.findChild("params")->childCount(), 0u);
    ASSERT_NE(root.findChild("groups"), nullptr);
    EXPECT_EQ(root.findChild("groups")->property("next_id", ""), "1");
    EXPECT_EQ(root.findChild("shapes"), nullptr);
    EXPECT_EQ(root.findChild("meta"), nullptr);

    auto back = std::make_shared<Shapes>();
    back->setNextShapeKey(7);
    readShapesDocument(*back, *document);
    EXPECT_EQ(back->groupCount(), 0u);
    EXPECT_EQ(back->shapeCount(), 0u);
    EXPECT_EQ(back->nextShapeKey(), 7u);
}

TEST(ShapesDocument, LayersStylesKeysAndShapesRoundTripExactly) {
    auto shapes = std::make_shared<Shapes>();
    CoordinateSystem utm;
    ASSERT_TRUE(utm.init("EPSG::32633"));
    shapes->setCrs(utm);
    auto asset_meta = std::make_shared<MetaData>();
    asset_meta->setValue("survey", "north field");
    shapes->setMeta(asset_meta);

    auto roads = shapes->addGroupWithKey(4);
    roads->setLabel("roads & <paths>");
    roads->setEnabled(false);
    roads->setLabelsEnabled(false);
    ShapeGroup::Style style;
    style.color = {{18, 52, 86, 255}};
    style.alpha = 0.35;
    roads->setStyle(style);
    shapes->setDefaultGroup(roads);

    auto a = shapes->addShapeWithKey(12);
    a->setType(Shape::Polygon);
    a->setBoundary(Shape::OuterBoundary);
    a->setLabel("field 1");
    a->setVertices({{500000.123456789012, 4100000.000000001, 12.5},
                    {0.1, 1e-300, -3.25},
                    {-7.0e22, 3.0, 1.0 / 3.0}},
                   true);
    auto attributes = std::make_shared<MetaData>();
    attributes->setValue("ELEVATION", "12.5");
    attributes->setValue("NAME", "field");
    a->setMeta(attributes);
    a->setSelected(true);
    auto b = shapes->addShapeWithKey(3);
    b->setType(Shape::Point);
    b->setBoundary(Shape::InnerBoundary);
    b->setGroup(shapes->noLayerGroup());
    b->setVertexIds({7, 0, 4294967295u});
    shapes->setNextShapeKey(40);

    const auto document = writeShapesDocument(*shapes);
    auto back = std::make_shared<Shapes>();
    readShapesDocument(*back, *document);

    EXPECT_EQ(back->projection().crs, utm);
    ASSERT_NE(back->meta(), nullptr);
    EXPECT_EQ(back->meta()->value("survey"), "north field");
    EXPECT_EQ(back->nextShapeKey(), 40u);
    EXPECT_EQ(back->nextGroupKey(), shapes->nextGroupKey());
    EXPECT_EQ(back->groupKeys(), shapes->groupKeys());

    auto roads_back = back->groupByKey(4);
    ASSERT_NE(roads_back, nullptr);
    EXPECT_EQ(roads_back->label(), "roads & <paths>");
    EXPECT_FALSE(roads_back->enabled());
    EXPECT_FALSE(roads_back->labelsEnabled());
    EXPECT_EQ(roads_back->style(), style);
    EXPECT_EQ(back->groupByKey(0)->label(), "No Layer");

    std::vector<uint32_t> order;
    for (const auto& s : back->shapes()) order.push_back(s->key());
    EXPECT_EQ(order, (std::vector<uint32_t>{12, 3}));
    auto a2 = back->shapeByKey(12);
    EXPECT_EQ(a2->type(), Shape::Polygon);
    EXPECT_EQ(a2->boundary(), Shape::OuterBoundary);
    EXPECT_EQ(a2->label(), "field 1");
    EXPECT_TRUE(a2->hasZ());
    EXPECT_EQ(a2->group(), roads_back);
    const auto original = a->vertices();
    const auto copy = a2->vertices();
    ASSERT_EQ(copy.size(), original.size());
    for (size_t i = 0; i < copy.size(); ++i)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(copy[i][k], original[i][k]) << i << " " << k;
    EXPECT_EQ(a2->meta()->value("NAME"), "field");
    EXPECT_TRUE(a2->hasElevation());
    // Selection is view state: the document does not keep it.
    EXPECT_FALSE(a2->selected());
    auto b2 = back->shapeByKey(3);
    EXPECT_EQ(b2->type(), Shape::Point);
    EXPECT_EQ(b2->boundary(), Shape::InnerBoundary);
    EXPECT_EQ(b2->vertexIds(), (std::vector<uint32_t>{7, 0, 4294967295u}));
    EXPECT_EQ(b2->group(), back->groupByKey(0));

    const auto written_groups = document->root->findChild("groups")->children("group");
    EXPECT_EQ(written_groups.back()->property("enabled", ""), "0");
    EXPECT_EQ(written_groups.back()->property("labels_enabled", ""), "0");
    EXPECT_EQ(written_groups.front()->property("enabled", ""), "1");
    EXPECT_EQ(written_groups.back()->property("alpha", ""), "0.35");
    EXPECT_EQ(written_groups.back()->property("line_color", ""), "#123456");
    EXPECT_EQ(shapeElement(*document, 0)->property("has_z", ""), "1");

    // Written again, the document is the same text.
    EXPECT_EQ(written(*back), document->toString());
}

TEST(ShapesDocument, VerticesWithoutHeightsDropTheirZ) {
    auto shapes = std::make_shared<Shapes>();
    auto s = shapes->addShape();
    s->setVertices({{1, 2, 5}});
    const auto document = writeShapesDocument(*shapes);
    EXPECT_EQ(shapeElement(*document, 0)->findChild("vertices")->value,
              "1.0000000000000000e+00 2.0000000000000000e+00");
    auto back = std::make_shared<Shapes>();
    readShapesDocument(*back, *document);
    EXPECT_EQ(back->shapeAt(0)->vertex(0), vector3<double>(1, 2, 0));
}

TEST(ShapesDocument, VertexTokensAreCutAtEveryBlank) {
    struct Case {
        const char* name;
        const char* attributes;
        const char* text;
        std::vector<vector3<double>> expected;
    };
    const Case cases[] = {
        {"seven tokens with heights", "has_z=\"1\"", "1 2 3 4 5 6 7", {{1, 2, 3}, {4, 5, 6}}},
        {"double blank is an empty token", "", "1  2 3", {{1, 0, 0}, {2, 3, 0}}},
        {"trailing blank adds nothing", "", "1 2 ", {{1, 2, 0}}},
        {"junk reads as zero", "", "abc 2 inf nan", {{0, 2, 0}, {0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto shapes = read(wrap("",
                                std::string("<shape id=\"1\" ") + c.attributes + "><vertices>" +
                                    c.text + "</vertices></shape>"));
        EXPECT_EQ(shapes->shapeAt(0)->vertices(), c.expected);
    }
}

TEST(ShapesDocument, AttributeValuesReadLeniently) {
    auto shapes = read(wrap(
        "<group id=\"1\" line_color=\"#80102030\" alpha=\"1.5\"/>"
        "<group id=\"2\" line_color=\"red\" alpha=\"-0.2\" enabled=\"yes\" labels_enabled=\"no\"/>"
        "<group id=\"3\" line_color=\"#fFfFfF\"/>",
        "<shape id=\"1\" boundary=\"true\"/><shape id=\"2\" boundary=\"false\" type=\"blob\"/>"
        "<shape id=\"3\" type=\"point\" boundary=\"inner\" group_id=\"2\"/>"));
    const auto g1 = shapes->groupByKey(1)->style();
    EXPECT_EQ(g1.color, (std::array<uint8_t, 4>{{0x10, 0x20, 0x30, 0x80}}));
    EXPECT_EQ(g1.alpha, 1.0);
    const auto g2 = shapes->groupByKey(2);
    EXPECT_EQ(g2->style().color, (std::array<uint8_t, 4>{{0, 0, 0, 0}}));
    EXPECT_EQ(g2->style().alpha, 0.0);
    EXPECT_TRUE(g2->enabled());
    EXPECT_FALSE(g2->labelsEnabled());
    EXPECT_EQ(shapes->groupByKey(3)->style().color, (std::array<uint8_t, 4>{{255, 255, 255, 255}}));
    EXPECT_EQ(shapes->groupByKey(1)->label(), "");

    EXPECT_EQ(shapes->shapeByKey(1)->boundary(), Shape::OuterBoundary);
    EXPECT_EQ(shapes->shapeByKey(1)->type(), Shape::Polyline);
    EXPECT_EQ(shapes->shapeByKey(2)->boundary(), Shape::NoBoundary);
    EXPECT_EQ(shapes->shapeByKey(2)->type(), Shape::Polyline);
    EXPECT_EQ(shapes->shapeByKey(3)->type(), Shape::Point);
    EXPECT_EQ(shapes->shapeByKey(3)->group(), g2);
    EXPECT_EQ(shapes->nextShapeKey(), 50u);
    EXPECT_EQ(shapes->nextGroupKey(), 9u);
}

TEST(ShapesDocument, StyleWritesOnlyWhatDiffersFromTheDefault) {
    auto shapes = std::make_shared<Shapes>();
    auto translucent = shapes->addGroup();
    ShapeGroup::Style style;
    style.color = {{255, 255, 255, 128}};
    translucent->setStyle(style);
    auto plain = shapes->addGroup();
    const auto document = writeShapesDocument(*shapes);
    const auto groups = document->root->findChild("groups")->children("group");
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0]->property("line_color", ""), "#ffffff");
    EXPECT_FALSE(groups[0]->hasProperty("alpha"));
    EXPECT_FALSE(groups[1]->hasProperty("line_color"));
    auto back = std::make_shared<Shapes>();
    readShapesDocument(*back, *document);
    EXPECT_EQ(back->groupByKey(static_cast<uint32_t>(translucent->key()))->style().color[3], 255);
}

TEST(ShapesDocument, ShapeOfARemovedLayerReadsBackIntoTheDefaultLayer) {
    auto shapes = std::make_shared<Shapes>();
    auto s = shapes->addShape();
    {
        // A layer the asset never listed: once released, the shape's link is gone.
        auto stray = std::make_shared<Shapes>();
        s->setGroup(stray->addGroup());
    }
    const auto document = writeShapesDocument(*shapes);
    EXPECT_FALSE(shapeElement(*document, 0)->hasProperty("group_id"));
    auto back = std::make_shared<Shapes>();
    readShapesDocument(*back, *document);
    EXPECT_EQ(back->shapeAt(0)->group(), back->defaultGroup());
}

TEST(ShapesDocument, CounterBelowTheKeysIsKeptAndCollidesLater) {
    auto shapes = read(
        "<shapes><params/><shapes next_id=\"1\"><shape id=\"0\"/><shape id=\"1\"/></shapes>"
        "</shapes>");
    EXPECT_EQ(shapes->nextShapeKey(), 1u);
    try {
        shapes->addShape();
        FAIL() << "collision not reported";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Duplicate element keys not allowed");
    }
}

TEST(ShapesDocument, ProjectionWithMatrixOrCylinderIsWrittenWhole) {
    CoordinateSystem local;
    ASSERT_TRUE(local.init("LOCAL"));
    struct Case {
        const char* name;
        OrthoProjection projection;
    };
    OrthoProjection moved(local, matrix4x4<double>::identityMatrix());
    moved.matrix.m[3] = 250.5;
    moved.matrix.m[0] = 0.5;
    OrthoProjection cylinder(local, matrix4x4<double>::identityMatrix());
    cylinder.type = OrthoProjection::Cylindrical;
    cylinder.radius = 12.75;
    for (const Case& c : {Case{"matrix", moved}, Case{"cylinder", cylinder}}) {
        SCOPED_TRACE(c.name);
        auto shapes = std::make_shared<Shapes>();
        shapes->setProjection(c.projection);
        const auto document = writeShapesDocument(*shapes);
        const XML::Node* params = document->root->findChild("params");
        EXPECT_EQ(params->findChild("crs"), nullptr);
        ASSERT_NE(params->findChild("projection"), nullptr);
        auto back = std::make_shared<Shapes>();
        readShapesDocument(*back, *document);
        const OrthoProjection p = back->projection();
        EXPECT_EQ(p.matrix, c.projection.matrix);
        EXPECT_EQ(p.type, c.projection.type);
        EXPECT_EQ(p.radius, c.projection.radius);
        EXPECT_EQ(p.crs, local);
    }
}

TEST(ShapesDocument, BrokenDocumentsFailWithTheirMessages) {
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"wrong root", "<shape/>", "Invalid shapes document"},
        {"newer version",
         "<shapes version=\"1.5.0\"><params/></shapes>",
         "Unsupported project version"},
        {"no params", "<shapes version=\"1.2.0\"/>", "Missing shapes parameters"},
        {"groups without counter", "<shapes><params/><groups/></shapes>", "Missing shape group id"},
        {"group without id", wrap("<group label=\"x\"/>", ""), "Missing shape group id"},
        {"shapes without counter",
         "<shapes><params/><shapes><shape id=\"1\"/></shapes></shapes>",
         "Missing shape id"},
        {"shape without id", wrap("", "<shape/>"), "Missing shape id"},
        {"unknown layer",
         wrap("<group id=\"1\"/>", "<shape id=\"1\" group_id=\"2\"/>"),
         "Invalid shape group id"},
        {"negative layer", wrap("", "<shape id=\"1\" group_id=\"-5\"/>"), "Invalid shape group id"},
        {"duplicate shape",
         wrap("", "<shape id=\"4\"/><shape id=\"4\"/>"),
         "Duplicate element keys not allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            read(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    auto shapes = std::make_shared<Shapes>();
    XML::Node wrong("shape");
    try {
        shapes->readGroup(wrong);
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid node name");
    }
}

TEST(ShapesDocument, OlderVersionsAndNoVersionAreRead) {
    for (const char* version : {"", "1.2.0", "1.4.5", "0.9"}) {
        SCOPED_TRACE(version);
        const std::string text = std::string("<shapes") +
                                 (*version ? std::string(" version=\"") + version + "\"" : "") +
                                 "><params/></shapes>";
        EXPECT_NO_THROW(read(text));
    }
}

}  // namespace
}  // namespace quarvel
