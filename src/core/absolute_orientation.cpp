#include "core/absolute_orientation.h"

#include "core/detail/multiview_math.h"
#include "core/linear_algebra.h"
#include "core/robust_sampling.h"
#include "core/select_kth.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

namespace quarvel {
namespace {

constexpr int kOrientationCap = 1000;

double squaredError(const matrix4x4<double>& t,
                    const vector3<double>& a,
                    const vector3<double>& b) {
    double e = 0.0;
    for (int r = 0; r < 3; ++r) {
        const double v = t(r, 0) * a[0] + t(r, 1) * a[1] + t(r, 2) * a[2] + t(r, 3) - b[r];
        e += v * v;
    }
    return e;
}

// R = V Uᵀ from the rows of Uᵀ and Vᵀ.
void rotationFromFactors(const double* ut, const double* vt, double* r) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i * 3 + j] = vt[i] * ut[j] + vt[3 + i] * ut[3 + j] + vt[6 + i] * ut[6 + j];
}

// Fits the three sampled pairs; false when the fit fails.
bool fitSample(matrix4x4<double>& t,
               const vector3<double>* source,
               const vector3<double>* target,
               const int* idx,
               bool with_scale) {
    const vector3<double> a[3] = {source[idx[0]], source[idx[1]], source[idx[2]]};
    const vector3<double> b[3] = {target[idx[0]], target[idx[1]], target[idx[2]]};
    return absoluteOrientation(t, a, b, 3, nullptr, with_scale, nullptr);
}

}  // namespace

bool absoluteOrientation(matrix4x4<double>& out,
                         const vector3<double>* source,
                         const vector3<double>* target,
                         std::size_t n,
                         const unsigned char* mask,
                         bool with_scale,
                         const double* weights) {
    if (n == 0) return false;
    std::size_t used = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (!mask || mask[i]) ++used;
    if (used < 3) return false;

    // Centroids as offsets from the first pair used, so large coordinates keep small sums.
    bool have_ref = false;
    vector3<double> a0, b0, sa, sb;
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (mask && !mask[i]) continue;
        const double w = weights ? weights[i] : 1.0;
        if (w == 0.0) continue;
        if (!have_ref) {
            a0 = source[i];
            b0 = target[i];
            have_ref = true;
        }
        total += w;
        sa += (source[i] - a0) * w;
        sb += (target[i] - b0) * w;
    }
    if (total == 0.0) return false;
    const vector3<double> ca = a0 + sa * (1.0 / total);
    const vector3<double> cb = b0 + sb * (1.0 / total);

    double m[9] = {};
    double spread_a = 0.0, spread_b = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (mask && !mask[i]) continue;
        const double w = weights ? weights[i] : 1.0;
        const vector3<double> da = (source[i] - ca) * w;
        const vector3<double> db = (target[i] - cb) * w;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) m[r * 3 + c] += da[r] * db[c];
        spread_a += da.squaredNorm();
        spread_b += db.squaredNorm();
    }
    if (spread_a == 0.0 || spread_b == 0.0) return false;
    const double scale = std::sqrt(spread_b / spread_a);

    double w[3], ut[9], vt[9], work[6];
    computeSvd(m, 3, 3, 3, w, ut, 3, vt, 3, work);
    double r[9];
    rotationFromFactors(ut, vt, r);
    if (mv::det3(r) < 0.0) {
        // A reflection fits better than any rotation: flip the weakest direction.
        for (int k = 6; k < 9; ++k) vt[k] = -vt[k];
        rotationFromFactors(ut, vt, r);
    }
    if (with_scale)
        for (double& v : r) v *= scale;
    out = matrix4x4<double>();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) out(i, j) = r[i * 3 + j];
        out(i, 3) = cb[i] - (r[i * 3] * ca[0] + r[i * 3 + 1] * ca[1] + r[i * 3 + 2] * ca[2]);
    }
    out(3, 3) = 1.0;
    return true;
}

std::size_t absoluteOrientationRansac(matrix4x4<double>& out,
                                      const vector3<double>* source,
                                      const vector3<double>* target,
                                      std::size_t n,
                                      unsigned char* mask,
                                      bool with_scale,
                                      double threshold,
                                      double confidence) {
    if (n < 3) return 0;
    const double t2 = threshold * threshold;
    std::size_t best = 0;
    matrix4x4<double> best_t;
    int limit = kOrientationCap;
    for (int it = 0; it < limit; ++it) {
        int idx[3];
        if (!drawRobustSample(idx, 3, n)) continue;
        matrix4x4<double> t;
        if (!fitSample(t, source, target, idx, with_scale)) continue;
        std::size_t count = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (squaredError(t, source[i], target[i]) < t2) ++count;
        if (count > best) {
            best = count;
            best_t = t;
            if (count == n) break;
            limit = robustIterationLimit(limit, static_cast<double>(count) / n, 3, confidence);
        }
    }
    if (best == 0) return 0;
    out = best_t;
    if (mask)
        for (std::size_t i = 0; i < n; ++i)
            mask[i] = squaredError(best_t, source[i], target[i]) < t2 ? 1 : 0;
    return best;
}

std::size_t absoluteOrientationLMedS(matrix4x4<double>& out,
                                     const vector3<double>* source,
                                     const vector3<double>* target,
                                     std::size_t n,
                                     unsigned char* mask,
                                     bool with_scale) {
    if (n < 3) return 0;
    std::vector<double> residuals;
    try {
        residuals.resize(n);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // The median of an odd run: for even n the last residual is left out.
    const std::size_t half = (n + 1) / 2;
    const std::size_t run = 2 * half - 1;
    double best_median = std::numeric_limits<double>::max();
    matrix4x4<double> best_t;
    bool found = false;
    for (int it = 0; it < kOrientationCap; ++it) {
        int idx[3];
        if (!drawRobustSample(idx, 3, n)) continue;
        matrix4x4<double> t;
        if (!fitSample(t, source, target, idx, with_scale)) continue;
        for (std::size_t i = 0; i < run; ++i) residuals[i] = squaredError(t, source[i], target[i]);
        double median;
        if (run <= 9) {
            std::sort(residuals.begin(), residuals.begin() + static_cast<long>(run));
            median = residuals[half - 1];
        } else {
            median =
                selectKth(residuals.data(), static_cast<long>(run), static_cast<long>(half - 1), 1);
        }
        if (median < best_median) {
            best_median = median;
            best_t = t;
            found = true;
        }
    }
    if (!found) return 0;
    out = best_t;
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // An exact fit has median 0; its exact pairs are still inliers.
        const double r = squaredError(best_t, source[i], target[i]);
        const bool inlier = r < 3.0 * best_median || (best_median == 0.0 && r == 0.0);
        if (mask) mask[i] = inlier ? 1 : 0;
        if (inlier) ++count;
    }
    return count;
}

std::size_t updateOrientationInliers(const matrix4x4<double>& transform,
                                     const vector3<double>* source,
                                     const vector3<double>* target,
                                     std::size_t n,
                                     unsigned char* mask,
                                     double threshold) {
    const double t2 = threshold * threshold;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char flag = squaredError(transform, source[i], target[i]) < t2 ? 1 : 0;
        if ((mask[i] != 0) != (flag != 0)) ++changed;
        mask[i] = flag;
    }
    return changed;
}

}  // namespace quarvel
