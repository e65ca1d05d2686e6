#include "project/xml/reference_xml.h"

#include "core/xml_document.h"
#include "xml_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace quarvel {
namespace {

using test::attributes;
using test::parse;

TEST(ReferenceXml, AccuracyVectorsTakeTheShortestForm) {
    struct Case {
        vector3<double> values;
        const char* text;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {{2, 2, 2}, "2.0000000000000000e+00"},
        {{1, 2, 2}, "1.0000000000000000e+00/2.0000000000000000e+00/"},
        {{1, 1, 3}, "1.0000000000000000e+00//3.0000000000000000e+00"},
        {{1, 2, 3}, "1.0000000000000000e+00/2.0000000000000000e+00/3.0000000000000000e+00"},
        {{nan, nan, 1}, "nan/nan/1.0000000000000000e+00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatAccuracyVector(c.values), c.text);
    }
    struct ReadCase {
        const char* text;
        bool ok;
        vector3<double> values;
    };
    const ReadCase reads[] = {{"1//3", true, {1, 1, 3}},
                              {"/2/", true, {0, 2, 2}},
                              {"0.5", true, {0.5, 0.5, 0.5}},
                              {"10/5/", true, {10, 5, 5}},
                              {"1/2", false, {9, 9, 9}},
                              {"1/2/3/4", false, {9, 9, 9}}};
    for (const ReadCase& r : reads) {
        SCOPED_TRACE(r.text);
        vector3<double> v(9, 9, 9);
        EXPECT_EQ(parseAccuracyVector(r.text, v), r.ok);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(v[i], r.values[i]);
    }
}

TEST(ReferenceXml, WritesAccuracyGroupsInTheirShortestForm) {
    struct Case {
        const char* name;
        vector3<double> values;
        bool rotation;
        int mode;
        const char* attributes;
    };
    const Case cases[] = {
        {"equal location", {5, 5, 5}, false, 1, "sxyz=5 "},
        {"equal xy", {5, 5, 10}, false, 1, "sxy=5 sz=10 "},
        {"all differ", {5, 6, 6}, false, 1, "sx=5 sy=6 sz=6 "},
        {"rotation mode 2", {2, 2, 2}, true, 2, "sypr=2.0000000000000000e+00 "},
        {"rotation pr mode 1", {10, 2, 2}, true, 1, "syaw=10 spr=2 "},
        {"rotation equal mode 1", {3, 3, 3}, true, 1, "sypr=3 "},
        {"rotation differ mode 1", {1, 2, 3}, true, 1, "syaw=1 spitch=2 sroll=3 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XML::Node element("reference");
        vector3<double> read;
        if (c.rotation) {
            writeRotationAccuracy(&element, c.values, c.mode);
            EXPECT_TRUE(readRotationAccuracy(&element, read));
        } else {
            writeLocationAccuracy(&element, c.values);
            EXPECT_TRUE(readLocationAccuracy(&element, read));
        }
        EXPECT_EQ(attributes(&element), c.attributes);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(read[i], c.values[i]);
    }
}

TEST(ReferenceXml, ReadsGroupsFromEveryForm) {
    struct Case {
        const char* name;
        const char* xml;
        bool location, location_accuracy;
        vector3<double> loc, acc;
    };
    const Case cases[] = {
        {"named", "<reference x='1' z='3'/>", true, false, {1, 0, 3}, {0, 0, 0}},
        {"short location wins over named",
         "<reference x='1' y='2' z='3' location='4 5'/>",
         false,
         false,
         {1, 2, 3},
         {0, 0, 0}},
        {"location text", "<reference location='4 5 6'/>", true, false, {4, 5, 6}, {0, 0, 0}},
        {"bad sxyz after accuracy",
         "<reference accuracy='1' sxyz='1/2'/>",
         false,
         false,
         {0, 0, 0},
         {1, 1, 1}},
        {"sz after bad sxyz",
         "<reference accuracy='1' sxyz='1/2' sz='4'/>",
         false,
         true,
         {0, 0, 0},
         {1, 1, 4}},
        {"sxy and sx", "<reference sxy='2' sx='7'/>", false, true, {0, 0, 0}, {7, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = parse(c.xml);
        vector3<double> loc, acc;
        EXPECT_EQ(readLocation(doc->root.get(), loc), c.location);
        EXPECT_EQ(readLocationAccuracy(doc->root.get(), acc), c.location_accuracy);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(loc[i], c.loc[i]);
            EXPECT_EQ(acc[i], c.acc[i]);
        }
    }
}

TEST(ReferenceXml, CameraMarkerAndScalebarReferencesRoundTrip) {
    CameraBase::Reference camera;
    camera.location = {37.5, -122.25, 101.125};
    camera.location_set = true;
    camera.enabled = false;
    XML::Document doc("camera");
    XML::Node* element = writeCameraReference(doc.root.get(), camera, 1);
    EXPECT_EQ(attributes(element), "x=37.5 y=-122.25 z=101.125 enabled=0 ");

    camera.rotation = {10, -2.5, 1.0 / 3.0};
    camera.rotation_set = true;
    camera.location_accuracy = {0.1, 0.1, 0.2};
    camera.location_accuracy_set = true;
    camera.rotation_accuracy = {2, 2, 2};
    camera.rotation_accuracy_set = true;
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        XML::Document d("camera");
        writeCameraReference(d.root.get(), camera, mode);
        auto again = parse(d.toString());
        const CameraBase::Reference r = readCameraReference(again->root->findChild("reference"));
        EXPECT_TRUE(r.location_set && r.rotation_set && r.location_accuracy_set &&
                    r.rotation_accuracy_set);
        EXPECT_FALSE(r.enabled);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(r.location[i], camera.location[i]);
            EXPECT_NEAR(r.rotation[i], camera.rotation[i], mode == 1 ? 1e-14 : 0);
            EXPECT_EQ(r.location_accuracy[i], camera.location_accuracy[i]);
            EXPECT_EQ(r.rotation_accuracy[i], camera.rotation_accuracy[i]);
        }
    }

    MarkerBase::Reference marker;  // no location: still written with the values held
    marker.accuracy = {0.005, 0.005, 0.01};
    marker.accuracy_set = true;
    XML::Document md("marker");
    XML::Node* me = writeMarkerReference(md.root.get(), marker);
    EXPECT_EQ(attributes(me), "x=0 y=0 z=0 sxy=0.005 sz=0.01 enabled=1 ");
    const MarkerBase::Reference mr = readMarkerReference(me);
    EXPECT_TRUE(mr.location_set);
    EXPECT_EQ(mr.accuracy[2], 0.01);

    ScalebarBase::Reference bar;
    bar.distance = 1.25;
    bar.distance_set = true;
    XML::Document sd("scalebar");
    XML::Node* se = writeScalebarReference(sd.root.get(), bar);
    EXPECT_EQ(attributes(se), "d=1.25 enabled=1 ");
    const ScalebarBase::Reference sr = readScalebarReference(se);
    EXPECT_TRUE(sr.distance_set);
    EXPECT_FALSE(sr.accuracy_set);
    EXPECT_EQ(sr.distance, 1.25);

    struct EnabledCase {
        const char* xml;
        bool enabled;
    };
    for (const EnabledCase& c : {EnabledCase{"<reference/>", true},
                                 EnabledCase{"<reference enabled='TRUE'/>", false},
                                 EnabledCase{"<reference enabled='yes'/>", true}}) {
        SCOPED_TRACE(c.xml);
        auto d = parse(c.xml);
        EXPECT_EQ(readCameraReference(d->root.get()).enabled, c.enabled);
        EXPECT_EQ(readMarkerReference(d->root.get()).enabled, c.enabled);
    }
    auto yaw = parse("<reference yaw='10'/>");
    const CameraBase::Reference yr = readCameraReference(yaw->root.get());
    EXPECT_TRUE(yr.rotation_set);
    EXPECT_EQ(yr.rotation[0], 10);
}

}  // namespace
}  // namespace quarvel
