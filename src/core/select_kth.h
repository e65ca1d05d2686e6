#pragma once

#include <utility>

namespace quarvel {

namespace detail {

template <class T>
void insertionSortStrided(T* v, long n, long stride) {
    for (long i = 1; i < n; ++i) {
        const T x = v[i * stride];
        long j = i - 1;
        while (j >= 0 && x < v[j * stride]) {
            v[(j + 1) * stride] = v[j * stride];
            --j;
        }
        v[(j + 1) * stride] = x;
    }
}

}  // namespace detail

// The k-th smallest (0-based, k < n) of the n values at values[0], values[stride], ...,
// rearranging them in place and touching no other element. Median-of-medians selection in groups
// of five: worst-case linear time, no allocation. n = 1 returns the single value. Only operator<
// is used, so any sample type that orders by its value works (half compares as float). A NaN
// compares neither below nor above the pivot and lands in its band, so the loop still ends.
template <class T>
T selectKth(T* v, long n, long k, long stride) {
    for (;;) {
        if (n <= 5) {
            detail::insertionSortStrided(v, n, stride);
            return v[k * stride];
        }
        // Medians of the groups of five gathered at the front, then their median as the pivot.
        long groups = 0;
        for (long i = 0; i < n; i += 5) {
            const long m = n - i < 5 ? n - i : 5;
            detail::insertionSortStrided(v + i * stride, m, stride);
            std::swap(v[groups * stride], v[(i + (m - 1) / 2) * stride]);
            ++groups;
        }
        const T pivot = selectKth(v, groups, (groups - 1) / 2, stride);

        // Three-way partition: [0, lt) < pivot, [lt, gt) == pivot, [gt, n) > pivot.
        long lt = 0, i = 0, gt = n;
        while (i < gt) {
            const T x = v[i * stride];
            if (x < pivot) {
                std::swap(v[lt * stride], v[i * stride]);
                ++lt;
                ++i;
            } else if (pivot < x) {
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

extern template double selectKth<double>(double*, long, long, long);
extern template float selectKth<float>(float*, long, long, long);
extern template int selectKth<int>(int*, long, long, long);

}  // namespace quarvel

namespace quarvel {

// The float form of selectKth under the name the disparity filters use.
inline float selectKthFloat(float* values, long n, long k, long stride) {
    return selectKth<float>(values, n, k, stride);
}

}  // namespace quarvel
