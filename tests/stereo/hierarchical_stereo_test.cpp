#include "stereo/gpu/hierarchical_stereo.h"

#include "gpu/gpu_exception.h"
#include "gpu/gpu_test_support.h"
#include "image/data_type.h"
#include "image/typed_image.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace quarvel {
namespace {

using test::OpenCLTest;

// A band-limited random texture: bilinear interpolation of random values on a unit grid, so
// that shifted samples (slanted surfaces) stay well defined.
class Texture {
public:
    explicit Texture(unsigned seed) : values_(kSize * kSize) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> dist(20.0f, 235.0f);
        for (auto& v : values_) v = dist(rng);
    }
    float operator()(double u, int y) const {
        const double fu = std::floor(u);
        const int i = static_cast<int>(fu);
        const double t = u - fu;
        return static_cast<float>((1 - t) * at(i, y) + t * at(i + 1, y));
    }

private:
    static constexpr int kSize = 2048;
    float at(int i, int y) const {
        const int ii = ((i % kSize) + kSize) % kSize;
        return values_[static_cast<size_t>(y % kSize) * kSize + static_cast<size_t>(ii)];
    }
    std::vector<float> values_;
};

// A rendered rectified pair with the left image's true disparities; NaN marks left pixels whose
// surface point is hidden in the right image or falls outside it.
struct Scene {
    int width = 0;
    int height = 0;
    any_image left;
    any_image right;
    std::vector<float> truth;
};

// Texture offsets that keep surfaces apart; the texture repeats every 2048 columns.
constexpr double kSurfaceShift = 517.0;
constexpr double kUnseenShift = 1301.0;

any_image grayImage(int width, int height) {
    any_image image;
    image.allocate(static_cast<size_t>(width), static_cast<size_t>(height), 1, kDataTypeUInt8);
    return image;
}

// A surface seen by the left camera at disparity disparity(x, y) (left column minus right
// column), textured in left coordinates; `surface` tells two surfaces apart so that each has its
// own texture. The right image is rendered by searching, for each right pixel, the nearest
// surface (largest disparity) that lands there.
Scene render(int width,
             int height,
             const std::function<double(int x, int y)>& disparity,
             const std::function<int(int x, int y)>& surface) {
    Scene scene;
    scene.width = width;
    scene.height = height;
    scene.left = grayImage(width, height);
    scene.right = grayImage(width, height);
    scene.truth.assign(static_cast<size_t>(width) * height, NAN);
    const Texture texture(17);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = x + kSurfaceShift * surface(x, y);
            scene.left.data[static_cast<size_t>(y) * width + x] =
                static_cast<unsigned char>(texture(u, y));
        }
        // Right pixel xr sees the left point x with x - d(x) = xr and the largest d; the
        // surfaces here are piecewise linear, so a fine search over x is exact enough.
        std::vector<double> best_d(static_cast<size_t>(width), -1e9);
        std::vector<double> best_u(static_cast<size_t>(width), 0.0);
        const int steps = 16;
        for (int x = 0; x < width; ++x) {
            for (int s = 0; s < steps; ++s) {
                const double xs = x + static_cast<double>(s) / steps;
                const double d =
                    disparity(x, y) + (disparity(std::min(x + 1, width - 1), y) - disparity(x, y)) *
                                          (surface(std::min(x + 1, width - 1), y) == surface(x, y)
                                               ? static_cast<double>(s) / steps
                                               : 0.0);
                const double xr = xs - d;
                const int ir = static_cast<int>(std::lround(xr));
                if (ir < 0 || ir >= width || std::fabs(xr - ir) > 0.5 / steps + 1e-9) continue;
                if (d > best_d[static_cast<size_t>(ir)]) {
                    best_d[static_cast<size_t>(ir)] = d;
                    best_u[static_cast<size_t>(ir)] = xs + kSurfaceShift * surface(x, y);
                }
            }
        }
        for (int xr = 0; xr < width; ++xr) {
            // Right pixels that no surface point reaches (beyond the left image) show texture
            // of their own, so they offer no false match.
            const double u = best_d[static_cast<size_t>(xr)] > -1e8
                                 ? best_u[static_cast<size_t>(xr)]
                                 : xr + kUnseenShift;
            scene.right.data[static_cast<size_t>(y) * width + xr] =
                static_cast<unsigned char>(texture(u, y));
        }
        for (int x = 0; x < width; ++x) {
            const double d = disparity(x, y);
            const double xr = x - d;
            const int ir = static_cast<int>(std::lround(xr));
            if (ir < 0 || ir >= width) continue;
            // Visible when no nearer surface covers the same right pixel.
            if (best_d[static_cast<size_t>(ir)] > d + 0.5) continue;
            scene.truth[static_cast<size_t>(y) * width + x] = static_cast<float>(d);
        }
    }
    return scene;
}

struct Accuracy {
    double within_one = 0.0;         // share of visible pixels within 1 of the truth
    double occluded_rejected = 0.0;  // share of hidden pixels left without a disparity
    int occluded = 0;
};

// Visible pixels at least `margin` from the image sides count; invalid output counts as wrong.
Accuracy measure(const Scene& scene, const typed_image<float>& disp, int margin) {
    Accuracy a;
    int visible = 0, good = 0, rejected = 0;
    for (int y = margin; y < scene.height - margin; ++y) {
        for (int x = margin; x < scene.width - margin; ++x) {
            const float truth = scene.truth[static_cast<size_t>(y) * scene.width + x];
            const float d = disp.data[static_cast<size_t>(y) * disp.stride + x];
            if (std::isnan(truth)) {
                ++a.occluded;
                if (d == FLT_MAX) ++rejected;
                continue;
            }
            if (x - truth < margin) continue;
            ++visible;
            if (d != FLT_MAX && std::fabs(d - truth) <= 1.0f) ++good;
        }
    }
    a.within_one = visible > 0 ? static_cast<double>(good) / visible : 0.0;
    a.occluded_rejected = a.occluded > 0 ? static_cast<double>(rejected) / a.occluded : 1.0;
    return a;
}

HierarchicalStereoParams pairParams() {
    HierarchicalStereoParams p;
    p.disp_min = 0;
    p.disp_num = 48;
    p.census_window = 7;
    p.P1 = 8;
    p.P2 = 96;
    p.num_directions = 8;
    p.lr_check = true;
    return p;
}

class HierarchicalStereoTest : public OpenCLTest {};

// The first line that `body` writes to the standard output (a first program build on the device
// adds lines of its own after it); rethrows what body throws.
std::string firstOutputLine(const std::function<void()>& body) {
    testing::internal::CaptureStdout();
    std::exception_ptr failure;
    try {
        body();
    } catch (...) {
        failure = std::current_exception();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    if (failure) std::rethrow_exception(failure);
    return out.substr(0, out.find('\n'));
}

TEST_F(HierarchicalStereoTest, MatchesRenderedScenesWithinOneDisparity) {
    const int w = 160, h = 96;
    struct Case {
        const char* name;
        std::function<double(int, int)> disparity;
        std::function<int(int, int)> surface;
    };
    const Case cases[] = {
        {"fronto-parallel plane", [](int, int) { return 13.0; }, [](int, int) { return 0; }},
        {"slanted plane", [](int x, int) { return 6.0 + 0.1 * x; }, [](int, int) { return 0; }},
        {"steps with occlusions",
         [](int x, int y) { return (x >= 60 && x < 110 && y >= 20 && y < 76) ? 30.0 : 10.0; },
         [](int x, int y) { return (x >= 60 && x < 110 && y >= 20 && y < 76) ? 1 : 0; }},
    };
    HierarchicalStereoGpu matcher;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Scene scene = render(w, h, c.disparity, c.surface);
        typed_image<float> left(w, h, 1), right(w, h, 1);
        matcher.computeDisparity(scene.left, scene.right, left, right, pairParams(), nullptr);
        const Accuracy a = measure(scene, left, 4);
        RecordProperty(std::string(c.name) + " within one", std::to_string(a.within_one));
        RecordProperty(std::string(c.name) + " hidden rejected",
                       std::to_string(a.occluded_rejected));
        EXPECT_GE(a.within_one, 0.95);
        if (a.occluded > 0) {
            EXPECT_GE(a.occluded_rejected, 0.9) << a.occluded << " hidden pixels";
        }
        // The right map holds the same surfaces with negated disparities.
        const int y = h / 2, x = 130;
        const float dl = left.data[static_cast<size_t>(y) * left.stride + x];
        ASSERT_NE(dl, FLT_MAX);
        const int xr = static_cast<int>(std::lround(x - dl));
        EXPECT_NEAR(right.data[static_cast<size_t>(y) * right.stride + xr], -dl, 1.0f);
    }
}

TEST_F(HierarchicalStereoTest, LeftMapAloneUsesTheCoarseCheck) {
    const Scene scene = render(
        160,
        96,
        [](int x, int) { return (x >= 60 && x < 110) ? 30.0 : 10.0; },
        [](int x, int) { return (x >= 60 && x < 110) ? 1 : 0; });
    HierarchicalStereoGpu matcher;
    typed_image<float> left(160, 96, 1);
    std::vector<double> fractions;
    matcher.computeDisparity(
        scene.left, scene.right, left, pairParams(), [&](double p) { fractions.push_back(p); });
    const Accuracy a = measure(scene, left, 4);
    RecordProperty("within one", std::to_string(a.within_one));
    RecordProperty("hidden rejected", std::to_string(a.occluded_rejected));
    EXPECT_GE(a.within_one, 0.95);
    EXPECT_GE(a.occluded_rejected, 0.8);
    ASSERT_FALSE(fractions.empty());
    for (size_t i = 1; i < fractions.size(); ++i) EXPECT_GE(fractions[i], fractions[i - 1]);
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    EXPECT_GT(matcher.stage_times.count("filterCoarseLRCheck"), 0u);
    EXPECT_EQ(matcher.stage_times.count("filterLRCheck"), 0u);
    EXPECT_GT(matcher.volume, 0u);
    double staged = 0.0;
    for (const auto& entry : matcher.stage_times) {
        if (entry.first != "computeDisparity" && entry.first != "rangedDisparity/sg")
            staged += entry.second;
    }
    EXPECT_NEAR(matcher.total_seconds, staged, 1e-9);
}

TEST_F(HierarchicalStereoTest, StripesAndTilesGiveTheSameMap) {
    const Scene scene = render(
        200, 160, [](int x, int) { return 8.0 + 0.05 * x; }, [](int, int) { return 0; });
    HierarchicalStereoGpu whole;
    typed_image<float> expected(200, 160, 1);
    EXPECT_EQ(firstOutputLine([&] {
                  whole.computeDisparity(scene.left, scene.right, expected, pairParams(), nullptr);
              }),
              "[GPU] estimating 200x160x48 disparity using 200x160x8u tiles");

    // A memory limit that forces several stripes and tiles.
    HierarchicalStereoGpu split;
    split.setMemoryLimit(24u << 20);
    typed_image<float> pieces(200, 160, 1);
    const std::string log = firstOutputLine(
        [&] { split.computeDisparity(scene.left, scene.right, pieces, pairParams(), nullptr); });
    EXPECT_NE(log, "[GPU] estimating 200x160x48 disparity using 200x160x8u tiles");
    EXPECT_LT(split.tileWidth() * split.stripeHeight(), 200 * 160) << log;
    EXPECT_GE(measure(scene, pieces, 4).within_one, 0.95);
    int same = 0;
    for (int y = 0; y < 160; ++y) {
        for (int x = 0; x < 200; ++x) {
            const float a = expected.data[static_cast<size_t>(y) * 200 + x];
            const float b = pieces.data[static_cast<size_t>(y) * 200 + x];
            if ((a == FLT_MAX && b == FLT_MAX) || std::fabs(a - b) <= 1.0f) ++same;
        }
    }
    EXPECT_GE(same, 200 * 160 * 95 / 100);

    HierarchicalStereoGpu starved;
    starved.setMemoryLimit(1024);
    try {
        starved.computeDisparity(scene.left, scene.right, pieces, pairParams(), nullptr);
        FAIL() << "a 1 KB budget was accepted";
    } catch (const gpu::gpu_exception& e) {
        EXPECT_STREQ(e.what(), "Failure at gpu/hierarchical_stereo:116");
    }
}

TEST_F(HierarchicalStereoTest, MatchesImagesOfDifferentSampleTypes) {
    const Scene scene = render(
        128, 64, [](int, int) { return 11.0; }, [](int, int) { return 0; });
    // The right image as 16-bit samples of the same scene.
    any_image right16;
    right16.allocate(128, 64, 1, kDataTypeUInt16);
    auto* samples = reinterpret_cast<unsigned short*>(right16.data);
    for (size_t i = 0; i < 128 * 64; ++i)
        samples[i] = static_cast<unsigned short>(scene.right.data[i] * 257);
    HierarchicalStereoGpu matcher;
    typed_image<float> left(128, 64, 1);
    EXPECT_EQ(firstOutputLine([&] {
                  matcher.computeDisparity(scene.left, right16, left, pairParams(), nullptr);
              }),
              "[GPU] estimating 128x64x48 disparity using 128x64x(8u-16u) tiles");
    EXPECT_GE(measure(scene, left, 4).within_one, 0.95);
}

TEST_F(HierarchicalStereoTest, TextureFilterRejectsFlatAreas) {
    Scene scene = render(
        128, 64, [](int, int) { return 9.0; }, [](int, int) { return 0; });
    // A flat patch on the surface, seen by both cameras.
    for (int y = 20; y < 44; ++y) {
        for (int x = 60; x < 90; ++x) {
            scene.left.data[static_cast<size_t>(y) * 128 + x] = 128;
            scene.right.data[static_cast<size_t>(y) * 128 + x - 9] = 128;
        }
    }
    HierarchicalStereoParams params = pairParams();
    params.dog_threshold = -2.0f;
    HierarchicalStereoGpu matcher;
    typed_image<float> left(128, 64, 1);
    matcher.computeDisparity(scene.left, scene.right, left, params, nullptr);
    int flat = 0, rejected = 0;
    for (int y = 23; y < 41; ++y) {
        for (int x = 63; x < 87; ++x) {
            ++flat;
            if (left.data[static_cast<size_t>(y) * left.stride + x] == FLT_MAX) ++rejected;
        }
    }
    EXPECT_EQ(rejected, flat);
    // Textured pixels away from the patch keep their disparities.
    int textured = 0, kept = 0;
    for (int y = 4; y < 60; ++y) {
        for (int x = 20; x < 50; ++x) {
            ++textured;
            const float d = left.data[static_cast<size_t>(y) * left.stride + x];
            if (d != FLT_MAX && std::fabs(d - 9.0f) <= 1.0f) ++kept;
        }
    }
    EXPECT_GE(kept, textured * 95 / 100);
}

TEST_F(HierarchicalStereoTest, BadInputFailsBeforeAnythingChanges) {
    const Scene scene = render(
        64, 48, [](int, int) { return 5.0; }, [](int, int) { return 0; });
    auto withSize = [](int w, int h, int channels, int type) {
        any_image image;
        image.allocate(static_cast<size_t>(w), static_cast<size_t>(h), channels, type);
        return image;
    };
    HierarchicalStereoParams wide = pairParams();
    wide.disp_num = 65;
    HierarchicalStereoParams negative = pairParams();
    negative.disp_num = -4;
    HierarchicalStereoParams far_away = pairParams();
    far_away.disp_min = -100000;
    HierarchicalStereoParams even_window = pairParams();
    even_window.census_window = 6;
    HierarchicalStereoParams overflow = pairParams();
    overflow.num_directions = 16;
    overflow.P2 = 4000;
    HierarchicalStereoParams nan_threshold = pairParams();
    nan_threshold.dog_threshold = NAN;
    struct Case {
        const char* name;
        any_image left;
        any_image right;
        HierarchicalStereoParams params;
        const char* message;
    };
    const Case cases[] = {
        {"heights differ",
         scene.left,
         withSize(64, 40, 1, kDataTypeUInt8),
         pairParams(),
         "Failure at gpu/hierarchical_stereo:90: Images size mismatch!"},
        {"two channels",
         withSize(64, 48, 2, kDataTypeUInt8),
         withSize(64, 48, 2, kDataTypeUInt8),
         pairParams(),
         "Failure at gpu/hierarchical_stereo:88: Unsupported channels number: 2"},
        {"channel counts differ",
         withSize(64, 48, 3, kDataTypeUInt8),
         scene.right,
         pairParams(),
         "Failure at gpu/hierarchical_stereo:91: Images channels number mismatch!"},
        {"int16 samples",
         withSize(64, 48, 1, kDataTypeInt16),
         withSize(64, 48, 1, kDataTypeInt16),
         pairParams(),
         "Unsupported data type: int16"},
        {"range wider than the image",
         scene.left,
         scene.right,
         wide,
         "Failure at gpu/hierarchical_stereo:95: Invalid disparity range: minimum 0, count 65 for "
         "images 64 pixels wide"},
        {"negative count",
         scene.left,
         scene.right,
         negative,
         "Failure at gpu/hierarchical_stereo:95: Invalid disparity range: minimum 0, count -4 for "
         "images 64 pixels wide"},
        {"range outside the image",
         scene.left,
         scene.right,
         far_away,
         "Failure at gpu/hierarchical_stereo:95: Invalid disparity range: minimum -100000, count "
         "48 for images 64 pixels wide"},
        {"even census window",
         scene.left,
         scene.right,
         even_window,
         "Invalid stereo parameters: census window 6 is not an odd side from 1 to 31"},
        {"16-bit sums overflow",
         scene.left,
         scene.right,
         overflow,
         "Invalid stereo parameters: path sums of 16 directions with cost ceiling 255 and P2 4000 "
         "overflow 16-bit costs"},
        {"NaN texture threshold",
         scene.left,
         scene.right,
         nan_threshold,
         "Invalid stereo parameters: the texture threshold is not a finite number"},
    };
    HierarchicalStereoGpu matcher;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        typed_image<float> out(64, 48, 1);
        out.fill(7.0f);
        std::string log;
        try {
            log = firstOutputLine(
                [&] { matcher.computeDisparity(c.left, c.right, out, c.params, nullptr); });
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(log, "");
        for (size_t i = 0; i < 64 * 48; ++i) ASSERT_EQ(out.data[i], 7.0f);
    }
    // Without an active GPU context the matcher fails before it writes anything.
    typed_image<float> out(64, 48, 1);
    out.fill(7.0f);
    EXPECT_THROW(test::onFreshThread([&] {
                     HierarchicalStereoGpu fresh;
                     fresh.computeDisparity(scene.left, scene.right, out, pairParams(), nullptr);
                 }),
                 gpu::gpu_exception);
    for (size_t i = 0; i < 64 * 48; ++i) ASSERT_EQ(out.data[i], 7.0f);
    // An output of the wrong size is refused too.
    typed_image<float> small(32, 48, 1);
    EXPECT_THROW(matcher.computeDisparity(scene.left, scene.right, small, pairParams(), nullptr),
                 gpu::gpu_exception);
}

TEST(HierarchicalStereo, NamesDumpsAfterPrefixAndLevel) {
    HierarchicalStereoGpu matcher;
    matcher.setDumpPrefix("out/pair");
    EXPECT_EQ(matcher.dumpName(2), "out/pairl2");
}

TEST(HierarchicalStereo, EstimatesMemoryOfOneTile) {
    // 1000 x 1000, window 7, three channels, float32, no right map: TC = TR = 1064, 15 levels.
    const std::uint64_t bytes = HierarchicalStereoGpu::estimateMemory(
        1000, 1000, 7, 3, false, kDataTypeFloat32, kDataTypeFloat32);
    std::uint64_t pyramid = 0;
    std::uint64_t w = 1000, h = 1064;
    for (int l = 0; l < 15; ++l) {
        pyramid += 8 * w * h * 3;
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    const std::uint64_t m = 1000 * 1064, o = 500 * 532, N = 1064 * 1064, words = 5;
    EXPECT_EQ(bytes, pyramid + 8 * m + 8 * o + 324 * N + 640 * 2128 + 5120 + 8 * words * m);
}

}  // namespace
}  // namespace quarvel
