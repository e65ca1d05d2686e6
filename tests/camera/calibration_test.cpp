#include "camera/calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quarvel {
namespace {

constexpr double kPi = 3.14159265358979323846;

Calibration distorted(int type) {
    Calibration c(type, 4000, 3000);
    c.cx = 12.5;
    c.cy = -8.25;
    c.b1 = 3.0;
    c.b2 = -1.5;
    c.brown.k1 = -0.08;
    c.brown.k2 = 0.015;
    c.brown.k3 = -0.002;
    c.brown.k4 = 0.0001;
    c.brown.p1 = 4e-4;
    c.brown.p2 = -3e-4;
    c.brown.p3 = 0.01;
    c.brown.p4 = -0.002;
    c.brown.s1 = 2e-4;
    c.brown.s2 = -1e-4;
    c.updateDistortionLimit();
    return c;
}

TEST(Calibration, DefaultsAndTypeFocalLengths) {
    const Calibration d;
    EXPECT_EQ(d.type, kCameraFrame);
    EXPECT_TRUE(d.brownEnabled);
    EXPECT_FALSE(d.ebnerEnabled);
    EXPECT_EQ(d.brown.r2max, 1e9);
    EXPECT_EQ(d.inverseFocal(), 0.0);

    EXPECT_NEAR(Calibration(kCameraFrame, 36, 24).f, 50.0, 1e-12);
    EXPECT_NEAR(Calibration(kCameraSpherical, 6000, 3000).f, 6000 / (2 * kPi), 1e-12);
    EXPECT_NEAR(Calibration(kCameraCylindrical, 6000, 3000).f, 6000 / (2 * kPi), 1e-12);
    EXPECT_NEAR(Calibration(kCameraTransverseSpherical, 6000, 3000).f, 3000 / (2 * kPi), 1e-12);
    EXPECT_NEAR(Calibration(kCameraTransverseCylindrical, 6000, 3000).f, 3000 / (2 * kPi), 1e-12);
}

TEST(Calibration, DefaultCalibrationProjectsFiniteAndUnprojectsNoRay) {
    const Calibration d;
    const vector2<double> p = d.project({1, 2, 3});
    EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]));
    // f = 0 has no rays: the division is guarded instead of producing inf or NaN.
    const vector3<double> r = d.unproject({10, 10});
    EXPECT_EQ(r, vector3<double>(0, 0, 0));
    Calibration c(kCameraFrame, 100, 100);
    c.b1 = -c.f;  // horizontal scale 0
    EXPECT_EQ(c.unproject({10, 10}), vector3<double>(0, 0, 0));
}

TEST(Calibration, TypeNamesReadBackAndUnknownNamesAreFrame) {
    for (int type : {1, 2, 4, 5, 6, 7}) EXPECT_EQ(cameraTypeFromName(cameraTypeName(type)), type);
    EXPECT_STREQ(cameraTypeName(0), "");
    EXPECT_STREQ(cameraTypeName(3), "");
    EXPECT_EQ(cameraTypeFromName("Fisheye"), kCameraFrame);
    EXPECT_EQ(cameraTypeFromName(""), kCameraFrame);
}

// Projecting the unprojection of a pixel gives the pixel back, for every type, with and without
// distortion, over pixels whose rays lie inside each type's range.
TEST(Calibration, UnprojectThenProjectRoundTripsEveryType) {
    struct Case {
        int type;
        bool distortion;
        double tolerance;
    };
    const Case cases[] = {{0, false, 1e-9},
                          {1, false, 1e-9},
                          {2, false, 1e-9},
                          {3, false, 1e-9},
                          {4, false, 1e-9},
                          {5, false, 1e-9},
                          {6, false, 1e-9},
                          {7, false, 1e-9},
                          // The Brown inverse runs five fixed rounds: a few hundredths of a
                          // pixel at the corners of a strongly distorted frame.
                          {1, true, 0.05},
                          {2, true, 0.05},
                          {3, true, 0.05}};
    for (const Case& k : cases) {
        SCOPED_TRACE("type " + std::to_string(k.type) + (k.distortion ? " distorted" : ""));
        // Panoramas are 2:1 along their turning axis so that every pixel has a valid ray.
        const bool transverse = k.type == 5 || k.type == 7;
        const std::uint64_t w = k.type <= 3 ? 4000 : (transverse ? 3000 : 6000);
        const std::uint64_t h = k.type <= 3 ? 3000 : (transverse ? 6000 : 3000);
        Calibration c = k.distortion ? distorted(k.type) : Calibration(k.type, w, h);
        if (!k.distortion) {
            c.cx = 7;
            c.cy = -3;
            c.b1 = 2;
            c.b2 = 0.5;
        }
        // Keep within the lens's useful field: about 60 % of the half frame for the frame
        // and fisheye types, most of the panorama for the all-around types.
        const double span = k.type <= 3 ? 0.6 : 0.9;
        for (double gx = -1; gx <= 1.0001; gx += 0.25)
            for (double gy = -1; gy <= 1.0001; gy += 0.25) {
                const double hw = 0.5 * static_cast<double>(w), hh = 0.5 * static_cast<double>(h);
                const vector2<double> pixel(hw + c.cx + gx * span * hw, hh + c.cy + gy * span * hh);
                const vector3<double> ray = c.unproject(pixel);
                const vector2<double> back = c.project(ray * 3.0);
                EXPECT_NEAR(back[0], pixel[0], k.tolerance) << gx << " " << gy;
                EXPECT_NEAR(back[1], pixel[1], k.tolerance) << gx << " " << gy;
            }
    }
}

TEST(Calibration, EbnerTermsMovePixelsAroundThePrincipalPoint) {
    Calibration c(kCameraFrame, 1000, 1000);
    c.ebnerEnabled = true;
    c.ebner.base = 300;
    c.ebner.e[0] = 1e-3;
    const vector2<double> p = c.project({0.1, 0.2, 1});
    const double du = c.f * 0.1, dv = c.f * 0.2;
    EXPECT_NEAR(p[0], 500 + du * 1.001, 1e-9);
    EXPECT_NEAR(p[1], 500 + dv * 0.999, 1e-9);
}

TEST(Calibration, RadiusLimitExamples) {
    struct Case {
        double k1, k2;
        double expected;
    };
    for (const Case& k : {Case{-0.1, 0, 1 / 0.3}, Case{0.1, 0, 1e9}, Case{0, 0, 1e9}}) {
        BrownCorrection b;
        b.k1 = k.k1;
        b.k2 = k.k2;
        b.updateRadiusLimit();
        EXPECT_NEAR(b.r2max, k.expected, 1e-9 * k.expected);
    }
}

TEST(Calibration, BrownBeyondLimitHoldsRadialFactorAndScalesTangential) {
    BrownCorrection b;
    b.k1 = -0.1;
    b.p1 = 0.01;
    b.updateRadiusLimit();
    const double x = 3.0, y = 0.0;  // r2 = 9 > 1/0.3
    const vector2<double> out = b.apply({x, y});
    const double d = b.r2max, c = d / 9.0;
    EXPECT_NEAR(out[0], x + x * (-0.1 * d) + c * 0.01 * 3 * x * x, 1e-12);
    EXPECT_NEAR(out[1], 0.0, 1e-12);
}

TEST(Calibration, SphericalAxisAndBackDirection) {
    const Calibration c(kCameraSpherical, 6000, 3000);
    const vector2<double> front = c.project({0, 0, 1});
    EXPECT_NEAR(front[0], 3000, 1e-9);
    EXPECT_NEAR(front[1], 1500, 1e-9);
    const vector2<double> back = c.project({0, 0, -1});
    EXPECT_NEAR(back[0] - front[0], kPi * c.f, 1e-9);
    EXPECT_NEAR(back[0], 6000, 1e-9);  // with f = width / 2 pi a turn spans the image
}

TEST(Calibration, SphericalReprojectionErrorWrapsAroundTheSeam) {
    const Calibration c(kCameraSpherical, 6000, 3000);
    // Just left and just right of the back direction, observed on the opposite image edges.
    const vector2<double> left = c.reprojectionError({-1e-6, 0, -1}, {6000, 1500});
    const vector2<double> right = c.reprojectionError({1e-6, 0, -1}, {0, 1500});
    EXPECT_NEAR(left[0], 0, 1e-2);
    EXPECT_NEAR(right[0], 0, 1e-2);
    // The cylindrical type has no wrap.
    const Calibration cyl(kCameraCylindrical, 6000, 3000);
    EXPECT_GT(std::abs(cyl.reprojectionError({1e-6, 0, -1}, {0, 1500})[0]), 5000);
}

TEST(Calibration, ParameterAccessByIndex) {
    Calibration c = distorted(kCameraFrame);
    EXPECT_STREQ(Calibration::parameterName(0), "F");
    EXPECT_STREQ(Calibration::parameterName(12), "P4");
    EXPECT_STREQ(Calibration::parameterName(13), "");
    EXPECT_EQ(c.parameter(13), 0.0);
    const Calibration before = c;
    c.setParameter(9, 0.5);
    EXPECT_EQ(c.brown.p1, 0.5);
    for (unsigned i = 0; i < 13; ++i)
        if (i != 9) {
            EXPECT_EQ(c.parameter(i), before.parameter(i)) << i;
        }
    c.setParameter(13, 7.0);
    EXPECT_EQ(c.brown.s1, before.brown.s1);
}

// Central differences of project against every derivative column the types provide.
TEST(Calibration, DerivativesMatchCentralDifferences) {
    struct Case {
        int type;
        bool brown;
        bool ebner;
    };
    const Case cases[] = {{0, false, false},
                          {1, true, false},
                          {1, true, true},
                          {1, false, true},
                          {2, true, true},
                          {3, true, false},
                          {4, false, false},
                          {6, false, false}};
    const vector3<double> points[] = {{0.3, -0.2, 1.5}, {-0.5, 0.4, 2.0}, {0.05, 0.1, 0.9}};
    for (const Case& k : cases) {
        SCOPED_TRACE("type " + std::to_string(k.type) + " brown " + std::to_string(k.brown) +
                     " ebner " + std::to_string(k.ebner));
        Calibration c = distorted(k.type);
        c.brownEnabled = k.brown;
        c.ebnerEnabled = k.ebner;
        c.ebner.base = 1200;
        for (int i = 0; i < 12; ++i) c.ebner.e[i] = (i % 2 ? -1.0 : 1.0) * 1e-5 * (i + 1);
        for (int i = 2; i < 12; ++i) c.ebner.e[i] *= 1e-3;  // the higher terms act on px²
        for (const auto& p : points) {
            Calibration::Derivatives d;
            d.clear();
            c.projectionDerivatives(d, p);
            // Point columns.
            if (k.type != 5 && k.type != 7) {
                for (int a = 0; a < 3; ++a) {
                    const double h = 1e-6;
                    vector3<double> pp = p, pm = p;
                    pp[a] += h;
                    pm[a] -= h;
                    const vector2<double> num = (c.project(pp) - c.project(pm)) * (0.5 / h);
                    EXPECT_NEAR(d.du(a), num[0], 1e-4 * (1 + std::abs(num[0]))) << "axis " << a;
                    EXPECT_NEAR(d.dv(a), num[1], 1e-4 * (1 + std::abs(num[1]))) << "axis " << a;
                }
            }
            if (k.type > 3) continue;
            // Calibration parameters 0..12 by index, s1, s2 and e1..e12 by field.
            for (int col = 3; col < 30; ++col) {
                auto field = [&](Calibration& cc) -> double* {
                    const int idx = col - 3;
                    static double dummy;
                    switch (idx) {
                        case 0:
                            return &cc.f;
                        case 1:
                            return &cc.cx;
                        case 2:
                            return &cc.cy;
                        case 3:
                            return &cc.b1;
                        case 4:
                            return &cc.b2;
                        case 13:
                            return &cc.brown.s1;
                        case 14:
                            return &cc.brown.s2;
                        default:
                            break;
                    }
                    if (idx >= 5 && idx <= 12) {
                        double* brown[] = {&cc.brown.k1,
                                           &cc.brown.k2,
                                           &cc.brown.k3,
                                           &cc.brown.k4,
                                           &cc.brown.p1,
                                           &cc.brown.p2,
                                           &cc.brown.p3,
                                           &cc.brown.p4};
                        return brown[idx - 5];
                    }
                    if (idx >= 15) return &cc.ebner.e[idx - 15];
                    return &dummy;
                };
                Calibration cp = c, cm = c;
                const double base = *field(cp);
                const double h = std::max(1e-7, 1e-6 * std::abs(base));
                *field(cp) = base + h;
                *field(cm) = base - h;
                const vector2<double> num = (cp.project(p) - cm.project(p)) * (0.5 / h);
                const double scale = 1 + std::abs(num[0]) + std::abs(num[1]);
                EXPECT_NEAR(d.du(col), num[0], 2e-4 * scale) << "column " << col;
                EXPECT_NEAR(d.dv(col), num[1], 2e-4 * scale) << "column " << col;
            }
        }
    }
}

TEST(Calibration, DerivativesOfUndistortedFrameHavePureCoefficientColumns) {
    Calibration c(kCameraFrame, 1000, 800);
    c.b1 = 4;
    c.b2 = 2;
    const vector3<double> p(0.2, -0.1, 2.0);
    Calibration::Derivatives d;
    d.clear();
    c.projectionDerivatives(d, p);
    const double x = 0.1, y = -0.05, u = x * x + y * y;
    EXPECT_NEAR(d.du(3), x, 1e-15);
    EXPECT_NEAR(d.dv(3), y, 1e-15);
    EXPECT_NEAR(d.du(8), (c.f + 4) * x * u + 2 * y * u, 1e-12);
    EXPECT_NEAR(d.dv(8), c.f * y * u, 1e-12);
}

TEST(Calibration, TransverseTypesLeaveDerivativesUntouched) {
    for (int type : {5, 7}) {
        const Calibration c(type, 100, 100);
        Calibration::Derivatives d;
        for (int i = 0; i < 60; ++i) d.d[i] = i + 0.5;
        c.projectionDerivatives(d, {0.1, 0.2, 1});
        for (int i = 0; i < 60; ++i) EXPECT_EQ(d.d[i], i + 0.5);
    }
}

TEST(Calibration, FisheyeOnTheOpticalAxis) {
    for (int type : {2, 3}) {
        const Calibration c(type, 1000, 1000);
        const vector2<double> p = c.project({0, 0, 5});
        EXPECT_EQ(p, vector2<double>(500, 500));
        const vector3<double> r = c.unproject({500, 500});
        EXPECT_EQ(r, vector3<double>(0, 0, 1));
        Calibration::Derivatives d;
        d.clear();
        c.projectionDerivatives(d, {0, 0, 2});
        EXPECT_NEAR(d.du(0), c.f / 2, 1e-9);
        EXPECT_TRUE(std::isfinite(d.du(2)));
    }
}

TEST(Calibration, FitLine) {
    double slope = 0, intercept = 0;
    ASSERT_TRUE(fitLine({{0, 1}, {2, 5}}, slope, intercept));
    EXPECT_NEAR(slope, 2, 1e-15);
    EXPECT_NEAR(intercept, 1, 1e-15);
    // No spread in x: refused, outputs untouched instead of infinite.
    slope = intercept = 7;
    EXPECT_FALSE(fitLine({{3, 1}, {3, 5}}, slope, intercept));
    EXPECT_EQ(slope, 7);
    EXPECT_EQ(intercept, 7);
}

}  // namespace
}  // namespace quarvel
