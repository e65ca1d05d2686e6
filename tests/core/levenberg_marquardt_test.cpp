#include "core/levenberg_marquardt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace quarvel {
namespace {

// y = a exp(b t) + c sampled at fixed t.
struct ExpData {
    std::vector<double> t, y;
    int calls = 0;
    int fail_on_call = -1;
    std::vector<std::vector<double>> seen;
};

int expModel(LmProblem* p, const double* x, double* model) {
    auto* d = static_cast<ExpData*>(p->userData);
    d->seen.emplace_back(x, x + p->parameterCount);
    if (d->calls++ == d->fail_on_call) return 7;
    for (std::size_t k = 0; k < d->t.size(); ++k) model[k] = x[0] * std::exp(x[1] * d->t[k]) + x[2];
    return 0;
}

int expJacobianByParameter(LmProblem* p, const double* x, double* j) {
    auto* d = static_cast<ExpData*>(p->userData);
    const std::size_t m = d->t.size();
    for (std::size_t k = 0; k < m; ++k) {
        const double e = std::exp(x[1] * d->t[k]);
        j[k] = e;
        j[m + k] = x[0] * d->t[k] * e;
        j[2 * m + k] = 1.0;
    }
    return 0;
}

int expJacobianByResidual(LmProblem* p, const double* x, double* j) {
    auto* d = static_cast<ExpData*>(p->userData);
    for (std::size_t k = 0; k < d->t.size(); ++k) {
        const double e = std::exp(x[1] * d->t[k]);
        j[3 * k] = e;
        j[3 * k + 1] = x[0] * d->t[k] * e;
        j[3 * k + 2] = 1.0;
    }
    return 0;
}

ExpData makeData(double noise) {
    ExpData d;
    std::mt19937 rng(3);
    std::normal_distribution<double> n(0.0, noise > 0 ? noise : 1.0);
    for (int k = 0; k < 40; ++k) {
        const double t = k * 0.05;
        d.t.push_back(t);
        d.y.push_back(2.5 * std::exp(-1.3 * t) + 0.4 + (noise > 0 ? n(rng) : 0.0));
    }
    return d;
}

LmProblem makeProblem(ExpData& d, double* x) {
    LmProblem p;
    p.parameterCount = 3;
    p.residualCount = d.t.size();
    p.parameters = x;
    p.target = d.y.data();
    p.residualFunction = expModel;
    p.userData = &d;
    p.tolerance = 1e-12;
    p.maxIterations = 200;
    return p;
}

TEST(LevenbergMarquardt, RecoversParametersInEveryJacobianMode) {
    struct Case {
        const char* name;
        LmProblem::JacobianFunction jacobian;
        int by_residual;
        double noise;
        double tol;
    };
    const Case cases[] = {
        {"analytic by parameter", expJacobianByParameter, 0, 0.0, 1e-8},
        {"analytic by residual", expJacobianByResidual, 1, 0.0, 1e-8},
        {"numeric", nullptr, 0, 0.0, 1e-5},
        {"noisy", expJacobianByParameter, 0, 0.01, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpData d = makeData(c.noise);
        double x[3] = {1.0, -0.5, 0.0};
        LmProblem p = makeProblem(d, x);
        p.jacobianFunction = c.jacobian;
        p.jacobianByResidual = c.by_residual;
        ASSERT_EQ(solveLevenbergMarquardt(p), 0);
        EXPECT_NEAR(x[0], 2.5, c.tol);
        EXPECT_NEAR(x[1], -1.3, c.tol);
        EXPECT_NEAR(x[2], 0.4, c.tol);
    }
}

TEST(LevenbergMarquardt, OneTrialAndRejectedTrialsAtTheMinimum) {
    ExpData d = makeData(0.0);
    double x[3] = {2.4, -1.25, 0.45};  // near enough for the first step to improve
    LmProblem p = makeProblem(d, x);
    p.jacobianFunction = expJacobianByParameter;
    p.maxIterations = 1;
    ASSERT_EQ(solveLevenbergMarquardt(p), 0);
    EXPECT_EQ(d.calls, 2);         // start and exactly one trial
    EXPECT_NEAR(x[0], 2.5, 0.01);  // it improved, so it was accepted

    double best[3] = {2.5, -1.3, 0.4};
    ExpData d2 = makeData(0.0);
    LmProblem q = makeProblem(d2, best);
    q.jacobianFunction = expJacobianByParameter;
    q.maxIterations = 4;
    q.verbosity = 1;
    testing::internal::CaptureStdout();
    ASSERT_EQ(solveLevenbergMarquardt(q), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("lm optimize: ----", 0), 0u) << out;
    EXPECT_EQ(best[0], 2.5);
    EXPECT_EQ(best[1], -1.3);
}

TEST(LevenbergMarquardt, NumericStepSizes) {
    ExpData d = makeData(0.0);
    double x[3] = {0.0, 1000.0, 0.0};
    LmProblem p = makeProblem(d, x);
    p.maxIterations = 1;
    solveLevenbergMarquardt(p);
    // Calls: start, base of the differences, then one per parameter.
    ASSERT_GE(d.seen.size(), 5u);
    EXPECT_EQ(d.seen[2][0], 1e-6);
    EXPECT_EQ(d.seen[3][1], 1000.1);
}

TEST(LevenbergMarquardt, FailingCallbackRestoresParameters) {
    for (int fail : {0, 2, 3, 5}) {
        SCOPED_TRACE("fails on call " + std::to_string(fail));
        ExpData d = makeData(0.0);
        d.fail_on_call = fail;
        double x[3] = {1.0, -0.5, 0.25};
        LmProblem p = makeProblem(d, x);
        EXPECT_EQ(solveLevenbergMarquardt(p), 7);
        // Calls 2 and 3 fail while a parameter is perturbed; it must come back.
        EXPECT_EQ(x[0], 1.0);
        EXPECT_EQ(x[1], -0.5);
        EXPECT_EQ(x[2], 0.25);
    }
}

int dependentJacobian(LmProblem*, const double*, double* j) {
    // Three residual rows of two identical columns.
    const double v[6] = {1, 1, 2, 2, 3, 3};
    for (int i = 0; i < 6; ++i) j[i] = v[i];
    return 0;
}

TEST(LevenbergMarquardt, CovarianceIsPseudoInverse) {
    ExpData d = makeData(0.0);
    double x[3] = {2.5, -1.3, 0.4};
    LmProblem p = makeProblem(d, x);
    p.jacobianFunction = expJacobianByResidual;
    double cov[9];
    ASSERT_EQ(p.covariance(cov), 0);
    // cov * JᵀJ = I for a full-rank Jacobian.
    std::vector<double> j(3 * d.t.size());
    expJacobianByResidual(&p, x, j.data());
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            double s = 0;
            for (int c = 0; c < 3; ++c) {
                double jtj = 0;
                for (std::size_t k = 0; k < d.t.size(); ++k) jtj += j[3 * k + c] * j[3 * k + b];
                s += cov[a * 3 + c] * jtj;
            }
            EXPECT_NEAR(s, a == b ? 1.0 : 0.0, 1e-6);
        }

    LmProblem dep;
    double y[2] = {0, 0};
    dep.parameterCount = 2;
    dep.residualCount = 3;
    dep.parameters = y;
    dep.jacobianFunction = dependentJacobian;
    double c2[4];
    ASSERT_EQ(dep.covariance(c2), 0);
    // JᵀJ = 14 [[1,1],[1,1]]; its pseudo-inverse is [[1,1],[1,1]] / 56.
    for (double v : c2) EXPECT_NEAR(v, 1.0 / 56.0, 1e-12);
    LmProblem none = dep;
    none.jacobianFunction = nullptr;
    EXPECT_EQ(none.covariance(c2), -1);
}

}  // namespace
}  // namespace quarvel
