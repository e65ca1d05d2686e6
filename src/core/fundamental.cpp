#include "core/fundamental.h"

#include "core/detail/multiview_math.h"
#include "core/polynomial_roots.h"
#include "core/robust_sampling.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <vector>

namespace quarvel {
namespace {

constexpr double kDoubleEpsilon = 2.220446049250313e-16;
constexpr double kFloatEpsilon = 1.1920928955078125e-7;
constexpr double kSqrt2 = 1.4142135623730951;

// The algebraic residual and the two epipolar lines of one pair.
struct EpipolarGeometry {
    double residual;
    double norm_sq_second;  // lx^2 + ly^2 of F x1
    double norm_sq_first;   // lx^2 + ly^2 of F^T x2
};

EpipolarGeometry epipolarGeometry(const double* f,
                                  const vector2<double>& p1,
                                  const vector2<double>& p2) {
    const double a[3] = {p1[0], p1[1], 1.0};
    const double b[3] = {p2[0], p2[1], 1.0};
    double l2[3];
    double l1[3];
    mv::apply3(f, a, l2);
    mv::apply3T(f, b, l1);
    EpipolarGeometry g;
    g.residual = b[0] * l2[0] + b[1] * l2[1] + b[2] * l2[2];
    g.norm_sq_second = l2[0] * l2[0] + l2[1] * l2[1];
    g.norm_sq_first = l1[0] * l1[0] + l1[1] * l1[1];
    return g;
}

// Both points lie strictly closer than the threshold to their epipolar lines; written
// without division so that a degenerate line is simply an outlier.
bool isInlier(const EpipolarGeometry& g, double threshold_sq) {
    const double r2 = g.residual * g.residual;
    return g.norm_sq_second * threshold_sq > r2 && g.norm_sq_first * threshold_sq > r2;
}

int countInliers(const double* f,
                 const vector2<double>* x1,
                 const vector2<double>* x2,
                 int n,
                 double threshold_sq,
                 unsigned char* flags) {
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const bool inlier = isInlier(epipolarGeometry(f, x1[i], x2[i]), threshold_sq);
        if (flags != nullptr) {
            flags[i] = inlier ? 1 : 0;
        }
        count += inlier ? 1 : 0;
    }
    return count;
}

// Draws seven correspondences at random and solves them: the number of fundamental matrices
// written to `candidates` (1 to 3), or 0 when the draw or the solve gives none usable.
int drawSevenPointCandidates(const vector2<double>* x1,
                             const vector2<double>* x2,
                             int n,
                             double* candidates) {
    int sample[7];
    if (!drawRobustSample(sample, 7, static_cast<std::uint64_t>(n))) {
        return 0;
    }
    vector2<double> s1[7];
    vector2<double> s2[7];
    for (int j = 0; j < 7; ++j) {
        s1[j] = x1[sample[j]];
        s2[j] = x2[sample[j]];
    }
    const int count = fundamentalSevenPoint(candidates, s1, s2);
    return count < 1 || count > 3 ? 0 : count;
}

}  // namespace

int fundamentalSevenPoint(double* f3, const vector2<double>* x1, const vector2<double>* x2) {
    if (f3 == nullptr || x1 == nullptr || x2 == nullptr) {
        return 0;
    }
    double design[7 * 9];
    for (int i = 0; i < 7; ++i) {
        mv::fundamentalDesignRow(x1[i], x2[i], design + 9 * i);
    }
    double w[18];
    double vt[81];
    double work[18];
    computeSvd(design, 9, 7, 9, w, nullptr, 0, vt, 9, work);
    double f1[9];
    double f2[9];
    for (int k = 0; k < 9; ++k) {
        f2[k] = vt[72 + k];
        f1[k] = vt[63 + k] - f2[k];
    }
    // F = lambda F1 + F2 must be singular: det is a cubic in lambda.
    double roots[3];
    const int count = mv::singularPencilRoots(f1, f2, roots);
    if (count < 1 || count > 3) {
        return count;
    }
    for (int r = 0; r < count; ++r) {
        const double lambda = roots[r];
        double* out = f3 + 9 * r;
        for (int k = 0; k < 9; ++k) {
            out[k] = lambda * f1[k] + f2[k];
        }
        const double j = out[8];
        if (std::fabs(j) > kDoubleEpsilon) {
            for (int k = 0; k < 9; ++k) {
                out[k] /= j;
            }
            out[8] = 1.0;
        } else {
            out[8] = 0.0;
        }
    }
    return count;
}

int fundamentalEightPoint(double* f,
                          const vector2<double>* x1,
                          const vector2<double>* x2,
                          int n,
                          const unsigned char* mask) {
    if (f == nullptr || x1 == nullptr || x2 == nullptr || n <= 0) {
        return 0;
    }
    int m = 0;
    double c1[2] = {0.0, 0.0};
    double c2[2] = {0.0, 0.0};
    for (int i = 0; i < n; ++i) {
        if (mv::used(mask, i)) {
            ++m;
            c1[0] += x1[i][0];
            c1[1] += x1[i][1];
            c2[0] += x2[i][0];
            c2[1] += x2[i][1];
        }
    }
    if (m <= 7) {
        return 0;
    }
    for (int a = 0; a < 2; ++a) {
        c1[a] /= m;
        c2[a] /= m;
    }
    double d1 = 0.0;
    double d2 = 0.0;
    for (int i = 0; i < n; ++i) {
        if (mv::used(mask, i)) {
            d1 += std::hypot(x1[i][0] - c1[0], x1[i][1] - c1[1]);
            d2 += std::hypot(x2[i][0] - c2[0], x2[i][1] - c2[1]);
        }
    }
    d1 /= m;
    d2 /= m;
    if (!(d1 >= kFloatEpsilon) || !(d2 >= kFloatEpsilon)) {
        return 0;
    }
    const double s1 = kSqrt2 / d1;
    const double s2 = kSqrt2 / d2;

    double normal[81] = {};
    double row[9];
    for (int i = 0; i < n; ++i) {
        if (!mv::used(mask, i)) {
            continue;
        }
        vector2<double> p1 = x1[i];
        vector2<double> p2 = x2[i];
        p1[0] = s1 * (p1[0] - c1[0]);
        p1[1] = s1 * (p1[1] - c1[1]);
        p2[0] = s2 * (p2[0] - c2[0]);
        p2[1] = s2 * (p2[1] - c2[1]);
        mv::fundamentalDesignRow(p1, p2, row);
        for (int r = 0; r < 9; ++r) {
            for (int c = r; c < 9; ++c) {
                normal[9 * r + c] += row[r] * row[c];
            }
        }
    }
    for (int r = 0; r < 9; ++r) {
        for (int c = 0; c < r; ++c) {
            normal[9 * r + c] = normal[9 * c + r];
        }
    }
    double w[18];
    double vt[81];
    double work[18];
    double fn[9];
    mv::smallestRightVector(normal, 9, 9, fn, w, vt, work);

    // Enforce rank 2 by dropping the smallest singular value.
    double ut3[9];
    double vt3[9];
    double w3[3];
    computeSvd(fn, 3, 3, 3, w3, ut3, 3, vt3, 3, work);
    double rank2[9];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            rank2[3 * r + c] = ut3[r] * w3[0] * vt3[c] + ut3[3 + r] * w3[1] * vt3[3 + c];
        }
    }
    // F = T2^T F' T1 with Ti = [[si, 0, -si cix], [0, si, -si ciy], [0, 0, 1]].
    const double t1[9] = {s1, 0.0, -s1 * c1[0], 0.0, s1, -s1 * c1[1], 0.0, 0.0, 1.0};
    const double t2[9] = {s2, 0.0, -s2 * c2[0], 0.0, s2, -s2 * c2[1], 0.0, 0.0, 1.0};
    double tmp[9];
    double result[9];
    mv::mul3(rank2, t1, tmp);
    mv::mul3At(t2, tmp, result);
    mv::normalizeArray(result, 9);
    mv::copy9(result, f);
    return m;
}

int fundamentalRansac(double* f,
                      const vector2<double>* x1,
                      const vector2<double>* x2,
                      int n,
                      unsigned char* mask,
                      double threshold,
                      double confidence) {
    if (f == nullptr || x1 == nullptr || x2 == nullptr || n < 8) {
        return 0;
    }
    const double threshold_sq = threshold * threshold;
    int best = 0;
    int limit = 500;
    double candidates[27];
    bool done = false;
    for (int iteration = 0; iteration < limit && !done; ++iteration) {
        const int count = drawSevenPointCandidates(x1, x2, n, candidates);
        if (count == 0) {
            continue;
        }
        for (int c = 0; c < count && !done; ++c) {
            const double* candidate = candidates + 9 * c;
            const int inliers = countInliers(candidate, x1, x2, n, threshold_sq, nullptr);
            if (inliers > best) {
                best = inliers;
                mv::copy9(candidate, f);
                if (inliers == n) {
                    done = true;
                } else {
                    limit = robustIterationLimit(
                        limit, static_cast<double>(inliers) / n, 7, confidence);
                }
            }
        }
    }
    if (best > 0 && mask != nullptr) {
        countInliers(f, x1, x2, n, threshold_sq, mask);
    }
    return best;
}

int fundamentalLMedS(double* f,
                     const vector2<double>* x1,
                     const vector2<double>* x2,
                     int n,
                     unsigned char* mask,
                     double threshold,
                     double confidence) {
    if (f == nullptr || x1 == nullptr || x2 == nullptr || n <= 7) {
        return 0;
    }
    std::vector<float> errors;
    std::vector<unsigned char> scratch_mask;
    try {
        errors.resize(static_cast<std::size_t>(n));
        if (mask == nullptr) {
            scratch_mask.resize(static_cast<std::size_t>(n));
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const double threshold_sq = threshold * threshold;
    double best_median = 1.7976931348623157e308;
    double best_f[9] = {};
    int best_inliers = 0;
    bool have_best = false;
    int limit = 500;
    double candidates[27];
    bool done = false;
    for (int iteration = 0; iteration < limit && !done; ++iteration) {
        const int count = drawSevenPointCandidates(x1, x2, n, candidates);
        if (count == 0) {
            continue;
        }
        for (int c = 0; c < count && !done; ++c) {
            const double* candidate = candidates + 9 * c;
            int inliers = 0;
            for (int i = 0; i < n; ++i) {
                const EpipolarGeometry g = epipolarGeometry(candidate, x1[i], x2[i]);
                const double r2 = g.residual * g.residual;
                // A pair whose epipolar line degenerates has no finite distance; it
                // ranks last instead of storing inf or NaN.
                double e = FLT_MAX;
                if (g.norm_sq_first > 0.0 && g.norm_sq_second > 0.0) {
                    e = std::min(r2 / g.norm_sq_first + r2 / g.norm_sq_second,
                                 static_cast<double>(FLT_MAX));
                }
                if (!(e >= 0.0)) {
                    e = FLT_MAX;
                }
                errors[static_cast<std::size_t>(i)] = static_cast<float>(e);
                inliers += isInlier(g, threshold_sq) ? 1 : 0;
            }
            const auto middle = errors.begin() + n / 2;
            std::nth_element(errors.begin(), middle, errors.end());
            const double median = *middle;
            if (median < best_median) {
                best_median = median;
                mv::copy9(candidate, best_f);
                best_inliers = inliers;
                have_best = true;
                if (inliers == n) {
                    done = true;
                } else {
                    limit = robustIterationLimit(
                        limit, static_cast<double>(inliers) / n, 7, confidence);
                }
            }
        }
    }
    if (!have_best || best_inliers == 0) {
        return 0;
    }

    // Re-fit on the inliers while their number grows.
    unsigned char* flags = mask != nullptr ? mask : scratch_mask.data();
    double current[9];
    mv::copy9(best_f, current);
    double result[9];
    mv::copy9(best_f, result);
    int result_count = 0;
    int count = countInliers(current, x1, x2, n, threshold_sq, flags);
    while (count > result_count) {
        mv::copy9(current, result);
        result_count = count;
        double refit[9];
        mv::copy9(current, refit);
        fundamentalEightPoint(refit, x1, x2, n, flags);
        mv::copy9(refit, current);
        count = countInliers(current, x1, x2, n, threshold_sq, flags);
    }
    mv::copy9(result, f);
    if (mask != nullptr) {
        countInliers(result, x1, x2, n, threshold_sq, mask);
    }
    return result_count;
}

int updateFundamentalInliers(const double* f,
                             const vector2<double>* x1,
                             const vector2<double>* x2,
                             int n,
                             unsigned char* mask,
                             double threshold) {
    if (f == nullptr || x1 == nullptr || x2 == nullptr || mask == nullptr) {
        return 0;
    }
    const double threshold_sq = threshold * threshold;
    int changed = 0;
    for (int i = 0; i < n; ++i) {
        const unsigned char flag = isInlier(epipolarGeometry(f, x1[i], x2[i]), threshold_sq);
        if ((mask[i] != 0) != (flag != 0)) {
            ++changed;
        }
        mask[i] = flag;
    }
    return changed;
}

double fundamentalAlgebraicError(const double* f,
                                 const vector2<double>* x1,
                                 const vector2<double>* x2,
                                 int n,
                                 const unsigned char* mask) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        if (mv::used(mask, i)) {
            const double r = epipolarGeometry(f, x1[i], x2[i]).residual;
            sum += r * r;
        }
    }
    return sum;
}

void epipolarLineInSecond(const double* f, const vector2<double>& point, double* line) {
    const double p[3] = {point[0], point[1], 1.0};
    mv::apply3(f, p, line);
}

void epipolarLineInFirst(const double* f, const vector2<double>& point, double* line) {
    const double p[3] = {point[0], point[1], 1.0};
    mv::apply3T(f, p, line);
}

}  // namespace quarvel
