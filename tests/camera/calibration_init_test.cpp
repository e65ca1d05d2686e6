#include "camera/calibration_init.h"

#include "camera/calibration_pix4d.h"
#include "core/exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quarvel {
namespace {

// Pixel-lattice samples of a calibration, as the import entries take them.
std::vector<PointCorrespondence> samplesOf(const Calibration& c) {
    std::vector<PointCorrespondence> pairs;
    const double w = static_cast<double>(c.width), h = static_cast<double>(c.height);
    for (int j = 0; j < 100; ++j)
        for (int i = 0; i < 100; ++i) {
            const vector3<double> p(
                ((i / 99.0 - 0.5) * w - c.cx) / c.f, ((j / 99.0 - 0.5) * h - c.cy) / c.f, 1.0);
            pairs.push_back({p, c.project(p)});
        }
    return pairs;
}

Calibration distortedFrame() {
    Calibration c(kCameraFrame, 5000, 4000);
    c.f = 4200;
    c.cx = 14;
    c.cy = -9;
    c.b1 = 2.5;
    c.brown.k1 = -0.07;
    c.brown.k2 = 0.02;
    c.brown.p1 = 3e-4;
    c.brown.p2 = -2e-4;
    return c;
}

TEST(InitCalibration, RecoversAFrameCalibrationFromItsSamples) {
    const Calibration truth = distortedFrame();
    Calibration fitted(kCameraFrame, 5000, 4000);
    Calibration::Covariance covariance;
    ASSERT_TRUE(initCalibration(
        fitted,
        samplesOf(truth),
        covariance,
        kFitF | kFitCx | kFitCy | kFitB1 | kFitK1 | kFitK2 | kFitK3 | kFitP1 | kFitP2));
    EXPECT_NEAR(fitted.f, truth.f, 1e-3);
    EXPECT_NEAR(fitted.cx, truth.cx, 1e-3);
    EXPECT_NEAR(fitted.cy, truth.cy, 1e-3);
    EXPECT_NEAR(fitted.b1, truth.b1, 1e-3);
    EXPECT_NEAR(fitted.brown.k1, truth.brown.k1, 1e-6);
    EXPECT_NEAR(fitted.brown.k2, truth.brown.k2, 1e-6);
    EXPECT_NEAR(fitted.brown.p1, truth.brown.p1, 1e-8);
    EXPECT_EQ(covariance.params, (std::vector<int>{0, 1, 2, 3, 5, 6, 7, 9, 10}));
    EXPECT_EQ(covariance.coeffs.size(), 81u);
    double mean, worst;
    reprojectionStatistics(fitted, samplesOf(truth), mean, worst);
    EXPECT_LT(worst, 1e-3);
}

TEST(InitCalibration, ClearedMaskBitsStayZeroAndOutOfTheCovariance) {
    Calibration truth(kCameraFrame, 1000, 800);
    truth.f = 900;
    truth.b2 = 0.25;
    Calibration fitted(kCameraFrame, 1000, 800);
    fitted.b2 = 0.25;  // kept: bit 4 is clear
    Calibration::Covariance covariance;
    ASSERT_TRUE(initCalibration(fitted, samplesOf(truth), covariance, kFitF | kFitCy | kFitK1));
    EXPECT_EQ(fitted.cx, 0.0);
    EXPECT_EQ(fitted.b2, 0.25);
    // An insignificant parameter comes out exactly zero.
    EXPECT_EQ(fitted.brown.k1, 0.0);
    EXPECT_EQ(covariance.params, (std::vector<int>{0, 2, 5}));
}

TEST(InitCalibration, DegenerateOrBadSamplesFailWithoutTouchingAnything) {
    struct Case {
        std::string name;
        std::vector<PointCorrespondence> pairs;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"no samples", {}},
        {"one abscissa", {{{0.1, 0.1, 1}, {10, 10}}, {{0.1, 0.2, 1}, {10, 20}}}},
        {"point on the camera plane", {{{0.1, 0.1, 0}, {10, 10}}, {{0.2, 0.2, 1}, {20, 20}}}},
        {"non-finite pixel", {{{0.1, 0.1, 1}, {nan, 10}}, {{0.2, 0.2, 1}, {20, 20}}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Calibration c(kCameraFrame, 100, 100);
        c.cx = 3;
        const Calibration before = c;
        Calibration::Covariance covariance;
        covariance.params = {42};
        EXPECT_FALSE(initCalibration(c, k.pairs, covariance, kFitAll));
        EXPECT_EQ(c.f, before.f);
        EXPECT_EQ(c.cx, before.cx);
        EXPECT_EQ(covariance.params, std::vector<int>{42});
    }
}

TEST(InitCalibration, RefusesAllAroundTypes) {
    Calibration c(kCameraSpherical, 200, 100);
    Calibration::Covariance covariance;
    EXPECT_THROW((void)initCalibration(
                     c, samplesOf(Calibration(kCameraFrame, 200, 100)), covariance, kFitAll),
                 permanent_error);
}

CalibrationPix4D perspective() {
    CalibrationPix4D m;
    m.type = 0;
    m.width = 4000;
    m.height = 3000;
    m.focalLength = 3500;
    m.cx = 2010;
    m.cy = 1490;
    return m;
}

TEST(CalibrationPix4D, Parsers) {
    const vector2<double> px5(0.005, 0.005), px15(0.0015, 0.0015), zero(0, 0);
    CalibrationPix4D m;
    EXPECT_FALSE(m.setPrincipalPoint("2.5", px5));
    EXPECT_EQ(m.cx, 0.0);
    EXPECT_TRUE(m.setPrincipalPoint("2.5,1.8", px5));
    EXPECT_NEAR(m.cx, 500, 1e-9);
    EXPECT_NEAR(m.cy, 360, 1e-9);
    EXPECT_FALSE(m.setPrincipalPoint("2.5,1.8", zero));
    EXPECT_NEAR(m.cx, 500, 1e-9);

    struct Focal {
        std::string text;
        vector2<double> pixel;
        bool ok;
        double expected;
    };
    const Focal focals[] = {{"4.5", px15, true, 3000},
                            {"3500", px15, true, 3500},
                            {"1000", px15, true, 1000 * 2 / 0.003},
                            {"abc", px15, false, 77},
                            {"0", px15, false, 77},
                            {"-4", px15, false, 77},
                            {"4.5", zero, false, 77},
                            {"", px15, false, 77}};
    for (const Focal& f : focals) {
        SCOPED_TRACE("focal " + f.text);
        CalibrationPix4D p;
        p.focalLength = 77;
        EXPECT_EQ(p.setFocalLength(f.text, f.pixel), f.ok);
        EXPECT_NEAR(p.focalLength, f.expected, 1e-6);
    }

    m.t1 = 9;
    m.t2 = 8;
    EXPECT_TRUE(m.setPerspectiveDistortion("0.1,0.2,0.3"));
    EXPECT_EQ(m.k3, 0.3);
    EXPECT_EQ(m.t1, 9);
    EXPECT_TRUE(m.setPerspectiveDistortion("1,2,3,4,5,6"));
    EXPECT_EQ(m.t2, 5);
    EXPECT_TRUE(m.setFisheyePolynomial("0,1,0.5"));
    EXPECT_EQ(m.p2, 0.5);
    EXPECT_FALSE(m.setFisheyeAffineMatrix("1,2,3"));
    EXPECT_EQ(m.affineC, 0);
    EXPECT_TRUE(m.setFisheyeAffineMatrix("1,2,3,4"));
    EXPECT_EQ(m.affineF, 4);
    EXPECT_FALSE(m.setModelType("Perspective"));
    EXPECT_EQ(m.type, 0);
    EXPECT_TRUE(m.setModelType("fisheye"));
    EXPECT_EQ(m.type, 1);
}

TEST(CalibrationPix4D, UndistortedPerspectiveConvertsExactly) {
    const CalibrationPix4D m = perspective();
    Calibration c;
    Calibration::Covariance covariance;
    ASSERT_TRUE(m.toCalibration(c, covariance));
    EXPECT_EQ(c.type, kCameraFrame);
    EXPECT_NEAR(c.f, 3500, 1e-6);
    EXPECT_NEAR(c.cx, 2010 - 2000, 1e-6);
    EXPECT_NEAR(c.cy, (3000 - 1490) - 1500, 1e-6);
    EXPECT_EQ(c.brown.k1, 0.0);
    EXPECT_EQ(covariance.params, (std::vector<int>{0, 1, 2}));
}

TEST(CalibrationPix4D, DistortedModelsConvertToMatchingCalibrations) {
    CalibrationPix4D persp = perspective();
    persp.k1 = -0.08;
    persp.k2 = 0.03;
    persp.t1 = 2e-4;
    CalibrationPix4D fish;
    fish.type = 1;
    fish.width = 3000;
    fish.height = 3000;
    fish.cx = 1505;
    fish.cy = 1495;
    fish.affineC = fish.affineF = 1600;
    fish.p1 = 1;
    fish.p3 = -0.02;
    for (const CalibrationPix4D& m : {persp, fish}) {
        SCOPED_TRACE(m.type == 0 ? "perspective" : "fisheye");
        const Calibration c = calibrationFromPix4D(m);
        EXPECT_EQ(c.type, m.type == 0 ? kCameraFrame : kCameraFisheye);
        ASSERT_GT(c.f, 0);
        double worst = 0;
        for (double x : {-0.3, 0.0, 0.25})
            for (double y : {-0.2, 0.1, 0.3}) {
                const vector3<double> p(x, y, 1);
                worst = std::max(worst, (c.project(p) - m.project(p)).norm());
            }
        EXPECT_LT(worst, 0.05);
    }
}

TEST(CalibrationPix4D, UnusableModelsGiveNoCalibration) {
    struct Case {
        std::string name;
        CalibrationPix4D model;
    };
    CalibrationPix4D no_focal = perspective();
    no_focal.focalLength = 0;
    CalibrationPix4D nan_focal = perspective();
    nan_focal.focalLength = std::nan("");
    CalibrationPix4D bad_type = perspective();
    bad_type.type = 3;
    CalibrationPix4D flat_fisheye;
    flat_fisheye.type = 1;
    flat_fisheye.width = flat_fisheye.height = 100;
    CalibrationPix4D no_size = perspective();
    no_size.width = 0;
    CalibrationPix4D nan_term = perspective();
    nan_term.k2 = std::nan("");
    for (const Case& k : {Case{"focal 0", no_focal},
                          Case{"focal NaN", nan_focal},
                          Case{"type 3", bad_type},
                          Case{"fisheye scale 0", flat_fisheye},
                          Case{"no image size", no_size},
                          Case{"NaN term", nan_term}}) {
        SCOPED_TRACE(k.name);
        Calibration c(kCameraFrame, 10, 10);
        c.f = 123;
        Calibration::Covariance covariance;
        EXPECT_FALSE(k.model.toCalibration(c, covariance));
        EXPECT_EQ(c.f, 123);
        EXPECT_EQ(calibrationFromPix4D(k.model).f, 0.0);
    }
}

TEST(CalibrationPix4D, ExportFitsThePerspectiveModel) {
    Calibration c(kCameraFrame, 4000, 3000);
    c.f = 3300;
    c.cx = 12;
    c.cy = -7;
    c.brown.k1 = -0.05;
    CalibrationPix4D m;
    ASSERT_TRUE(m.fromCalibration(c));
    EXPECT_NEAR(m.focalLength, 3300, 0.5);
    EXPECT_NEAR(m.cx, 2012, 0.05);
    EXPECT_NEAR(m.cy, 3000 - (1500 - 7), 0.05);
    EXPECT_NEAR(m.k1, -0.05, 1e-3);
    // A calibration without rays cannot be exported.
    CalibrationPix4D failed;
    EXPECT_FALSE(failed.fromCalibration(Calibration()));
}

TEST(CalibrationPix4D, DerivativesMatchCentralDifferences) {
    CalibrationPix4D m = perspective();
    m.k1 = -0.1;
    m.k2 = 0.02;
    m.k3 = -0.003;
    m.t1 = 1e-3;
    m.t2 = -2e-3;
    const vector3<double> p(0.3, -0.2, 1.1);
    double col[8], row[8];
    m.derivatives(p, col, row);
    double* fields[8] = {&m.focalLength, &m.cx, &m.cy, &m.k1, &m.k2, &m.k3, &m.t1, &m.t2};
    for (int i = 0; i < 8; ++i) {
        const double base = *fields[i];
        const double h = std::max(1e-7, 1e-6 * std::abs(base));
        *fields[i] = base + h;
        const vector2<double> plus = m.project(p);
        *fields[i] = base - h;
        const vector2<double> minus = m.project(p);
        *fields[i] = base;
        const vector2<double> num = (plus - minus) * (0.5 / h);
        EXPECT_NEAR(col[i], num[0], 1e-4 * (1 + std::abs(num[0]))) << i;
        EXPECT_NEAR(row[i], num[1], 1e-4 * (1 + std::abs(num[1]))) << i;
    }
}

}  // namespace
}  // namespace quarvel
