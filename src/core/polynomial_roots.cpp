#include "core/polynomial_roots.h"

#include <cmath>

namespace quarvel {
namespace {

constexpr int kMaxMembers = 12;
constexpr int kMaxSteps = 800;
constexpr double kRootTolerance = 1e-14;

bool converged(double x, double width) {
    return std::fabs(x) > kRootTolerance ? std::fabs(width / x) < kRootTolerance
                                         : std::fabs(width) < kRootTolerance;
}

int changesOf(const double* values, int count) {
    int changes = 0;
    for (int i = 0; i + 1 < count; ++i)
        if (values[i] == 0.0 || values[i] * values[i + 1] < 0.0) ++changes;
    return changes;
}

}  // namespace

double evaluatePolynomial(int order, const double* c, double x) {
    double v = c[order];
    for (int i = order - 1; i >= 0; --i) v = v * x + c[i];
    return v;
}

int buildSturmSequence(int degree, SturmPolynomial* seq) {
    if (degree <= 0) return 0;
    const double* c = seq[0].coefficients;
    const double lead = std::fabs(degree * c[degree]);
    seq[1].order = degree - 1;
    for (int j = 1; j <= degree; ++j) seq[1].coefficients[j - 1] = j * c[j] / lead;
    if (degree == 1) return 1;

    for (int r = 2; r < kMaxMembers; ++r) {
        const SturmPolynomial& u = seq[r - 2];
        const SturmPolynomial& v = seq[r - 1];
        SturmPolynomial& out = seq[r];
        for (int j = 0; j < 13; ++j) out.coefficients[j] = u.coefficients[j];
        double* rc = out.coefficients;
        const int ov = v.order;
        const double lv = v.coefficients[ov];
        // Long division; the divisor is monic up to sign, so the quotient terms need no division
        // beyond that sign.
        for (int k = u.order - ov; k >= 0; --k) {
            const double q = rc[ov + k] / lv;
            for (int j = ov + k - 1; j >= k; --j) rc[j] -= q * v.coefficients[j - k];
        }
        int order = 0;
        for (int j = ov - 1; j >= 0; --j) {
            if (std::fabs(rc[j]) < 1e-12) {
                rc[j] = 0.0;
                continue;
            }
            order = j;
            break;
        }
        for (int j = order + 1; j < 13; ++j) rc[j] = 0.0;
        out.order = order;
        if (order == 0) {
            rc[0] = -rc[0];
            return r;
        }
        const double scale = -std::fabs(rc[order]);
        for (int j = 0; j <= order; ++j) rc[j] /= scale;
    }
    return kMaxMembers - 1;
}

int countRealRoots(int last, const SturmPolynomial* seq, int& at_minus, int& at_plus) {
    double plus[kMaxMembers], minus[kMaxMembers];
    for (int i = 0; i <= last; ++i) {
        const double lead = seq[i].coefficients[seq[i].order];
        plus[i] = lead;
        minus[i] = (seq[i].order % 2 == 1) ? -lead : lead;
    }
    at_plus = changesOf(plus, last + 1);
    at_minus = changesOf(minus, last + 1);
    return at_minus - at_plus;
}

int countSignChanges(int last, const SturmPolynomial* seq, double x) {
    double values[kMaxMembers];
    for (int i = 0; i <= last; ++i)
        values[i] = evaluatePolynomial(seq[i].order, seq[i].coefficients, x);
    return changesOf(values, last + 1);
}

bool regulaFalsiRoot(int order, const double* c, double& root, double a, double b) {
    double fa = evaluatePolynomial(order, c, a);
    double fb = evaluatePolynomial(order, c, b);
    if (fa * fb > 0.0) return false;
    if (std::fabs(fa) < kRootTolerance) {
        root = a;
        return true;
    }
    if (std::fabs(fb) < kRootTolerance) {
        root = b;
        return true;
    }
    double lf = fa;
    for (int step = 0; step < kMaxSteps; ++step) {
        const double x = (fb * a - fa * b) / (fb - fa);
        const double fx = evaluatePolynomial(order, c, x);
        if (converged(x, fx)) {
            root = x;
            return true;
        }
        if (fa * fx < 0.0) {
            b = x;
            fb = fx;
            if (lf * fx > 0.0) fa *= 0.5;
        } else {
            a = x;
            fa = fx;
            if (lf * fx > 0.0) fb *= 0.5;
        }
        lf = fx;
    }
    return false;
}

void bisectRoots(
    int last, const SturmPolynomial* seq, int n_lo, int n_hi, double* roots, double lo, double hi) {
    const int count = n_lo - n_hi;
    if (count <= 0) return;
    double mid = (lo + hi) * 0.5;
    if (count == 1) {
        if (regulaFalsiRoot(seq[0].order, seq[0].coefficients, roots[0], lo, hi)) return;
        for (int step = 0; step < kMaxSteps; ++step) {
            mid = (lo + hi) * 0.5;
            const int n_mid = countSignChanges(last, seq, mid);
            if (converged(mid, hi - lo)) break;
            if (n_mid == n_lo)
                lo = mid;
            else
                hi = mid;
        }
        roots[0] = mid;
        return;
    }
    for (int step = 0; step < kMaxSteps; ++step) {
        mid = (lo + hi) * 0.5;
        const int n_mid = countSignChanges(last, seq, mid);
        if (n_mid != n_lo && n_mid != n_hi) {
            bisectRoots(last, seq, n_lo, n_mid, roots, lo, mid);
            bisectRoots(last, seq, n_mid, n_hi, roots + (n_lo - n_mid), mid, hi);
            return;
        }
        if (n_mid == n_hi)
            hi = mid;
        else
            lo = mid;
    }
    for (int i = 0; i < count; ++i) roots[i] = mid;
}

int findRealRoots(const double* coefficients, int count, double* roots) {
    if (!coefficients || !roots || count < 1 || count > kMaxMembers) return 0;
    while (count > 0 && coefficients[count - 1] == 0.0) --count;
    if (count == 0) return 0;
    const int degree = count - 1;
    SturmPolynomial seq[kMaxMembers];
    seq[0].order = degree;
    for (int i = 0; i < count; ++i) seq[0].coefficients[i] = coefficients[i];
    const int last = buildSturmSequence(degree, seq);
    int at_minus = 0, at_plus = 0;
    if (countRealRoots(last, seq, at_minus, at_plus) == 0) return 0;

    double lo = -1.0;
    int tries = 0;
    while (countSignChanges(last, seq, lo) != at_minus && tries < 32) {
        lo *= 10.0;
        ++tries;
    }
    if (tries == 32) at_minus = countSignChanges(last, seq, lo);
    double hi = 1.0;
    tries = 0;
    while (countSignChanges(last, seq, hi) != at_plus && tries < 32) {
        hi *= 10.0;
        ++tries;
    }
    if (tries == 32) at_plus = countSignChanges(last, seq, hi);
    const int found = at_minus - at_plus;
    if (found <= 0) return 0;
    bisectRoots(last, seq, at_minus, at_plus, roots, lo, hi);
    return found;
}

int solveQuadraticMonic(double* roots, double p, double q) {
    const double h = p * 0.5;
    const double d = h * h - q;
    if (d > 0.0) {
        const double s = std::sqrt(d);
        roots[0] = s - h;
        roots[1] = -h - s;
        return 2;
    }
    if (d == 0.0) {
        roots[0] = -h;
        return 1;
    }
    return 0;
}

int solveCubic(const double* c, int count, double* roots) {
    if (!c || !roots || (count != 3 && count != 4)) return 0;
    const double c3 = count == 4 ? c[3] : 1.0;
    if (c3 == 0.0) {
        const double c2 = c[2], c1 = c[1], c0 = c[0];
        if (c2 != 0.0) {
            const double disc = c1 * c1 - 4.0 * c2 * c0;
            if (disc < 0.0) {
                roots[0] = roots[1] = roots[2] = 0.0;
                return 0;
            }
            // The stable form avoids cancellation between -c1 and the root of disc.
            const double s = c1 < 0.0 ? -1.0 : 1.0;
            const double q = -0.5 * (c1 + s * std::sqrt(disc));
            roots[0] = q / c2;
            roots[1] = c0 / q;
            roots[2] = 0.0;
            return disc > 0.0 ? 2 : 1;
        }
        if (c1 != 0.0) {
            roots[0] = -c0 / c1;
            roots[1] = roots[2] = 0.0;
            return 1;
        }
        roots[0] = roots[1] = roots[2] = 0.0;
        return c0 == 0.0 ? -1 : 0;
    }
    const double a = c[2] / c3, b = c[1] / c3, cc = c[0] / c3;
    const double q = (a * a - 3.0 * b) / 9.0;
    const double r = (2.0 * a * a * a - 9.0 * a * b + 27.0 * cc) / 54.0;
    const double q3 = q * q * q;
    if (q3 - r * r >= 0.0) {
        const double theta = std::acos(r / std::sqrt(q3));
        const double sq = -2.0 * std::sqrt(q);
        const double two_pi = 6.283185307179586;
        roots[0] = sq * std::cos(theta / 3.0) - a / 3.0;
        roots[1] = sq * std::cos((theta + two_pi) / 3.0) - a / 3.0;
        roots[2] = sq * std::cos((theta + 2.0 * two_pi) / 3.0) - a / 3.0;
        return 3;
    }
    double big = std::pow(std::fabs(r) + std::sqrt(r * r - q3), 0.333333333333);
    if (r > 0.0) big = -big;
    roots[0] = big + q / big - a / 3.0;
    roots[1] = roots[2] = 0.0;
    return 1;
}

int solveQuartic(const double* c, int count, double* roots) {
    if (!c || !roots || (count != 4 && count != 5)) return 0;
    if (count == 5 && c[4] == 0.0) return solveCubic(c, 4, roots);
    const double c4 = count == 5 ? c[4] : 1.0;
    const double e3 = c[3] / c4, e2 = c[2] / c4, e1 = c[1] / c4, e0 = c[0] / c4;
    const double g = e3 / 4.0;
    const double g2 = g * g;
    const double p = e2 - 6.0 * g2;
    const double q = e1 - 2.0 * e2 * g + 8.0 * g2 * g;
    const double r = e0 - e1 * g + e2 * g2 - 3.0 * g2 * g2;

    if (q == 0.0) {
        const double disc = p * p - 4.0 * r;
        if (disc < 0.0) return 0;
        const double s = std::sqrt(disc);
        const double u = (s - p) / 2.0;
        if (u < 0.0) return 0;
        const double t = std::sqrt(u);
        roots[0] = t - g;
        roots[1] = -t - g;
        const double v = (-p - s) / 2.0;
        if (s > 0.0 && v >= 0.0) {
            const double w = std::sqrt(v);
            roots[2] = w - g;
            roots[3] = -w - g;
            return 4;
        }
        return 2;
    }
    if (r == 0.0) {
        const double cubic[4] = {q, p, 0.0, 1.0};
        int k = solveCubic(cubic, 4, roots);
        if (k < 0) k = 0;
        for (int i = 0; i < k; ++i) roots[i] -= g;
        roots[k] = -g;
        return k + 1;
    }
    const double resolvent[4] = {0.5 * r * p - 0.125 * q * q, -r, -0.5 * p, 1.0};
    double cr[3];
    const int k = solveCubic(resolvent, 4, cr);
    const double z = k == -1 ? 0.0 : cr[0];
    const double uu = z * z - r;
    const double vv = 2.0 * z - p;
    if (uu < 0.0 || vv < 0.0) return 0;
    const double u = std::sqrt(uu);
    double v = std::sqrt(vv);
    if (q < 0.0) v = -v;
    const int k1 = solveQuadraticMonic(roots, v, z - u);
    const int k2 = solveQuadraticMonic(roots + k1, -v, z + u);
    for (int i = 0; i < k1 + k2; ++i) roots[i] -= g;
    return k1 + k2;
}

}  // namespace quarvel
