#include "core/two_view_pose.h"

#include "core/rotation.h"
#include "core/sparse_levenberg_marquardt.h"
#include "core/triangulation.h"
#include "core/two_view_relations.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace quarvel {

namespace {

struct TwoViewContext {
    matrix3x4<double> p1;
    matrix3x3<double> k2;
};

// Pixel of q (homogeneous) and its 2x3 derivative by q.
void pixelOf(const vector3<double>& q, double px[2], double d[2][3]) {
    const double iz = 1.0 / q[2];
    px[0] = q[0] * iz;
    px[1] = q[1] * iz;
    d[0][0] = iz;
    d[0][1] = 0;
    d[0][2] = -q[0] * iz * iz;
    d[1][0] = 0;
    d[1][1] = iz;
    d[1][2] = -q[1] * iz * iz;
}

int32_t twoViewModel(const SparseLMProblem* problem,
                     const double* globals,
                     const double* blocks,
                     double* predicted) {
    const auto& c = *static_cast<const TwoViewContext*>(problem->user_data);
    const matrix3x3<double> KR = c.k2 * rotationFromVector({globals[0], globals[1], globals[2]});
    const vector3<double> centre(globals[3], globals[4], globals[5]);
    double d[2][3];
    for (std::size_t b = 0; b < problem->block_count; ++b) {
        const double* x = blocks + b * problem->block_stride;
        const vector3<double> X(x[0], x[1], x[2]);
        pixelOf(c.p1.apply(X), predicted + 4 * b, d);
        pixelOf(KR * (X - centre), predicted + 4 * b + 2, d);
    }
    return 0;
}

int32_t twoViewJacobian(const SparseLMProblem* problem,
                        const double* globals,
                        const double* blocks,
                        double* jacobian) {
    const auto& c = *static_cast<const TwoViewContext*>(problem->user_data);
    double dR[27];
    const matrix3x3<double> R = rotationFromVector({globals[0], globals[1], globals[2]}, dR);
    const matrix3x3<double> KR = c.k2 * R;
    const vector3<double> centre(globals[3], globals[4], globals[5]);
    const std::size_t rows = 9;
    for (std::size_t b = 0; b < problem->block_count; ++b) {
        const double* x = blocks + b * problem->block_stride;
        const vector3<double> X(x[0], x[1], x[2]);
        double* J = jacobian + b * rows * 4;
        std::memset(J, 0, sizeof(double) * rows * 4);
        double px[2];
        double d1[2][3];
        double d2[2][3];
        pixelOf(c.p1.apply(X), px, d1);
        const vector3<double> v = X - centre;
        pixelOf(KR * v, px, d2);
        // Rows 0-2: rotation vector; 3-5: centre; 6-8: the point. Each row has the four
        // residuals (x1, y1, x2, y2).
        for (int k = 0; k < 3; ++k) {
            matrix3x3<double> Dk;
            std::memcpy(Dk.m, dR + 9 * k, sizeof(Dk.m));
            const vector3<double> dq = c.k2 * (Dk * v);
            for (int r = 0; r < 2; ++r) {
                J[k * 4 + 2 + r] = d2[r][0] * dq[0] + d2[r][1] * dq[1] + d2[r][2] * dq[2];
            }
        }
        for (int k = 0; k < 3; ++k) {
            const vector3<double> col(KR(0, k), KR(1, k), KR(2, k));
            for (int r = 0; r < 2; ++r) {
                const double value = d2[r][0] * col[0] + d2[r][1] * col[1] + d2[r][2] * col[2];
                J[(3 + k) * 4 + 2 + r] = -value;
                J[(6 + k) * 4 + 2 + r] = value;
            }
            const vector3<double> col1(c.p1.m[k], c.p1.m[4 + k], c.p1.m[8 + k]);
            for (int r = 0; r < 2; ++r) {
                J[(6 + k) * 4 + r] = d1[r][0] * col1[0] + d1[r][1] * col1[1] + d1[r][2] * col1[2];
            }
        }
    }
    return 0;
}

}  // namespace

bool refineTwoViewPose(matrix3x4<double>& p1,
                       matrix3x4<double>& p2,
                       const vector2<double>* pixels1,
                       const vector2<double>* pixels2,
                       std::size_t n,
                       const unsigned char* mask,
                       double tolerance,
                       int iterations) {
    matrix3x3<double> k2;
    matrix3x3<double> r2;
    vector3<double> c2;
    p2.decomposeProjection(k2, r2, c2);
    std::vector<double> points;
    std::vector<double> targets;
    const matrix3x4<double> cams[2] = {p1, p2};
    for (std::size_t i = 0; i < n; ++i) {
        if (mask != nullptr && mask[i] == 0) continue;
        const vector3<double> rays[2] = {{pixels1[i][0], pixels1[i][1], 1},
                                         {pixels2[i][0], pixels2[i][1], 1}};
        double h[4];
        triangulatePoint(h, cams, rays, 2);
        const double X[3] = {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
        // A pair whose rays do not meet at a finite point cannot be adjusted.
        if (!std::isfinite(X[0]) || !std::isfinite(X[1]) || !std::isfinite(X[2])) continue;
        points.insert(points.end(), X, X + 3);
        targets.insert(targets.end(), {pixels1[i][0], pixels1[i][1], pixels2[i][0], pixels2[i][1]});
    }
    const std::size_t count = points.size() / 3;
    if (count < 2) return false;
    const vector3<double> w = rotationVectorFromMatrix(r2);
    double globals[6] = {w[0], w[1], w[2], c2[0], c2[1], c2[2]};
    TwoViewContext context{p1, k2};
    SparseLMProblem problem;
    problem.global_count = 6;
    problem.block_param_count = 3;
    problem.block_stride = 3;
    problem.residuals_per_block = 4;
    problem.block_count = count;
    problem.globals = globals;
    problem.blocks = points.data();
    problem.targets = targets.data();
    problem.model = twoViewModel;
    problem.jacobian = twoViewJacobian;
    problem.user_data = &context;
    problem.change_threshold = tolerance;
    problem.max_trials = iterations;
    const int32_t result = solveSparseLevenbergMarquardt(&problem);
    if (result != 0 && result != 2) return false;
    for (double g : globals) {
        if (!std::isfinite(g)) return false;
    }
    const matrix3x3<double> R = rotationFromVector({globals[0], globals[1], globals[2]});
    const vector3<double> c(globals[3], globals[4], globals[5]);
    const vector3<double> t = R * c * -1.0;
    matrix3x4<double> rt;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) rt.m[r * 4 + k] = R(r, k);
        rt.m[r * 4 + 3] = t[r];
    }
    k2.times3x4(rt, &p2);
    return true;
}

std::size_t updateEpipolarInliers(const matrix3x4<double>& p1,
                                  const matrix3x4<double>& p2,
                                  const vector2<double>* pixels1,
                                  const vector2<double>* pixels2,
                                  std::size_t n,
                                  unsigned char* mask,
                                  double threshold) {
    double f[9];
    fundamentalFromCameras(f, p1, p2);
    const auto distance = [](const double* line, const vector2<double>& p) {
        const double norm = std::hypot(line[0], line[1]);
        if (!(norm > 0)) return std::numeric_limits<double>::infinity();
        return std::abs(line[0] * p[0] + line[1] * p[1] + line[2]) / norm;
    };
    std::size_t changed = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double a[3] = {pixels1[i][0], pixels1[i][1], 1};
        const double b[3] = {pixels2[i][0], pixels2[i][1], 1};
        double l2[3];
        double l1[3];
        for (int r = 0; r < 3; ++r) {
            l2[r] = f[r * 3] * a[0] + f[r * 3 + 1] * a[1] + f[r * 3 + 2] * a[2];
            l1[r] = f[r] * b[0] + f[3 + r] * b[1] + f[6 + r] * b[2];
        }
        const unsigned char inlier =
            distance(l2, pixels2[i]) < threshold && distance(l1, pixels1[i]) < threshold ? 1 : 0;
        changed += (mask[i] != 0) != (inlier != 0);
        mask[i] = inlier;
    }
    return changed;
}

void normalizeTwoViewPair(matrix3x4<double>& p1, matrix3x4<double>& p2) {
    matrix3x3<double> k1;
    matrix3x3<double> r1;
    vector3<double> c1;
    p1.decomposeProjection(k1, r1, c1);
    // X = R1ᵀ X' + c1 takes the first photo's frame back to the old one.
    matrix4x4<double> back = matrix4x4<double>::identityMatrix();
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) back(r, k) = r1(k, r);
        back(r, 3) = c1[r];
    }
    p2.times4x4(back);
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) p1.m[r * 4 + k] = k1(r, k);
        p1.m[r * 4 + 3] = 0;
    }
}

}  // namespace quarvel
