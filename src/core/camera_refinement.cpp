#include "core/camera_refinement.h"

#include "core/detail/multiview_math.h"
#include "core/fundamental.h"
#include "core/projection.h"
#include "core/rotation.h"
#include "core/solver_verbosity.h"
#include "core/sparse_levenberg_marquardt.h"
#include "core/triangulation.h"
#include "core/trifocal.h"
#include "core/two_view_relations.h"

#include <algorithm>
#include <vector>

namespace quarvel {
namespace {

struct CameraParts {
    matrix3x3<double> k;
    matrix3x3<double> r;
    vector3<double> o;
};

CameraParts decompose(const matrix3x4<double>& p) {
    CameraParts parts;
    p.decomposeProjection(parts.k, parts.r, parts.o);
    return parts;
}

// The refinement of a calibrated pair or triple: the first camera is K1 [I | 0], every
// further camera c has six parameters (rotation vector, centre) and each point (a, b, c)
// stands for the homogeneous (a, b, 1, c) in the first camera's frame.
struct CameraSetRefinement {
    int camera_count;
    matrix3x3<double> calibration[3];
};

// Builds the projections of the current parameters, with dR/dr of every moving camera
// when `rotation_derivative` is given (three 3x3 blocks per moving camera).
void buildCameras(const CameraSetRefinement& set,
                  const double* parameters,
                  matrix3x4<double>* cameras,
                  matrix3x3<double>* rotations,
                  double* rotation_derivative) {
    matrix3x4<double> first;
    first(0, 0) = first(1, 1) = first(2, 2) = 1.0;
    set.calibration[0].times3x4(first, &cameras[0]);
    for (int c = 1; c < set.camera_count; ++c) {
        const double* q = parameters + 6 * (c - 1);
        const vector3<double> rv(q[0], q[1], q[2]);
        const vector3<double> centre(q[3], q[4], q[5]);
        rotations[c] = rotationFromVector(
            rv, rotation_derivative != nullptr ? rotation_derivative + 27 * (c - 1) : nullptr);
        composeProjection(cameras[c], set.calibration[c], rotations[c], centre);
    }
}

int cameraSetResiduals(const SparseLMProblem* problem,
                       const double* parameters,
                       const double* points,
                       double* predicted) {
    const auto& set = *static_cast<const CameraSetRefinement*>(problem->user_data);
    matrix3x4<double> cameras[3];
    matrix3x3<double> rotations[3];
    buildCameras(set, parameters, cameras, rotations, nullptr);
    const int count = set.camera_count;
    for (std::size_t i = 0; i < problem->block_count; ++i) {
        const double* p = points + 3 * i;
        const double h[4] = {p[0], p[1], 1.0, p[2]};
        double* out = predicted + 2 * count * i;
        for (int c = 0; c < count; ++c) {
            const double* m = cameras[c].data();
            const double w = 1.0 / mv::dot4(m + 8, h);
            out[2 * c] = mv::dot4(m, h) * w;
            out[2 * c + 1] = mv::dot4(m + 4, h) * w;
        }
    }
    return 0;
}

int cameraSetJacobian(const SparseLMProblem* problem,
                      const double* parameters,
                      const double* points,
                      double* jacobian) {
    const auto& set = *static_cast<const CameraSetRefinement*>(problem->user_data);
    const int count = set.camera_count;
    matrix3x4<double> cameras[3];
    matrix3x3<double> rotations[3];
    double derivative[2 * 27];
    buildCameras(set, parameters, cameras, rotations, derivative);
    // K dR/drj and K R of every moving camera, formed once per call.
    matrix3x3<double> k_drot[3][3];
    matrix3x3<double> k_rot[3];
    for (int c = 1; c < count; ++c) {
        for (int j = 0; j < 3; ++j) {
            matrix3x3<double> d;
            std::copy(
                derivative + 27 * (c - 1) + 9 * j, derivative + 27 * (c - 1) + 9 * j + 9, d.data());
            set.calibration[c].multiply(d, k_drot[c][j]);
        }
        set.calibration[c].multiply(rotations[c], k_rot[c]);
    }
    const int residuals = 2 * count;
    const int blocks = 6 * (count - 1) + 3;
    for (std::size_t i = 0; i < problem->block_count; ++i) {
        const double* p = points + 3 * i;
        const double h[4] = {p[0], p[1], 1.0, p[2]};
        double* out = jacobian + static_cast<std::size_t>(blocks * residuals) * i;
        std::fill(out, out + blocks * residuals, 0.0);
        for (int c = 0; c < count; ++c) {
            const double* m = cameras[c].data();
            const double nz = mv::dot4(m + 8, h);
            const double u = mv::dot4(m, h) / nz;
            const double v = mv::dot4(m + 4, h) / nz;
            // d(nx/nz) = (dnx - u dnz) / nz, likewise for y.
            auto write = [&](int block, const double* dn) {
                out[block * residuals + 2 * c] = (dn[0] - u * dn[2]) / nz;
                out[block * residuals + 2 * c + 1] = (dn[1] - v * dn[2]) / nz;
            };
            if (c > 0) {
                const double* o = parameters + 6 * (c - 1) + 3;
                const vector3<double> d(h[0] - o[0] * h[3], h[1] - o[1] * h[3], 1.0 - o[2] * h[3]);
                for (int j = 0; j < 3; ++j) {
                    const vector3<double> dn = k_drot[c][j] * d;
                    write(6 * (c - 1) + j, dn.data());
                    const double dc[3] = {
                        -h[3] * k_rot[c](0, j), -h[3] * k_rot[c](1, j), -h[3] * k_rot[c](2, j)};
                    write(6 * (c - 1) + 3 + j, dc);
                }
            }
            constexpr int kColumn[3] = {0, 1, 3};
            for (int q = 0; q < 3; ++q) {
                const double dn[3] = {m[kColumn[q]], m[4 + kColumn[q]], m[8 + kColumn[q]]};
                write(6 * (count - 1) + q, dn);
            }
        }
    }
    return 0;
}

bool refineCameraSet(matrix3x4<double>** cameras,
                     const vector2<double>* const* points,
                     int camera_count,
                     int n,
                     const unsigned char* mask,
                     double tolerance,
                     int max_iterations) {
    matrix3x4<double> aligned[3];
    for (int c = 0; c < camera_count; ++c) {
        aligned[c] = *cameras[c];
    }
    if (camera_count == 2) {
        alignToFirstCamera(aligned[0], aligned[1]);
    } else {
        alignToFirstCamera(aligned[0], aligned[1], aligned[2]);
    }
    CameraSetRefinement set;
    set.camera_count = camera_count;
    double parameters[12];
    for (int c = 0; c < camera_count; ++c) {
        const CameraParts parts = decompose(aligned[c]);
        set.calibration[c] = parts.k;
        if (c > 0) {
            const vector3<double> rv = rotationVectorFromMatrix(parts.r);
            double* q = parameters + 6 * (c - 1);
            for (int k = 0; k < 3; ++k) {
                q[k] = rv[k];
                q[3 + k] = parts.o[k];
            }
        }
    }
    // The linear triangulation must use the same cameras the parameters describe.
    matrix3x4<double> start[3];
    matrix3x3<double> rotations[3];
    buildCameras(set, parameters, start, rotations, nullptr);

    std::vector<double> observations;
    std::vector<double> blocks;
    for (int i = 0; i < n; ++i) {
        if (!mv::used(mask, i)) {
            continue;
        }
        double X[4];
        if (camera_count == 2) {
            triangulatePair(X, start[0], start[1], points[0][i], points[1][i]);
        } else {
            triangulateTripleUnitZ(
                X, start[0], start[1], start[2], points[0][i], points[1][i], points[2][i]);
        }
        // The parametrisation fixes the third coordinate; a point on the first camera's
        // principal plane cannot be expressed and takes no part.
        if (X[2] == 0.0) {
            continue;
        }
        for (int c = 0; c < camera_count; ++c) {
            observations.push_back(points[c][i][0]);
            observations.push_back(points[c][i][1]);
        }
        blocks.insert(blocks.end(), {X[0] / X[2], X[1] / X[2], X[3] / X[2]});
    }

    SparseLMProblem problem{};
    problem.global_count = static_cast<std::size_t>(6 * (camera_count - 1));
    problem.block_param_count = 3;
    problem.block_stride = 3;
    problem.residuals_per_block = static_cast<std::size_t>(2 * camera_count);
    problem.block_count = blocks.size() / 3;
    problem.globals = parameters;
    problem.blocks = blocks.data();
    problem.targets = observations.data();
    problem.model = cameraSetResiduals;
    problem.jacobian = cameraSetJacobian;
    problem.user_data = &set;
    problem.verbosity = solverVerbosity();
    problem.change_threshold = tolerance;
    problem.max_trials = max_iterations;
    // Without points there is nothing to adjust (and no block array to hand over); the
    // cameras stay as they are. The solver's status is not needed: on failure the
    // parameters hold its last accepted estimate, which is as good as any.
    if (problem.block_count > 0) {
        solveSparseLevenbergMarquardt(&problem);
    }

    matrix3x4<double> refined[3];
    buildCameras(set, parameters, refined, rotations, nullptr);
    for (int c = 0; c < camera_count; ++c) {
        *cameras[c] = refined[c];
    }
    return true;
}

}  // namespace

bool refineCameraPair(matrix3x4<double>& p1,
                      matrix3x4<double>& p2,
                      const vector2<double>* x1,
                      const vector2<double>* x2,
                      int n,
                      const unsigned char* mask,
                      double tolerance,
                      int max_iterations) {
    matrix3x4<double>* cameras[2] = {&p1, &p2};
    const vector2<double>* points[2] = {x1, x2};
    return refineCameraSet(cameras, points, 2, n, mask, tolerance, max_iterations);
}

bool refineCameraTriple(matrix3x4<double>& p1,
                        matrix3x4<double>& p2,
                        matrix3x4<double>& p3,
                        const vector2<double>* x1,
                        const vector2<double>* x2,
                        const vector2<double>* x3,
                        int n,
                        const unsigned char* mask,
                        double tolerance,
                        int max_iterations) {
    matrix3x4<double>* cameras[3] = {&p1, &p2, &p3};
    const vector2<double>* points[3] = {x1, x2, x3};
    return refineCameraSet(cameras, points, 3, n, mask, tolerance, max_iterations);
}

int fundamentalInliersFromCameras(const matrix3x4<double>& p1,
                                  const matrix3x4<double>& p2,
                                  const vector2<double>* x1,
                                  const vector2<double>* x2,
                                  int n,
                                  unsigned char* mask,
                                  double threshold) {
    double f[9];
    fundamentalFromCameras(f, p1, p2);
    return updateFundamentalInliers(f, x1, x2, n, mask, threshold);
}

int trifocalInliersFromCameras(const matrix3x4<double>& p1,
                               const matrix3x4<double>& p2,
                               const matrix3x4<double>& p3,
                               const vector2<double>* x1,
                               const vector2<double>* x2,
                               const vector2<double>* x3,
                               int n,
                               unsigned char* mask,
                               double threshold) {
    double t[27];
    trifocalFromCameras(t, p1, p2, p3);
    return updateTrifocalInliers(t, x1, x2, x3, n, mask, threshold);
}

}  // namespace quarvel
