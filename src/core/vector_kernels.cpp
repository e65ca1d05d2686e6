#include "core/vector_kernels.h"

#include "core/cpu_info.h"

#include <emmintrin.h>

#include <cstdint>

namespace quarvel {
namespace {

bool sse2Usable() {
    return (cpuFeatures() & kCpuSse2) != 0;
}

bool aligned8(const void* p) {
    return (reinterpret_cast<std::uintptr_t>(p) & 7u) == 0;
}

bool aligned16(const void* p) {
    return (reinterpret_cast<std::uintptr_t>(p) & 15u) == 0;
}

// Index of element 0 for a possibly negative increment.
long startIndex(int n, int inc) {
    return inc < 0 ? static_cast<long>(1 - n) * inc : 0;
}

void axpySse2(int n, const double* x, double* y, double alpha) {
    int i = 0;
    const bool same_phase =
        ((reinterpret_cast<std::uintptr_t>(x) ^ reinterpret_cast<std::uintptr_t>(y)) & 15u) == 0;
    if (!aligned16(y)) {
        y[0] += alpha * x[0];
        i = 1;
    }
    const __m128d a = _mm_set1_pd(alpha);
    if (same_phase) {
        for (; i + 8 <= n; i += 8) {
            _mm_store_pd(y + i, _mm_add_pd(_mm_load_pd(y + i), _mm_mul_pd(a, _mm_load_pd(x + i))));
            _mm_store_pd(y + i + 2,
                         _mm_add_pd(_mm_load_pd(y + i + 2), _mm_mul_pd(a, _mm_load_pd(x + i + 2))));
            _mm_store_pd(y + i + 4,
                         _mm_add_pd(_mm_load_pd(y + i + 4), _mm_mul_pd(a, _mm_load_pd(x + i + 4))));
            _mm_store_pd(y + i + 6,
                         _mm_add_pd(_mm_load_pd(y + i + 6), _mm_mul_pd(a, _mm_load_pd(x + i + 6))));
        }
    } else {
        for (; i + 8 <= n; i += 8) {
            _mm_store_pd(y + i, _mm_add_pd(_mm_load_pd(y + i), _mm_mul_pd(a, _mm_loadu_pd(x + i))));
            _mm_store_pd(
                y + i + 2,
                _mm_add_pd(_mm_load_pd(y + i + 2), _mm_mul_pd(a, _mm_loadu_pd(x + i + 2))));
            _mm_store_pd(
                y + i + 4,
                _mm_add_pd(_mm_load_pd(y + i + 4), _mm_mul_pd(a, _mm_loadu_pd(x + i + 4))));
            _mm_store_pd(
                y + i + 6,
                _mm_add_pd(_mm_load_pd(y + i + 6), _mm_mul_pd(a, _mm_loadu_pd(x + i + 6))));
        }
    }
    for (; i + 2 <= n; i += 2)
        _mm_store_pd(y + i, _mm_add_pd(_mm_load_pd(y + i), _mm_mul_pd(a, _mm_loadu_pd(x + i))));
    if (i < n) y[i] += alpha * x[i];
}

double dotSse2(int n, const double* x, const double* y) {
    int i = 0;
    double leading = 0.0;
    if (!aligned16(y)) {
        leading = x[0] * y[0];
        i = 1;
    }
    __m128d acc0 = _mm_setzero_pd(), acc1 = _mm_setzero_pd();
    __m128d acc2 = _mm_setzero_pd(), acc3 = _mm_setzero_pd();
    for (; i + 8 <= n; i += 8) {
        acc0 = _mm_add_pd(acc0, _mm_mul_pd(_mm_loadu_pd(x + i), _mm_load_pd(y + i)));
        acc1 = _mm_add_pd(acc1, _mm_mul_pd(_mm_loadu_pd(x + i + 2), _mm_load_pd(y + i + 2)));
        acc2 = _mm_add_pd(acc2, _mm_mul_pd(_mm_loadu_pd(x + i + 4), _mm_load_pd(y + i + 4)));
        acc3 = _mm_add_pd(acc3, _mm_mul_pd(_mm_loadu_pd(x + i + 6), _mm_load_pd(y + i + 6)));
    }
    __m128d sum = _mm_add_pd(_mm_add_pd(acc0, acc1), _mm_add_pd(acc2, acc3));
    for (; i + 2 <= n; i += 2)
        sum = _mm_add_pd(sum, _mm_mul_pd(_mm_loadu_pd(x + i), _mm_load_pd(y + i)));
    const double trailing = i < n ? x[i] * y[i] : 0.0;
    double lanes[2];
    _mm_storeu_pd(lanes, sum);
    return leading + lanes[0] + lanes[1] + trailing;
}

}  // namespace

void vectorAxpy(int n, const double* x, int incx, double* y, int incy, double alpha) {
    if (n <= 0 || alpha == 0.0) return;
    if (incx == 1 && incy == 1) {
        if (aligned8(x) && aligned8(y) && sse2Usable()) {
            axpySse2(n, x, y, alpha);
            return;
        }
        int i = 0;
        for (; i + 4 <= n; i += 4) {
            y[i] += alpha * x[i];
            y[i + 1] += alpha * x[i + 1];
            y[i + 2] += alpha * x[i + 2];
            y[i + 3] += alpha * x[i + 3];
        }
        for (; i < n; ++i) y[i] += alpha * x[i];
        return;
    }
    long ix = startIndex(n, incx), iy = startIndex(n, incy);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        y[iy] += alpha * x[ix];
        y[iy + incy] += alpha * x[ix + incx];
        y[iy + 2L * incy] += alpha * x[ix + 2L * incx];
        y[iy + 3L * incy] += alpha * x[ix + 3L * incx];
        ix += 4L * incx;
        iy += 4L * incy;
    }
    for (; i < n; ++i, ix += incx, iy += incy) y[iy] += alpha * x[ix];
}

void vectorCopy(int n, const double* x, int incx, double* y, int incy) {
    if (n <= 0) return;
    long ix = startIndex(n, incx), iy = startIndex(n, incy);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        y[iy] = x[ix];
        y[iy + incy] = x[ix + incx];
        y[iy + 2L * incy] = x[ix + 2L * incx];
        y[iy + 3L * incy] = x[ix + 3L * incx];
        ix += 4L * incx;
        iy += 4L * incy;
    }
    for (; i < n; ++i, ix += incx, iy += incy) y[iy] = x[ix];
}

double vectorDot(int n, const double* x, int incx, const double* y, int incy) {
    if (n <= 0) return 0.0;
    double total = 0.0;
    if (incx == 1 && incy == 1) {
        if (aligned8(x) && aligned8(y) && sse2Usable()) return dotSse2(n, x, y);
        int i = 0;
        for (; i + 4 <= n; i += 4)
            total += x[i] * y[i] + x[i + 1] * y[i + 1] + x[i + 2] * y[i + 2] + x[i + 3] * y[i + 3];
        for (; i < n; ++i) total += x[i] * y[i];
        return total;
    }
    long ix = startIndex(n, incx), iy = startIndex(n, incy);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        total += x[ix] * y[iy] + x[ix + incx] * y[iy + incy] +
                 x[ix + 2L * incx] * y[iy + 2L * incy] + x[ix + 3L * incx] * y[iy + 3L * incy];
        ix += 4L * incx;
        iy += 4L * incy;
    }
    for (; i < n; ++i, ix += incx, iy += incy) total += x[ix] * y[iy];
    return total;
}

void vectorScale(int n, double* x, int incx, double alpha) {
    if (n <= 0 || incx <= 0) return;
    long ix = 0;
    int i = 0;
    for (; i + 4 <= n; i += 4, ix += 4L * incx) {
        x[ix] *= alpha;
        x[ix + incx] *= alpha;
        x[ix + 2L * incx] *= alpha;
        x[ix + 3L * incx] *= alpha;
    }
    for (; i < n; ++i, ix += incx) x[ix] *= alpha;
}

void vectorSwap(int n, double* x, int incx, double* y, int incy) {
    if (n <= 0) return;
    long ix = startIndex(n, incx), iy = startIndex(n, incy);
    for (int i = 0; i < n; ++i, ix += incx, iy += incy) {
        const double t = x[ix];
        x[ix] = y[iy];
        y[iy] = t;
    }
}

}  // namespace quarvel
