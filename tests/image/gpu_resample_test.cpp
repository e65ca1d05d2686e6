#include "image/gpu_resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <vector>

namespace quarvel {
namespace {

std::vector<float> randomImage(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = dist(rng);
    return v;
}

// Row pass then column pass, tap i at offset i - (n - 1) / 2, edges repeated, in double.
std::vector<double> filterReference(const std::vector<float>& src,
                                    size_t stride,
                                    size_t w,
                                    size_t h,
                                    const std::vector<float>& rt,
                                    const std::vector<float>& ct) {
    auto clampi = [](long v, size_t n) { return size_t(std::clamp(v, 0L, long(n) - 1)); };
    std::vector<double> tmp(w * h), out(w * h);
    const long ra = (long(rt.size()) - 1) / 2, ca = (long(ct.size()) - 1) / 2;
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            double acc = 0;
            for (size_t i = 0; i < rt.size(); ++i)
                acc += rt[i] * src[y * stride + clampi(long(x) + long(i) - ra, w)];
            tmp[y * w + x] = acc;
        }
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            double acc = 0;
            for (size_t i = 0; i < ct.size(); ++i)
                acc += ct[i] * tmp[clampi(long(y) + long(i) - ca, h) * w + x];
            out[y * w + x] = acc;
        }
    return out;
}

TEST(GpuResample, OneTapFilterCopiesAnySize) {
    for (auto size : {std::pair<size_t, size_t>{1000, 37}, {129, 65}, {1, 1}}) {
        const size_t w = size.first, h = size.second, stride = w + 3;
        const auto src = randomImage(stride * h, 1);
        std::vector<float> dst(w * h, 99.0f);
        const float one = 1.0f;
        filter_separable_32f_c1(src.data(), stride, dst.data(), w, w, h, &one, 1, &one, 1);
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) ASSERT_EQ(dst[y * w + x], src[y * stride + x]);
    }
}

TEST(GpuResample, FilterMatchesReferenceForOddAndEvenSizes) {
    const size_t w = 23, h = 17;
    const auto src = randomImage(w * h, 2);
    struct Case {
        std::vector<float> row, column;
    };
    const Case cases[] = {
        {{0.25f, 0.5f, 0.25f}, {0.1f, 0.2f, 0.4f, 0.2f, 0.1f}},
        {{0.75f, 0.25f}, {0.5f, 0.5f}},  // anchor 0: the sample and the next
        {{0.1f, 0.2f, 0.3f, 0.4f}, {1.0f}},
        {std::vector<float>(32, 1.0f / 32), std::vector<float>(31, 1.0f / 31)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row.size());
        std::vector<float> dst(w * h);
        filter_separable_32f_c1(src.data(),
                                w,
                                dst.data(),
                                w,
                                w,
                                h,
                                c.row.data(),
                                int(c.row.size()),
                                c.column.data(),
                                int(c.column.size()));
        const auto ref = filterReference(src, w, w, h, c.row, c.column);
        for (size_t i = 0; i < ref.size(); ++i) ASSERT_NEAR(dst[i], ref[i], 1e-5) << i;
    }
}

TEST(GpuResample, FilterRejectsSizesWithoutKernels) {
    std::vector<float> img(4, 1.0f), out(4), t(40, 0.0f);
    for (int n : {0, 33, -1}) {
        SCOPED_TRACE(n);
        EXPECT_THROW(
            filter_separable_32f_c1(img.data(), 2, out.data(), 2, 2, 2, t.data(), n, t.data(), 1),
            std::runtime_error);
    }
}

TEST(GpuResample, DownsampleTakesEveryFactorthSample) {
    struct Case {
        size_t w, h;
        int f;
        size_t dw, dh;
    };
    for (const Case& c :
         {Case{101, 50, 2, 51, 25}, Case{101, 50, 3, 34, 17}, Case{5, 4, 1, 5, 4}}) {
        SCOPED_TRACE(c.f);
        EXPECT_EQ(downsampledSize(c.w, c.f), c.dw);
        EXPECT_EQ(downsampledSize(c.h, c.f), c.dh);
        const auto src = randomImage(c.w * c.h, 3);
        std::vector<float> dst(c.dw * c.dh);
        downsample_32f_c1(src.data(), c.w, dst.data(), c.dw, c.w, c.h, c.f);
        for (size_t y = 0; y < c.dh; ++y)
            for (size_t x = 0; x < c.dw; ++x)
                ASSERT_EQ(dst[y * c.dw + x], src[y * c.f * c.w + x * c.f]);
    }
    std::vector<float> one(1);
    EXPECT_THROW(downsample_32f_c1(one.data(), 1, one.data(), 1, 1, 1, 0), std::runtime_error);
}

TEST(GpuResample, UpsampleInterpolatesBetweenSourceSamples) {
    const size_t w = 100, h = 60, dw = upsampledSize(w), dh = upsampledSize(h);
    EXPECT_EQ(dw, 199u);
    EXPECT_EQ(dh, 119u);
    const auto src = randomImage(w * h, 4);
    std::vector<float> dst(dw * dh, 1e9f);
    upsample_32f_c1(src.data(), w, dst.data(), dw, w, h);
    auto s = [&](size_t x, size_t y) { return src[y * w + x]; };
    for (size_t y = 0; y < dh; ++y)
        for (size_t x = 0; x < dw; ++x) {
            const size_t x0 = x / 2, y0 = y / 2, x1 = (x + 1) / 2, y1 = (y + 1) / 2;
            const float expected = 0.25f * (s(x0, y0) + s(x1, y0) + s(x0, y1) + s(x1, y1));
            ASSERT_NEAR(dst[y * dw + x], expected, 1e-6) << x << "," << y;
        }
}

int g_hook_calls = 0;
bool g_hook_result = true;

bool fakeDownsample(const float*, size_t, float* dst, size_t, size_t, size_t, int) {
    ++g_hook_calls;
    if (g_hook_result) dst[0] = -7.0f;
    return g_hook_result;
}

TEST(GpuResample, InstalledHookRunsFirstAndMayDecline) {
    const std::vector<float> src = {1, 2, 3, 4};
    std::vector<float> dst(1, 0.0f);
    GpuResampleHooks hooks;
    hooks.downsample = fakeDownsample;
    setGpuResampleHooks(hooks);
    g_hook_calls = 0;
    g_hook_result = true;
    downsample_32f_c1(src.data(), 2, dst.data(), 1, 2, 2, 2);
    EXPECT_EQ(dst[0], -7.0f);  // the processor path did not run after the hook
    g_hook_result = false;
    downsample_32f_c1(src.data(), 2, dst.data(), 1, 2, 2, 2);
    EXPECT_EQ(dst[0], 1.0f);  // declined: no GPU context, the processor did it
    EXPECT_EQ(g_hook_calls, 2);
    EXPECT_EQ(gpuResampleHooks().downsample, &fakeDownsample);
    setGpuResampleHooks(GpuResampleHooks());
    downsample_32f_c1(src.data(), 2, dst.data(), 1, 2, 2, 2);
    EXPECT_EQ(g_hook_calls, 2);
}

}  // namespace
}  // namespace quarvel
