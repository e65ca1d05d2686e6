#include "stereo/stereo_opt.h"

#include "stereo/cost_buffer.h"
#include "stereo/stereo_opt_sg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace quarvel {
namespace {

constexpr float kInf = kInvalidDisparity;

// Runs WTA on one pixel row given as a list of cost curves.
struct WtaRow {
    std::vector<std::vector<std::uint16_t>> curves;
    std::vector<float> disparity;
    std::vector<float> cost;

    void run(StereoOptWTA& wta, std::size_t x0, int minDisparity, std::size_t imageWidth) {
        const std::size_t n = curves[0].size();
        std::vector<std::uint16_t> volume;
        for (const auto& c : curves) volume.insert(volume.end(), c.begin(), c.end());
        disparity.assign(curves.size(), kInf);
        cost.assign(curves.size(), kInf);
        wta.prepare(any_image(), any_image(), imageWidth, 1, 1);
        ASSERT_TRUE(wta.optimize(x0,
                                 0,
                                 static_cast<std::size_t>(minDisparity),
                                 curves.size(),
                                 1,
                                 n,
                                 volume.data(),
                                 disparity.data(),
                                 cost.data()));
    }
};

TEST(StereoOptWTA, SelectsInteriorMinimaWithSubpixelOffset) {
    StereoOptWTA wta(0, 0);
    WtaRow row;
    row.curves = {
        {9, 5, 3, 5, 9, 9, 9, 9},  // symmetric minimum at 2
        {9, 9, 4, 2, 2, 9, 9, 9},  // tie at 3 and 4: lowest index, c(o+1) = c(o) gives +0.5
        {1, 5, 6, 7, 8, 9, 9, 9},  // minimum at the end of the interval: no result
    };
    row.run(wta, 20, 4, 100);
    EXPECT_FLOAT_EQ(row.disparity[0], 4 + 2.0f);
    EXPECT_FLOAT_EQ(row.cost[0], 3.0f);
    EXPECT_FLOAT_EQ(row.disparity[1], 4 + 3.5f);
    EXPECT_EQ(row.disparity[2], kInf);
}

TEST(StereoOptWTA, CandidateIntervalCurvatureAndStoredCostLimitResults) {
    // Pixel at column 1 with minDisparity 0: only disparities 0 and 1 reach the right image,
    // fewer than three candidates, so no result.
    StereoOptWTA wta(0, 0);
    WtaRow row;
    row.curves = {{5, 1, 5, 5, 5, 5, 5, 5}};
    row.run(wta, 1, 0, 100);
    EXPECT_EQ(row.disparity[0], kInf);

    StereoOptWTA curved(5, 0);
    WtaRow flat;
    flat.curves = {{9, 4, 3, 4, 9, 9, 9, 9}, {9, 9, 1, 9, 9, 9, 9, 9}};
    flat.run(curved, 30, 0, 100);
    EXPECT_EQ(flat.disparity[0], kInf);  // curvature 2 < 5
    EXPECT_FLOAT_EQ(flat.disparity[1], 2.0f);

    // A stored cost at or below the new minimum keeps its result.
    std::vector<std::uint16_t> c = {9, 5, 3, 5, 9, 9, 9, 9};
    float d = 77.0f, s = 3.0f;
    wta.optimize(30, 0, 0, 1, 1, 8, c.data(), &d, &s);
    EXPECT_EQ(d, 77.0f);
}

TEST(StereoOptWTA, LeftRightCheckRejectsWhenAnotherPixelWinsTheRightColumn) {
    // Pixels 0 and 2 both choose right column 30 - 2 = 32 - 4 = 28; pixel 2 is far cheaper
    // there, so pixel 0's choice lies two indices from the column's best. One index away
    // (pixel 1 against pixel 2's column) is still accepted.
    StereoOptWTA wta(0, 1);
    WtaRow row;
    row.curves = {{9, 9, 4, 9, 9, 9, 9, 9}, {9, 9, 9, 9, 9, 2, 9, 9}, {9, 9, 9, 9, 1, 9, 9, 9}};
    row.run(wta, 30, 0, 100);
    EXPECT_EQ(row.disparity[0], kInf);
    EXPECT_FLOAT_EQ(row.disparity[2], 4.0f);
    EXPECT_FLOAT_EQ(row.disparity[1], 5.0f);
}

TEST(StereoOptWTA, RangedSelectionInvalidatesInconsistentPixels) {
    CostBuffer buffer;
    const std::int16_t mins[3] = {0, 0, 0};
    const std::uint16_t counts[3] = {8, 8, 8};
    buffer.setRanges(30, 0, 3, 1, mins, counts);
    const std::uint16_t curves[24] = {9, 9, 4, 9, 9, 9, 9, 9, 9, 9, 9, 9,
                                      9, 2, 9, 9, 9, 9, 9, 9, 1, 9, 9, 9};
    std::copy(curves, curves + 24, buffer.costs.begin());
    StereoOptWTA wta(0, 1);
    wta.prepare(any_image(), any_image(), 100, 1, 1);
    // A stored result that the test overwrites with the invalid value.
    float d[3] = {kInf, kInf, kInf}, c[3] = {kInf, kInf, kInf};
    ASSERT_TRUE(wta.optimizeBuffer(buffer, d, c));
    EXPECT_EQ(d[0], kInf);
    EXPECT_EQ(c[0], kInf);
    EXPECT_FLOAT_EQ(d[2], 4.0f);
    EXPECT_FLOAT_EQ(d[1], 5.0f);
}

// Path sums from the recurrence, evaluated by memoised recursion over each pixel's predecessor
// instead of by walking paths.
std::vector<std::int64_t> referenceSums(const std::vector<std::uint16_t>& costs,
                                        const std::vector<std::uint16_t>& penalty,
                                        int w,
                                        int h,
                                        int n,
                                        int p1,
                                        int direction) {
    const SgDirection& dir = kSgDirections[direction];
    std::vector<std::int64_t> L(static_cast<std::size_t>(w) * h * n, -1);
    std::function<const std::int64_t*(int, int)> get = [&](int x, int y) -> const std::int64_t* {
        std::int64_t* out = &L[(static_cast<std::size_t>(y) * w + x) * n];
        if (out[0] >= 0) return out;
        const int parity = (dir.parityAxis == 0 ? x : y) & 1;
        const int qx = x - dir.colSteps[1 - parity];
        const int qy = y - dir.rowSteps[1 - parity];
        const std::uint16_t* c = &costs[(static_cast<std::size_t>(y) * w + x) * n];
        if (qx < 0 || qy < 0 || qx >= w || qy >= h) {
            for (int d = 0; d < n; ++d) out[d] = c[d];
            return out;
        }
        const std::int64_t* prev = get(qx, qy);
        const std::int64_t m = *std::min_element(prev, prev + n);
        const std::int64_t P = penalty[static_cast<std::size_t>(y) * w + x];
        for (int d = 0; d < n; ++d) {
            std::int64_t best = std::min(prev[d] - m, P);
            if (d > 0) best = std::min(best, prev[d - 1] - m + p1);
            if (d + 1 < n) best = std::min(best, prev[d + 1] - m + p1);
            out[d] = c[d] + best;
        }
        return out;
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) get(x, y);
    }
    return L;
}

TEST(StereoOptSG, EveryPathFormMatchesTheRecurrence) {
    const int w = 21, h = 13, n = 16, p1 = 3, p2 = 20;
    std::vector<std::uint16_t> costs(static_cast<std::size_t>(w) * h * n);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> u(0, 40);
    for (auto& c : costs) c = static_cast<std::uint16_t>(u(rng));
    typed_image<unsigned char> img(w, h, 1);
    for (int i = 0; i < w * h; ++i) img.data[i] = static_cast<unsigned char>(u(rng) * 6);
    const any_image left = any_image::fromTypedImage(img);

    for (int paths : {4, 8, 16}) {
        std::vector<std::int64_t> expected(costs.size(), 0);
        for (int r = 0; r < paths; ++r) {
            // Penalty of pixel p for direction r from the definition.
            const SgDirection& dir = kSgDirections[r];
            std::vector<std::uint16_t> pen(static_cast<std::size_t>(w) * h);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const int parity = (dir.parityAxis == 0 ? x : y) & 1;
                    const int qx = x - dir.colSteps[1 - parity], qy = y - dir.rowSteps[1 - parity];
                    int P = p2;
                    if (qx >= 0 && qy >= 0 && qx < w && qy < h) {
                        const int t = std::abs(img.data[y * w + x] - img.data[qy * w + qx]) / 4;
                        if (t != 0) P = p2 / t;
                    }
                    pen[static_cast<std::size_t>(y) * w + x] =
                        static_cast<std::uint16_t>(std::max(P, p1 + 1));
                }
            }
            const auto L = referenceSums(costs, pen, w, h, n, p1, r);
            for (std::size_t i = 0; i < L.size(); ++i) expected[i] += L[i];
        }
        struct Form {
            const char* name;
            int sse2, ssse3, sse41, avx2;
        } forms[] = {{"portable", 0, 0, 0, 0},
                     {"sse2", 1, 0, 0, 0},
                     {"ssse3", 1, 1, 0, 0},
                     {"sse4.1", 1, 1, 1, 0},
                     {"avx2", 1, 1, 1, 1}};
        for (const Form& f : forms) {
            SCOPED_TRACE(std::string(f.name) + " paths " + std::to_string(paths));
            StereoOptSG sg(paths, p1, p2, 0, 0);
            if (f.avx2 && !sg.useAvx2) continue;
            if (f.sse41 && !sg.useSse41) continue;
            sg.useSse2 = f.sse2;
            sg.useSsse3 = f.ssse3;
            sg.useSse41 = f.sse41;
            sg.useAvx2 = f.avx2;
            sg.prepare(left, left, w, h, 1);
            std::vector<float> d(w * h, kInf), c(w * h, kInf);
            ASSERT_TRUE(sg.optimize(0, 0, 0, w, h, n, costs.data(), d.data(), c.data()));
            for (std::size_t i = 0; i < expected.size(); ++i) {
                ASSERT_EQ(sg.sums[i], expected[i]) << "entry " << i;
            }
        }
    }
}

TEST(StereoOptSG, RangedFormWithEqualRangesGivesTheUniformSums) {
    const int w = 15, h = 9, n = 16;
    std::vector<std::uint16_t> costs(static_cast<std::size_t>(w) * h * n);
    std::mt19937 rng(8);
    std::uniform_int_distribution<int> u(0, 60);
    for (auto& c : costs) c = static_cast<std::uint16_t>(u(rng));
    StereoOptSG sg(8, 4, 30, 0, 0);
    sg.useSse2 = sg.useSsse3 = sg.useSse41 = sg.useAvx2 = 0;
    sg.prepare(any_image(), any_image(), 40, h, 1);
    std::vector<float> d(w * h, kInf), c(w * h, kInf);
    ASSERT_TRUE(sg.optimize(5, 0, 0, w, h, n, costs.data(), d.data(), c.data()));
    const std::vector<std::uint16_t> uniform(sg.sums.data(), sg.sums.data() + costs.size());

    CostBuffer buffer;
    std::vector<std::int16_t> mins(w * h, 0);
    std::vector<std::uint16_t> counts(w * h, n);
    buffer.setRanges(5, 0, w, h, mins.data(), counts.data());
    std::copy(costs.begin(), costs.end(), buffer.costs.begin());
    std::vector<float> d2(w * h, kInf), c2(w * h, kInf);
    ASSERT_TRUE(sg.optimizeBuffer(buffer, d2.data(), c2.data()));
    EXPECT_TRUE(std::equal(uniform.begin(), uniform.end(), buffer.costs.begin()));
}

TEST(StereoOptSG, RangedVectorFormMatchesThePortableForm) {
    // Per-pixel ranges of 0 to 24 disparities starting on multiples of 8, a count of 0 now and
    // then interrupting the paths.
    const int w = 17, h = 11;
    std::mt19937 rng(12);
    std::uniform_int_distribution<int> first(-2, 3), count(0, 3), cost(0, 50);
    std::vector<std::int16_t> mins(w * h);
    std::vector<std::uint16_t> counts(w * h);
    for (int i = 0; i < w * h; ++i) {
        mins[i] = static_cast<std::int16_t>(8 * first(rng));
        counts[i] = static_cast<std::uint16_t>(8 * count(rng));
    }
    typed_image<unsigned short> img(64, h, 1);
    for (int i = 0; i < 64 * h; ++i) img.data[i] = static_cast<unsigned short>(cost(rng) * 300);
    std::vector<std::vector<std::uint16_t>> results;
    for (int vector : {0, 1}) {
        CostBuffer buffer;
        buffer.setRanges(20, 0, w, h, mins.data(), counts.data());
        std::mt19937 costs(3);
        for (auto& c : buffer.costs) c = static_cast<std::uint16_t>(cost(costs));
        StereoOptSG sg(16, 5, 60, 0, 1);
        sg.useSse2 = vector;
        sg.prepare(any_image::fromTypedImage(img), any_image(), 64, h, 1);
        std::vector<float> d(w * h, kInf), c(w * h, kInf);
        ASSERT_TRUE(sg.optimizeBuffer(buffer, d.data(), c.data()));
        results.emplace_back(buffer.costs.begin(), buffer.costs.end());
    }
    EXPECT_EQ(results[0], results[1]);
}

TEST(StereoOptSG, RangedFailureIsRaisedAfterAllPathsAndKeepsTheCosts) {
    CostBuffer buffer;
    const std::int16_t mins[3] = {0, 0, 0};
    const std::uint16_t counts[3] = {4, 8, 8};
    buffer.setRanges(0, 0, 3, 1, mins, counts);
    std::fill(buffer.costs.begin(), buffer.costs.end(), 7);
    StereoOptSG sg(4, 1, 5, 0, 0);
    sg.prepare(any_image(), any_image(), 10, 1, 1);
    std::vector<float> d(3, kInf), c(3, kInf);
    try {
        sg.optimizeBuffer(buffer, d.data(), c.data());
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Misaligned buffer offset");
    }
    EXPECT_TRUE(std::all_of(
        buffer.costs.begin(), buffer.costs.end(), [](std::uint16_t v) { return v == 7; }));
}

TEST(StereoOptSG, PenaltiesNeverFallBelowP1AndUnsupportedTypesAreRefused) {
    // Without pixel data every penalty is max(p2, p1 + 1): a lone pixel path keeps L = c.
    StereoOptSG sg(4, 10, 5, 0, 0);
    typed_image<float> img(3, 3, 1);
    img.fill(0.0f);
    sg.prepare(any_image::fromTypedImage(img), any_image(), 3, 3, 1);
    std::vector<std::uint16_t> costs(9 * 8, 1);
    std::vector<float> d(9, kInf), c(9, kInf);
    ASSERT_TRUE(sg.optimize(0, 0, 0, 3, 3, 8, costs.data(), d.data(), c.data()));
    for (int i = 0; i < 9; ++i) EXPECT_GE(sg.penalties[i], 11);

    typed_image<signed char> bad(3, 3, 1);
    StereoOptSG refused(4, 1, 2, 0, 0);
    refused.prepare(any_image::fromTypedImage(bad), any_image(), 3, 3, 1);
    try {
        refused.optimize(0, 0, 0, 3, 3, 8, costs.data(), d.data(), c.data());
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unsupported data type: int8");
    }
    EXPECT_EQ(StereoOptSG(5, 1, 2, 0, 0).pathCount, 16);
}

TEST(StereoOptSG, RefusesImagesAndTilesItWouldReadOutOfBounds) {
    typed_image<unsigned char> img(16, 8, 1);
    img.fill(3);
    const any_image a = any_image::fromTypedImage(img);
    StereoOptSG sg(8, 2, 20, 0, 0);
    EXPECT_FALSE(sg.prepare(a, a, 32, 8, 1));
    ASSERT_TRUE(sg.prepare(a, a, 16, 8, 1));
    std::vector<std::uint16_t> costs(12 * 8 * 8, 1);
    std::vector<float> d(12 * 8, kInf), c(d.size(), kInf);
    EXPECT_FALSE(sg.optimize(8, 0, 0, 12, 8, 8, costs.data(), d.data(), c.data()));
    EXPECT_TRUE(sg.optimize(4, 0, 0, 12, 8, 8, costs.data(), d.data(), c.data()));
}

TEST(StereoOptSG, EveryTilePixelLiesOnExactlyOnePathPerDirection) {
    for (int w : {1, 2, 7}) {
        for (int h : {1, 3, 6}) {
            for (int r = 0; r < 16; ++r) {
                const SgDirection& dir = kSgDirections[r];
                std::vector<int> visits(static_cast<std::size_t>(w) * h, 0);
                const auto starts = sgPathStarts(dir, w, h);
                for (std::size_t i = 0; i < starts.size(); i += 2) {
                    std::int64_t x = starts[i], y = starts[i + 1];
                    int s = static_cast<int>((dir.parityAxis == 0 ? x : y) & 1);
                    while (x >= 0 && y >= 0 && x < w && y < h) {
                        ++visits[static_cast<std::size_t>(y * w + x)];
                        x += dir.colSteps[s];
                        y += dir.rowSteps[s];
                        s ^= 1;
                    }
                }
                ASSERT_TRUE(std::all_of(visits.begin(), visits.end(), [](int v) { return v == 1; }))
                    << w << "x" << h << " direction " << r;
            }
        }
    }
}

}  // namespace
}  // namespace quarvel
