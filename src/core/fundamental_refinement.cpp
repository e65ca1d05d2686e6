#include "core/fundamental_refinement.h"

#include "core/detail/multiview_math.h"
#include "core/levenberg_marquardt.h"
#include "core/solver_verbosity.h"
#include "core/sparse_levenberg_marquardt.h"
#include "core/triangulation.h"
#include "core/two_view_relations.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quarvel {
namespace {

// ---- algebraic refinement over the epipole ----

struct AlgebraicData {
    const double* design;
    double* work;
    int rows;
};

int algebraicEpipoleResiduals(LmProblem* problem, const double* epipole, double* residuals) {
    const auto* data = static_cast<const AlgebraicData*>(problem->userData);
    double f[9];
    fundamentalWithEpipole(epipole, data->design, data->rows, data->work, f);
    for (int i = 0; i < data->rows; ++i) {
        const double* row = data->design + 9 * static_cast<std::ptrdiff_t>(i);
        double sum = 0.0;
        for (int k = 0; k < 9; ++k) {
            sum += row[k] * f[k];
        }
        residuals[i] = sum;
    }
    return 0;
}

// ---- gold-standard refinement of the projective pair [I | 0], P2 ----

// Point (x, y, rho) stands for X = (x, y, 1, rho); its image in [I | 0] is (x, y).
int twoViewProjections(const SparseLMProblem* problem,
                       const double* camera,
                       const double* points,
                       double* predicted) {
    for (std::size_t i = 0; i < problem->block_count; ++i) {
        const double* p = points + 3 * i;
        const double X[4] = {p[0], p[1], 1.0, p[2]};
        const double w = 1.0 / mv::dot4(camera + 8, X);
        double* out = predicted + 4 * i;
        out[0] = p[0];
        out[1] = p[1];
        out[2] = mv::dot4(camera, X) * w;
        out[3] = mv::dot4(camera + 4, X) * w;
    }
    return 0;
}

int twoViewJacobian(const SparseLMProblem* problem,
                    const double* camera,
                    const double* points,
                    double* jacobian) {
    constexpr int kPointPosition[3] = {0, 1, 3};
    for (std::size_t i = 0; i < problem->block_count; ++i) {
        const double* p = points + 3 * i;
        const double X[4] = {p[0], p[1], 1.0, p[2]};
        const double w = 1.0 / mv::dot4(camera + 8, X);
        const double u_num = mv::dot4(camera, X);
        const double v_num = mv::dot4(camera + 4, X);
        double* block = jacobian + 15 * 4 * i;
        std::fill(block, block + 60, 0.0);
        for (int k = 0; k < 4; ++k) {
            block[4 * k + 2] = X[k] * w;
            block[4 * (4 + k) + 3] = X[k] * w;
            block[4 * (8 + k) + 2] = -X[k] * u_num * w * w;
            block[4 * (8 + k) + 3] = -X[k] * v_num * w * w;
        }
        for (int q = 0; q < 3; ++q) {
            const int k = kPointPosition[q];
            double* d = block + 4 * (12 + q);
            d[0] = q == 0 ? 1.0 : 0.0;
            d[1] = q == 1 ? 1.0 : 0.0;
            d[2] = camera[k] * w - u_num * camera[8 + k] * w * w;
            d[3] = camera[4 + k] * w - v_num * camera[8 + k] * w * w;
        }
    }
    return 0;
}

}  // namespace

void fundamentalWithEpipole(
    const double* e, const double* design, int rows, double* work, double* f) {
    // Every F = G m has rows orthogonal to e; the first six left singular vectors of G
    // span that set, so F = U' y and only y (six values) remains to be chosen.
    double g[81] = {};
    double cross[9];
    mv::crossMatrix(e, cross);
    for (int b = 0; b < 3; ++b) {
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                g[9 * (3 * b + r) + 3 * b + c] = cross[3 * r + c];
            }
        }
    }
    double w[18];
    double ut[81];
    double svd_work[18];
    computeSvd(g, 9, 9, 9, w, ut, 9, nullptr, 0, svd_work);
    for (int i = 0; i < rows; ++i) {
        const double* row = design + 9 * static_cast<std::ptrdiff_t>(i);
        double* out = work + 6 * static_cast<std::ptrdiff_t>(i);
        for (int j = 0; j < 6; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 9; ++k) {
                sum += row[k] * ut[9 * j + k];
            }
            out[j] = sum;
        }
    }
    double y[6];
    double vt[36];
    mv::smallestRightVector(work, rows, 6, y, w, vt, svd_work);
    for (int k = 0; k < 9; ++k) {
        double sum = 0.0;
        for (int j = 0; j < 6; ++j) {
            sum += ut[9 * j + k] * y[j];
        }
        f[k] = sum;
    }
    mv::normalizeArray(f, 9);
}

bool refineFundamentalAlgebraic(double* f,
                                const vector2<double>* x1,
                                const vector2<double>* x2,
                                int n,
                                const unsigned char* mask,
                                int max_iterations,
                                double tolerance) {
    if (f == nullptr || x1 == nullptr || x2 == nullptr) {
        return true;
    }
    int m = 0;
    for (int i = 0; i < n; ++i) {
        m += mv::used(mask, i) ? 1 : 0;
    }
    // With no pair there is no error to minimise; F stays as given.
    if (m == 0) {
        return true;
    }
    std::vector<double> design(9 * static_cast<std::size_t>(m));
    std::vector<double> work(6 * static_cast<std::size_t>(m));
    for (int i = 0, row = 0; i < n; ++i) {
        if (mv::used(mask, i)) {
            mv::fundamentalDesignRow(
                x1[i], x2[i], design.data() + 9 * static_cast<std::size_t>(row++));
        }
    }
    double epipole[3];
    {
        double copy[9];
        mv::copy9(f, copy);
        double w[6];
        double vt[9];
        double svd_work[6];
        mv::smallestRightVector(copy, 3, 3, epipole, w, vt, svd_work);
    }
    AlgebraicData data{design.data(), work.data(), m};
    LmProblem problem{};
    problem.parameterCount = 3;
    problem.residualCount = static_cast<std::uint64_t>(m);
    problem.jacobianByResidual = 0;
    problem.parameters = epipole;
    problem.target = nullptr;
    problem.residualFunction = algebraicEpipoleResiduals;
    problem.jacobianFunction = nullptr;
    problem.updateFunction = nullptr;
    problem.userData = &data;
    problem.verbosity = solverVerbosity();
    problem.tolerance = tolerance;
    problem.maxIterations = max_iterations;
    solveLevenbergMarquardt(problem);
    fundamentalWithEpipole(epipole, design.data(), m, work.data(), f);
    return true;
}

bool refineFundamentalGoldStandard(double* f,
                                   const vector2<double>* x1,
                                   const vector2<double>* x2,
                                   int n,
                                   const unsigned char* mask,
                                   int max_iterations,
                                   double tolerance) {
    if (f == nullptr || x1 == nullptr || x2 == nullptr) {
        return true;
    }
    matrix3x4<double> p1;
    matrix3x4<double> p2;
    canonicalCameras(f, p1, p2);
    std::vector<double> observations;
    std::vector<double> points;
    observations.reserve(4 * static_cast<std::size_t>(std::max(n, 0)));
    points.reserve(3 * static_cast<std::size_t>(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
        if (!mv::used(mask, i)) {
            continue;
        }
        double X[4];
        triangulatePair(X, p1, p2, x1[i], x2[i]);
        // The parametrisation fixes X3 = 1; a point on the first camera's plane at
        // infinity cannot be expressed and takes no part.
        if (X[2] == 0.0) {
            continue;
        }
        observations.insert(observations.end(), {x1[i][0], x1[i][1], x2[i][0], x2[i][1]});
        points.insert(points.end(), {X[0] / X[2], X[1] / X[2], X[3] / X[2]});
    }
    double camera[12];
    std::copy(p2.data(), p2.data() + 12, camera);

    SparseLMProblem problem{};
    problem.global_count = 12;
    problem.block_param_count = 3;
    problem.block_stride = 3;
    problem.residuals_per_block = 4;
    problem.block_count = points.size() / 3;
    problem.globals = camera;
    problem.blocks = points.data();
    problem.targets = observations.data();
    problem.model = twoViewProjections;
    problem.jacobian = twoViewJacobian;
    problem.user_data = nullptr;
    problem.verbosity = solverVerbosity();
    problem.change_threshold = tolerance;
    problem.max_trials = max_iterations;
    // Without points there is nothing to adjust (and no block array to hand over); the
    // cameras stay as they are. The solver's status is not needed: on failure the
    // parameters hold its last accepted estimate, which is as good as any.
    if (problem.block_count > 0) {
        solveSparseLevenbergMarquardt(&problem);
    }

    std::copy(camera, camera + 12, p2.data());
    double refined[9];
    fundamentalFromCameras(refined, p1, p2);
    mv::normalizeArray(refined, 9);
    mv::copy9(refined, f);
    return true;
}

}  // namespace quarvel
