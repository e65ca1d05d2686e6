#include "core/vector_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quarvel {
namespace {

// Reference results written element by element with the documented index rule.
long indexOf(int i, int n, int inc) {
    return inc < 0 ? static_cast<long>(1 - n) * inc + static_cast<long>(i) * inc
                   : static_cast<long>(i) * inc;
}

std::vector<double> ramp(int size, double start) {
    std::vector<double> v(size);
    for (int i = 0; i < size; ++i) v[i] = start + 0.37 * i - 0.01 * i * i;
    return v;
}

struct StrideCase {
    int n, incx, incy, xoff, yoff;  // offsets in elements break 16-byte alignment
};

const StrideCase kCases[] = {
    {1, 1, 1, 0, 0},
    {7, 1, 1, 0, 0},
    {23, 1, 1, 1, 0},
    {23, 1, 1, 0, 1},
    {23, 1, 1, 1, 1},
    {20, 1, 1, 0, 0},
    {9, 2, 3, 0, 0},
    {9, -1, 1, 0, 0},
    {9, 1, -2, 0, 0},
    {10, -3, -1, 0, 0},
    {64, 1, 1, 1, 0},
    {5, 0, 1, 0, 0},
};

TEST(VectorKernels, AxpyDotCopySwapMatchReference) {
    for (const StrideCase& c : kCases) {
        SCOPED_TRACE("n=" + std::to_string(c.n) + " incx=" + std::to_string(c.incx) +
                     " incy=" + std::to_string(c.incy) + " offsets=" + std::to_string(c.xoff) +
                     "," + std::to_string(c.yoff));
        const int size = 200;
        const std::vector<double> x0 = ramp(size, 1.5), y0 = ramp(size, -2.0);
        const double* x = x0.data() + c.xoff;

        std::vector<double> y = y0, expect = y0;
        for (int i = 0; i < c.n; ++i)
            expect[c.yoff + indexOf(i, c.n, c.incy)] += 0.75 * x[indexOf(i, c.n, c.incx)];
        vectorAxpy(c.n, x, c.incx, y.data() + c.yoff, c.incy, 0.75);
        for (int i = 0; i < size; ++i) ASSERT_NEAR(y[i], expect[i], 1e-12) << i;

        double dot = 0;
        for (int i = 0; i < c.n; ++i)
            dot += x[indexOf(i, c.n, c.incx)] * y0[c.yoff + indexOf(i, c.n, c.incy)];
        EXPECT_NEAR(vectorDot(c.n, x, c.incx, y0.data() + c.yoff, c.incy), dot, 1e-10);

        if (c.incy != 0) {
            std::vector<double> yc = y0;
            vectorCopy(c.n, x, c.incx, yc.data() + c.yoff, c.incy);
            for (int i = 0; i < c.n; ++i)
                EXPECT_EQ(yc[c.yoff + indexOf(i, c.n, c.incy)], x[indexOf(i, c.n, c.incx)]);
        }
        if (c.incx != 0) {
            std::vector<double> xs = x0, ys = y0;
            vectorSwap(c.n, xs.data() + c.xoff, c.incx, ys.data() + c.yoff, c.incy);
            for (int i = 0; i < c.n; ++i) {
                EXPECT_EQ(ys[c.yoff + indexOf(i, c.n, c.incy)],
                          x0[c.xoff + indexOf(i, c.n, c.incx)]);
                EXPECT_EQ(xs[c.xoff + indexOf(i, c.n, c.incx)],
                          y0[c.yoff + indexOf(i, c.n, c.incy)]);
            }
        }
    }
}

TEST(VectorKernels, EmptyAndDegenerateArgumentsChangeNothing) {
    std::vector<double> x = {1, 2, 3}, y = {4, 5, 6};
    const std::vector<double> y0 = y, x0 = x;
    for (int n : {0, -3}) {
        vectorAxpy(n, x.data(), 1, y.data(), 1, 2.0);
        vectorCopy(n, x.data(), 1, y.data(), 1);
        vectorSwap(n, x.data(), 1, y.data(), 1);
        vectorScale(n, x.data(), 1, 2.0);
        EXPECT_EQ(vectorDot(n, x.data(), 1, y.data(), 1), 0.0);
    }
    EXPECT_EQ(y, y0);
    EXPECT_EQ(x, x0);

    // alpha = 0 leaves y alone even for NaN input.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> bad = {nan, nan, nan};
    vectorAxpy(3, bad.data(), 1, y.data(), 1, 0.0);
    EXPECT_EQ(y, y0);

    vectorScale(3, x.data(), 0, 5.0);
    vectorScale(3, x.data(), -1, 5.0);
    EXPECT_EQ(x, x0);
    vectorScale(2, x.data(), 2, 0.0);
    EXPECT_EQ(x, (std::vector<double>{0, 2, 0}));

    std::vector<double> r(3);
    vectorCopy(3, x0.data(), -1, r.data(), 1);
    EXPECT_EQ(r, (std::vector<double>{3, 2, 1}));
}

}  // namespace
}  // namespace quarvel
