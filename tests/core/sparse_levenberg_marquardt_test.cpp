#include "core/sparse_levenberg_marquardt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel {
namespace {

// Two views of M points: the first camera is [I | 0], the second [R(r) | t] with t_z = 1
// held to fix the scale. Globals: r (3) and t_x, t_y; blocks: the points; residuals: the
// normalised image coordinates in both views.
void rotate(const double* r, const double* x, double* out) {
    const double theta = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    if (theta < 1e-15) {
        for (int k = 0; k < 3; ++k) out[k] = x[k];
        return;
    }
    const double k[3] = {r[0] / theta, r[1] / theta, r[2] / theta};
    const double c = std::cos(theta), s = std::sin(theta);
    const double kx[3] = {
        k[1] * x[2] - k[2] * x[1], k[2] * x[0] - k[0] * x[2], k[0] * x[1] - k[1] * x[0]};
    const double kd = k[0] * x[0] + k[1] * x[1] + k[2] * x[2];
    for (int i = 0; i < 3; ++i) out[i] = x[i] * c + kx[i] * s + k[i] * kd * (1 - c);
}

void projectBlock(const double* g, const double* x, double* out) {
    out[0] = x[0] / x[2];
    out[1] = x[1] / x[2];
    double y[3];
    rotate(g, x, y);
    y[0] += g[3];
    y[1] += g[4];
    y[2] += 1.0;
    out[2] = y[0] / y[2];
    out[3] = y[1] / y[2];
}

struct Counters {
    int model_calls = 0;
    int fail_model_at = -1;  // call number that returns an error
};

int32_t twoViewModel(const SparseLMProblem* p,
                     const double* g,
                     const double* blocks,
                     double* predicted) {
    auto* c = static_cast<Counters*>(p->user_data);
    if (c && ++c->model_calls == c->fail_model_at) return 7;
    for (size_t i = 0; i < p->block_count; ++i) {
        projectBlock(g, blocks + i * p->block_stride, predicted + i * 4);
    }
    return 0;
}

int32_t twoViewJacobian(const SparseLMProblem* p,
                        const double* g,
                        const double* blocks,
                        double* jac) {
    const double h = 1e-6;
    for (size_t i = 0; i < p->block_count; ++i) {
        double gp[5], xp[3], plus[4], minus[4];
        const double* x = blocks + i * p->block_stride;
        double* rows = jac + i * 8 * 4;
        for (int j = 0; j < 8; ++j) {
            for (int k = 0; k < 5; ++k) gp[k] = g[k];
            for (int k = 0; k < 3; ++k) xp[k] = x[k];
            double& v = j < 5 ? gp[j] : xp[j - 5];
            v += h;
            projectBlock(gp, xp, plus);
            v -= 2 * h;
            projectBlock(gp, xp, minus);
            for (int r = 0; r < 4; ++r) rows[j * 4 + r] = (plus[r] - minus[r]) / (2 * h);
        }
    }
    return 0;
}

struct TwoViewScene {
    std::vector<double> true_globals, true_points, targets, globals, points;
};

TwoViewScene makeScene(int count, double noise, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::normal_distribution<double> n(0.0, 1.0);
    TwoViewScene s;
    s.true_globals = {0.1, -0.05, 0.2, 0.3, -0.2};
    for (int i = 0; i < count; ++i) {
        s.true_points.insert(s.true_points.end(), {u(rng), u(rng), 5.0 + u(rng)});
    }
    s.targets.resize(count * 4);
    for (int i = 0; i < count; ++i) {
        projectBlock(s.true_globals.data(), &s.true_points[i * 3], &s.targets[i * 4]);
        for (int r = 0; r < 4; ++r) s.targets[i * 4 + r] += noise * n(rng);
    }
    s.globals = s.true_globals;
    for (double& v : s.globals) v += 0.02 * u(rng);
    s.points = s.true_points;
    for (double& v : s.points) v += 0.05 * u(rng);
    return s;
}

SparseLMProblem problemFor(TwoViewScene& s, Counters* counters = nullptr) {
    SparseLMProblem p;
    p.global_count = 5;
    p.block_param_count = 3;
    p.block_stride = 3;
    p.residuals_per_block = 4;
    p.block_count = s.points.size() / 3;
    p.globals = s.globals.data();
    p.blocks = s.points.data();
    p.targets = s.targets.data();
    p.model = twoViewModel;
    p.jacobian = twoViewJacobian;
    p.user_data = counters;
    p.change_threshold = 1e-12;
    p.max_trials = 100;
    return p;
}

double rmsResidual(TwoViewScene& s) {
    double sum = 0;
    const size_t m = s.points.size() / 3;
    for (size_t i = 0; i < m; ++i) {
        double out[4];
        projectBlock(s.globals.data(), &s.points[i * 3], out);
        for (int r = 0; r < 4; ++r) sum += std::pow(out[r] - s.targets[i * 4 + r], 2);
    }
    return std::sqrt(sum / (4.0 * m));
}

TEST(SparseLevenbergMarquardt, RecoversNoiseFreeTwoViewScene) {
    TwoViewScene s = makeScene(60, 0.0, 1);
    SparseLMProblem p = problemFor(s);
    EXPECT_EQ(solveSparseLevenbergMarquardt(&p), 0);
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(s.globals[k], s.true_globals[k], 1e-7);
    for (size_t k = 0; k < s.points.size(); ++k) EXPECT_NEAR(s.points[k], s.true_points[k], 1e-6);
    EXPECT_LT(rmsResidual(s), 1e-9);
}

TEST(SparseLevenbergMarquardt, NoisyObservationsReachNoiseLevel) {
    const double noise = 1e-3;
    TwoViewScene s = makeScene(200, noise, 2);
    SparseLMProblem p = problemFor(s);
    const double before = rmsResidual(s);
    EXPECT_EQ(solveSparseLevenbergMarquardt(&p), 0);
    const double after = rmsResidual(s);
    EXPECT_LT(after, before);
    // Each point absorbs 3 of its 4 residuals, so the fit leaves about noise / 2.
    EXPECT_LT(after, noise);
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(s.globals[k], s.true_globals[k], 0.01);
}

TEST(SparseLevenbergMarquardt, StrideLargerThanBlockKeepsPadding) {
    TwoViewScene s = makeScene(30, 0.0, 3);
    // Four values per point, the fourth a tag the solver must carry along untouched.
    std::vector<double> padded;
    for (size_t i = 0; i < s.points.size() / 3; ++i) {
        padded.insert(padded.end(),
                      {s.points[3 * i], s.points[3 * i + 1], s.points[3 * i + 2], double(i)});
    }
    SparseLMProblem p = problemFor(s);
    p.blocks = padded.data();
    p.block_stride = 4;
    EXPECT_EQ(solveSparseLevenbergMarquardt(&p), 0);
    for (size_t i = 0; i < padded.size() / 4; ++i) {
        EXPECT_EQ(padded[4 * i + 3], double(i));
        EXPECT_NEAR(padded[4 * i], s.true_points[3 * i], 1e-6);
    }
}

TEST(SparseLevenbergMarquardt, OneTrialEndsAfterIt) {
    TwoViewScene s = makeScene(20, 0.0, 4);
    Counters c;
    SparseLMProblem p = problemFor(s, &c);
    p.max_trials = 1;
    const double before = rmsResidual(s);
    EXPECT_EQ(solveSparseLevenbergMarquardt(&p), 0);
    EXPECT_EQ(c.model_calls, 2);  // the start and the single trial
    EXPECT_LT(rmsResidual(s), before);
}

TEST(SparseLevenbergMarquardt, StartAtOptimumRejectsEveryTrial) {
    TwoViewScene s = makeScene(20, 0.0, 5);
    s.globals = s.true_globals;
    s.points = s.true_points;
    Counters c;
    SparseLMProblem p = problemFor(s, &c);
    p.max_trials = 5;
    EXPECT_EQ(solveSparseLevenbergMarquardt(&p), 0);
    EXPECT_EQ(c.model_calls, 6);
    EXPECT_EQ(s.globals, s.true_globals);
    EXPECT_EQ(s.points, s.true_points);
}

int32_t flatModel(const SparseLMProblem* p, const double* g, const double* b, double* out) {
    // Block residuals depend on the first two block parameters and the first global only.
    for (size_t i = 0; i < p->block_count; ++i) {
        for (size_t r = 0; r < 4; ++r) out[i * 4 + r] = g[0] + b[i * 3] + (r + 1) * b[i * 3 + 1];
    }
    return 0;
}

int32_t flatJacobian(const SparseLMProblem* p, const double*, const double*, double* jac) {
    const size_t ng = p->global_count;
    for (size_t i = 0; i < p->block_count; ++i) {
        double* rows = jac + i * (ng + 3) * 4;
        for (size_t e = 0; e < (ng + 3) * 4; ++e) rows[e] = 0.0;
        for (size_t r = 0; r < 4; ++r) {
            rows[0 * 4 + r] = 1.0;
            rows[ng * 4 + r] = 1.0;
            rows[(ng + 1) * 4 + r] = double(r + 1);
        }
    }
    return 0;
}

TEST(SparseLevenbergMarquardt, SingularSystemsNeverReportSuccess) {
    struct Case {
        const char* name;
        size_t global_count;  // a second global with no derivative makes S singular
    };
    for (const Case& c : {Case{"singular block", 1}, Case{"singular reduced system", 2}}) {
        SCOPED_TRACE(c.name);
        std::vector<double> globals(c.global_count, 0.5);
        std::vector<double> blocks = {1.0, 2.0, 3.0, -1.0, 0.0, 4.0};
        const std::vector<double> targets(8, 10.0);
        const std::vector<double> start_globals = globals, start_blocks = blocks;
        SparseLMProblem p;
        p.global_count = c.global_count;
        p.block_param_count = 3;
        p.block_stride = 3;
        p.residuals_per_block = 4;
        p.block_count = 2;
        p.globals = globals.data();
        p.blocks = blocks.data();
        p.targets = targets.data();
        p.model = flatModel;
        p.jacobian = flatJacobian;
        p.max_trials = 4;
        if (c.global_count == 2) {
            // Make the blocks regular so only the reduced system is singular: the block's
            // third parameter gets a derivative of its own through a wider model.
            p.model = [](const SparseLMProblem* q,
                         const double* g,
                         const double* b,
                         double* out) -> int32_t {
                for (size_t i = 0; i < q->block_count; ++i) {
                    for (size_t r = 0; r < 4; ++r) {
                        out[i * 4 + r] =
                            g[0] + b[i * 3] + (r + 1) * b[i * 3 + 1] + (r * r) * b[i * 3 + 2];
                    }
                }
                return 0;
            };
            p.jacobian =
                [](const SparseLMProblem* q, const double*, const double*, double* jac) -> int32_t {
                for (size_t i = 0; i < q->block_count; ++i) {
                    double* rows = jac + i * 5 * 4;
                    for (size_t r = 0; r < 4; ++r) {
                        rows[0 * 4 + r] = 1.0;
                        rows[1 * 4 + r] = 0.0;  // the second global moves nothing
                        rows[2 * 4 + r] = 1.0;
                        rows[3 * 4 + r] = double(r + 1);
                        rows[4 * 4 + r] = double(r * r);
                    }
                }
                return 0;
            };
        }
        EXPECT_EQ(solveSparseLevenbergMarquardt(&p), 2);
        EXPECT_EQ(globals, start_globals);
        EXPECT_EQ(blocks, start_blocks);
    }
}

// predicted[i, r] = g0 + sum_k (r + 1)^(k + 1) b_ik / (k + 1) over nr = nb + 1 residuals: linear,
// so the solver must land on the exact parameters whatever the block size.
int32_t linearModel(const SparseLMProblem* p, const double* g, const double* b, double* out) {
    const size_t nb = p->block_param_count, nr = p->residuals_per_block;
    for (size_t i = 0; i < p->block_count; ++i) {
        for (size_t r = 0; r < nr; ++r) {
            double v = p->global_count ? g[0] : 0.0;
            for (size_t k = 0; k < nb; ++k)
                v += std::pow(r + 1.0, k + 1.0) / (k + 1) * b[i * nb + k];
            out[i * nr + r] = v;
        }
    }
    return 0;
}

int32_t linearJacobian(const SparseLMProblem* p, const double*, const double*, double* jac) {
    const size_t ng = p->global_count, nb = p->block_param_count, nr = p->residuals_per_block;
    for (size_t i = 0; i < p->block_count; ++i) {
        double* rows = jac + i * (ng + nb) * nr;
        for (size_t r = 0; r < nr; ++r) {
            if (ng) rows[r] = 1.0;
            for (size_t k = 0; k < nb; ++k)
                rows[(ng + k) * nr + r] = std::pow(r + 1.0, k + 1.0) / (k + 1);
        }
    }
    return 0;
}

TEST(SparseLevenbergMarquardt, SolvesLinearProblemsOfAnyBlockSize) {
    for (size_t ng : {0u, 1u}) {
        for (size_t nb : {1u, 2u, 4u, 5u}) {
            SCOPED_TRACE("globals " + std::to_string(ng) + ", block size " + std::to_string(nb));
            const size_t m = 6, nr = nb + 1;
            std::vector<double> true_g = {0.75}, true_b(m * nb);
            for (size_t e = 0; e < true_b.size(); ++e) true_b[e] = std::sin(1.0 + e);
            std::vector<double> targets(m * nr);
            SparseLMProblem p;
            p.global_count = ng;
            p.block_param_count = nb;
            p.block_stride = nb;
            p.residuals_per_block = nr;
            p.block_count = m;
            p.model = linearModel;
            p.jacobian = linearJacobian;
            linearModel(&p, true_g.data(), true_b.data(), targets.data());
            std::vector<double> g(1, 0.0), b(m * nb, 0.0);
            p.globals = g.data();
            p.blocks = b.data();
            p.targets = targets.data();
            p.max_trials = 50;
            p.change_threshold = 1e-14;
            EXPECT_EQ(solveSparseLevenbergMarquardt(&p), 0);
            if (ng) {
                EXPECT_NEAR(g[0], true_g[0], 1e-6);
            }
            for (size_t e = 0; e < b.size(); ++e) EXPECT_NEAR(b[e], true_b[e], 1e-5);
        }
    }
}

TEST(SparseLevenbergMarquardt, FailedModelCallEndsRunWithItsCode) {
    TwoViewScene s = makeScene(20, 0.0, 6);
    Counters c;
    c.fail_model_at = 3;  // the second trial
    SparseLMProblem p = problemFor(s, &c);
    EXPECT_EQ(solveSparseLevenbergMarquardt(&p), 7);
    // The first trial was accepted; its values stay.
    EXPECT_NE(s.globals, makeScene(20, 0.0, 6).globals);
}

TEST(SparseLevenbergMarquardt, ProgressOutputByVerbosity) {
    for (int verbosity : {0, 1, 2}) {
        SCOPED_TRACE(verbosity);
        TwoViewScene s = makeScene(10, 0.0, 7);
        SparseLMProblem p = problemFor(s);
        p.verbosity = verbosity;
        p.max_trials = 3;
        testing::internal::CaptureStdout();
        solveSparseLevenbergMarquardt(&p);
        const std::string out = testing::internal::GetCapturedStdout();
        if (verbosity == 0) {
            EXPECT_EQ(out, "");
        } else if (verbosity == 1) {
            EXPECT_EQ(out.rfind("LM sparse: xxx ", 0), 0u) << out;
            EXPECT_NE(out.find(" -> "), std::string::npos);
            EXPECT_EQ(out.find('\n'), out.size() - 1);
        } else {
            EXPECT_EQ(out.rfind("LM start, error ", 0), 0u) << out;
            EXPECT_NE(out.find("LM update, error "), std::string::npos);
            EXPECT_NE(out.find("LM end, error "), std::string::npos);
        }
    }
}

TEST(SparseLevenbergMarquardt, RejectsIncompleteProblem) {
    SparseLMProblem p;
    p.global_count = 1;
    EXPECT_THROW(solveSparseLevenbergMarquardt(&p), std::runtime_error);
    TwoViewScene s = makeScene(5, 0.0, 8);
    SparseLMProblem q = problemFor(s);
    q.block_stride = 2;
    EXPECT_THROW(solveSparseLevenbergMarquardt(&q), std::runtime_error);
    EXPECT_GT(sparseLMWorkspaceSize(problemFor(s)), 0u);
}

}  // namespace
}  // namespace quarvel
