#include "mesh/gpu/zncc.h"

#include "gpu/any_image.h"
#include "gpu/gpu_exception.h"
#include "gpu/gpu_test_support.h"
#include "image/data_type.h"
#include "refine_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace quarvel {
namespace {

using test::OpenCLTest;

// The 7 x 7 window weights: g(dx) g(dy) with sigma 1.715, rounded to 8 decimals as the kernels
// carry them.
double gaussian(int dx, int dy) {
    auto g = [](int k) {
        double sum = 0;
        for (int j = -3; j <= 3; ++j) sum += std::exp(-j * j / (2 * 1.715 * 1.715));
        return std::exp(-k * k / (2 * 1.715 * 1.715)) / sum;
    };
    return std::round(g(dx) * g(dy) * 1e8) / 1e8;
}

// Intensities on the common 8-bit scale.
double adopt(unsigned char s) {
    return s;
}
double adopt(float s) {
    return std::max(0.0, std::min(256.0, s * 256.0));
}

struct Pair {
    int w, h, cn;
    std::vector<double> i0, i10;  // adopted intensities
    std::vector<unsigned char> mask;
};

struct Coefficients {
    std::vector<double> zncc, alpha, beta, gamma;
};

// The ZNCC pass on the processor, in double precision; coefficients of skipped pixels stay 0.
Coefficients referenceZncc(const Pair& p, const std::vector<double>& i10) {
    const int n = p.w * p.h * p.cn;
    Coefficients r{std::vector<double>(n, 0),
                   std::vector<double>(n, 0),
                   std::vector<double>(n, 0),
                   std::vector<double>(n, 0)};
    for (int y = 0; y < p.h; ++y) {
        for (int x = 0; x < p.w; ++x) {
            if (p.mask[y * p.w + x] != 2) continue;
            double m0[3] = {}, m1[3] = {}, v0[3] = {}, v1[3] = {}, c01[3] = {}, w = 0;
            for (int dx = -3; dx <= 3; ++dx) {
                for (int dy = -3; dy <= 3; ++dy) {
                    const int sx = x + dx, sy = y + dy;
                    if (sx < 0 || sx >= p.w || sy < 0 || sy >= p.h) continue;
                    if (p.mask[sy * p.w + sx] == 0) continue;
                    const double g = gaussian(dx, dy);
                    for (int c = 0; c < p.cn; ++c) {
                        const int e = (sy * p.w + sx) * p.cn + c;
                        m0[c] += p.i0[e] * g;
                        m1[c] += i10[e] * g;
                        v0[c] += p.i0[e] * p.i0[e] * g;
                        v1[c] += i10[e] * i10[e] * g;
                        c01[c] += p.i0[e] * i10[e] * g;
                    }
                    w += g;
                }
            }
            for (int c = 0; c < p.cn; ++c) {
                m0[c] /= w;
                m1[c] /= w;
                const double var0 = std::max(v0[c] / w - m0[c] * m0[c] + 1, 1.0);
                const double var1 = std::max(v1[c] / w - m1[c] * m1[c] + 1, 1.0);
                const double inv = 1 / std::sqrt(var0 * var1);
                const double z = (c01[c] / w - m0[c] * m1[c]) * inv;
                const int e = (y * p.w + x) * p.cn + c;
                r.zncc[e] = z;
                r.alpha[e] = -inv;
                r.beta[e] = z / var1;
                r.gamma[e] = m0[c] * inv - m1[c] * z / var1;
            }
        }
    }
    return r;
}

template <class T>
gpu::any_image deviceImage(const std::vector<T>& samples, int w, int h, int cn) {
    gpu::any_image image;
    image.allocate(w, h, cn, DataTypeOf<T>::code);
    image.buffer.upload(samples.data(), samples.size() * sizeof(T));
    return image;
}

struct DeviceResult {
    std::vector<float> zncc, alpha, beta, gamma, dzncc, weight;
};

template <class T>
DeviceResult runPair(const std::vector<T>& s0,
                     const std::vector<T>& s10,
                     const std::vector<unsigned char>& mask,
                     int w,
                     int h,
                     int cn) {
    const int n = w * h * cn;
    const std::vector<float> zeros(n, 0.0f);
    auto alpha = test::deviceCopy(zeros), beta = test::deviceCopy(zeros),
         gamma = test::deviceCopy(zeros), zncc = test::deviceCopy(zeros),
         dzncc = test::deviceCopy(zeros), weight = test::deviceCopy(zeros);
    auto d_mask = test::deviceCopy(mask);
    gpu::calcZNCCPair(deviceImage(s0, w, h, cn),
                      deviceImage(s10, w, h, cn),
                      d_mask,
                      alpha,
                      beta,
                      gamma,
                      zncc,
                      dzncc,
                      weight,
                      w,
                      h,
                      cn);
    return {test::hostCopy(zncc, n),
            test::hostCopy(alpha, n),
            test::hostCopy(beta, n),
            test::hostCopy(gamma, n),
            test::hostCopy(dzncc, n),
            test::hostCopy(weight, n)};
}

// A textured reference photo, a neighbour that is a brightness-changed, noisy copy of it, and
// warp states with a few holes (0) and window-only samples (1).
template <class T>
void makePair(int w, int h, int cn, std::vector<T>& s0, std::vector<T>& s10, Pair& p) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-6, 6);
    p = Pair{w, h, cn, {}, {}, std::vector<unsigned char>(w * h, 2)};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < cn; ++c) {
                const double v = 128 + 90 * std::sin(0.7 * x + 0.3 * c) * std::cos(0.5 * y);
                const double u = std::max(0.0, std::min(255.0, 0.8 * v + 20 + noise(random)));
                const T a = std::is_same<T, float>::value ? T(v / 256) : T(std::lround(v));
                const T b = std::is_same<T, float>::value ? T(u / 256) : T(std::lround(u));
                s0.push_back(a);
                s10.push_back(b);
                p.i0.push_back(adopt(a));
                p.i10.push_back(adopt(b));
            }
        }
    }
    for (int k = 0; k < w * h; k += 11) p.mask[k] = 0;
    for (int k = 5; k < w * h; k += 13) p.mask[k] = 1;
}

template <class T>
void checkAgainstReference(int cn) {
    SCOPED_TRACE(cn);
    const int w = 23, h = 19;
    std::vector<T> s0, s10;
    Pair p;
    makePair(w, h, cn, s0, s10, p);
    const DeviceResult d = runPair(s0, s10, p.mask, w, h, cn);
    const Coefficients r = referenceZncc(p, p.i10);
    int computed = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < cn; ++c) {
                const int e = (y * w + x) * cn + c;
                if (p.mask[y * w + x] != 2) {
                    EXPECT_EQ(d.zncc[e], 0.0f);
                    EXPECT_EQ(d.dzncc[e], 0.0f);
                    continue;
                }
                ++computed;
                EXPECT_NEAR(d.zncc[e], r.zncc[e], 2e-4) << e;
                EXPECT_NEAR(d.alpha[e], r.alpha[e], 2e-4 * std::fabs(r.alpha[e])) << e;
                EXPECT_NEAR(d.beta[e], r.beta[e], 2e-3 * std::fabs(r.beta[e]) + 1e-7) << e;
                EXPECT_NEAR(d.gamma[e], r.gamma[e], 2e-3 * std::fabs(r.gamma[e]) + 1e-5) << e;
                // The derivative pass: the Gaussian mean of the window coefficients (skipping
                // samples without a ZNCC) applied to the pixel's own intensities.
                double a = 0, b = 0, g = 0, sw = 0;
                for (int dx = -3; dx <= 3; ++dx) {
                    for (int dy = -3; dy <= 3; ++dy) {
                        const int sx = x + dx, sy = y + dy;
                        if (sx < 0 || sx >= w || sy < 0 || sy >= h) continue;
                        if (p.mask[sy * w + sx] == 0) continue;
                        const int s = (sy * w + sx) * cn + c;
                        if (r.alpha[s] == 0) continue;
                        const double wt = gaussian(dx, dy);
                        a += r.alpha[s] * wt;
                        b += r.beta[s] * wt;
                        g += r.gamma[s] * wt;
                        sw += wt;
                    }
                }
                const double dz = -(a * p.i0[e] + b * p.i10[e] + g) / sw;
                EXPECT_NEAR(d.dzncc[e], dz, 2e-3 * std::fabs(dz) + 2e-6) << e;
                EXPECT_NEAR(d.weight[e], std::max(0.0, r.zncc[e]), 2e-4) << e;
            }
        }
    }
    EXPECT_GT(computed, 300 * cn);
}

TEST_F(OpenCLTest, CalcZnccPairMatchesTheProcessorReference) {
    checkAgainstReference<unsigned char>(1);
    checkAgainstReference<unsigned char>(3);
    checkAgainstReference<float>(1);
    checkAgainstReference<float>(3);
}

// The coefficients are the derivative of each window's ZNCC by the warped intensity of a sample
// p: -(g_p / w) (alpha I0(p) + beta I10(p) + gamma), checked by central differences of the
// processor's ZNCC.
TEST_F(OpenCLTest, ZnccCoefficientsAreTheDerivativeOfTheCorrelation) {
    const int w = 23, h = 19, cn = 1;
    std::vector<unsigned char> s0, s10;
    Pair p;
    makePair(w, h, cn, s0, s10, p);
    std::fill(p.mask.begin(), p.mask.end(), 2);
    const DeviceResult d = runPair(s0, s10, p.mask, w, h, cn);
    int checked = 0;
    for (int q : {8 * w + 9, 10 * w + 12, 4 * w + 15}) {
        const int qx = q % w, qy = q / w;
        for (int dx = -3; dx <= 3; dx += 2) {
            for (int dy = -3; dy <= 3; dy += 3) {
                const int s = (qy + dy) * w + qx + dx;
                const double step = 1e-3;
                std::vector<double> up = p.i10, down = p.i10;
                up[s] += step;
                down[s] -= step;
                const double fd =
                    (referenceZncc(p, up).zncc[q] - referenceZncc(p, down).zncc[q]) / (2 * step);
                double wsum = 0;
                for (int a = -3; a <= 3; ++a)
                    for (int b = -3; b <= 3; ++b) wsum += gaussian(a, b);
                const double analytic = -(gaussian(dx, dy) / wsum) *
                                        (d.alpha[q] * p.i0[s] + d.beta[q] * p.i10[s] + d.gamma[q]);
                EXPECT_NEAR(analytic, fd, 1e-3 * std::fabs(fd) + 1e-7) << q << " " << s;
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 3 * 4 * 3);
}

TEST_F(OpenCLTest, ZnccOfIdenticalAndInvertedWindows) {
    // A flat window pair gives ZNCC about 0 through the variance floor (single-precision
    // moments leave a few thousandths); identical windows give s2 / (s2 + 1), inverted ones its
    // negative.
    const int w = 7, h = 7;
    std::vector<unsigned char> flat0(49, 90), flat1(49, 200), ramp, inverted;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            ramp.push_back(static_cast<unsigned char>(100 + 10 * x));
            inverted.push_back(static_cast<unsigned char>(255 - (100 + 10 * x)));
        }
    }
    std::vector<unsigned char> mask(49, 1);
    mask[24] = 2;
    const DeviceResult flat = runPair(flat0, flat1, mask, w, h, 1);
    EXPECT_NEAR(flat.zncc[24], 0.0f, 1e-2);
    EXPECT_NEAR(flat.alpha[24], -1.0f, 1e-2);
    EXPECT_NEAR(flat.gamma[24], 90.0f, 1.0);
    EXPECT_TRUE(std::isfinite(flat.beta[24]));
    double s2 = 0;
    for (int x = 0; x < w; ++x) {
        double gx = 0;
        for (int y = 0; y < h; ++y) gx += gaussian(x - 3, y - 3);
        s2 += gx * 100.0 * (x - 3) * (x - 3);
    }
    const DeviceResult same = runPair(ramp, ramp, mask, w, h, 1);
    EXPECT_NEAR(same.zncc[24], s2 / (s2 + 1), 1e-4);
    const DeviceResult opposite = runPair(ramp, inverted, mask, w, h, 1);
    EXPECT_NEAR(opposite.zncc[24], -s2 / (s2 + 1), 1e-4);
    EXPECT_EQ(opposite.weight[24], 0.0f);
}

TEST_F(OpenCLTest, CalcZnccPairRefusesMismatchedTypesAndChannelCounts) {
    const std::vector<unsigned char> bytes(48, 1);
    const std::vector<float> floats(48, 0.5f);
    gpu::shared_device_buffer_typed<unsigned char> mask(16);
    gpu::shared_device_buffer_typed<float> f(48);
    auto expectUnsupported = [&](const gpu::any_image& a, const gpu::any_image& b, int cn) {
        try {
            gpu::calcZNCCPair(a, b, mask, f, f, f, f, f, f, 4, 4, cn);
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Unsupported data type");
        }
    };
    expectUnsupported(deviceImage(bytes, 4, 4, 3), deviceImage(floats, 4, 4, 3), 3);
    expectUnsupported(deviceImage(bytes, 4, 4, 3), deviceImage(bytes, 4, 4, 3), 4);
    // Buffers smaller than the stated size are refused before anything runs.
    EXPECT_THROW(gpu::calcZNCCPair(deviceImage(bytes, 4, 4, 3),
                                   deviceImage(bytes, 4, 4, 3),
                                   mask,
                                   f,
                                   f,
                                   f,
                                   f,
                                   f,
                                   f,
                                   5,
                                   4,
                                   3),
                 gpu::gpu_exception);
    // An empty image launches nothing.
    EXPECT_NO_THROW(gpu::calcZNCCPair(
        deviceImage(bytes, 4, 4, 3), deviceImage(bytes, 4, 4, 3), mask, f, f, f, f, f, f, 0, 4, 3));
}

// ---- sums and weights

TEST_F(OpenCLTest, VarianceMaximumExaminesEveryValidPixel) {
    struct Case {
        int w, h, cn;
    };
    for (const Case c : {Case{3, 3, 1}, Case{4097, 1, 1}, Case{70, 61, 3}}) {
        SCOPED_TRACE(c.w);
        const int pixels = c.w * c.h;
        std::vector<unsigned char> mask(pixels, 2);
        std::vector<float> weights(pixels * c.cn);
        for (int i = 0; i < pixels * c.cn; ++i) weights[i] = 0.001f * static_cast<float>(i % 97);
        // The largest weight sits on the very last pixel; a larger one on a state-1 pixel does
        // not count.
        weights[pixels * c.cn - 1] = 5.0f;
        mask[0] = 1;
        weights[0] = 9.0f;
        const float found =
            gpu::getVarianceMax(test::deviceCopy(mask), test::deviceCopy(weights), c.w, c.h, c.cn);
        EXPECT_EQ(found, 5.0f);
    }
    // No valid pixel: 0.
    const std::vector<unsigned char> none(16, 1);
    EXPECT_EQ(gpu::getVarianceMax(
                  test::deviceCopy(none), test::deviceCopy(std::vector<float>(16, 1.0f)), 4, 4, 1),
              0.0f);
}

TEST_F(OpenCLTest, NormalizedWeightsMatchTheProcessorReference) {
    const int w = 15, h = 13, cn = 3;
    std::vector<unsigned char> mask(w * h, 2);
    mask[2 * w + 7] = 0;  // a hole near the top: windows that see it get 0
    mask[9 * w + 9] = 1;  // state 1 keeps its weights
    std::vector<float> weight10(w * h), weights(w * h * cn);
    for (int i = 0; i < w * h; ++i) weight10[i] = 0.2f + 0.003f * static_cast<float>(i % 50);
    for (int i = 0; i < w * h * cn; ++i) weights[i] = 0.01f * static_cast<float>(i % 40);
    auto d_weights = test::deviceCopy(weights);
    const float max_weight = 0.39f;
    gpu::normalizeDZNCCWeight(
        test::deviceCopy(weight10), test::deviceCopy(mask), d_weights, w, h, cn, max_weight);
    const std::vector<float> out = test::hostCopy(d_weights, w * h * cn);
    double gsum = 0;
    for (int a = -3; a <= 3; ++a)
        for (int b = -3; b <= 3; ++b) gsum += gaussian(a, b);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int k = y * w + x;
            double window = 0;
            int count = 0;
            for (int dx = -3; dx <= 3; ++dx) {
                for (int dy = -3; dy <= 3; ++dy) {
                    const int sx = x + dx, sy = y + dy;
                    if (sx < 0 || sx >= w || sy < 0 || sy >= h || mask[sy * w + sx] == 0) continue;
                    window += weight10[sy * w + sx] * gaussian(dx, dy);
                    ++count;
                }
            }
            double running = count < 49 ? 0.0 : window / gsum;
            for (int c = 0; c < cn; ++c) {
                const int e = k * cn + c;
                if (mask[k] != 2) {
                    EXPECT_EQ(out[e], weights[e]);
                    continue;
                }
                if (running != 0) running += std::sqrt(weights[e] / max_weight);
                EXPECT_NEAR(out[e], std::min(1.0, running), 1e-5) << x << ", " << y;
            }
        }
    }
    // The border and the pixels that see the hole get 0; the middle does not.
    EXPECT_EQ(out[(1 * w + 1) * cn], 0.0f);
    EXPECT_EQ(out[(4 * w + 7) * cn + 2], 0.0f);
    EXPECT_GT(out[(8 * w + 7) * cn], 0.0f);
}

TEST_F(OpenCLTest, ZnccSumsCountValidPixelsWithADerivative) {
    const int w = 40, h = 30, cn = 3;
    std::vector<unsigned char> mask(w * h, 2);
    std::vector<float> zncc(w * h * cn), dzncc(w * h * cn);
    double sum_z = 0, sum_d = 0;
    unsigned count = 0;
    for (int k = 0; k < w * h; ++k) {
        if (k % 7 == 0) mask[k] = 1;
        for (int c = 0; c < cn; ++c) {
            zncc[k * cn + c] = 0.001f * static_cast<float>((k * 3 + c) % 200);
            dzncc[k * cn + c] = k % 5 == 0 && c == 2 ? -1.0f : 0.01f * static_cast<float>(c + 1);
        }
        if (mask[k] != 2 || k % 5 == 0) continue;
        ++count;
        for (int c = 0; c < cn; ++c) {
            sum_z += zncc[k * cn + c] / cn;
            sum_d += dzncc[k * cn + c] / cn;
        }
    }
    float got_z = -1, got_d = -1;
    unsigned got_n = 0;
    gpu::sumZNCC(test::deviceCopy(zncc),
                 test::deviceCopy(dzncc),
                 test::deviceCopy(mask),
                 &got_z,
                 &got_d,
                 &got_n,
                 w,
                 h,
                 cn);
    EXPECT_EQ(got_n, count);
    EXPECT_NEAR(got_z, sum_z, 1e-4 * sum_z);
    EXPECT_NEAR(got_d, sum_d, 1e-4 * sum_d);
    // An empty image: zeros without a launch.
    gpu::sumZNCC(test::deviceCopy(zncc),
                 test::deviceCopy(dzncc),
                 test::deviceCopy(mask),
                 &got_z,
                 &got_d,
                 &got_n,
                 0,
                 h,
                 cn);
    EXPECT_EQ(got_n, 0u);
    EXPECT_EQ(got_z, 0.0f);
}

}  // namespace
}  // namespace quarvel
