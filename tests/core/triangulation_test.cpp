#include "core/triangulation.h"

#include "core/solver_verbosity.h"
#include "core/two_view_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

namespace quarvel {
namespace {

vector3<double> euclidean(const double* x) {
    return {x[0] / x[3], x[1] / x[3], x[2] / x[3]};
}

vector2<double> projectPoint(const matrix3x4<double>& p, const vector3<double>& x) {
    const vector3<double> h = p.apply(x);
    return {h[0] / h[2], h[1] / h[2]};
}

struct ThreeCameras {
    matrix3x4<double> p[3];
};

ThreeCameras makeCameras() {
    const test::TwoViewScene s = test::makeTwoViewScene(1, 3);
    ThreeCameras c;
    const matrix3x3<double> k(800, 0, 10, 0, 820, -5, 0, 0, 1);
    const matrix3x4<double> a = s.camera1(), b = s.camera2();
    k.times3x4(const_cast<matrix3x4<double>&>(a), &c.p[0]);
    k.times3x4(const_cast<matrix3x4<double>&>(b), &c.p[1]);
    matrix3x4<double> third = s.camera2();
    third(0, 3) = -1.2;
    third(1, 3) = 0.4;
    k.times3x4(third, &c.p[2]);
    return c;
}

TEST(Triangulation, LinearFormsRecoverExactPoint) {
    const ThreeCameras c = makeCameras();
    const vector3<double> point(0.3, -0.4, 5.5);
    const vector2<double> x[3] = {
        projectPoint(c.p[0], point), projectPoint(c.p[1], point), projectPoint(c.p[2], point)};
    const vector3<double> xh[3] = {
        {x[0][0] * 2, x[0][1] * 2, 2}, {x[1][0], x[1][1], 1}, {x[2][0] * 0.5, x[2][1] * 0.5, 0.5}};
    struct Case {
        const char* name;
        std::function<void(double*)> run;
    };
    const Case cases[] = {
        {"point", [&](double* X) { triangulatePoint(X, c.p, xh, 3); }},
        {"euclidean", [&](double* X) { triangulatePointEuclidean(X, c.p, x, 3); }},
        {"pair", [&](double* X) { triangulatePair(X, c.p[0], c.p[1], x[0], x[1]); }},
        {"pair homogeneous",
         [&](double* X) { triangulatePairHomogeneous(X, c.p[0], c.p[1], xh[0], xh[1]); }},
        {"triple",
         [&](double* X) { triangulateTriple(X, c.p[0], c.p[1], c.p[2], x[0], x[1], x[2]); }},
        {"pair unit z", [&](double* X) { triangulatePairUnitZ(X, c.p[0], c.p[1], x[0], x[1]); }},
        {"triple unit z",
         [&](double* X) { triangulateTripleUnitZ(X, c.p[0], c.p[1], c.p[2], x[0], x[1], x[2]); }},
        {"optimal", [&](double* X) { triangulatePairOptimal(X, c.p[0], c.p[1], x[0], x[1]); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        double X[4];
        k.run(X);
        const vector3<double> p = euclidean(X);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], point[i], 1e-8);
    }
    double one[4];
    EXPECT_TRUE(triangulatePoint(one, c.p, xh, 1));
}

TEST(Triangulation, UnitZParallelEquationsGiveThePointAtInfinity) {
    matrix3x4<double> zero;
    double X[4];
    triangulatePairUnitZ(X, zero, zero, {1, 2}, {3, 4});
    EXPECT_EQ(X[0], 0);
    EXPECT_EQ(X[1], 0);
    EXPECT_EQ(X[2], 1);
    EXPECT_EQ(X[3], 0);
}

TEST(Triangulation, OptimalCorrectsNoisyMeasurementsOntoEpipolarLines) {
    const ThreeCameras c = makeCameras();
    const vector3<double> point(-0.2, 0.5, 6.0);
    vector2<double> a = projectPoint(c.p[0], point), b = projectPoint(c.p[1], point);
    a[0] += 1.5;
    b[1] -= 2.0;
    double X[4], L[4];
    triangulatePairOptimal(X, c.p[0], c.p[1], a, b);
    triangulatePair(L, c.p[0], c.p[1], a, b);
    const vector3<double> p = euclidean(X);
    // The optimal point reprojects with no more squared error than the linear one.
    auto err = [&](const vector3<double>& q) {
        const vector2<double> r1 = projectPoint(c.p[0], q), r2 = projectPoint(c.p[1], q);
        return (r1 - a).squaredNorm() + (r2 - b).squaredNorm();
    };
    EXPECT_LE(err(p), err(euclidean(L)) + 1e-9);
    EXPECT_NEAR(p.z(), 6.0, 0.2);  // about two pixels of noise at f = 800
}

TEST(Triangulation, ConditioningAndRefinement) {
    const ThreeCameras c = makeCameras();
    const vector3<double> point(0.1, 0.2, 5.0);
    double X[4] = {point[0], point[1], point[2], 1.0};
    EXPECT_EQ(triangulationConditioning(X, c.p, 1), 0.0);
    const double good = triangulationConditioning(X, c.p, 3);
    EXPECT_GT(good, 0.0);
    EXPECT_LE(good, 1.0);
    // Two identical cameras fix nothing along the ray.
    const matrix3x4<double> same[2] = {c.p[0], c.p[0]};
    EXPECT_LT(triangulationConditioning(X, same, 2), 1e-6);

    // Refinement pulls a perturbed point back to the measurements.
    const vector2<double> x[3] = {
        projectPoint(c.p[0], point), projectPoint(c.p[1], point), projectPoint(c.p[2], point)};
    double start[4] = {point[0] + 0.05, point[1] - 0.04, point[2] + 0.2, 1.0};
    ASSERT_TRUE(refinePointThreeViews(start, c.p[0], c.p[1], c.p[2], x[0], x[1], x[2], 50, 1e-14));
    const vector3<double> r = euclidean(start);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r[i], point[i], 1e-7);
    double two[4] = {point[0] - 0.03, point[1], point[2] - 0.1, 1.0};
    ASSERT_TRUE(refinePointTwoViews(two, c.p[0], c.p[1], x[0], x[1], 50, 1e-14));
    EXPECT_NEAR(euclidean(two).z(), point.z(), 1e-7);
    EXPECT_FALSE(refinePoint(two, c.p, x, 0, 10, 1e-9));

    setSolverVerbosity(2);
    EXPECT_EQ(solverVerbosity(), 2);
    setSolverVerbosity(0);
}

}  // namespace
}  // namespace quarvel
