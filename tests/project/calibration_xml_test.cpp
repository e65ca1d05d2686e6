#include "project/xml/calibration_xml.h"

#include "core/xml_document.h"
#include "xml_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace quarvel {
namespace {

using test::parse;

// "name=text" for each child, attributes of "resolution" included, in document order.
std::vector<std::string> describe(const XML::Node* e) {
    std::vector<std::string> out;
    for (const auto& p : e->propertyList()) out.push_back("@" + p.name + "=" + p.value);
    for (size_t i = 0; i < e->childCount(); ++i) {
        const XML::Node* c = e->child(i);
        if (c->name == "resolution") {
            out.push_back("resolution " + c->property("width", "") + "x" +
                          c->property("height", ""));
        } else {
            out.push_back(c->name + "=" + c->value);
        }
    }
    return out;
}

Calibration frame6000() {
    Calibration c(kCameraFrame, 6000, 4000);
    c.f = 3000;
    c.cx = 12.5;
    return c;
}

TEST(CalibrationXml, WritesTheFormOfEachVersion) {
    struct Case {
        Version version;
        std::vector<std::string> expected;
        double cx, cy;  // read back; without a size the pixel coordinates stay as they are
    };
    const Case cases[] = {
        {{1, 4, 0, 0}, {"@type=frame", "resolution 6000x4000", "f=3000", "cx=12.5"}, 12.5, 0},
        {{1, 2, 0, 0},
         {"@type=frame", "resolution 6000x4000", "fx=3000", "fy=3000", "cx=3012.5", "cy=2000"},
         12.5,
         0},
        {{0, 9, 0, 0},
         {"width=6000", "height=4000", "fx=3000", "fy=3000", "cx=3012.5", "cy=2000"},
         12.5,
         0},
        {{0, 9, 1, 0}, {"fx=3000", "fy=3000", "cx=3012.5", "cy=2000"}, 3012.5, 2000},
        {{0, 8, 5, 0}, {"fx=3000", "fy=3000", "cx=3012.5", "cy=2000"}, 3012.5, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version.toString());
        XML::Document doc("sensor");
        const XML::Node* element = writeCalibration(doc.root.get(), frame6000(), c.version);
        EXPECT_EQ(describe(element), c.expected);
        auto again = parse(doc.toString());
        const Calibration read = readCalibration(again->root->findChild("calibration"));
        EXPECT_EQ(read.f, 3000);
        EXPECT_EQ(read.b1, 0);
        EXPECT_EQ(read.cx, c.cx);
        EXPECT_EQ(read.cy, c.cy);
    }
    EXPECT_EQ(writeCalibration(nullptr, frame6000(), {1, 4, 0, 0}), nullptr);
}

TEST(CalibrationXml, RoundTripsEveryTermInBothForms) {
    Calibration c(kCameraFisheye, 4000, 3000);
    c.f = 1234.5;
    c.cx = -3.25;
    c.cy = 7.5;
    c.b1 = 0.75;
    c.b2 = -0.125;
    c.brown.k1 = 0.1;
    c.brown.k2 = -0.02;
    c.brown.k3 = 0.003;
    c.brown.k4 = -0.0004;
    c.brown.p1 = 0.001;
    c.brown.p2 = -0.002;
    c.brown.p3 = 0.5;
    c.brown.p4 = 0.25;
    c.brown.s1 = 1e-7;
    c.brown.s2 = -2e-7;
    for (const Version& version : {Version{1, 4, 0, 0}, Version{1, 2, 0, 0}}) {
        SCOPED_TRACE(version.toString());
        XML::Document doc("sensor");
        writeCalibration(doc.root.get(), c, version);
        auto again = parse(doc.toString());
        const Calibration r = readCalibration(again->root->findChild("calibration"));
        EXPECT_EQ(r.type, kCameraFisheye);
        EXPECT_EQ(r.width, 4000u);
        EXPECT_EQ(r.height, 3000u);
        EXPECT_DOUBLE_EQ(r.f, c.f);
        EXPECT_DOUBLE_EQ(r.cx, c.cx);
        EXPECT_DOUBLE_EQ(r.cy, c.cy);
        EXPECT_DOUBLE_EQ(r.b1, c.b1);
        EXPECT_DOUBLE_EQ(r.b2, c.b2);
        const double expected[] = {c.brown.k1,
                                   c.brown.k2,
                                   c.brown.k3,
                                   c.brown.k4,
                                   c.brown.p1,
                                   c.brown.p2,
                                   c.brown.p3,
                                   c.brown.p4,
                                   c.brown.s1,
                                   c.brown.s2};
        const double got[] = {r.brown.k1,
                              r.brown.k2,
                              r.brown.k3,
                              r.brown.k4,
                              r.brown.p1,
                              r.brown.p2,
                              r.brown.p3,
                              r.brown.p4,
                              r.brown.s1,
                              r.brown.s2};
        for (int i = 0; i < 10; ++i) EXPECT_DOUBLE_EQ(got[i], expected[i]) << i;
    }
    // Before 1.4.0 the two tangential terms trade names.
    Calibration p;
    p.brown.p1 = 0.001;
    XML::Document doc("sensor");
    const XML::Node* element = writeCalibration(doc.root.get(), p, {1, 2, 0, 0});
    EXPECT_FALSE(element->hasChild("p1"));
    EXPECT_EQ(element->findChild("p2")->value, "0.001");
}

TEST(CalibrationXml, ReadsDefaultsAndMixedForms) {
    struct Case {
        const char* name;
        const char* xml;
        int type;
        double f, b1;
    };
    const Case cases[] = {
        {"frame without f",
         "<calibration type='frame'><resolution width='6000' height='4000'/></calibration>",
         kCameraFrame,
         50 * std::sqrt(52000000.0 / 1872),
         0},
        {"spherical without f",
         "<calibration type='spherical'><resolution width='8192' height='4096'/></calibration>",
         kCameraSpherical,
         8192 / (2 * M_PI),
         0},
        {"capital type name",
         "<calibration type='Fisheye'><f>10</f></calibration>",
         kCameraFrame,
         10,
         0},
        {"type child wins",
         "<calibration type='frame'><type>cylindrical</type><f>10</f></calibration>",
         kCameraCylindrical,
         10,
         0},
        {"older form ignores f",
         "<calibration><fx>110</fx><f>5</f><fy>100</fy></calibration>",
         kCameraFrame,
         100,
         10},
        {"fy only", "<calibration><fy>100</fy></calibration>", kCameraFrame, 100, -100},
        {"not a number", "<calibration><f>abc</f><b1>2x</b1></calibration>", kCameraFrame, 0, 2},
        {"negative size",
         "<calibration><resolution width='-5' height='x'/></calibration>",
         kCameraFrame,
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = parse(c.xml);
        const Calibration r = readCalibration(doc->root.get());
        EXPECT_EQ(r.type, c.type);
        EXPECT_NEAR(r.f, c.f, 1e-9);
        EXPECT_EQ(r.b1, c.b1);
    }
    const Calibration none = readCalibration(nullptr);
    EXPECT_EQ(none.type, kCameraFrame);
    EXPECT_EQ(none.f, 0);
}

TEST(CalibrationXml, CovarianceRoundTripsAndRepairsItsSize) {
    Calibration::Covariance cov;
    cov.params = {0, 1, 14};
    for (int i = 0; i < 9; ++i) cov.coeffs.push_back(0.5 * i - 1.0 / 3.0);
    XML::Document doc("sensor");
    const XML::Node* element = writeCovariance(doc.root.get(), cov);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->findChild("params")->value, "f cx s2");
    EXPECT_EQ(element->findChild("coeffs")->value.substr(0, 24), "-3.3333333333333331e-01 ");
    auto again = parse(doc.toString());
    const Calibration::Covariance read = readCovariance(again->root->findChild("covariance"));
    EXPECT_EQ(read.params, cov.params);
    EXPECT_EQ(read.coeffs, cov.coeffs);
    EXPECT_EQ(writeCovariance(doc.root.get(), Calibration::Covariance()), nullptr);

    struct Case {
        const char* name;
        const char* xml;
        size_t params, coeffs;
        bool warns;
    };
    const Case cases[] = {
        {"short list",
         "<c><params>f cx cy</params><coeffs>1 2 3 4 5 6 7 8</coeffs></c>",
         3,
         9,
         true},
        {"long list",
         "<c><params>f cx cy</params><coeffs>1 2 3 4 5 6 7 8 9 10 11 12</coeffs></c>",
         3,
         9,
         true},
        {"unknown name", "<c><params>f q1</params><coeffs>1 2 3 4</coeffs></c>", 0, 0, false},
        {"repeated name", "<c><params>f f</params><coeffs>1 2 3 4</coeffs></c>", 0, 0, false},
        {"empty", "<c><params></params><coeffs></coeffs></c>", 0, 0, false},
        {"no coeffs", "<c><params>f</params></c>", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = parse(c.xml);
        testing::internal::CaptureStderr();
        const Calibration::Covariance r = readCovariance(d->root.get());
        const std::string warning = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.params.size(), c.params);
        EXPECT_EQ(r.coeffs.size(), c.coeffs);
        EXPECT_EQ(warning, c.warns ? "Warning: wrong covariance matrix size\n" : "");
    }
    auto short_list = parse(cases[0].xml);
    EXPECT_EQ(readCovariance(short_list->root.get()).coeffs.back(), 0.0);
}

}  // namespace
}  // namespace quarvel
