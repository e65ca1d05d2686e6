// Sparse Levenberg-Marquardt on a two-view reconstruction of 1,000 points: five camera
// globals, three parameters and four observations per point, noisy observations and a
// perturbed start. Time covers the whole run, callbacks included.
#include "core/sparse_levenberg_marquardt.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

void projectBlock(const double* g, const double* x, double* out) {
    out[0] = x[0] / x[2];
    out[1] = x[1] / x[2];
    const double theta = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
    const double k[3] = {g[0] / theta, g[1] / theta, g[2] / theta};
    const double c = std::cos(theta), s = std::sin(theta);
    const double kx[3] = {
        k[1] * x[2] - k[2] * x[1], k[2] * x[0] - k[0] * x[2], k[0] * x[1] - k[1] * x[0]};
    const double kd = k[0] * x[0] + k[1] * x[1] + k[2] * x[2];
    double y[3];
    for (int i = 0; i < 3; ++i) y[i] = x[i] * c + kx[i] * s + k[i] * kd * (1 - c);
    out[2] = (y[0] + g[3]) / (y[2] + 1.0);
    out[3] = (y[1] + g[4]) / (y[2] + 1.0);
}

int32_t model(const quarvel::SparseLMProblem* p, const double* g, const double* b, double* out) {
    for (size_t i = 0; i < p->block_count; ++i) projectBlock(g, b + i * 3, out + i * 4);
    return 0;
}

int32_t jacobian(const quarvel::SparseLMProblem* p, const double* g, const double* b, double* jac) {
    const double h = 1e-6;
    for (size_t i = 0; i < p->block_count; ++i) {
        double gp[5], xp[3], plus[4], minus[4];
        for (int j = 0; j < 8; ++j) {
            for (int k = 0; k < 5; ++k) gp[k] = g[k];
            for (int k = 0; k < 3; ++k) xp[k] = b[i * 3 + k];
            double& v = j < 5 ? gp[j] : xp[j - 5];
            v += h;
            projectBlock(gp, xp, plus);
            v -= 2 * h;
            projectBlock(gp, xp, minus);
            for (int r = 0; r < 4; ++r) jac[(i * 8 + j) * 4 + r] = (plus[r] - minus[r]) / (2 * h);
        }
    }
    return 0;
}

void BM_SparseLevenbergMarquardtTwoView(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::normal_distribution<double> noise(0.0, 1e-3);
    const std::vector<double> truth = {0.1, -0.05, 0.2, 0.3, -0.2};
    std::vector<double> points, targets(count * 4);
    for (int i = 0; i < count; ++i) points.insert(points.end(), {u(rng), u(rng), 5.0 + u(rng)});
    for (int i = 0; i < count; ++i) {
        projectBlock(truth.data(), &points[i * 3], &targets[i * 4]);
        for (int r = 0; r < 4; ++r) targets[i * 4 + r] += noise(rng);
    }
    std::vector<double> start_globals = truth, start_points = points;
    for (double& v : start_globals) v += 0.02 * u(rng);
    for (double& v : start_points) v += 0.05 * u(rng);

    int32_t status = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<double> globals = start_globals, blocks = start_points;
        quarvel::SparseLMProblem p;
        p.global_count = 5;
        p.block_param_count = 3;
        p.block_stride = 3;
        p.residuals_per_block = 4;
        p.block_count = static_cast<size_t>(count);
        p.globals = globals.data();
        p.blocks = blocks.data();
        p.targets = targets.data();
        p.model = model;
        p.jacobian = jacobian;
        p.change_threshold = 1e-10;
        p.max_trials = 50;
        state.ResumeTiming();
        status = quarvel::solveSparseLevenbergMarquardt(&p);
    }
    if (status != 0) state.SkipWithError("the solver did not finish normally");
    state.counters["blocks"] = count;
}

BENCHMARK(BM_SparseLevenbergMarquardtTwoView)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
