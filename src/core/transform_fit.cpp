#include "core/transform_fit.h"

#include "core/detail/multiview_math.h"
#include "core/robust_sampling.h"

#include <cmath>

namespace quarvel {
namespace {

// Adds the outer product row^T row of a row of `cols` entries to the cols x cols matrix.
void accumulateNormal(const double* row, int cols, double* normal) {
    for (int r = 0; r < cols; ++r) {
        if (row[r] == 0.0) {
            continue;
        }
        double* out = normal + r * cols;
        for (int c = 0; c < cols; ++c) {
            out[c] += row[r] * row[c];
        }
    }
}

// Inlier test of the 3x3 models: the source point mapped by h lies closer than the
// threshold to its target. A point mapped to infinity is an outlier.
bool transferInlier(const double* h,
                    const vector2<double>& source,
                    const vector2<double>& target,
                    double threshold_sq) {
    const double x = source[0];
    const double y = source[1];
    const double w = h[6] * x + h[7] * y + h[8];
    if (w == 0.0) {
        return false;
    }
    const double u = (h[0] * x + h[1] * y + h[2]) / w - target[0];
    const double v = (h[3] * x + h[4] * y + h[5]) / w - target[1];
    return u * u + v * v < threshold_sq;
}

int countTransferInliers(const double* h,
                         const vector2<double>* source,
                         const vector2<double>* target,
                         int n,
                         double threshold_sq) {
    int count = 0;
    for (int i = 0; i < n; ++i) {
        if (transferInlier(h, source[i], target[i], threshold_sq)) {
            ++count;
        }
    }
    return count;
}

using Fit2D =
    bool (*)(double*, const vector2<double>*, const vector2<double>*, int, const unsigned char*);

// The RANSAC loop shared by the two planar models; `sample_size` pairs per sample and
// at most 1000 samples.
int planarRansac(Fit2D fit,
                 int sample_size,
                 double* h,
                 const vector2<double>* source,
                 const vector2<double>* target,
                 int n,
                 unsigned char* mask,
                 double threshold,
                 double confidence) {
    const double threshold_sq = threshold * threshold;
    int best = 0;
    int limit = 1000;
    int sample[4];
    vector2<double> sample_source[4];
    vector2<double> sample_target[4];
    double candidate[9];
    for (int iteration = 0; iteration < limit; ++iteration) {
        if (!drawRobustSample(sample, sample_size, static_cast<std::uint64_t>(n))) {
            continue;
        }
        for (int j = 0; j < sample_size; ++j) {
            sample_source[j] = source[sample[j]];
            sample_target[j] = target[sample[j]];
        }
        if (!fit(candidate, sample_source, sample_target, sample_size, nullptr)) {
            continue;
        }
        const int inliers = countTransferInliers(candidate, source, target, n, threshold_sq);
        if (inliers > best) {
            best = inliers;
            for (int k = 0; k < 9; ++k) {
                h[k] = candidate[k];
            }
            if (inliers == n) {
                break;
            }
            limit = robustIterationLimit(
                limit, static_cast<double>(inliers) / n, sample_size, confidence);
        }
    }
    if (best > 0 && mask != nullptr) {
        for (int i = 0; i < n; ++i) {
            mask[i] = transferInlier(h, source[i], target[i], threshold_sq) ? 1 : 0;
        }
    }
    return best;
}

}  // namespace

bool fitHomography(double* h,
                   const vector2<double>* source,
                   const vector2<double>* target,
                   int n,
                   const unsigned char* mask) {
    if (h == nullptr || source == nullptr || target == nullptr || n <= 0) {
        return false;
    }
    int m = 0;
    double mx = 0.0;
    double my = 0.0;
    for (int i = 0; i < n; ++i) {
        if (mv::used(mask, i)) {
            ++m;
            mx += target[i][0];
            my += target[i][1];
        }
    }
    if (m <= 3) {
        return false;
    }
    mx /= m;
    my /= m;
    double dx = 0.0;
    double dy = 0.0;
    for (int i = 0; i < n; ++i) {
        if (mv::used(mask, i)) {
            dx += std::fabs(target[i][0] - mx);
            dy += std::fabs(target[i][1] - my);
        }
    }
    dx /= m;
    dy /= m;
    // Targets without spread along an axis cannot be normalised; no homography maps a
    // general quadrilateral onto a line, so this is a failure, not a division by zero.
    if (!(dx > 0.0) || !(dy > 0.0)) {
        return false;
    }

    double system[81] = {};
    double w[18];
    double vt[81];
    double work[18];
    double hn[9];
    if (m == 4) {
        double* row = system;
        for (int i = 0; i < n; ++i) {
            if (!mv::used(mask, i)) {
                continue;
            }
            const double x1 = source[i][0];
            const double y1 = source[i][1];
            const double x2 = (target[i][0] - mx) / dx;
            const double y2 = (target[i][1] - my) / dy;
            const double r0[9] = {x1, y1, 1.0, 0.0, 0.0, 0.0, -x2 * x1, -x2 * y1, -x2};
            const double r1[9] = {0.0, 0.0, 0.0, x1, y1, 1.0, -y2 * x1, -y2 * y1, -y2};
            for (int k = 0; k < 9; ++k) {
                row[k] = r0[k];
                row[9 + k] = r1[k];
            }
            row += 18;
        }
        mv::smallestRightVector(system, 8, 9, hn, w, vt, work);
    } else {
        for (int i = 0; i < n; ++i) {
            if (!mv::used(mask, i)) {
                continue;
            }
            const double x1 = source[i][0];
            const double y1 = source[i][1];
            const double x2 = (target[i][0] - mx) / dx;
            const double y2 = (target[i][1] - my) / dy;
            const double r0[9] = {x1, y1, 1.0, 0.0, 0.0, 0.0, -x2 * x1, -x2 * y1, -x2};
            const double r1[9] = {0.0, 0.0, 0.0, x1, y1, 1.0, -y2 * x1, -y2 * y1, -y2};
            accumulateNormal(r0, 9, system);
            accumulateNormal(r1, 9, system);
        }
        mv::smallestRightVector(system, 9, 9, hn, w, vt, work);
    }
    if (hn[8] == 0.0) {
        return false;
    }
    const double last = hn[8];
    for (double& value : hn) {
        value /= last;
    }
    // Undo the target normalisation: H = T^-1 H'.
    for (int c = 0; c < 3; ++c) {
        h[c] = dx * hn[c] + mx * hn[6 + c];
        h[3 + c] = dy * hn[3 + c] + my * hn[6 + c];
        h[6 + c] = hn[6 + c];
    }
    return true;
}

bool fitProjective3D(double* h,
                     const vector3<double>* source,
                     const vector3<double>* target,
                     int n,
                     const unsigned char* mask) {
    if (h == nullptr || source == nullptr || target == nullptr || n <= 0) {
        return false;
    }
    int m = 0;
    double mean[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < n; ++i) {
        if (mv::used(mask, i)) {
            ++m;
            for (int a = 0; a < 3; ++a) {
                mean[a] += target[i][a];
            }
        }
    }
    if (m <= 4) {
        return false;
    }
    double spread[3] = {0.0, 0.0, 0.0};
    for (double& value : mean) {
        value /= m;
    }
    for (int i = 0; i < n; ++i) {
        if (mv::used(mask, i)) {
            for (int a = 0; a < 3; ++a) {
                spread[a] += std::fabs(target[i][a] - mean[a]);
            }
        }
    }
    for (double& value : spread) {
        value /= m;
        if (!(value > 0.0)) {
            return false;
        }
    }

    double system[16 * 16] = {};
    double w[32];
    double vt[256];
    double work[32];
    double hn[16];
    double* row = system;
    for (int i = 0; i < n; ++i) {
        if (!mv::used(mask, i)) {
            continue;
        }
        const double point[4] = {source[i][0], source[i][1], source[i][2], 1.0};
        for (int a = 0; a < 3; ++a) {
            const double normalized = (target[i][a] - mean[a]) / spread[a];
            double equation[16] = {};
            for (int k = 0; k < 4; ++k) {
                equation[4 * a + k] = point[k];
                equation[12 + k] = -normalized * point[k];
            }
            if (m == 5) {
                for (int k = 0; k < 16; ++k) {
                    row[k] = equation[k];
                }
                row += 16;
            } else {
                accumulateNormal(equation, 16, system);
            }
        }
    }
    mv::smallestRightVector(system, m == 5 ? 15 : 16, 16, hn, w, vt, work);
    if (hn[15] == 0.0) {
        return false;
    }
    const double last = hn[15];
    for (double& value : hn) {
        value /= last;
    }
    for (int c = 0; c < 4; ++c) {
        for (int a = 0; a < 3; ++a) {
            h[4 * a + c] = spread[a] * hn[4 * a + c] + mean[a] * hn[12 + c];
        }
        h[12 + c] = hn[12 + c];
    }
    return true;
}

bool fitSimilarity2D(double* h,
                     const vector2<double>* source,
                     const vector2<double>* target,
                     int n,
                     const unsigned char* mask) {
    if (h == nullptr || source == nullptr || target == nullptr) {
        return false;
    }
    int m = 0;
    double sx = 0.0, sy = 0.0, s2 = 0.0, tx_sum = 0.0, ty_sum = 0.0, p = 0.0, q = 0.0;
    for (int i = 0; i < n; ++i) {
        if (!mv::used(mask, i)) {
            continue;
        }
        const double x1 = source[i][0];
        const double y1 = source[i][1];
        const double x2 = target[i][0];
        const double y2 = target[i][1];
        ++m;
        sx += x1;
        sy += y1;
        s2 += x1 * x1 + y1 * y1;
        tx_sum += x2;
        ty_sum += y2;
        p += x1 * x2 + y1 * y2;
        q += x1 * y2 - y1 * x2;
    }
    if (m <= 1 || s2 == 0.0) {
        return false;
    }
    const double d = m * s2 - sx * sx - sy * sy;
    if (d == 0.0) {
        return false;
    }
    const double tx = (tx_sum * s2 - p * sx + q * sy) / d;
    const double ty = (ty_sum * s2 - p * sy - q * sx) / d;
    const double a = (p - sx * tx - sy * ty) / s2;
    const double b = (q + sy * tx - sx * ty) / s2;
    const double result[9] = {a, -b, tx, b, a, ty, 0.0, 0.0, 1.0};
    for (int k = 0; k < 9; ++k) {
        h[k] = result[k];
    }
    return true;
}

bool fitAffine2D(double* h,
                 const vector2<double>* source,
                 const vector2<double>* target,
                 int n,
                 const unsigned char* mask) {
    if (h == nullptr || source == nullptr || target == nullptr) {
        return false;
    }
    int m = 0;
    double sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;
    double su[2] = {0.0, 0.0}, sxu[2] = {0.0, 0.0}, syu[2] = {0.0, 0.0};
    for (int i = 0; i < n; ++i) {
        if (!mv::used(mask, i)) {
            continue;
        }
        const double x = source[i][0];
        const double y = source[i][1];
        ++m;
        sx += x;
        sy += y;
        sxx += x * x;
        syy += y * y;
        sxy += x * y;
        for (int a = 0; a < 2; ++a) {
            const double u = target[i][a];
            su[a] += u;
            sxu[a] += x * u;
            syu[a] += y * u;
        }
    }
    if (m == 0) {
        return false;
    }
    const double cxx = sxx - sx * sx / m;
    const double cyy = syy - sy * sy / m;
    const double cxy = sxy - sx * sy / m;
    const double d = cxx * cyy - cxy * cxy;
    if (d == 0.0) {
        return false;
    }
    for (int a = 0; a < 2; ++a) {
        const double cxu = sxu[a] - sx * su[a] / m;
        const double cyu = syu[a] - sy * su[a] / m;
        const double cx = (cxu * cyy - cyu * cxy) / d;
        const double cy = (cyu * cxx - cxu * cxy) / d;
        h[3 * a] = cx;
        h[3 * a + 1] = cy;
        h[3 * a + 2] = (su[a] - cx * sx - cy * sy) / m;
    }
    h[6] = 0.0;
    h[7] = 0.0;
    h[8] = 1.0;
    return true;
}

int homographyRansac(double* h,
                     const vector2<double>* source,
                     const vector2<double>* target,
                     int n,
                     unsigned char* mask,
                     double threshold,
                     double confidence) {
    if (h == nullptr || source == nullptr || target == nullptr || n < 4) {
        return 0;
    }
    return planarRansac(fitHomography, 4, h, source, target, n, mask, threshold, confidence);
}

int similarityRansac(double* h,
                     const vector2<double>* source,
                     const vector2<double>* target,
                     int n,
                     unsigned char* mask,
                     double threshold,
                     double confidence) {
    if (h == nullptr || source == nullptr || target == nullptr || n <= 1) {
        return 0;
    }
    return planarRansac(fitSimilarity2D, 2, h, source, target, n, mask, threshold, confidence);
}

int updateHomographyInliers(const double* h,
                            const vector2<double>* source,
                            const vector2<double>* target,
                            int n,
                            unsigned char* mask,
                            double threshold) {
    if (h == nullptr || source == nullptr || target == nullptr || mask == nullptr) {
        return 0;
    }
    const double threshold_sq = threshold * threshold;
    int changed = 0;
    for (int i = 0; i < n; ++i) {
        const unsigned char flag = transferInlier(h, source[i], target[i], threshold_sq) ? 1 : 0;
        if ((mask[i] != 0) != (flag != 0)) {
            ++changed;
        }
        mask[i] = flag;
    }
    return changed;
}

}  // namespace quarvel
