#include "align/keypoint_detector.h"

#include "align/descriptor_matchers.h"
#include "core/parallel.h"
#include "image/formats/jpeg_format.h"
#include "image/meta_tag.h"
#include "support/keypoint_scene.h"
#include "support/shared_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

namespace quarvel {
namespace {

constexpr double kPi = 3.14159265358979323846;

any_image toAny(const typed_image<float>& image) {
    return any_image::fromTypedImage(image);
}

// An 8-bit RGB copy of a grey float image (values 0..1 to 0..255).
any_image toRgb8(const typed_image<float>& image) {
    typed_image<unsigned char> rgb(image.width, image.height, ChannelLayout(ChannelLayout::RGB));
    for (size_t y = 0; y < image.height; ++y) {
        for (size_t x = 0; x < image.width; ++x) {
            const float v = std::min(1.0f, std::max(0.0f, image.row(y)[x]));
            for (int c = 0; c < 3; ++c) rgb.pixel(x, y)[c] = (unsigned char)(v * 255.0f + 0.5f);
        }
    }
    return any_image::fromTypedImage(rgb);
}

KeypointDetector::Params blobParams(bool binary) {
    KeypointDetector::Params p;
    p.threshold = 0.02f;
    p.binary = binary;
    return p;
}

std::string dataDir() {
    return test::sharedDataFolder();
}

// A gray eighth-size decode of a real photo (4000 x 2250 to 500 x 282); empty when it is absent.
any_image eighthSizePhoto(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return any_image();
    ImageReaderJPEG reader;
    if (!reader.open(file, {{MetaTag::ReadGray, Variant(1)}, {MetaTag::ReadScale, Variant(8)}}))
        return any_image();
    typed_image<unsigned char> image(reader.info().width, reader.info().height, 1);
    if (reader.info().channels != 1 || !reader.readRows(image.data, image.stride, nullptr))
        return any_image();
    return any_image::fromTypedImage(image);
}

// The record's defaults must suit what the facade feeds the detector: 8-bit photos scaled to
// 0..1. An aerial photo of a beach and promenade has hundreds of blobs at any sane threshold.
TEST(KeypointDetector, DefaultParametersFindBlobsOnARealPhoto) {
    const std::string path = dataDir() + "/brighton_beach/DJI_0018.JPG";
    const any_image photo = eighthSizePhoto(path);
    if (photo.width == 0)
        GTEST_SKIP() << "Real photo not found: " << path
                     << " (set QUARVEL_DATA_DIR to the shared data folder)";
    ASSERT_EQ(photo.width, 500u);
    KeypointDetector detector{KeypointDetector::Params()};
    Keypoints keypoints, coarse;
    detector.detect(photo, typed_image<unsigned char>(), keypoints, coarse, 0, 0);
    EXPECT_GT(keypoints.points.size(), 200u);
    EXPECT_EQ(coarse.points.size(), keypoints.points.size());
}

TEST(KeypointDetector, DescribesBlobsWithColoursAndLimits) {
    const typed_image<float> image =
        test::renderBlobs(test::randomBlobs(600, 320, 240, 3), 320, 240);
    struct Case {
        bool binary;
        uint64_t descriptor_size;
        int kind;
    };
    for (const Case& c : {Case{true, 61, 1}, Case{false, 128, 0}}) {
        SCOPED_TRACE(c.binary);
        KeypointDetector detector(blobParams(c.binary));
        Keypoints keypoints;
        Keypoints coarse;
        detector.detect(toRgb8(image), {}, keypoints, coarse, 300, 50);
        EXPECT_EQ(keypoints.descriptorSize, c.descriptor_size);
        EXPECT_EQ(keypoints.descriptorKind, c.kind);
        EXPECT_GT(keypoints.points.size(), 150u);
        EXPECT_LE(keypoints.points.size(), 300u);
        EXPECT_LE(coarse.points.size(), 50u);
        EXPECT_GT(coarse.points.size(), 20u);
        EXPECT_EQ(keypoints.width, 320u);
        uint32_t total = 0;
        for (uint32_t n : keypoints.groupCounts) total += n;
        EXPECT_EQ(total, keypoints.points.size());
        // One RGB byte colour per point, close to the grey value under the point.
        ASSERT_EQ(keypoints.colors.width, keypoints.points.size());
        ASSERT_EQ(keypoints.colors.type, kDataTypeUInt8);
        ASSERT_EQ(keypoints.colors.channels, 3);
        EXPECT_EQ(keypoints.colors.roles.red, 0);
        // The coarse points are the large ones.
        double coarse_scale = 0;
        for (const auto& p : coarse.points) coarse_scale += p.scale;
        double all_scale = 0;
        for (const auto& p : keypoints.points) all_scale += p.scale;
        EXPECT_GT(coarse_scale / coarse.points.size(), all_scale / keypoints.points.size());
    }
}

TEST(KeypointDetector, OutputDoesNotDependOnTheThreadCount) {
    const typed_image<float> image =
        test::renderBlobs(test::randomBlobs(500, 240, 180, 8), 240, 180);
    std::vector<Keypoints> runs;
    for (int threads : {1, 3, 8}) {
        ThreadCountScope scope(threads);
        KeypointDetector detector(blobParams(true));
        Keypoints keypoints;
        Keypoints coarse;
        detector.detect(toAny(image), {}, keypoints, coarse, 200, 30);
        runs.push_back(keypoints);
    }
    for (size_t r = 1; r < runs.size(); ++r) {
        ASSERT_EQ(runs[r].points.size(), runs[0].points.size());
        EXPECT_EQ(runs[r].descriptors, runs[0].descriptors);
        EXPECT_EQ(runs[r].groupCounts, runs[0].groupCounts);
        for (size_t i = 0; i < runs[0].points.size(); ++i) {
            EXPECT_EQ(runs[r].points[i].x, runs[0].points[i].x);
            EXPECT_EQ(runs[r].points[i].response, runs[0].points[i].response);
        }
    }
}

TEST(KeypointDetector, MaskAndLimitEdgeCases) {
    const typed_image<float> image =
        test::renderBlobs(test::randomBlobs(300, 160, 120, 5), 160, 120);
    KeypointDetector detector(blobParams(true));
    Keypoints all;
    Keypoints coarse_all;
    detector.detect(toAny(image), {}, all, coarse_all, 0, 0);
    ASSERT_GT(all.points.size(), 10u);
    EXPECT_EQ(coarse_all.points.size(), all.points.size());
    Keypoints negative;
    Keypoints coarse;
    detector.detect(toAny(image), {}, negative, coarse, -5, 0);
    EXPECT_EQ(negative.points.size(), all.points.size());

    typed_image<unsigned char> mask(160, 120, 1);
    mask.fill(0);
    Keypoints masked;
    detector.detect(toAny(image), mask, masked, coarse, 0, 0);
    EXPECT_TRUE(masked.points.empty());
    EXPECT_TRUE(coarse.points.empty());
    EXPECT_EQ(masked.colors.width, 0u);

    // Only the left half of the photo.
    for (size_t y = 0; y < 120; ++y) {
        for (size_t x = 0; x < 80; ++x) mask.row(y)[x] = 1;
    }
    detector.detect(toAny(image), mask, masked, coarse, 0, 0);
    EXPECT_GT(masked.points.size(), 0u);
    for (const auto& p : masked.points) EXPECT_LT(p.x, 80.0f);

    typed_image<unsigned char> wrong(100, 120, 1);
    wrong.fill(1);
    EXPECT_THROW(detector.detect(toAny(image), wrong, masked, coarse, 0, 0), std::runtime_error);
}

TEST(KeypointDetector, CornerPipelineDescribesCorners) {
    typed_image<float> image(200, 160, 1);
    image.fill(0.2f);
    for (size_t y = 40; y < 120; ++y) {
        for (size_t x = 50; x < 150; ++x) image.row(y)[x] = 0.8f;
    }
    for (int downscale : {0, 1, 2}) {
        SCOPED_TRACE(downscale);
        KeypointDetector::Params p;
        p.detector = 0;
        p.threshold = 1e-4f;
        p.downscale = downscale;
        KeypointDetector detector(p);
        Keypoints keypoints;
        Keypoints coarse;
        detector.detect(toAny(image), {}, keypoints, coarse, 0, 0);
        EXPECT_EQ(keypoints.descriptorSize, 128u);
        bool found = false;
        for (const auto& pt : keypoints.points) {
            found |= std::hypot(pt.x - 50.0, pt.y - 40.0) < 5.0;
        }
        EXPECT_TRUE(found);
    }
}

TEST(KeypointDetector, TinyImagesReadNothingOutside) {
    // Sizes around the limits of the stages: a 2 x 2 colour cell after the reduction by 4
    // (8 pixels), the 3 x 3 gradient taps, the five-pixel extremum blocks.
    const size_t sizes[][2] = {{1, 1}, {2, 7}, {3, 3}, {5, 4}, {7, 7}, {8, 1}, {9, 9}};
    for (const auto& size : sizes) {
        const size_t w = size[0];
        const size_t h = size[1];
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        typed_image<float> image(w, h, 1);
        for (size_t y = 0; y < h; ++y) {
            for (size_t x = 0; x < w; ++x) image.row(y)[x] = float((x * 7 + y * 3) % 5) / 5.0f;
        }
        for (int detector_kind : {0, 1}) {
            KeypointDetector::Params p = blobParams(detector_kind == 1);
            p.detector = detector_kind;
            p.threshold = 0.0f;
            KeypointDetector detector(p);
            Keypoints keypoints;
            Keypoints coarse;
            detector.detect(toRgb8(image), {}, keypoints, coarse, 10, 5);
            EXPECT_LE(keypoints.points.size(), 10u);
        }
    }
}

TEST(KeypointDetector, SampleColorsInterpolatesAndHandlesTinySources) {
    typed_image<unsigned short> source(4, 3, 2);
    for (size_t y = 0; y < 3; ++y) {
        for (size_t x = 0; x < 4; ++x) {
            source.pixel(x, y)[0] = (unsigned short)(100 * x);
            source.pixel(x, y)[1] = (unsigned short)(1000 * y);
        }
    }
    Keypoints points;
    points.points = {{6.0f, 2.0f, 1, 1}, {20.0f, 14.0f, 1, 1}};
    any_image colors;
    KeypointDetector::sampleColors(any_image::fromTypedImage(source), 4, points, colors);
    ASSERT_EQ(colors.width, 2u);
    const auto* c = reinterpret_cast<const unsigned short*>(colors.data);
    EXPECT_EQ(c[0], 150);  // x 1.5
    EXPECT_EQ(c[1], 500);  // y 0.5
    EXPECT_EQ(c[2], 500);  // x 5 extrapolates beyond the last cell
    EXPECT_EQ(c[3], 3500);

    typed_image<unsigned char> one(1, 5, 1);
    one.fill(9);
    KeypointDetector::sampleColors(any_image::fromTypedImage(one), 4, points, colors);
    ASSERT_EQ(colors.width, 2u);
    EXPECT_EQ(colors.data[0], 0);
    KeypointDetector::sampleColors(any_image(), 4, points, colors);
    EXPECT_TRUE(colors.empty());
}

// The same scene rendered as a photo and as a turned and enlarged copy: descriptors of the same
// scene points must match each other.
TEST(KeypointDetector, DescriptorsMatchARotatedScaledCopy) {
    const std::vector<test::Blob> blobs = test::randomBlobs(2500, 480, 360, 11);
    const double angle = 0.5;
    const double scale = 1.25;
    const typed_image<float> first = test::renderBlobs(blobs, 480, 360);
    const typed_image<float> second =
        test::renderBlobs(blobs, 520, 520, angle, scale, 240, 180, 260, 260);
    for (bool binary : {true, false}) {
        SCOPED_TRACE(binary);
        KeypointDetector detector(blobParams(binary));
        Keypoints a, b, coarse;
        detector.detect(toAny(first), {}, a, coarse, 1500, 10);
        detector.detect(toAny(second), {}, b, coarse, 1500, 10);
        ASSERT_GT(a.points.size(), 300u);
        ASSERT_GT(b.points.size(), 300u);
        int matched = 0;
        int correct = 0;
        size_t a_start = 0;
        size_t b_start = 0;
        for (size_t g = 0; g < std::min(a.groupCounts.size(), b.groupCounts.size()); ++g) {
            std::vector<int> result(b.groupCounts[g]);
            if (binary) {
                feat::BruteForceMatcherHamming m;
                m.setThreshold(40);
                m.build(a.descriptors.data() + a_start * 61, 61, int(a.groupCounts[g]), true);
                m.match(b.descriptors.data() + b_start * 61,
                        61,
                        int(result.size()),
                        result.data(),
                        true);
            } else {
                FeatureSet fa, fb;
                toKeyPointSet(a, fa);
                toKeyPointSet(b, fb);
                feat::BruteForceMatcher m;
                m.build(fa.row(a_start), 128, int(a.groupCounts[g]), true);
                m.match(fb.row(b_start), 128, int(result.size()), result.data(), true);
            }
            for (size_t i = 0; i < result.size(); ++i) {
                if (result[i] < 0) continue;
                ++matched;
                const auto& pa = a.points[a_start + size_t(result[i])];
                const auto& pb = b.points[b_start + i];
                const double dx = pa.x - 240.0;
                const double dy = pa.y - 180.0;
                const double ex = 260 + scale * (std::cos(angle) * dx - std::sin(angle) * dy);
                const double ey = 260 + scale * (std::sin(angle) * dx + std::cos(angle) * dy);
                correct += std::hypot(ex - pb.x, ey - pb.y) < 2.0;
            }
            a_start += a.groupCounts[g];
            b_start += b.groupCounts[g];
        }
        EXPECT_GT(matched, 100);
        EXPECT_GT(correct, 0.9 * matched) << correct << " of " << matched;
    }
    (void)kPi;
}

}  // namespace
}  // namespace quarvel
