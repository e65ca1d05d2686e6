#include "core/linear_algebra.h"

#include "core/vector_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace quarvel {
namespace {

constexpr double kEpsilon = 2.220446049250313e-16;  // 2^-52

// Scratch layout of the core decomposition: superdiagonal, the two Householder scales and one
// row of temporaries, each of length cols, then one column of length rows.
std::size_t coreScratch(int rows, int cols) {
    return 4 * static_cast<std::size_t>(cols) + static_cast<std::size_t>(rows);
}

void rotateRows(double* base, int ld, int len, int r0, int r1, double c, double s) {
    // Distinct rows never overlap; saying so lets the compiler vectorise the loop.
    double* __restrict a = base + static_cast<std::ptrdiff_t>(r0) * ld;
    double* __restrict b = base + static_cast<std::ptrdiff_t>(r1) * ld;
#pragma omp simd
    for (int j = 0; j < len; ++j) {
        const double y = a[j];
        const double z = b[j];
        a[j] = y * c + z * s;
        b[j] = z * c - y * s;
    }
}

// Decomposes W (rows >= cols, destroyed) into left (rows x rows, vectors as rows), d (cols values)
// and right (cols x cols, vectors as rows). Either factor may be null.
void svdCore(double* a,
             int lda,
             int rows,
             int cols,
             double* d,
             double* left,
             int ldl,
             double* right,
             int ldr,
             double* scratch) {
    const int n = cols;
    const int m = rows;
    double* e = scratch;
    double* hl = scratch + n;
    double* hr = scratch + 2 * n;
    double* rv = scratch + 3 * n;
    double* col = scratch + 4 * n;  // one column of W, length rows
    auto at = [a, lda](int i, int j) -> double& {
        return a[static_cast<std::ptrdiff_t>(i) * lda + j];
    };

    // Householder bidiagonalisation. The reflection vectors stay in W (columns below the
    // diagonal, rows right of the superdiagonal); hl/hr keep their scaled 1/h so the
    // accumulation below can rebuild I + v vᵀ / h.
    double g = 0.0, scale = 0.0, bnorm = 0.0;
    for (int i = 0; i < n; ++i) {
        const int l = i + 1;
        e[i] = scale * g;
        g = 0.0;
        scale = 0.0;
        double s = 0.0;
        hl[i] = 0.0;
        for (int k = i; k < m; ++k) scale += std::fabs(at(k, i));
        if (scale != 0.0) {
            for (int k = i; k < m; ++k) {
                at(k, i) /= scale;
                s += at(k, i) * at(k, i);
            }
            const double f = at(i, i);
            g = f >= 0.0 ? -std::sqrt(s) : std::sqrt(s);
            const double h = f * g - s;
            at(i, i) = f - g;
            // Row sweeps keep the memory access contiguous: rv[j] = (column i)ᵀ (column j) / h,
            // then every row gets its multiple of rv.
            if (l < n) {
                std::fill(rv + l, rv + n, 0.0);
                for (int k = i; k < m; ++k) vectorAxpy(n - l, &at(k, l), 1, rv + l, 1, at(k, i));
                for (int j = l; j < n; ++j) rv[j] /= h;
                for (int k = i; k < m; ++k) vectorAxpy(n - l, rv + l, 1, &at(k, l), 1, at(k, i));
            }
            for (int k = i; k < m; ++k) at(k, i) *= scale;
            hl[i] = h * scale * scale;
        }
        d[i] = scale * g;

        g = 0.0;
        scale = 0.0;
        s = 0.0;
        hr[i] = 0.0;
        if (l < n) {
            for (int k = l; k < n; ++k) scale += std::fabs(at(i, k));
            if (scale != 0.0) {
                for (int k = l; k < n; ++k) {
                    at(i, k) /= scale;
                    s += at(i, k) * at(i, k);
                }
                const double f = at(i, l);
                g = f >= 0.0 ? -std::sqrt(s) : std::sqrt(s);
                const double h = f * g - s;
                at(i, l) = f - g;
                for (int k = l; k < n; ++k) rv[k] = at(i, k) / h;
                for (int j = l; j < m; ++j) {
                    double* row = &at(j, 0);
                    const double t = vectorDot(n - l, row + l, 1, &at(i, l), 1);
                    vectorAxpy(n - l, rv + l, 1, row + l, 1, t);
                }
                for (int k = l; k < n; ++k) at(i, k) *= scale;
                hr[i] = h * scale * scale;
            }
        }
        bnorm = std::max(bnorm, std::fabs(d[i]) + std::fabs(e[i]));
    }

    // Accumulate the right reflections (V = G0 G1 ...) into the rows of `right`.
    if (right) {
        for (int i = 0; i < n; ++i) {
            double* row = right + static_cast<std::ptrdiff_t>(i) * ldr;
            std::fill(row, row + n, 0.0);
            row[i] = 1.0;
        }
        for (int i = n - 1; i >= 0; --i) {
            const int l = i + 1;
            if (hr[i] == 0.0 || l >= n) continue;
            const double* v = &at(i, 0);
            for (int r = l; r < n; ++r) {
                double* row = right + static_cast<std::ptrdiff_t>(r) * ldr;
                const double t = vectorDot(n - l, row + l, 1, v + l, 1) / hr[i];
                vectorAxpy(n - l, v + l, 1, row + l, 1, t);
            }
        }
    }
    // Accumulate the left reflections (U = H0 H1 ...) into the rows of `left`, full rows x rows.
    if (left) {
        for (int i = 0; i < m; ++i) {
            double* row = left + static_cast<std::ptrdiff_t>(i) * ldl;
            std::fill(row, row + m, 0.0);
            row[i] = 1.0;
        }
        for (int i = n - 1; i >= 0; --i) {
            if (hl[i] == 0.0) continue;
            for (int k = i; k < m; ++k) col[k] = at(k, i);
            for (int r = i; r < m; ++r) {
                double* row = left + static_cast<std::ptrdiff_t>(r) * ldl;
                const double t = vectorDot(m - i, row + i, 1, col + i, 1) / hl[i];
                vectorAxpy(m - i, col + i, 1, row + i, 1, t);
            }
        }
    }

    // Implicit-shift QR on the bidiagonal.
    const double tol = kEpsilon * bnorm;
    for (int k = n - 1; k >= 0; --k) {
        for (int sweeps = 0;; ++sweeps) {
            bool cancel = true;
            int l = k;
            for (; l >= 0; --l) {
                if (std::fabs(e[l]) <= tol) {
                    cancel = false;
                    break;
                }
                // e[0] is always 0, so l - 1 >= 0 here.
                if (std::fabs(d[l - 1]) <= tol) break;
            }
            if (cancel) {
                const int nm = l - 1;
                double c = 0.0, s = 1.0;
                for (int i = l; i <= k; ++i) {
                    const double f = s * e[i];
                    e[i] = c * e[i];
                    if (std::fabs(f) + tol == tol) break;
                    const double gg = d[i];
                    double h = safeHypot(f, gg);
                    d[i] = h;
                    h = 1.0 / h;
                    c = gg * h;
                    s = -f * h;
                    if (left) rotateRows(left, ldl, m, nm, i, c, s);
                }
            }
            double z = d[k];
            if (l == k) {
                if (z < 0.0) {
                    d[k] = -z;
                    if (right) {
                        double* row = right + static_cast<std::ptrdiff_t>(k) * ldr;
                        for (int j = 0; j < n; ++j) row[j] = -row[j];
                    }
                }
                break;
            }
            if (sweeps >= 30) goto sort;  // abandon: the values stay as they are

            double x = d[l];
            const int nm = k - 1;
            double y = d[nm];
            double gg = e[nm];
            double h = e[k];
            double f = ((gg + z) / h * ((gg - z) / y) + y / h - h / y) * 0.5;
            double r = safeHypot(f, 1.0);
            if (f < 0.0) r = -r;
            f = x - (z / x) * z + (h / x) * (y / (f + r) - h);
            double c = 1.0, s = 1.0;
            for (int j = l; j <= nm; ++j) {
                const int i = j + 1;
                gg = e[i];
                y = d[i];
                h = s * gg;
                gg = c * gg;
                z = safeHypot(f, h);
                e[j] = z;
                c = f / z;
                s = h / z;
                f = x * c + gg * s;
                gg = gg * c - x * s;
                h = y * s;
                y *= c;
                if (right) rotateRows(right, ldr, n, j, i, c, s);
                z = safeHypot(f, h);
                d[j] = z;
                if (z != 0.0) {
                    z = 1.0 / z;
                    c = f * z;
                    s = h * z;
                }
                f = c * gg + s * y;
                x = c * y - s * gg;
                if (left) rotateRows(left, ldl, m, j, i, c, s);
            }
            e[l] = 0.0;
            e[k] = f;
            d[k] = x;
        }
    }

sort:
    for (int i = 0; i < n - 1; ++i) {
        int best = i;
        for (int j = i + 1; j < n; ++j)
            if (d[j] > d[best]) best = j;
        if (best == i) continue;
        std::swap(d[i], d[best]);
        if (left)
            vectorSwap(m,
                       left + static_cast<std::ptrdiff_t>(i) * ldl,
                       1,
                       left + static_cast<std::ptrdiff_t>(best) * ldl,
                       1);
        if (right)
            vectorSwap(n,
                       right + static_cast<std::ptrdiff_t>(i) * ldr,
                       1,
                       right + static_cast<std::ptrdiff_t>(best) * ldr,
                       1);
    }
}

}  // namespace

double safeHypot(double a, double b) {
    const double aa = std::fabs(a);
    const double ab = std::fabs(b);
    if (aa > ab) {
        const double r = ab / aa;
        return aa * std::sqrt(1.0 + r * r);
    }
    if (b != 0.0) {
        const double r = aa / ab;
        return ab * std::sqrt(1.0 + r * r);
    }
    return aa;
}

std::size_t svdWorkSize(int m, int n) {
    if (m <= 0 || n <= 0) return 0;
    const int p = std::min(m, n);
    const std::size_t transposed = m < n ? static_cast<std::size_t>(m) * n : 0;
    return 2 * static_cast<std::size_t>(p) + coreScratch(std::max(m, n), p) + transposed;
}

void computeSvd(double* a,
                int lda,
                int m,
                int n,
                double* w,
                double* ut,
                int ldut,
                double* vt,
                int ldvt,
                double* work,
                std::size_t work_size) {
    if (m <= 0 || n <= 0) return;
    const int p = std::min(m, n);
    std::fill(w, w + p, 0.0);
    if (work) std::fill(work, work + p, 0.0);

    // Scratch: the caller's when large enough, else the stack for small problems, else the heap.
    const std::size_t need = svdWorkSize(m, n) - 2 * static_cast<std::size_t>(p);
    constexpr std::size_t kStackDoubles = 1024;
    double stack_buffer[kStackDoubles];
    std::unique_ptr<double[]> heap;
    double* scratch;
    if (work && work_size >= svdWorkSize(m, n)) {
        scratch = work + 2 * p;
    } else if (need <= kStackDoubles) {
        scratch = stack_buffer;
    } else {
        heap.reset(new double[need]);
        scratch = heap.get();
    }

    if (m >= n) {
        svdCore(a, lda, m, n, w, ut, ldut, vt, ldvt, scratch);
        return;
    }
    // Wide input: decompose Aᵀ (n x m) and exchange the factors; A stays intact.
    double* t = scratch + coreScratch(std::max(m, n), p);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j)
            t[static_cast<std::ptrdiff_t>(j) * m + i] = a[static_cast<std::ptrdiff_t>(i) * lda + j];
    svdCore(t, m, n, m, w, vt, ldvt, ut, ldut, scratch);
}

void svdBackSubstitute(int m,
                       int n,
                       const double* w,
                       const double* ut,
                       int ldut,
                       const double* vt,
                       int ldvt,
                       const double* b,
                       int ldb,
                       int bcols,
                       double* x,
                       int ldx,
                       double* work) {
    const int p = std::min(m, n);
    if (!b) bcols = m;
    double sum = 0.0;
    for (int i = 0; i < p; ++i) sum += w[i];
    const double threshold = 2.0 * kEpsilon * sum;
    for (int r = 0; r < n; ++r)
        std::fill(x + static_cast<std::ptrdiff_t>(r) * ldx,
                  x + static_cast<std::ptrdiff_t>(r) * ldx + bcols,
                  0.0);
    for (int i = 0; i < p; ++i) {
        if (!(w[i] > threshold)) continue;
        const double* u = ut + static_cast<std::ptrdiff_t>(i) * ldut;
        const double* v = vt + static_cast<std::ptrdiff_t>(i) * ldvt;
        // work = uᵢᵀ B / wᵢ
        if (b) {
            for (int c = 0; c < bcols; ++c) work[c] = vectorDot(m, u, 1, b + c, ldb) / w[i];
        } else {
            for (int c = 0; c < bcols; ++c) work[c] = u[c] / w[i];
        }
        for (int r = 0; r < n; ++r)
            vectorAxpy(bcols, work, 1, x + static_cast<std::ptrdiff_t>(r) * ldx, 1, v[r]);
    }
}

namespace {

double deltaAt(const double* delta, int ld, int shape, int cols, int i, int j) {
    if (!delta) return 0.0;
    if (shape < cols) return delta[static_cast<std::ptrdiff_t>(i) * ld];
    return delta[static_cast<std::ptrdiff_t>(i) * ld + j];
}

}  // namespace

void gramMatrix(const double* p,
                int ldp,
                double* g,
                int ldg,
                const double* delta,
                int lddelta,
                double scale,
                int cols,
                int rows,
                int delta_shape) {
    for (int a = 0; a < cols; ++a) {
        for (int b = a; b < cols; ++b) {
            double s = 0.0;
            if (!delta) {
                s = vectorDot(rows, p + a, ldp, p + b, ldp);
            } else {
                for (int i = 0; i < rows; ++i) {
                    const double* row = p + static_cast<std::ptrdiff_t>(i) * ldp;
                    s += (row[a] - deltaAt(delta, lddelta, delta_shape, cols, i, a)) *
                         (row[b] - deltaAt(delta, lddelta, delta_shape, cols, i, b));
                }
            }
            g[static_cast<std::ptrdiff_t>(a) * ldg + b] = scale * s;
        }
    }
    for (int a = 0; a < cols; ++a)
        for (int b = 0; b < a; ++b)
            g[static_cast<std::ptrdiff_t>(a) * ldg + b] =
                g[static_cast<std::ptrdiff_t>(b) * ldg + a];
}

void gramMatrixRows(const double* p,
                    int ldp,
                    double* g,
                    int ldg,
                    const double* delta,
                    int lddelta,
                    double scale,
                    int cols,
                    int rows,
                    int delta_shape) {
    for (int a = 0; a < rows; ++a) {
        const double* ra = p + static_cast<std::ptrdiff_t>(a) * ldp;
        for (int b = a; b < rows; ++b) {
            const double* rb = p + static_cast<std::ptrdiff_t>(b) * ldp;
            double s = 0.0;
            if (!delta) {
                s = vectorDot(cols, ra, 1, rb, 1);
            } else {
                for (int j = 0; j < cols; ++j)
                    s += (ra[j] - deltaAt(delta, lddelta, delta_shape, cols, a, j)) *
                         (rb[j] - deltaAt(delta, lddelta, delta_shape, cols, b, j));
            }
            g[static_cast<std::ptrdiff_t>(a) * ldg + b] = scale * s;
        }
    }
    for (int a = 0; a < rows; ++a)
        for (int b = 0; b < a; ++b)
            g[static_cast<std::ptrdiff_t>(a) * ldg + b] =
                g[static_cast<std::ptrdiff_t>(b) * ldg + a];
}

bool choleskyDecompose(double* a, int n, bool upper) {
    if (!a || n < 0) return false;
    auto at = [a, n](int i, int j) -> double& { return a[static_cast<std::ptrdiff_t>(i) * n + j]; };
    for (int i = 0; i < n; ++i) {
        // Lower: L(r, i); upper: U(i, r) = L(r, i) stored transposed.
        double d = at(i, i);
        for (int j = 0; j < i; ++j) {
            const double lij = upper ? at(j, i) : at(i, j);
            d -= lij * lij;
        }
        if (!(d > 0.0)) return false;
        const double lii = std::sqrt(d);
        at(i, i) = lii;
        for (int r = i + 1; r < n; ++r) {
            double s = upper ? at(i, r) : at(r, i);
            for (int j = 0; j < i; ++j) s -= upper ? at(j, r) * at(j, i) : at(r, j) * at(i, j);
            (upper ? at(i, r) : at(r, i)) = s / lii;
        }
    }
    return true;
}

bool choleskySolve(const double* factor, double* b, int n, bool upper, double* x) {
    if (!factor || !b || !x || n < 0) return false;
    auto l = [factor, n, upper](int i, int j) {
        // Element (i, j) of the lower factor L (j <= i), whichever triangle holds it.
        return upper ? factor[static_cast<std::ptrdiff_t>(j) * n + i]
                     : factor[static_cast<std::ptrdiff_t>(i) * n + j];
    };
    for (int i = 0; i < n; ++i)
        if (l(i, i) == 0.0) return false;
    for (int i = 0; i < n; ++i) {
        double s = b[i];
        for (int j = 0; j < i; ++j) s -= l(i, j) * b[j];
        b[i] = s / l(i, i);
    }
    for (int i = n - 1; i >= 0; --i) {
        double s = b[i];
        for (int j = i + 1; j < n; ++j) s -= l(j, i) * b[j];
        b[i] = s / l(i, i);
    }
    std::copy(b, b + n, x);
    return true;
}

bool solveSpd(double* a, double* b, double* x, int n) {
    return choleskyDecompose(a, n, false) && choleskySolve(a, b, n, false, x);
}

namespace {

// Shared elimination; `parallel` splits each column's row updates among threads.
bool gaussEliminate(double* a, const double* b, double* x, int n, bool parallel) {
    if (!a || !b || !x) return false;
    if (n <= 0) return true;
    std::copy(b, b + n, x);
    auto row = [a, n](long i) { return a + i * n; };
    for (int i = 0; i < n; ++i) {
        int piv = i;
        double best = std::fabs(row(i)[i]);
        for (int r = i + 1; r < n; ++r) {
            const double v = std::fabs(row(r)[i]);
            if (v >= best) {
                best = v;
                piv = r;
            }
        }
        if (piv != i) {
            vectorSwap(n - i, row(i) + i, 1, row(piv) + i, 1);
            std::swap(x[i], x[piv]);
        }
        const double pivot = row(i)[i];
        if (pivot == 0.0) continue;
        const long first = i + 1;
        const long count = n - first;
        if (parallel && count > 1) {
            // Static schedule: equal contiguous chunks of disjoint rows, one per thread. Small
            // columns stay on the calling thread, where starting a team would cost more.
#pragma omp parallel for schedule(static) if (count >= 64)
            for (std::int64_t r = first; r < first + count; ++r) {
                const double f = row(r)[i] / pivot;
                vectorAxpy(n - i - 1, row(i) + i + 1, 1, row(r) + i + 1, 1, -f);
                x[r] -= f * x[i];
            }
        } else {
            for (long r = first; r < n; ++r) {
                const double f = row(r)[i] / pivot;
                vectorAxpy(n - i - 1, row(i) + i + 1, 1, row(r) + i + 1, 1, -f);
                x[r] -= f * x[i];
            }
        }
    }
    for (int i = n - 1; i >= 0; --i) {
        const double aii = row(i)[i];
        if (aii == 0.0) {
            x[i] = 0.0;
            continue;
        }
        const double s = vectorDot(n - i - 1, row(i) + i + 1, 1, x + i + 1, 1);
        x[i] = (x[i] - s) / aii;
    }
    return true;
}

}  // namespace

bool gaussSolve(double* a, const double* b, double* x, int n) {
    return gaussEliminate(a, b, x, n, false);
}

bool gaussSolveParallel(double* a, const double* b, double* x, int n) {
    return gaussEliminate(a, b, x, n, true);
}

std::size_t luWorkSize(int n) {
    return n <= 0 ? 0 : static_cast<std::size_t>(n) * (sizeof(int) + sizeof(double));
}

bool luSolve(double* a, const double* b, double* x, int n, void* work) {
    if (!a || !b || !x || !work) return false;
    if (n <= 0) return true;
    int* perm = static_cast<int*>(work);
    // The row scales follow the n ints directly, so they may sit off double alignment: they are
    // read and written bytewise.
    unsigned char* scales =
        static_cast<unsigned char*>(work) + static_cast<std::size_t>(n) * sizeof(int);
    auto getScale = [scales](int i) {
        double v;
        std::memcpy(&v, scales + static_cast<std::size_t>(i) * sizeof(double), sizeof(double));
        return v;
    };
    auto setScale = [scales](int i, double v) {
        std::memcpy(scales + static_cast<std::size_t>(i) * sizeof(double), &v, sizeof(double));
    };
    auto at = [a, n](int i, int j) -> double& { return a[static_cast<std::ptrdiff_t>(i) * n + j]; };
    for (int i = 0; i < n; ++i) {
        double big = 0.0;
        for (int j = 0; j < n; ++j) big = std::max(big, std::fabs(at(i, j)));
        if (big == 0.0) return false;
        setScale(i, 1.0 / big);
    }
    // Crout elimination by columns.
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < j; ++i) {
            double s = at(i, j);
            for (int k = 0; k < i; ++k) s -= at(i, k) * at(k, j);
            at(i, j) = s;
        }
        double big = 0.0;
        int imax = j;
        for (int i = j; i < n; ++i) {
            double s = at(i, j);
            for (int k = 0; k < j; ++k) s -= at(i, k) * at(k, j);
            at(i, j) = s;
            const double v = getScale(i) * std::fabs(s);
            if (v >= big) {
                big = v;
                imax = i;
            }
        }
        if (imax != j) {
            for (int k = 0; k < n; ++k) std::swap(at(imax, k), at(j, k));
            setScale(imax, getScale(j));
        }
        perm[j] = imax;
        if (at(j, j) == 0.0) at(j, j) = kEpsilon;
        const double inv = 1.0 / at(j, j);
        for (int i = j + 1; i < n; ++i) at(i, j) *= inv;
    }
    std::copy(b, b + n, x);
    int first = -1;
    for (int i = 0; i < n; ++i) {
        const int ip = perm[i];
        double s = x[ip];
        x[ip] = x[i];
        if (first >= 0) {
            for (int j = first; j < i; ++j) s -= at(i, j) * x[j];
        } else if (s != 0.0) {
            first = i;  // leading zeros of b need no forward work
        }
        x[i] = s;
    }
    for (int i = n - 1; i >= 0; --i) {
        double s = x[i];
        for (int j = i + 1; j < n; ++j) s -= at(i, j) * x[j];
        x[i] = s / at(i, i);
    }
    return true;
}

bool fitPolynomialWeighted(const double* x,
                           const double* y,
                           const double* sigma,
                           int count,
                           double* coefficients,
                           int degree) {
    if (degree < 0 || !x || !y || !coefficients) return false;
    const int k = degree + 1;
    if (count < k) return false;
    std::vector<double> v(static_cast<std::size_t>(count) * k);
    std::vector<double> rhs(k, 0.0);
    for (int i = 0; i < count; ++i) {
        const double wgt = sigma ? 1.0 / (sigma[i] + kEpsilon) : 1.0;
        double pw = wgt;
        for (int c = 0; c < k; ++c) {
            v[static_cast<std::size_t>(i) * k + c] = pw;
            rhs[c] += pw * wgt * y[i];
            pw *= x[i];
        }
    }
    std::vector<double> normal(static_cast<std::size_t>(k) * k);
    gramMatrix(v.data(), k, normal.data(), k, nullptr, 0, 1.0, k, count, k);
    std::vector<double> w(k), ut(static_cast<std::size_t>(k) * k),
        vt(static_cast<std::size_t>(k) * k);
    std::vector<double> work(svdWorkSize(k, k));
    computeSvd(
        normal.data(), k, k, k, w.data(), ut.data(), k, vt.data(), k, work.data(), work.size());
    double sum = 0.0;
    for (double s : w) sum += s;
    if (!(w[k - 1] > 2.0 * kEpsilon * sum)) return false;
    std::vector<double> out(k), bw(k);
    svdBackSubstitute(
        k, k, w.data(), ut.data(), k, vt.data(), k, rhs.data(), 1, 1, out.data(), 1, bw.data());
    std::copy(out.begin(), out.end(), coefficients);
    return true;
}

}  // namespace quarvel
