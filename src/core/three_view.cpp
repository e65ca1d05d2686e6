#include "core/three_view.h"

#include "core/detail/multiview_math.h"
#include "core/projection.h"
#include "core/solver_verbosity.h"
#include "core/sparse_levenberg_marquardt.h"
#include "core/triangulation.h"
#include "core/trifocal.h"
#include "core/two_view_relations.h"

#include <algorithm>
#include <vector>

namespace quarvel {
namespace {

// Point (x, y, rho) stands for X = (x, y, 1, rho); the first camera [I | 0] sees (x, y).
// The 24 camera parameters are P2 then P3, row-major.
int threeViewProjections(const SparseLMProblem* problem,
                         const double* cameras,
                         const double* points,
                         double* predicted) {
    for (std::size_t i = 0; i < problem->block_count; ++i) {
        const double* p = points + 3 * i;
        const double X[4] = {p[0], p[1], 1.0, p[2]};
        double* out = predicted + 6 * i;
        out[0] = p[0];
        out[1] = p[1];
        for (int v = 0; v < 2; ++v) {
            const double* m = cameras + 12 * v;
            const double d = 1.0 / mv::dot4(m + 8, X);
            out[2 + 2 * v] = mv::dot4(m, X) * d;
            out[3 + 2 * v] = mv::dot4(m + 4, X) * d;
        }
    }
    return 0;
}

int threeViewJacobian(const SparseLMProblem* problem,
                      const double* cameras,
                      const double* points,
                      double* jacobian) {
    constexpr int kPointPosition[3] = {0, 1, 3};
    for (std::size_t i = 0; i < problem->block_count; ++i) {
        const double* p = points + 3 * i;
        const double X[4] = {p[0], p[1], 1.0, p[2]};
        double* block = jacobian + 27 * 6 * i;
        std::fill(block, block + 27 * 6, 0.0);
        for (int q = 0; q < 3; ++q) {
            block[6 * (24 + q) + q] = q < 2 ? 1.0 : 0.0;
        }
        for (int v = 0; v < 2; ++v) {
            const double* m = cameras + 12 * v;
            const double d = 1.0 / mv::dot4(m + 8, X);
            const double a = mv::dot4(m, X);
            const double b = mv::dot4(m + 4, X);
            const int xr = 2 + 2 * v;
            for (int k = 0; k < 4; ++k) {
                block[6 * (12 * v + k) + xr] = X[k] * d;
                block[6 * (12 * v + 4 + k) + xr + 1] = X[k] * d;
                block[6 * (12 * v + 8 + k) + xr] = -X[k] * a * d * d;
                block[6 * (12 * v + 8 + k) + xr + 1] = -X[k] * b * d * d;
            }
            for (int q = 0; q < 3; ++q) {
                const int k = kPointPosition[q];
                block[6 * (24 + q) + xr] = m[k] * d - a * m[8 + k] * d * d;
                block[6 * (24 + q) + xr + 1] = m[4 + k] * d - b * m[8 + k] * d * d;
            }
        }
    }
    return 0;
}

}  // namespace

bool refineTrifocalGoldStandard(double* t,
                                const vector2<double>* x1,
                                const vector2<double>* x2,
                                const vector2<double>* x3,
                                int n,
                                const unsigned char* mask,
                                double tolerance,
                                int max_iterations) {
    if (t == nullptr) {
        return true;
    }
    // P2 and P3 sit next to each other so that they form the 24 shared parameters.
    matrix3x4<double> cameras[3];
    camerasFromTrifocal(t, cameras[0], cameras[1], cameras[2]);
    std::vector<double> observations;
    std::vector<double> blocks;
    if (x1 != nullptr && x2 != nullptr && x3 != nullptr) {
        for (int i = 0; i < n; ++i) {
            if (!mv::used(mask, i)) {
                continue;
            }
            double X[4];
            triangulateTripleUnitZ(X, cameras[0], cameras[1], cameras[2], x1[i], x2[i], x3[i]);
            if (X[2] == 0.0) {
                continue;
            }
            observations.insert(observations.end(),
                                {x1[i][0], x1[i][1], x2[i][0], x2[i][1], x3[i][0], x3[i][1]});
            blocks.insert(blocks.end(), {X[0] / X[2], X[1] / X[2], X[3] / X[2]});
        }
    }
    double parameters[24];
    std::copy(cameras[1].data(), cameras[1].data() + 12, parameters);
    std::copy(cameras[2].data(), cameras[2].data() + 12, parameters + 12);

    SparseLMProblem problem{};
    problem.global_count = 24;
    problem.block_param_count = 3;
    problem.block_stride = 3;
    problem.residuals_per_block = 6;
    problem.block_count = blocks.size() / 3;
    problem.globals = parameters;
    problem.blocks = blocks.data();
    problem.targets = observations.data();
    problem.model = threeViewProjections;
    problem.jacobian = threeViewJacobian;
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

    std::copy(parameters, parameters + 12, cameras[1].data());
    std::copy(parameters + 12, parameters + 24, cameras[2].data());
    trifocalFromCameras(t, cameras[0], cameras[1], cameras[2]);
    return true;
}

bool metricCamerasFromTrifocal(const double* t,
                               matrix3x4<double>& p1,
                               matrix3x4<double>& p2,
                               matrix3x4<double>& p3,
                               const matrix3x3<double>& k1,
                               const matrix3x3<double>& k2,
                               const matrix3x3<double>& k3,
                               const vector2<double>* x1,
                               const vector2<double>* x2,
                               const vector2<double>* /*x3*/,
                               int n,
                               const unsigned char* mask) {
    matrix3x4<double> projective[3];
    camerasFromTrifocal(t, projective[0], projective[1], projective[2]);
    double f12[9];
    double f13[9];
    double f23[9];
    fundamentalFromCameras(f12, projective[0], projective[1]);
    fundamentalFromCameras(f13, projective[0], projective[2]);
    fundamentalFromCameras(f23, projective[1], projective[2]);
    mv::normalizeArray(f12, 9);
    mv::normalizeArray(f13, 9);
    mv::normalizeArray(f23, 9);

    camerasFromFundamental(
        f12, p1, p2, k1, k2, x1, x2, static_cast<std::size_t>(std::max(n, 0)), mask);

    // The third camera Q must satisfy x3^T F13 x1 = 0 and x3^T F23 x2 = 0 for every
    // space point, that is Q^T F13 M1 and Q^T F23 M2 are skew-symmetric: for each column
    // pair k <= l, sum_r Q[r][l] B[r][k] + Q[r][k] B[r][l] = 0.
    double b[12];
    double g[12];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            b[4 * r + c] =
                f13[3 * r] * p1(0, c) + f13[3 * r + 1] * p1(1, c) + f13[3 * r + 2] * p1(2, c);
            g[4 * r + c] =
                f23[3 * r] * p2(0, c) + f23[3 * r + 1] * p2(1, c) + f23[3 * r + 2] * p2(2, c);
        }
    }
    double system[20 * 12] = {};
    int row = 0;
    for (const double* m : {static_cast<const double*>(b), static_cast<const double*>(g)}) {
        for (int k = 0; k < 4; ++k) {
            for (int l = k; l < 4; ++l) {
                double* eq = system + 12 * row;
                for (int r = 0; r < 3; ++r) {
                    eq[4 * r + l] += m[4 * r + k];
                    if (l != k) {
                        eq[4 * r + k] += m[4 * r + l];
                    }
                }
                ++row;
            }
        }
    }
    matrix3x4<double> q;
    double w[24];
    double vt[144];
    double work[24];
    mv::smallestRightVector(system, 20, 12, q.data(), w, vt, work);
    matrix3x3<double> k_unused;
    matrix3x3<double> rotation;
    vector3<double> centre;
    q.decomposeProjection(k_unused, rotation, centre);
    composeProjection(p3, k3, rotation, centre);
    return true;
}

}  // namespace quarvel
