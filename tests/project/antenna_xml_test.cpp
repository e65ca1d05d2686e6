#include "project/xml/antenna_xml.h"

#include "core/xml_document.h"
#include "xml_test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quarvel {
namespace {

using test::attributes;
using test::parse;

TEST(AntennaXml, DefaultAntennasAreNotWritten) {
    XML::Document doc("sensor");
    Sensor::Antenna antenna;
    EXPECT_EQ(writeAntenna(doc.root.get(), antenna), nullptr);
    // Estimated values alone do not make a fixed antenna with a zero offset worth storing.
    antenna.location = {1, 2, 3};
    antenna.has_location = true;
    EXPECT_EQ(writeAntenna(doc.root.get(), antenna), nullptr);
    EXPECT_EQ(doc.root->childCount(), 0u);
    const Sensor::Antenna none = readAntenna(nullptr);
    EXPECT_TRUE(none.fixed);
    EXPECT_EQ(none.location_accuracy[0], 0.05);
    EXPECT_EQ(none.rotation_accuracy[2], 2.0);
}

TEST(AntennaXml, AFreeAntennaIsWrittenEvenWithAZeroOffset) {
    Sensor::Antenna antenna;
    antenna.fixed = false;
    XML::Document doc("sensor");
    const XML::Node* element = writeAntenna(doc.root.get(), antenna);
    ASSERT_NE(element, nullptr);
    ASSERT_EQ(element->childCount(), 2u);
    EXPECT_EQ(attributes(element->child(0)), "x=0 y=0 z=0 yaw=0 pitch=0 roll=0 sxyz=0.05 sypr=2 ");
    EXPECT_EQ(attributes(element->child(1)), "name=fixed value=0 ");
}

TEST(AntennaXml, RoundTripsEveryField) {
    Sensor::Antenna antenna;
    antenna.location = {0.1, -0.2, 1.5};
    antenna.rotation = {90, 0.5, -1};
    antenna.has_location = antenna.has_rotation = true;
    antenna.reference_location = {0.12, -0.18, 1.45};
    antenna.reference_rotation = {89, 0, -2};
    antenna.location_accuracy = {0.05, 0.05, 0.1};
    antenna.rotation_accuracy = {1, 2, 3};
    XML::Document doc("sensor");
    const XML::Node* element = writeAntenna(doc.root.get(), antenna);
    EXPECT_EQ(element->findChild("reference")->property("sxy", ""), "0.05");
    EXPECT_EQ(element->findChild("reference")->property("sz", ""), "0.1");
    auto again = parse(doc.toString());
    const Sensor::Antenna r = readAntenna(again->root->findChild("antenna"));
    EXPECT_TRUE(r.has_location && r.has_rotation && r.fixed);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.location[i], antenna.location[i]);
        EXPECT_EQ(r.rotation[i], antenna.rotation[i]);
        EXPECT_EQ(r.reference_location[i], antenna.reference_location[i]);
        EXPECT_EQ(r.reference_rotation[i], antenna.reference_rotation[i]);
        EXPECT_EQ(r.location_accuracy[i], antenna.location_accuracy[i]);
        EXPECT_EQ(r.rotation_accuracy[i], antenna.rotation_accuracy[i]);
    }
}

TEST(AntennaXml, ReadsPartialElements) {
    struct Case {
        const char* name;
        const char* xml;
        bool fixed, has_location;
        double location_accuracy, reference_x;
    };
    const Case cases[] = {
        {"fixed without value",
         "<antenna><property name='fixed'/></antenna>",
         false,
         false,
         0.05,
         0},
        {"other property",
         "<antenna><property name='free' value='0'/></antenna>",
         true,
         false,
         0.05,
         0},
        {"bare location", "<antenna><location/></antenna>", true, true, 0.05, 0},
        {"reference without accuracies",
         "<antenna><reference x='3' y='0' z='0'/></antenna>",
         true,
         false,
         0.05,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = parse(c.xml);
        const Sensor::Antenna a = readAntenna(doc->root.get());
        EXPECT_EQ(a.fixed, c.fixed);
        EXPECT_EQ(a.has_location, c.has_location);
        EXPECT_EQ(a.location_accuracy[1], c.location_accuracy);
        EXPECT_EQ(a.rotation_accuracy[0], 2.0);
        EXPECT_EQ(a.reference_location[0], c.reference_x);
    }
}

}  // namespace
}  // namespace quarvel
