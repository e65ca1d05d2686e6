#include "core/line_minimizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace quarvel {
namespace {

struct Calls {
    int count = 0;
};

double bowl(const double* x, void* user) {
    ++static_cast<Calls*>(user)->count;
    const double a = x[0] - 1.0, b = x[1] + 2.0;
    return a * a + 10.0 * b * b + a * b + 3.0;
}

double rosenbrock(const double* x, void* user) {
    ++static_cast<Calls*>(user)->count;
    return 100.0 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1.0 - x[0], 2);
}

double constant(const double*, void* user) {
    ++static_cast<Calls*>(user)->count;
    return 4.0;
}

// Finite only at the start point (the origin); NaN or far too large elsewhere.
double spiky(const double* x, void* user) {
    ++static_cast<Calls*>(user)->count;
    if (x[0] == 0.0 && x[1] == 0.0) return 1.0;
    return x[0] > 0 ? std::nan("") : 1e60;
}

TEST(LineMinimizer, MinimisesQuadraticBowl) {
    std::srand(1);
    Calls calls;
    double x[2] = {4.0, 3.0};
    const double steps[2] = {0.5, 0.5};
    int32_t status = -1;
    double value = 0.0;
    minimizeByLineSearches(status, value, x, steps, 2, 1000000000, bowl, &calls);
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(x[0], 1.0, 1e-4);
    EXPECT_NEAR(x[1], -2.0, 1e-4);
    EXPECT_NEAR(value, 3.0, 1e-7);
    EXPECT_DOUBLE_EQ(value, bowl(x, &calls));
}

TEST(LineMinimizer, BudgetStopsRunWithStatusOne) {
    std::srand(2);
    Calls calls;
    double x[2] = {-1.2, 1.0};
    int32_t status = -1;
    double value = 0.0;
    const double start = rosenbrock(x, &calls);
    calls.count = 0;
    minimizeByLineSearches(status, value, x, nullptr, 2, 30, rosenbrock, &calls);
    EXPECT_EQ(status, 1);
    EXPECT_GT(calls.count, 30);
    // Only the search that crossed the budget may run on, and it is bounded.
    EXPECT_LT(calls.count, 30 + 40);
    EXPECT_LT(value, start);
    EXPECT_DOUBLE_EQ(value, rosenbrock(x, &calls));
}

TEST(LineMinimizer, ConstantObjectiveEndsAfterOneSweep) {
    std::srand(3);
    Calls calls;
    double x[2] = {0.25, -0.5};
    int32_t status = -1;
    double value = 0.0;
    minimizeByLineSearches(status, value, x, nullptr, 2, 1000000000, constant, &calls);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(value, 4.0);
    EXPECT_EQ(x[0], 0.25);
    EXPECT_EQ(x[1], -0.5);
    // The start, then three calls per coordinate search.
    EXPECT_EQ(calls.count, 1 + 3 * 2);
}

TEST(LineMinimizer, LineWithoutImprovementShrinksStep) {
    struct Case {
        const char* name;
        ObjectiveFunction f;
        double step, curvature;
        bool curved;  // the final samples rise on both sides of the start
    };
    for (const Case& c : {Case{"constant", constant, -3.0, 0.0, false},
                          Case{"not finite away from start", spiky, 2.0, 0.0, true},
                          Case{"with remembered curvature", spiky, 2.0, 5.0, true}}) {
        SCOPED_TRACE(c.name);
        std::srand(4);
        Calls calls;
        LineMinimizerState state;
        state.dimension = 2;
        state.user_data = &calls;
        double x[2] = {0.0, 0.0};
        const double direction[2] = {1.0, 0.5};
        double value = c.f(x, &calls);
        const double start_value = value;
        double step = c.step, curvature = c.curvature;
        lineMinimize(state, x, direction, value, step, curvature, c.f);
        EXPECT_EQ(x[0], 0.0);
        EXPECT_EQ(x[1], 0.0);
        EXPECT_EQ(value, start_value);
        EXPECT_EQ(step, 0.1 * std::abs(c.step));
        // Recomputed from the final samples: none on a flat line, positive around a spike.
        EXPECT_EQ(curvature > 0.0, c.curved);
    }
}

double recordFirst(const double* x, void* user) {
    auto* seen = static_cast<std::vector<double>*>(user);
    seen->push_back(x[0]);
    return (x[0] - 3.0) * (x[0] - 3.0);
}

TEST(LineMinimizer, UnknownStepStartsNearOne) {
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        std::srand(seed);
        std::vector<double> seen;
        LineMinimizerState state;
        state.dimension = 1;
        state.user_data = &seen;
        double x[1] = {0.0};
        const double direction[1] = {1.0};
        double value = 9.0, step = 0.0, curvature = 0.0;
        lineMinimize(state, x, direction, value, step, curvature, recordFirst);
        ASSERT_FALSE(seen.empty());
        EXPECT_GE(seen[0], 0.9);
        EXPECT_LE(seen[0], 1.1);
        // One dimension, a parabola: the search lands on its minimum.
        EXPECT_NEAR(x[0], 3.0, 1e-9);
        EXPECT_NEAR(curvature, 1.0, 1e-9);
        EXPECT_EQ(step, x[0]);
    }
}

TEST(LineMinimizer, EvaluateAlongLineUsesCache) {
    Calls calls;
    LineMinimizerState state;
    state.dimension = 2;
    state.line_start = {1.0, 2.0};
    const double direction[2] = {0.0, 1.0};
    double point[2];
    state.trial_point = point;
    state.line_direction = direction;
    state.objective = bowl;
    state.user_data = &calls;
    const double v = evaluateAlongLine(state, -4.0);
    EXPECT_EQ(point[1], -2.0);
    EXPECT_EQ(v, 3.0);
    EXPECT_EQ(evaluateAlongLine(state, -4.0), v);
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(state.evaluation_count, 1);
    evaluateAlongLine(state, 0.0);
    EXPECT_EQ(calls.count, 2);
}

TEST(LineMinimizer, ParabolaFits) {
    // f = 2 (t - 1.5)^2 + 0.25
    auto f = [](double t) { return 2.0 * (t - 1.5) * (t - 1.5) + 0.25; };
    const LineSample s[3] = {{3.0, f(3.0)}, {-1.0, f(-1.0)}, {0.5, f(0.5)}};
    double A = 0, X = 0, F = 0;
    ASSERT_EQ(fitParabolaThreePoints(s, A, X, F), 0);
    EXPECT_NEAR(A, 2.0, 1e-12);
    EXPECT_NEAR(X, 1.5, 1e-12);
    EXPECT_NEAR(F, 0.25, 1e-12);
    const LineSample twice[3] = {{1.0, 1.0}, {1.0, 2.0}, {3.0, 0.0}};
    EXPECT_EQ(fitParabolaThreePoints(twice, A, X, F), -1);

    double b = 0, c = 0;
    ASSERT_EQ(fitParabolaWithCurvature(2.0, {4.0, f(4.0)}, {0.0, f(0.0)}, b, c), 0);
    ASSERT_EQ(parabolaVertex(2.0, b, c, X, F), 0);
    EXPECT_NEAR(X, 1.5, 1e-12);
    EXPECT_NEAR(F, 0.25, 1e-12);
    EXPECT_EQ(fitParabolaWithCurvature(2.0, {1.0, 0.0}, {1.0, 3.0}, b, c), -1);
    EXPECT_EQ(parabolaVertex(0.0, 1.0, 1.0, X, F), -1);
}

TEST(LineMinimizer, ComparisonsAndClamp) {
    const double tau = comparisonTolerance();
    EXPECT_EQ(tau, std::ldexp(1.0, -26));
    struct Case {
        double a, b;
        bool nearly;
        double relative;
    };
    const Case cases[] = {
        {1.0, 1.0, true, 0.0},
        {0.0, 1e-9, true, 1.0},
        {1e-9, 0.0, true, 1.0},
        {1e6, 1e6 + 1e-3, true, -1},
        {1.0, 1.001, false, -1},
        {-2.0, 2.0, false, 0.0},
        {std::nan(""), 1.0, false, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " vs " + std::to_string(c.b));
        EXPECT_EQ(nearlyEqual(c.a, c.b), c.nearly);
        if (c.relative >= 0) {
            EXPECT_EQ(relativeDifference(c.a, c.b), c.relative);
        }
    }
    EXPECT_EQ(clampObjectiveValue(std::nan("")), 1e50);
    EXPECT_EQ(clampObjectiveValue(1e60), 1e50);
    EXPECT_EQ(clampObjectiveValue(std::numeric_limits<double>::infinity()), 1e50);
    EXPECT_EQ(clampObjectiveValue(-1e60), -1e60);
    EXPECT_EQ(clampObjectiveValue(2.5), 2.5);
}

TEST(LineMinimizer, DiagnosticsFollowVerbosity) {
    for (int level : {0, 1, 3}) {
        SCOPED_TRACE(level);
        std::srand(5);
        Calls calls;
        double x[2] = {4.0, 3.0};
        int32_t status = 0;
        double value = 0;
        setLineSearchVerbosity(level);
        testing::internal::CaptureStdout();
        minimizeByLineSearches(status, value, x, nullptr, 2, 20, bowl, &calls);
        const std::string out = testing::internal::GetCapturedStdout();
        setLineSearchVerbosity(0);
        if (level == 0) {
            EXPECT_EQ(out, "");
        } else {
            EXPECT_NE(out.find("iteration = 0 ****"), std::string::npos);
            EXPECT_NE(out.find("ob = "), std::string::npos);
            EXPECT_EQ(out.find("function value is") != std::string::npos, level > 2);
            EXPECT_EQ(out.find("coord line search 1") != std::string::npos, level > 1);
        }
    }
}

}  // namespace
}  // namespace quarvel
