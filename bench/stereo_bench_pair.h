#pragma once

// The rectified 2000 x 1500 pair both stereo benchmarks match: a textured background plane with
// a slanted foreground block, rendered with known disparities from 20 to about 200.

#include "stereo/stereo_cpu.h"
#include "stereo/stereo_opt.h"
#include "stereo_scene.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quarvel {
namespace bench {

constexpr int kPairWidth = 2000;
constexpr int kPairHeight = 1500;
constexpr int kDisparities = 256;
// Matched in horizontal strips so that the cost volume (2 bytes per pixel and disparity) and
// the path sums stay near 300 MB each on a shared machine; every matcher gets the same strips.
constexpr int kStripHeight = 300;

inline const test::StereoScene& benchPair() {
    static const test::StereoScene pair = [] {
        test::ScenePlane back;
        back.a = 20;
        back.b = 0.01;
        back.seed = 11;
        test::ScenePlane front;
        front.a = 120;
        front.b = 0.04;
        front.x0 = 700;
        front.x1 = 1500;
        front.y0 = 400;
        front.y1 = 1100;
        front.seed = 12;
        return test::renderScene(kPairWidth, kPairHeight, {back, front}, 1400);
    }();
    return pair;
}

// The share of the visible pixels (not occluded, inside the right image) with a disparity
// within 1 of the truth, so a fast but wrong matcher shows.
inline double visibleWithinOne(const std::vector<float>& disparity) {
    const test::StereoScene& s = benchPair();
    std::size_t good = 0;
    std::size_t visible = 0;
    for (std::size_t i = 0; i < disparity.size(); ++i) {
        if (s.occluded[i]) continue;
        ++visible;
        if (disparity[i] != kInvalidDisparity && std::abs(disparity[i] - s.truth[i]) <= 1.0f)
            ++good;
    }
    return visible ? static_cast<double>(good) / static_cast<double>(visible) : 0.0;
}

inline StereoCpuParams benchParams(int paths) {
    StereoCpuParams p;
    p.costKind = 3;
    p.costWindowWidth = 7;
    p.costWindowHeight = 7;
    p.optimizerKind = 7;
    p.sgPaths = paths;
    p.sgP1 = 7;
    p.sgP2 = 100;
    p.leftRightCheck = 1;
    p.textureThreshold = -1.0f;
    return p;
}

// Matches the whole pair strip by strip.
inline void matchOwn(StereoCpu& cpu, std::vector<float>& disparity, std::vector<float>& cost) {
    const test::StereoScene& s = benchPair();
    const any_image l = any_image::fromTypedImage(s.left);
    const any_image r = any_image::fromTypedImage(s.right);
    cpu.prepare(l, r, nullptr, kPairWidth, kPairHeight, 1);
    std::fill(disparity.begin(), disparity.end(), kInvalidDisparity);
    std::fill(cost.begin(), cost.end(), kInvalidDisparity);
    for (int y0 = 0; y0 < kPairHeight; y0 += kStripHeight) {
        const std::size_t at = static_cast<std::size_t>(y0) * kPairWidth;
        cpu.matchTile(0,
                      static_cast<std::uint64_t>(y0),
                      0,
                      kPairWidth,
                      kStripHeight,
                      kDisparities,
                      disparity.data() + at,
                      cost.data() + at);
    }
}

}  // namespace bench
}  // namespace quarvel
