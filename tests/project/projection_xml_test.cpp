#include "project/xml/projection_xml.h"

#include "core/xml_document.h"
#include "xml_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quarvel {
namespace {

using test::parse;

std::vector<std::string> childNames(const XML::Node* node) {
    std::vector<std::string> names;
    for (const auto& child : node->childNodes) names.push_back(child->name);
    return names;
}

TEST(ProjectionXml, CylinderWithSystemAndMatrixRoundTrips) {
    OrthoProjection projection;
    ASSERT_TRUE(projection.crs.init("EPSG::32637"));
    projection.matrix(0, 3) = 1250.5;
    projection.matrix(1, 1) = -1;
    projection.type = OrthoProjection::Cylindrical;
    projection.radius = 12.75;
    XML::Node root("params");
    const XML::Node* element = writeProjection(&root, projection);
    EXPECT_EQ(childNames(element),
              (std::vector<std::string>{"crs", "transform", "surface", "radius"}));
    EXPECT_EQ(element->findChild("surface")->value, "cylinder");

    auto document = test::reparse(*element);
    OrthoProjection read;
    readProjection(document->root.get(), read);
    EXPECT_TRUE(read.crs == projection.crs);
    EXPECT_EQ(read.matrix, projection.matrix);
    EXPECT_EQ(read.type, OrthoProjection::Cylindrical);
    EXPECT_EQ(read.radius, 12.75);
}

TEST(ProjectionXml, PlaneWithIdentityWritesOnlyItsSystem) {
    OrthoProjection projection;
    XML::Node root("params");
    EXPECT_TRUE(childNames(writeProjection(&root, projection)).empty());
    ASSERT_TRUE(projection.crs.init("EPSG::4326"));
    EXPECT_EQ(childNames(writeProjection(&root, projection)), std::vector<std::string>{"crs"});
    EXPECT_EQ(writeProjection(nullptr, projection), nullptr);

    // Reading leaves what the document does not hold as the caller set it.
    OrthoProjection caller;
    caller.matrix(2, 3) = 7;
    caller.type = OrthoProjection::Cylindrical;
    caller.radius = 3;
    readProjection(root.child(1), caller);
    EXPECT_TRUE(caller.crs == projection.crs);
    EXPECT_EQ(caller.matrix(2, 3), 7);
    EXPECT_EQ(caller.type, OrthoProjection::Cylindrical);
    EXPECT_EQ(caller.radius, 3);
}

TEST(ProjectionXml, DamagedChildrenLeaveTheCallersValues) {
    struct Case {
        const char* name;
        const char* xml;
    };
    const Case cases[] = {
        {"other surface", "<projection><surface>sphere</surface></projection>"},
        {"radius no number", "<projection><radius>nan</radius></projection>"},
        {"matrix with infinity",
         "<projection><transform>1 0 0 inf 0 1 0 0 0 0 1 0 0 0 0 1</transform></projection>"},
        {"unknown system", "<projection><crs>no such system</crs></projection>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrthoProjection caller;
        caller.radius = 2;
        auto document = parse(c.xml);
        readProjection(document->root.get(), caller);
        EXPECT_EQ(caller.type, OrthoProjection::Planar);
        EXPECT_EQ(caller.radius, 2);
        EXPECT_EQ(caller.matrix, matrix4x4<double>::identityMatrix());
        EXPECT_FALSE(caller.crs.isValid());
    }
    // A short matrix keeps zeros where the text ends.
    auto short_matrix = parse("<projection><transform>2 0 0 5</transform></projection>");
    OrthoProjection read;
    readProjection(short_matrix->root.get(), read);
    EXPECT_EQ(read.matrix(0, 0), 2);
    EXPECT_EQ(read.matrix(0, 3), 5);
    EXPECT_EQ(read.matrix(3, 3), 0);
}

}  // namespace
}  // namespace quarvel
