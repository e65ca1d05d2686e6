#include "project/xml/transform_xml.h"

#include "core/xml_document.h"
#include "xml_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace quarvel {
namespace {

using test::parse;

ChunkTransform roundTrip(const ChunkTransform& t) {
    XML::Document doc("chunk");
    writeTransform(doc.root.get(), t);
    auto again = parse(doc.toString());
    return readTransform(again->root->findChild("transform"));
}

void expectSame(const ChunkTransform& a, const ChunkTransform& b) {
    EXPECT_EQ(a.has_rotation, b.has_rotation);
    EXPECT_EQ(a.has_translation, b.has_translation);
    EXPECT_EQ(a.has_scale, b.has_scale);
    EXPECT_EQ(a.rotation_locked, b.rotation_locked);
    EXPECT_EQ(a.translation_locked, b.translation_locked);
    EXPECT_EQ(a.scale_locked, b.scale_locked);
    EXPECT_TRUE(a.rotation_value == b.rotation_value);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a.translation_value[i], b.translation_value[i]);
    EXPECT_EQ(a.scale_value, b.scale_value);
}

TEST(TransformXml, WritesOnlyThePartsThatAreSetAndReadsThemExactly) {
    ChunkTransform full;
    full.setRotation(matrix3x3<double>(0, -1, 0, 1, 0, 0, 0, 0, 1));
    full.setTranslation(vector3<double>(4177000.123456789, 3.5e-9, -1.0 / 3.0));
    full.setScale(0.1);
    full.rotation_locked = true;
    ChunkTransform scale_only;
    scale_only.setScale(2.5);
    scale_only.scale_locked = false;
    for (const ChunkTransform* t : {&full, &scale_only}) {
        XML::Document doc("chunk");
        XML::Node* element = writeTransform(doc.root.get(), *t);
        EXPECT_EQ(element->childCount(),
                  size_t(t->has_rotation) + t->has_translation + t->has_scale);
        expectSame(roundTrip(*t), *t);
    }
    XML::Document doc("chunk");
    XML::Node* element = writeTransform(doc.root.get(), full);
    EXPECT_EQ(element->child(0)->name, "rotation");
    EXPECT_EQ(element->child(0)->property("locked", ""), "1");
    EXPECT_EQ(element->child(1)->property("locked", ""), "0");
    EXPECT_EQ(writeTransform(nullptr, full), nullptr);
}

TEST(TransformXml, ReadsEveryFormWithItsDefaults) {
    const std::string I = "1 0 0 0 1 0 0 0 1";
    struct Case {
        const char* name;
        std::string xml;
        bool rotation, translation, scale;
        bool rotation_locked, translation_locked, scale_locked;
    };
    const Case cases[] = {
        {"three parts without locked",
         "<transform><rotation>" + I +
             "</rotation><translation>1 2 3</translation>"
             "<scale>2</scale></transform>",
         true,
         true,
         true,
         true,
         true,
         true},
        {"two parts without locked",
         "<transform><rotation>" + I + "</rotation><translation>1 2 3</translation></transform>",
         true,
         true,
         false,
         false,
         false,
         false},
        {"scale without locked",
         "<transform><scale>2</scale></transform>",
         false,
         false,
         true,
         false,
         false,
         true},
        {"locked words",
         "<transform><translation locked='yes'>1 2 3</translation></transform>",
         false,
         true,
         false,
         false,
         true,
         false},
        {"whole text",
         "<transform>2 0 0 1 0 2 0 2 0 0 2 3 0 0 0 1</transform>",
         true,
         true,
         true,
         true,
         true,
         true},
        {"matrix child",
         "<transform><matrix>2 0 0 1 0 2 0 2 0 0 2 3 0 0 0 1</matrix></transform>",
         true,
         true,
         true,
         true,
         true,
         true},
        {"empty", "<transform/>", false, false, false, false, false, false},
        {"short translation",
         "<transform><rotation>" + I + "</rotation><translation>1 2</translation></transform>",
         false,
         false,
         false,
         false,
         false,
         false},
        {"whole text short",
         "<transform>1 2 3</transform>",
         false,
         false,
         false,
         false,
         false,
         false},
        {"zero corner",
         "<transform>1 0 0 1 0 1 0 2 0 0 1 3 0 0 0 0</transform>",
         false,
         false,
         false,
         false,
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = parse(c.xml);
        const ChunkTransform t = readTransform(doc->root.get());
        EXPECT_EQ(t.has_rotation, c.rotation);
        EXPECT_EQ(t.has_translation, c.translation);
        EXPECT_EQ(t.has_scale, c.scale);
        EXPECT_EQ(t.rotation_locked, c.rotation_locked);
        EXPECT_EQ(t.translation_locked, c.translation_locked);
        EXPECT_EQ(t.scale_locked, c.scale_locked);
        EXPECT_TRUE(std::isfinite(t.translation_value[0]));
    }
    // The whole-text matrix splits into scale 2 and translation (1, 2, 3).
    auto doc = parse(cases[4].xml);
    const ChunkTransform t = readTransform(doc->root.get());
    EXPECT_DOUBLE_EQ(t.scale_value, 2.0);
    EXPECT_DOUBLE_EQ(t.translation_value[1], 2.0);
    EXPECT_DOUBLE_EQ(t.rotation_value(2, 2), 1.0);
    EXPECT_DOUBLE_EQ(t.rotation_value(0, 1), 0.0);
    EXPECT_FALSE(readTransform(nullptr).has_scale);
}

TEST(TransformXml, MatrixTransformReadsAsZerosWhenShort) {
    matrix4x4<double> pose = matrix4x4<double>::identityMatrix();
    pose(0, 3) = 1.0 / 3.0;
    pose(2, 1) = -2e-17;
    XML::Document doc("camera");
    writeMatrixTransform(doc.root.get(), pose);
    auto again = parse(doc.toString());
    EXPECT_TRUE(readMatrixTransform(again->root->findChild("transform")) == pose);
    auto short_doc = parse("<transform>1 0 0 0 1</transform>");
    EXPECT_TRUE(readMatrixTransform(short_doc->root.get()) == matrix4x4<double>());
}

TEST(TransformXml, RegionStoresUnitAxesAsRows) {
    oriented_bbox3<double> region;
    // Box axes (columns) of length 2, rotated about z.
    const double c = std::cos(0.3), s = std::sin(0.3);
    region.rotation = matrix3x3<double>(2 * c, -2 * s, 0, 2 * s, 2 * c, 0, 0, 0, 2);
    region.center = vector3<double>(1, -2, 3.25);
    region.size = vector3<double>(10, 20, 5);
    XML::Document doc("chunk");
    XML::Node* element = writeRegion(doc.root.get(), region);
    ASSERT_EQ(element->childCount(), 3u);
    EXPECT_EQ(element->child(2)->name, "R");
    auto again = parse(doc.toString());
    const oriented_bbox3<double> read = readRegion(again->root->findChild("region"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(read.center[i], region.center[i]);
        EXPECT_EQ(read.size[i], region.size[i]);
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(read.rotation(i, j), region.rotation(i, j) / 2, 1e-15);
        }
    }
    auto size_only = parse("<region><size>1 2 3</size></region>");
    const oriented_bbox3<double> partial = readRegion(size_only->root.get());
    EXPECT_TRUE(partial.rotation == matrix3x3<double>::identityMatrix());
    EXPECT_EQ(partial.center[0], 0.0);
    EXPECT_EQ(partial.size[2], 3.0);
    EXPECT_TRUE(readRegion(nullptr) == oriented_bbox3<double>());
    EXPECT_EQ(writeRegion(nullptr, region), nullptr);
}

}  // namespace
}  // namespace quarvel
