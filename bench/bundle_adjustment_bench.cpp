// One Levenberg-Marquardt iteration of a bundle of 1,000 cameras and 200,000 points, by our sparse
// block solver and by Ceres (SPARSE_SCHUR on CHOLMOD) on the same residuals and Jacobians. The
// figure is the time per iteration; both solvers run the same fixed number of iterations from the
// same perturbed start, set-up included.

#include "align/sfm_solver.h"
#include "core/parallel.h"
#include "support/bundle_scene.h"

#include <benchmark/benchmark.h>
#include <ceres/ceres.h>

#include <algorithm>
#include <memory>

namespace quarvel {
namespace {

constexpr int kIterations = 3;

test::BundleScene& scene() {
    static test::BundleScene instance = [] {
        test::BundleSceneParams params;
        params.grid_x = 40;
        params.grid_y = 25;
        params.points = 200000;
        params.views_per_point = 5;
        params.noise_px = 0.5;
        test::BundleScene s(params);
        s.perturb(0.005, 0.02, 0.05);
        return s;
    }();
    return instance;
}

// The scene's own projection with Ceres's sign: residual = observed - modelled, so its Jacobian
// is the negative of the modelled values' derivatives, in Ceres's row-major residual x parameter
// layout.
class ProjectionCost final : public ceres::SizedCostFunction<2, 6, 3> {
public:
    ProjectionCost(const test::BundleScene& scene, const test::BundleObservation& obs)
        : scene_(scene), obs_(obs) {}

    bool Evaluate(double const* const* parameters,
                  double* residuals,
                  double** jacobians) const override {
        test::CameraPose c;
        test::PointPosition x;
        for (int k = 0; k < 6; ++k) c[k] = parameters[0][k];
        for (int k = 0; k < 3; ++k) x[k] = parameters[1][k];
        double jt[18];
        const bool want = jacobians != nullptr;
        scene_.evaluate(c, x, obs_, true, nullptr, residuals, want ? jt : nullptr);
        if (!want) return true;
        for (int r = 0; r < 2; ++r) {
            if (jacobians[0] != nullptr) {
                for (int k = 0; k < 6; ++k) jacobians[0][r * 6 + k] = -jt[2 * k + r];
            }
            if (jacobians[1] != nullptr) {
                for (int k = 0; k < 3; ++k) jacobians[1][r * 3 + k] = -jt[2 * (6 + k) + r];
            }
        }
        return true;
    }

private:
    const test::BundleScene& scene_;
    const test::BundleObservation& obs_;
};

void BM_SparseBlockSolver(benchmark::State& state) {
    test::BundleScene& s = scene();
    const auto cameras = s.cameras;
    const auto points = s.points;
    for (auto _ : state) {
        state.PauseTiming();
        s.cameras = cameras;
        s.points = points;
        state.ResumeTiming();
        SFM::Solver solver;
        solver.problem = &s;
        solver.maxIterations = kIterations;
        solver.tolerance = 0;
        solver.run(nullptr);
        benchmark::DoNotOptimize(solver.varianceFactor());
    }
    // Both solvers must end at the same cost for the comparison to hold.
    state.counters["final_cost"] = s.cost(nullptr);
    state.counters["per_iteration_s"] = benchmark::Counter(
        double(kIterations),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    s.cameras = cameras;
    s.points = points;
}

void BM_CeresSparseSchur(benchmark::State& state) {
    test::BundleScene& s = scene();
    const auto cameras = s.cameras;
    const auto points = s.points;
    int iterations = 0;
    double minimizer_seconds = 0;
    double final_cost = 0;
    // Released outside the timed part of the next round.
    std::unique_ptr<ceres::Problem> problem;
    for (auto _ : state) {
        state.PauseTiming();
        s.cameras = cameras;
        s.points = points;
        problem.reset();
        // Building Ceres's problem stays out of the figure; its preprocessing inside Solve, like
        // our solver's set-up, stays in.
        ceres::Problem::Options problem_options;
        problem_options.cost_function_ownership = ceres::TAKE_OWNERSHIP;
        problem.reset(new ceres::Problem(problem_options));
        for (std::size_t p = 0; p < s.points.size(); ++p) {
            for (std::size_t t = s.obs_start[p]; t < s.obs_start[p + 1]; ++t) {
                problem->AddResidualBlock(new ProjectionCost(s, s.obs[t]),
                                          nullptr,
                                          s.cameras[s.obs[t].camera].data(),
                                          s.points[p].data());
            }
        }
        for (std::size_t c = 0; c < s.fixed; ++c) {
            problem->SetParameterBlockConstant(s.cameras[c].data());
        }
        state.ResumeTiming();
        ceres::Solver::Options options;
        options.linear_solver_type = ceres::SPARSE_SCHUR;
        options.sparse_linear_algebra_library_type = ceres::SUITE_SPARSE;
        options.num_threads = maxThreadCount();
        options.max_num_iterations = kIterations;
        options.function_tolerance = 0;
        options.gradient_tolerance = 0;
        options.parameter_tolerance = 0;
        options.minimizer_progress_to_stdout = false;
        options.logging_type = ceres::SILENT;
        ceres::Solver::Summary summary;
        ceres::Solve(options, problem.get(), &summary);
        // The first entry of the iteration log is the evaluation at the start.
        iterations = static_cast<int>(summary.iterations.size()) - 1;
        minimizer_seconds = summary.minimizer_time_in_seconds;
        final_cost = summary.final_cost;
        benchmark::DoNotOptimize(summary.final_cost);
    }
    state.counters["final_cost"] = final_cost;
    state.counters["minimizer_per_iteration_s"] = minimizer_seconds / std::max(iterations, 1);
    state.counters["ceres_iterations"] = iterations;
    state.counters["per_iteration_s"] = benchmark::Counter(
        double(iterations),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    s.cameras = cameras;
    s.points = points;
}

BENCHMARK(BM_SparseBlockSolver)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_CeresSparseSchur)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace
}  // namespace quarvel

BENCHMARK_MAIN();
