#include "project/xml/reference_settings_xml.h"

#include "core/xml_document.h"
#include "document/chunk.h"
#include "project/xml/meta_data_xml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

namespace quarvel {
namespace {

// The written properties as "name=value" in order, the tie point, scale bar and projection
// entries left out.
std::string cameraProperties(const XML::Node* settings) {
    std::string out;
    for (size_t i = 0; i < settings->childCount(); ++i) {
        const XML::Node* p = settings->child(i);
        const std::string name = p->property("name", "");
        if (name.rfind("accuracy_cameras", 0) != 0) continue;
        out += name + "=" + p->property("value", "") + " ";
    }
    return out;
}

TEST(ReferenceSettingsXml, WritesTheShortestNames) {
    struct Case {
        const char* name;
        vector3<double> location, rotation;
        int angles;
        const char* expected;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"all equal", {10, 10, 10}, {2, 2, 2}, 1, "accuracy_cameras=10 accuracy_cameras_ypr=2 "},
        {"xy and pr",
         {5, 5, 10},
         {10, 2, 2},
         1,
         "accuracy_cameras_xy=5 accuracy_cameras_z=10 accuracy_cameras_yaw=10 "
         "accuracy_cameras_pr=2 "},
        {"separate",
         {1, 2, 2},
         {1, 2, 3},
         1,
         "accuracy_cameras_x=1 accuracy_cameras_y=2 accuracy_cameras_z=2 "
         "accuracy_cameras_yaw=1 accuracy_cameras_pitch=2 accuracy_cameras_roll=3 "},
        {"nan x",
         {nan, 1, 1},
         {2, 2, 2},
         1,
         "accuracy_cameras_x=nan accuracy_cameras_y=1 accuracy_cameras_z=1 "
         "accuracy_cameras_ypr=2 "},
        {"opk single",
         {10, 10, 10},
         {2, 2, 2},
         2,
         "accuracy_cameras=10 accuracy_cameras_ypr=2.0000000000000000e+00 "},
        {"opk pair",
         {10, 10, 10},
         {10, 2, 2},
         2,
         "accuracy_cameras=10 "
         "accuracy_cameras_ypr=1.0000000000000000e+01/2.0000000000000000e+00/ "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto chunk = Chunk::create();
        chunk->setReferenceAngles(c.angles);
        Chunk::Accuracy a = chunk->accuracy();
        a.camera_location = c.location;
        a.camera_rotation = c.rotation;
        chunk->setAccuracy(a);
        XML::Document doc("settings");
        writeReferenceSettings(doc.root.get(), *chunk);
        EXPECT_EQ(cameraProperties(doc.root.get()), c.expected);
        EXPECT_EQ(doc.root->child(0)->property("name", ""), "accuracy_tiepoints");
        EXPECT_EQ(doc.root->childCount() > 2
                      ? doc.root->child(doc.root->childCount() - 1)->property("name", "")
                      : "",
                  "accuracy_projections");
    }
}

TEST(ReferenceSettingsXml, RoundTripsEveryValue) {
    auto chunk = Chunk::create();
    Chunk::Accuracy a;
    a.tie_point = 0.75;
    a.camera_location = {3, 3, 6};
    a.camera_rotation = {1, 2, 3};
    a.marker_location = {0.01, 0.02, 0.02};
    a.marker_projection = 0.4;
    a.scalebar = 0.002;
    chunk->setAccuracy(a);
    XML::Document doc("settings");
    writeReferenceSettings(doc.root.get(), *chunk);
    auto target = Chunk::create();
    std::map<std::string, Variant> map;
    XML::Document again;
    again.parse(doc.toString());
    readPropertyMap(again.root.get(), map);
    readReferenceSettings(map, *target);
    const Chunk::Accuracy r = target->accuracy();
    EXPECT_EQ(r.tie_point, a.tie_point);
    EXPECT_EQ(r.marker_projection, a.marker_projection);
    EXPECT_EQ(r.scalebar, a.scalebar);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.camera_location[i], a.camera_location[i]);
        EXPECT_EQ(r.camera_rotation[i], a.camera_rotation[i]);
        EXPECT_EQ(r.marker_location[i], a.marker_location[i]);
    }
}

TEST(ReferenceSettingsXml, LaterNamesOverrideOlderOnes) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> properties;
        vector3<double> location, rotation;
    };
    const Case cases[] = {
        {"old text then x",
         {{"camera_location_accuracy", "1/2/3"}, {"accuracy_cameras_x", "7"}},
         {7, 2, 3},
         {10, 10, 10}},
        {"pr alone", {{"accuracy_cameras_pr", "4"}}, {10, 10, 10}, {10, 4, 4}},
        {"two parts ignored", {{"accuracy_cameras", "1/2"}}, {10, 10, 10}, {10, 10, 10}},
        {"repeat forms",
         {{"accuracy_cameras", "10//5"}, {"accuracy_cameras_ypr", "/5/"}},
         {10, 10, 5},
         {0, 5, 5}},
        {"xy over text",
         {{"accuracy_cameras", "1/2/3"}, {"accuracy_cameras_xy", "9"}},
         {9, 9, 3},
         {10, 10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto chunk = Chunk::create();
        std::map<std::string, Variant> map;
        for (const auto& [k, v] : c.properties) map[k] = Variant(v);
        readReferenceSettings(map, *chunk);
        const Chunk::Accuracy r = chunk->accuracy();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(r.camera_location[i], c.location[i]);
            EXPECT_EQ(r.camera_rotation[i], c.rotation[i]);
        }
    }
}

}  // namespace
}  // namespace quarvel
