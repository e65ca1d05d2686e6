#include "image/ops/kernels/convolution_kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace quarvel {
namespace {

TEST(ConvolutionKernels, GaussianAndDerivativeTaps) {
    const gaussian_kernel g(9, 2.0f);
    ASSERT_EQ(g.size(), 9);
    double sum = 0;
    for (int i = 0; i < 9; ++i) sum += g.taps()[i];
    EXPECT_NEAR(sum, 1.0, 1e-6);
    EXPECT_FLOAT_EQ(g.taps()[5] / g.taps()[4], float(std::exp(-1.0 / 8)));
    EXPECT_EQ(gaussian_kernel(0, 2.0f).size(), 17);
    const gaussian_kernel wide(151, 20.0f);  // beyond the inline taps
    EXPECT_FLOAT_EQ(wide.taps()[0], wide.taps()[150]);
    const deriv_kernel d(17, 2.0f);
    EXPECT_EQ(d.taps()[8], 0.0f);
    EXPECT_FLOAT_EQ(d.taps()[9], float(std::exp(-1.0 / 8) / (2.5066282746310002 * 8)));
    EXPECT_EQ(d.taps()[7], -d.taps()[9]);
    EXPECT_THROW(gaussian_kernel(9, 0.0f), std::runtime_error);
    EXPECT_THROW(deriv_kernel(4, 1.0f), std::runtime_error);
}

}  // namespace
}  // namespace quarvel
