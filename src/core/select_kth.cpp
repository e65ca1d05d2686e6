#include "core/select_kth.h"

#include <utility>

namespace quarvel {
namespace {

void insertionSort(double* v, long n, long stride) {
    for (long i = 1; i < n; ++i) {
        const double x = v[i * stride];
        long j = i - 1;
        while (j >= 0 && v[j * stride] > x) {
            v[(j + 1) * stride] = v[j * stride];
            --j;
        }
        v[(j + 1) * stride] = x;
    }
}

}  // namespace

double selectKth(double* v, long n, long k, long stride) {
    for (;;) {
        if (n <= 5) {
            insertionSort(v, n, stride);
            return v[k * stride];
        }
        // Medians of the groups of five gathered at the front, then their median as the pivot.
        long groups = 0;
        for (long i = 0; i < n; i += 5) {
            const long m = n - i < 5 ? n - i : 5;
            insertionSort(v + i * stride, m, stride);
            std::swap(v[groups * stride], v[(i + (m - 1) / 2) * stride]);
            ++groups;
        }
        const double pivot = selectKth(v, groups, (groups - 1) / 2, stride);

        // Three-way partition: [0, lt) < pivot, [lt, gt) == pivot, [gt, n) > pivot.
        long lt = 0, i = 0, gt = n;
        while (i < gt) {
            const double x = v[i * stride];
            if (x < pivot) {
                std::swap(v[lt * stride], v[i * stride]);
                ++lt;
                ++i;
            } else if (x > pivot) {
                --gt;
                std::swap(v[gt * stride], v[i * stride]);
            } else {
                ++i;
            }
        }
        if (k < lt) {
            n = lt;
        } else if (k < gt) {
            return pivot;
        } else {
            v += gt * stride;
            k -= gt;
            n -= gt;
        }
    }
}

}  // namespace quarvel
