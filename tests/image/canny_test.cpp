#include "image/ops/kernels/canny.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarvel {
namespace {

TEST(Canny, StepEdgeMarksTheColumnBeforeTheStep) {
    const size_t w = 10, h = 6, k = 4;
    std::vector<uint8_t> src(w * h);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) src[y * w + x] = x < k ? 0 : 255;
    for (auto [t1, t2] : {std::pair{50, 100}, std::pair{100, 50}}) {
        std::vector<uint8_t> edges(w * h, 7);
        cannyEdges8u(src.data(), w, edges.data(), w, w, h, t1, t2);
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x)
                EXPECT_EQ(edges[y * w + x], x == k - 1 ? 255 : 0) << x << "," << y;
    }
    // The float detector on the same step, scaled to 0..1.
    std::vector<float> fsrc(src.begin(), src.end());
    for (float& v : fsrc) v /= 255.0f;
    std::vector<uint8_t> fedges(w * h);
    cannyEdges32f(fsrc.data(), w, fedges.data(), w, w, h, 0.4f, 0.04f);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) EXPECT_EQ(fedges[y * w + x], x == k - 1 ? 255 : 0);
}

TEST(Canny, ConstantImageHasNoEdges) {
    std::vector<uint8_t> src(49, 90), edges(49, 1);
    cannyEdges8u(src.data(), 7, edges.data(), 7, 7, 7, 10, 20);
    EXPECT_EQ(edges, std::vector<uint8_t>(49, 0));
}

TEST(Canny, HysteresisFollowsWeakEdgesOnlyFromStrongOnes) {
    // Two vertical steps: a strong one (0 -> 200) in the upper rows continuing as a weak one
    // (0 -> 40) below, and a separate weak step elsewhere that touches nothing strong.
    const size_t w = 16, h = 12;
    std::vector<uint8_t> src(w * h, 0);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 4; x < 8; ++x) src[y * w + x] = y < 4 ? 200 : 40;
        for (size_t x = 12; x < w; ++x) src[y * w + x] = 40;
    }
    std::vector<uint8_t> edges(w * h);
    cannyEdges8u(src.data(), w, edges.data(), w, w, h, 100, 400);
    // The strong edge and, below the bend where the steps meet, its weak continuation.
    for (size_t y : {0, 1, 2, 5, 6, 8, 11}) EXPECT_EQ(edges[y * w + 3], 255) << y;
    // The isolated weak step stays below the high threshold and is dropped.
    for (size_t y = 0; y < h; ++y) EXPECT_EQ(edges[y * w + 11], 0) << y;
    // Without the strong part the same weak step is not an edge either.
    for (size_t y = 0; y < 4; ++y)
        for (size_t x = 4; x < 8; ++x) src[y * w + x] = 40;
    cannyEdges8u(src.data(), w, edges.data(), w, w, h, 100, 400);
    EXPECT_EQ(edges, std::vector<uint8_t>(w * h, 0));
}

TEST(Canny, EmptyImagesAreNoOps) {
    cannyEdges8u(nullptr, 0, nullptr, 0, 0, 0, 10, 20);
    cannyEdges32f(nullptr, 0, nullptr, 0, 0, 7, 0.1f, 0.2f);
    const uint8_t one = 200;
    uint8_t edge = 9;
    cannyEdges8u(&one, 1, &edge, 1, 1, 1, 10, 20);
    EXPECT_EQ(edge, 0);
}

}  // namespace
}  // namespace quarvel
