#include "align/pose_refinement.h"

#include "align/detail/pose_geometry.h"
#include "core/levenberg_marquardt.h"
#include "core/rotation.h"

#include <cstring>
#include <vector>

namespace quarvel {

namespace {

struct Context {
    Calibration calibration;
    std::vector<vector3<double>> points;
    std::vector<vector2<double>> pixels;
    bool withCentre = false;
};

vector3<double> relative(const Context& c, const double* p, std::size_t i) {
    if (!c.withCentre) return c.points[i];
    return c.points[i] - vector3<double>(p[3], p[4], p[5]);
}

int model(LmProblem* problem, const double* p, double* out) {
    const Context& c = *static_cast<const Context*>(problem->userData);
    const matrix3x3<double> R = rotationFromVector({p[0], p[1], p[2]});
    for (std::size_t i = 0; i < c.points.size(); ++i) {
        const vector3<double> q = R * relative(c, p, i);
        // The observed pixel plus the error keeps a spherical photo's seam wrapped.
        const vector2<double> e = c.calibration.reprojectionError(q, c.pixels[i]);
        out[2 * i] = c.pixels[i][0] + e[0];
        out[2 * i + 1] = c.pixels[i][1] + e[1];
    }
    return 0;
}

// Rows by residual: 2 per pair, 3 or 6 columns.
int modelJacobian(LmProblem* problem, const double* p, double* jac) {
    const Context& c = *static_cast<const Context*>(problem->userData);
    double dR[27];
    const matrix3x3<double> R = rotationFromVector({p[0], p[1], p[2]}, dR);
    const int cols = c.withCentre ? 6 : 3;
    for (std::size_t i = 0; i < c.points.size(); ++i) {
        const vector3<double> v = relative(c, p, i);
        const vector3<double> q = R * v;
        Calibration::Derivatives d;
        c.calibration.projectionDerivatives(d, q);
        double* rx = jac + (2 * i) * cols;
        double* ry = rx + cols;
        for (int k = 0; k < 3; ++k) {
            matrix3x3<double> Dk;
            std::memcpy(Dk.m, dR + 9 * k, sizeof(Dk.m));
            const vector3<double> w = Dk * v;
            rx[k] = d.du(0) * w[0] + d.du(1) * w[1] + d.du(2) * w[2];
            ry[k] = d.dv(0) * w[0] + d.dv(1) * w[1] + d.dv(2) * w[2];
        }
        if (c.withCentre) {
            for (int k = 0; k < 3; ++k) {
                const vector3<double> col(R(0, k), R(1, k), R(2, k));
                rx[3 + k] = -(d.du(0) * col[0] + d.du(1) * col[1] + d.du(2) * col[2]);
                ry[3 + k] = -(d.dv(0) * col[0] + d.dv(1) * col[1] + d.dv(2) * col[2]);
            }
        }
    }
    return 0;
}

bool refine(Context& c, double* parameters, int count, int iterations, double tolerance) {
    std::vector<double> target(2 * c.points.size());
    for (std::size_t i = 0; i < c.pixels.size(); ++i) {
        target[2 * i] = c.pixels[i][0];
        target[2 * i + 1] = c.pixels[i][1];
    }
    LmProblem problem;
    problem.parameterCount = static_cast<std::uint64_t>(count);
    problem.residualCount = target.size();
    problem.jacobianByResidual = 1;
    problem.parameters = parameters;
    problem.target = target.data();
    problem.residualFunction = model;
    problem.jacobianFunction = modelJacobian;
    problem.userData = &c;
    problem.verbosity = 0;
    problem.tolerance = tolerance;
    problem.maxIterations = iterations;
    return solveLevenbergMarquardt(problem) == 0;
}

void compact(Context& c,
             const vector3<double>* points,
             const vector2<double>* pixels,
             std::size_t n,
             const unsigned char* mask) {
    for (std::size_t i = 0; i < n; ++i) {
        if (mask != nullptr && mask[i] == 0) continue;
        c.points.push_back(points[i]);
        c.pixels.push_back(pixels[i]);
    }
}

std::size_t updateInliers(const Calibration& calibration,
                          const matrix3x3<double>& R,
                          const vector3<double>& t,
                          const vector3<double>* points,
                          const vector2<double>* pixels,
                          std::size_t n,
                          unsigned char* mask,
                          std::size_t trusted,
                          double threshold) {
    std::size_t changed = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const vector3<double> q = R * points[i] + t;
        const unsigned char inlier =
            i < trusted || SFM::detail::visibleSquaredError(calibration, q, pixels[i]) <
                               threshold * threshold
                ? 1
                : 0;
        changed += (mask[i] != 0) != (inlier != 0);
        mask[i] = inlier;
    }
    return changed;
}

}  // namespace

bool refinePose(matrix3x4<double>& pose,
                const Calibration& calibration,
                const vector3<double>* points,
                const vector2<double>* pixels,
                std::size_t n,
                const unsigned char* mask,
                int iterations,
                double tolerance) {
    Context c;
    c.calibration = calibration;
    c.withCentre = true;
    compact(c, points, pixels, n, mask);
    if (c.points.size() < 3) return false;
    matrix3x3<double> R;
    vector3<double> t;
    SFM::detail::splitPose(pose, R, t);
    const vector3<double> w = rotationVectorFromMatrix(R);
    const vector3<double> centre = R.transposedCopy() * t * -1.0;
    double p[6] = {w[0], w[1], w[2], centre[0], centre[1], centre[2]};
    if (!refine(c, p, 6, iterations, tolerance)) return false;
    pose = SFM::detail::poseFromCentre(rotationFromVector({p[0], p[1], p[2]}),
                                       vector3<double>(p[3], p[4], p[5]));
    return true;
}

bool refineRotation(matrix3x3<double>& rotation,
                    const Calibration& calibration,
                    const vector3<double>* directions,
                    const vector2<double>* pixels,
                    std::size_t n,
                    const unsigned char* mask,
                    int iterations,
                    double tolerance) {
    Context c;
    c.calibration = calibration;
    compact(c, directions, pixels, n, mask);
    if (c.points.size() < 2) return false;
    const vector3<double> w = rotationVectorFromMatrix(rotation);
    double p[3] = {w[0], w[1], w[2]};
    if (!refine(c, p, 3, iterations, tolerance)) return false;
    rotation = rotationFromVector({p[0], p[1], p[2]});
    return true;
}

std::size_t updatePoseInliers(const matrix3x4<double>& pose,
                              const Calibration& calibration,
                              const vector3<double>* points,
                              const vector2<double>* pixels,
                              std::size_t n,
                              unsigned char* mask,
                              std::size_t trusted,
                              double threshold) {
    matrix3x3<double> R;
    vector3<double> t;
    SFM::detail::splitPose(pose, R, t);
    return updateInliers(calibration, R, t, points, pixels, n, mask, trusted, threshold);
}

std::size_t updateRotationInliers(const matrix3x3<double>& rotation,
                                  const Calibration& calibration,
                                  const vector3<double>* directions,
                                  const vector2<double>* pixels,
                                  std::size_t n,
                                  unsigned char* mask,
                                  std::size_t trusted,
                                  double threshold) {
    return updateInliers(
        calibration, rotation, vector3<double>(), directions, pixels, n, mask, trusted, threshold);
}

}  // namespace quarvel
