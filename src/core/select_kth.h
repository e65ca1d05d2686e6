#pragma once

namespace quarvel {

// The k-th smallest (0-based, k < n) of the n doubles at values[0], values[stride], ...,
// rearranging them in place. Median-of-medians selection in groups of five: worst-case linear
// time, no allocation. n = 1 returns the single value.
double selectKth(double* values, long n, long k, long stride);

}  // namespace quarvel
