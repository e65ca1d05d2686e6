#include "align/sfm_solver.h"

#include "core/parallel.h"
#include "support/bundle_scene.h"
#include "support/cout_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel {
namespace {

using test::BundleScene;
using test::BundleSceneParams;

using test::CoutCapture;

// JᵀJ and Jᵀr of any problem, assembled densely through its interface (columns in step order).
void denseSystem(const SFM::Problem& problem,
                 std::vector<double>& jt_j,
                 std::vector<double>& jt_r,
                 std::size_t& n) {
    const std::size_t blocks = problem.blockCountA() + problem.blockCountB();
    std::vector<std::size_t> start(blocks + 1, 0);
    for (std::size_t b = 0; b < blocks; ++b) start[b + 1] = start[b] + problem.blockSize(b);
    n = start[blocks];
    jt_j.assign(n * n, 0.0);
    jt_r.assign(n, 0.0);
    auto add = [&](const std::vector<std::size_t>& term_blocks,
                   std::size_t m,
                   const std::vector<double>& r,
                   const std::vector<double>& jac) {
        std::vector<std::size_t> cols;
        for (std::size_t b : term_blocks) {
            for (std::size_t k = 0; k < problem.blockSize(b); ++k) cols.push_back(start[b] + k);
        }
        for (std::size_t a = 0; a < cols.size(); ++a) {
            for (std::size_t b = 0; b < cols.size(); ++b) {
                for (std::size_t i = 0; i < m; ++i)
                    jt_j[cols[a] * n + cols[b]] += jac[a * m + i] * jac[b * m + i];
            }
            for (std::size_t i = 0; i < m; ++i) jt_r[cols[a]] += jac[a * m + i] * r[i];
        }
    };
    std::vector<std::size_t> terms, term_blocks;
    problem.termsA(terms);
    for (std::size_t t : terms) {
        const std::size_t m = problem.residualCountA(t);
        problem.termBlocksA(t, term_blocks);
        std::vector<double> r(m), jac(m * n + 1);
        problem.evaluateA(t, nullptr, r.data(), jac.data());
        add(term_blocks, m, r, jac);
    }
    for (std::size_t p = 0; p < problem.blockCountB(); ++p) {
        problem.termsB(p, terms);
        for (std::size_t t : terms) {
            const std::size_t m = problem.residualCountB(p, t);
            problem.termBlocksB(p, t, term_blocks);
            std::vector<double> r(m), jac(m * n + 1);
            problem.evaluateB(p, t, nullptr, r.data(), jac.data());
            add(term_blocks, m, r, jac);
        }
    }
}

// The scene with camera-to-camera terms: each link pulls two free cameras' parameters together
// (modelled value 10 (c_b - c_a), observed 0), listed with the higher block first so that the
// reduced system's lower-triangle path is taken.
class LinkedScene : public BundleScene {
public:
    using BundleScene::BundleScene;
    std::vector<std::pair<std::size_t, std::size_t>> links;

    std::size_t residualCountA(std::size_t) const override { return 6; }
    void termsA(std::vector<std::size_t>& terms) const override {
        terms.clear();
        for (std::size_t k = 0; k < links.size(); ++k) terms.push_back(k);
    }
    void termBlocksA(std::size_t term, std::vector<std::size_t>& blocks) const override {
        blocks.assign({links[term].second, links[term].first});
    }
    void evaluateA(std::size_t term,
                   double* cost,
                   double* residuals,
                   double* jacobian) const override {
        const test::CameraPose& a = cameras[links[term].first];
        const test::CameraPose& b = cameras[links[term].second];
        double c = 0;
        for (int k = 0; k < 6; ++k) {
            const double r = -10.0 * (b[k] - a[k]);
            c += 0.5 * r * r;
            if (residuals != nullptr) residuals[k] = r;
        }
        if (cost != nullptr) *cost = c;
        if (jacobian == nullptr) return;
        for (int k = 0; k < 72; ++k) jacobian[k] = 0;
        for (int k = 0; k < 6; ++k) {
            jacobian[k * 6 + k] = 10.0;        // by c_b
            jacobian[36 + k * 6 + k] = -10.0;  // by c_a
        }
    }
    double cost(const double* step) override {
        double total = BundleScene::cost(step);
        for (const auto& link : links) {
            for (int k = 0; k < 6; ++k) {
                double d = cameras[link.second][k] - cameras[link.first][k];
                if (step != nullptr) {
                    d += step[6 * (link.second - fixed) + k] - step[6 * (link.first - fixed) + k];
                }
                total += 0.5 * 100.0 * d * d;
            }
        }
        return total;
    }
};

// Gaussian elimination with partial pivoting.
std::vector<double> denseSolve(std::vector<double> a, std::vector<double> b, std::size_t n) {
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t best = c;
        for (std::size_t r = c + 1; r < n; ++r) {
            if (std::fabs(a[r * n + c]) > std::fabs(a[best * n + c])) best = r;
        }
        for (std::size_t k = 0; k < n; ++k) std::swap(a[c * n + k], a[best * n + k]);
        std::swap(b[c], b[best]);
        for (std::size_t r = c + 1; r < n; ++r) {
            const double f = a[r * n + c] / a[c * n + c];
            for (std::size_t k = c; k < n; ++k) a[r * n + k] -= f * a[c * n + k];
            b[r] -= f * b[c];
        }
    }
    std::vector<double> x(n);
    for (std::size_t c = n; c-- > 0;) {
        double s = b[c];
        for (std::size_t k = c + 1; k < n; ++k) s -= a[c * n + k] * x[k];
        x[c] = s / a[c * n + c];
    }
    return x;
}

BundleSceneParams smallScene() {
    BundleSceneParams params;
    params.grid_x = 3;
    params.grid_y = 2;
    params.points = 40;
    return params;
}

// The Schur-complement step equals the Gauss-Newton step of the full normal equations, for one
// thread and for several (different accumulation copies and lock traffic), with and without
// terms between cameras.
TEST(SFMSolver, StepEqualsDenseSolve) {
    for (int threads : {1, 4}) {
        for (bool linked : {false, true}) {
            SCOPED_TRACE("threads " + std::to_string(threads) + (linked ? " linked" : ""));
            ThreadCountScope scope(threads);
            LinkedScene scene(smallScene());
            if (linked) scene.links = {{2, 3}, {2, 5}, {4, 5}};
            scene.perturb(0.01, 0.05, 0.05);
            std::vector<double> jt_j, jt_r;
            std::size_t n = 0;
            denseSystem(scene, jt_j, jt_r, n);
            const std::vector<double> expected = denseSolve(jt_j, jt_r, n);

            SFM::Solver solver;
            solver.problem = &scene;
            solver.maxIterations = 0;
            ASSERT_TRUE(solver.run(nullptr));
            ASSERT_TRUE(solver.buildReducedSystem(1.0));
            ASSERT_TRUE(solver.solveReducedSystem());
            ASSERT_TRUE(solver.backSubstitute(1.0));
            ASSERT_EQ(solver.step.size, n);
            double scale = 0;
            for (double v : expected) scale = std::max(scale, std::fabs(v));
            for (std::size_t i = 0; i < n; ++i) {
                EXPECT_NEAR(solver.step.values[i], expected[i], 1e-7 * scale);
                EXPECT_NEAR(solver.gradient.values[i], jt_r[i], 1e-7);
            }
        }
    }
}

// A term naming a block that is neither an A block nor its own point's is refused before it
// indexes anything.
TEST(SFMSolver, ForeignBlockInATermIsRefused) {
    LinkedScene scene(smallScene());
    scene.links = {{2, scene.cameras.size()}};
    SFM::Solver solver;
    solver.problem = &scene;
    solver.maxIterations = 1;
    try {
        solver.run(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Bundle adjustment: a term depends on a foreign block");
    }
}

// Exact observations bring the perturbed scene back to the truth; noisy ones to within the
// precision the two fixed cameras allow, with σ₀ estimating the pixel noise.
TEST(SFMSolver, RecoversSceneFromObservations) {
    struct Case {
        double noise_px;
        double tolerance;
    };
    for (const Case& c : {Case{0.0, 1e-7}, Case{0.5, 0.05}}) {
        SCOPED_TRACE("noise " + std::to_string(c.noise_px));
        BundleSceneParams params;
        params.grid_x = 4;
        params.grid_y = 3;
        params.points = 300;
        params.noise_px = c.noise_px;
        BundleScene scene(params);
        scene.perturb(0.01, 0.05, 0.1);
        SFM::Solver solver;
        solver.problem = &scene;
        solver.maxIterations = 30;
        solver.tolerance = 1e-10;
        ASSERT_TRUE(solver.run(nullptr));
        for (std::size_t k = 0; k < scene.cameras.size(); ++k) {
            for (int i = 0; i < 6; ++i) {
                EXPECT_NEAR(scene.cameras[k][i], scene.true_cameras[k][i], c.tolerance);
            }
        }
        for (std::size_t p = 0; p < scene.points.size(); p += 50) {
            for (int i = 0; i < 3; ++i) {
                EXPECT_NEAR(scene.points[p][i], scene.true_points[p][i], 2 * c.tolerance);
            }
        }
        EXPECT_NEAR(solver.varianceFactor(), c.noise_px, 0.05);
    }
}

TEST(SFMSolver, LogsAtVerbosityOne) {
    BundleScene scene(smallScene());
    scene.perturb(0.01, 0.05, 0.05);
    SFM::Solver solver;
    solver.problem = &scene;
    solver.maxIterations = 50;
    solver.verbosity = 1;
    CoutCapture capture;
    ASSERT_TRUE(solver.run(nullptr));
    const std::string text = capture.text();
    EXPECT_EQ(text.rfind("adjusting: x", 0), 0u) << text;
    EXPECT_NE(text.find("-"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
}

TEST(SFMSolver, ZeroIterationsReportTheStartingError) {
    BundleScene scene(smallScene());
    scene.perturb(0.01, 0.05, 0.05);
    const double f0 = scene.cost(nullptr);
    std::size_t residuals = 0;
    for (std::size_t p = 0; p < scene.points.size(); ++p)
        residuals += 2 * (scene.obs_start[p + 1] - scene.obs_start[p]);
    const double u =
        double(residuals) - double(scene.cameraParams()) - 3.0 * double(scene.points.size());

    struct Recorder : SFM::Progress {
        std::vector<double> values;
        void progress(double percent) override { values.push_back(percent); }
        void status(const char*) override {}
    } recorder;
    SFM::Solver solver;
    solver.problem = &scene;
    solver.maxIterations = 0;
    solver.verbosity = 2;
    CoutCapture capture;
    ASSERT_TRUE(solver.run(&recorder));
    EXPECT_NEAR(solver.varianceFactor(), std::sqrt(2 * f0 / u), 1e-12);
    EXPECT_EQ(recorder.values, std::vector<double>{100.0});
    EXPECT_NE(capture.text().find("LM start, variance factor "), std::string::npos);
    EXPECT_NE(capture.text().find("LM end, error "), std::string::npos);
}

// More parameters than residuals: the error figures stay finite instead of dividing by a
// wrapped unsigned redundancy.
TEST(SFMSolver, NoRedundancyKeepsFiguresFinite) {
    BundleSceneParams params = smallScene();
    params.views_per_point = 1;
    BundleScene scene(params);
    SFM::Solver solver;
    solver.problem = &scene;
    solver.maxIterations = 2;
    CoutCapture capture;
    solver.run(nullptr);
    EXPECT_TRUE(std::isfinite(solver.varianceFactor()));
}

class EmptyProblem : public SFM::Problem {
public:
    mutable int calls = 0;
    std::size_t blockCountA() const override { return 0; }
    std::size_t blockCountB() const override { return 0; }
    std::size_t blockSize(std::size_t) const override { return ++calls, 0; }
    std::size_t residualCountA(std::size_t) const override { return 0; }
    std::size_t residualCountB(std::size_t, std::size_t) const override { return 0; }
    void termsA(std::vector<std::size_t>&) const override { ++calls; }
    void termsB(std::size_t, std::vector<std::size_t>&) const override {}
    void termBlocksA(std::size_t, std::vector<std::size_t>&) const override {}
    void termBlocksB(std::size_t, std::size_t, std::vector<std::size_t>&) const override {}
    void evaluateA(std::size_t, double*, double*, double*) const override {}
    void evaluateB(std::size_t, std::size_t, double*, double*, double*) const override {}
    double cost(const double*) override { return ++calls, 0; }
    void applyStep(const double*) override { ++calls; }
};

TEST(SFMSolver, ProblemWithoutBlocksReturnsFalseAtOnce) {
    EmptyProblem problem;
    SFM::Solver solver;
    solver.problem = &problem;
    solver.maxIterations = 5;
    EXPECT_FALSE(solver.run(nullptr));
    EXPECT_EQ(problem.calls, 0);
}

// A scene whose evaluation of one point fails: the exception leaves the solver, and a second
// build of the same solver neither deadlocks on a block lock nor keeps the failure.
class FailingScene : public BundleScene {
public:
    using BundleScene::BundleScene;
    mutable std::atomic<bool> fail{true};
    void evaluateB(std::size_t point,
                   std::size_t term,
                   double* cost,
                   double* residuals,
                   double* jacobian) const override {
        if (fail && point == 7) throw std::runtime_error("point 7 is broken");
        BundleScene::evaluateB(point, term, cost, residuals, jacobian);
    }
};

TEST(SFMSolver, ExceptionInsideAPointLeavesNoLockHeld) {
    ThreadCountScope scope(4);
    FailingScene scene(smallScene());
    SFM::Solver solver;
    solver.problem = &scene;
    solver.maxIterations = 3;
    try {
        solver.run(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "point 7 is broken");
    }
    scene.fail = false;
    EXPECT_TRUE(solver.buildReducedSystem(1.0));
}

// A point with a single observation has a rank-deficient normal block under no damping... unless
// rounding hides it; a point whose only view is a fixed camera at the point itself cannot be
// inverted for sure: its Jacobian is zero. It is counted once per phase and takes no step.
class DegeneratePointScene : public BundleScene {
public:
    using BundleScene::BundleScene;
    void evaluateB(std::size_t point,
                   std::size_t term,
                   double* cost,
                   double* residuals,
                   double* jacobian) const override {
        BundleScene::evaluateB(point, term, cost, residuals, jacobian);
        if (point == 3 && jacobian != nullptr) {
            const std::size_t rows = obs[term].camera >= fixed ? 9 : 3;
            for (std::size_t k = 0; k < 2 * rows; ++k) jacobian[k] = 0;
        }
    }
};

TEST(SFMSolver, SingularPointBlockGetsZeroStep) {
    DegeneratePointScene scene(smallScene());
    scene.perturb(0.01, 0.05, 0.05);
    SFM::Solver solver;
    solver.problem = &scene;
    solver.maxIterations = 0;
    ASSERT_TRUE(solver.run(nullptr));
    CoutCapture capture;
    ASSERT_TRUE(solver.buildReducedSystem(1.0));
    ASSERT_TRUE(solver.solveReducedSystem());
    ASSERT_TRUE(solver.backSubstitute(1.0));
    EXPECT_EQ(capture.text(),
              "Warning: inverted 1 singular matrices\n"
              "Warning: inverted 1 singular matrices\n");
    SFM::BlockVector& step = solver.step;
    const VectorRef d = step.block(solver.blockCountA + 3);
    for (std::size_t k = 0; k < d.size; ++k) EXPECT_EQ(d[k], 0.0);
    for (double v : step.values) EXPECT_TRUE(std::isfinite(v));
}

TEST(SFMSolver, CovarianceBlocksAreScaledInverse) {
    BundleScene scene(smallScene());
    scene.perturb(0.01, 0.05, 0.05);
    SFM::Solver solver;
    solver.problem = &scene;
    solver.maxIterations = 10;
    solver.tolerance = 1e-10;
    solver.requestCovariance({{3, 2}, {4, 4}, {99, 0}});
    ASSERT_TRUE(solver.run(nullptr));
    // Reference: S at the final parameters, solved for the identity columns of block 2.
    ASSERT_TRUE(solver.buildReducedSystem(1.0));
    const double s2 = solver.varianceFactor() * solver.varianceFactor();
    MatrixRef c23 = solver.covarianceBlock(2, 3);
    MatrixRef c44 = solver.covarianceBlock(4, 4);
    ASSERT_EQ(c23.rows, 6u);
    EXPECT_EQ(solver.covariance.blockCols.size(), 2u);
    // Column k of block column b of S⁻¹ is the solution for the unit vector at k in block b.
    auto column = [&](std::size_t block, std::size_t k) {
        std::fill(solver.rhs.values.begin(), solver.rhs.values.end(), 0.0);
        solver.rhs.block(block)[k] = 1;
        EXPECT_TRUE(solver.solveReducedSystem());
    };
    for (std::size_t k = 0; k < 6; ++k) {
        column(4, k);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_NEAR(c44(i, k), s2 * solver.step.block(4)[i], 1e-9 * std::fabs(c44(i, i)));
        }
        column(3, k);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_NEAR(c23(i, k), s2 * solver.step.block(2)[i], 1e-9 * std::fabs(c44(i, i)));
        }
    }
}

// A free camera that nothing observes leaves S singular at every damping: each iteration fails
// its factorisation without touching the parameters, and the covariance is refused.
TEST(SFMSolver, SingularSystemFailsIterationsAndCovariance) {
    BundleScene scene(smallScene());
    scene.perturb(0.01, 0.05, 0.05);
    scene.cameras.push_back(scene.cameras.back());
    const auto before = scene.points;
    SFM::Solver solver;
    solver.problem = &scene;
    solver.maxIterations = 3;
    solver.verbosity = 1;
    solver.requestCovariance({{2, 2}});
    CoutCapture capture;
    EXPECT_FALSE(solver.run(nullptr));
    const std::string text = capture.text();
    EXPECT_EQ(text.rfind("adjusting: !!! ", 0), 0u) << text;
    EXPECT_NE(text.find("\nLM singular S\n"), std::string::npos) << text;
    EXPECT_EQ(scene.points, before);
    EXPECT_TRUE(std::isfinite(solver.varianceFactor()));
}

TEST(SFMProgressAdaptor, MapsIntoRange) {
    struct Recorder : SFM::Progress {
        std::vector<double> values;
        std::string text;
        void progress(double percent) override { values.push_back(percent); }
        void status(const char* t) override { text = t; }
    } recorder;
    SFM::ProgressAdaptor adaptor(&recorder, 20, 40);
    adaptor.progress(50);
    adaptor.status("aligning");
    EXPECT_EQ(recorder.values, std::vector<double>{30.0});
    EXPECT_EQ(recorder.text, "aligning");
    SFM::ProgressAdaptor none(nullptr, 20, 40);
    none.progress(50);
    none.status("x");
}

}  // namespace
}  // namespace quarvel
