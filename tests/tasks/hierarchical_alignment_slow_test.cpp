#include "core/absolute_orientation.h"
#include "core/exceptions.h"
#include "core/progress.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/group.h"
#include "document/pointcloud/point_cloud.h"
#include "support/synthetic_chunk.h"
#include "tasks/quiet_output.h"
#include "tasks/structure_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <vector>

namespace quarvel {
namespace {

using test::QuietOutput;
using test::SyntheticChunk;
using test::SyntheticChunkOptions;

struct Accuracy {
    int aligned = 0;
    double rms = 0;  // metres, after the best similarity onto the true centres
};

Accuracy centreAccuracy(const SyntheticChunk& s) {
    std::vector<vector3<double>> found;
    std::vector<vector3<double>> truth;
    for (std::size_t i = 0; i < s.centres.size(); ++i) {
        const auto camera = s.chunk->camera(static_cast<int>(i));
        if (!camera || !camera->hasTransform()) continue;
        const matrix4x4<double> t = camera->transform();
        found.push_back({t(0, 3) / t(3, 3), t(1, 3) / t(3, 3), t(2, 3) / t(3, 3)});
        truth.push_back(s.centres[i]);
    }
    Accuracy a;
    a.aligned = static_cast<int>(found.size());
    matrix4x4<double> m;
    if (!absoluteOrientation(m, found.data(), truth.data(), found.size(), nullptr, true, nullptr))
        return {a.aligned, INFINITY};
    double sum = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const vector3<double> d = m.transformPoint(found[i]) - truth[i];
        sum += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    }
    a.rms = std::sqrt(sum / static_cast<double>(found.size()));
    return a;
}

// Thresholds in pixels as the align-cameras task gives them for these 4000 x 3000 photos.
StructureBuilder builderFor(int mode) {
    StructureBuilder b;
    b.mode = mode;
    b.filterThreshold = 0.004f * 3500;
    b.modelThreshold = 0.002f * 3500;
    b.angleThreshold = 2;
    b.sigmaFactor = 3;
    b.minInliers = 10;
    b.confidence = 0.99f;
    b.minImages = 2;
    b.sigmaFiltering = true;
    b.adaptiveFitting = false;
    return b;
}

std::set<std::uint32_t> allKeys(const SyntheticChunk& s) {
    std::set<std::uint32_t> keys;
    for (std::size_t i = 0; i < s.centres.size(); ++i) keys.insert(static_cast<std::uint32_t>(i));
    return keys;
}

TEST(StructureBuilder, HierarchicalAlignmentOf300PhotosMatchesOnePass) {
    SyntheticChunkOptions o;
    o.columns = 20;
    o.rows = 15;
    o.pointDensity = 0.15;
    o.noise = 0.5;
    SyntheticChunk plain = test::makeSyntheticChunk(o);
    SyntheticChunk grouped = test::makeSyntheticChunk(o);
    {
        QuietOutput quiet;
        ASSERT_TRUE(builderFor(1).alignCameras(plain.chunk, allKeys(plain), ProgressCallback()));
        ASSERT_TRUE(
            builderFor(2).alignCameras(grouped.chunk, allKeys(grouped), ProgressCallback()));
    }
    const Accuracy a = centreAccuracy(plain);
    const Accuracy b = centreAccuracy(grouped);
    EXPECT_EQ(a.aligned, 300);
    EXPECT_EQ(b.aligned, 300);
    EXPECT_LT(a.rms, 0.05);
    EXPECT_LT(b.rms, std::max(1.5 * a.rms, 0.01));
}

}  // namespace
}  // namespace quarvel
