#include "tasks/task_optimize_cameras.h"

#include "core/absolute_orientation.h"
#include "core/exceptions.h"
#include "core/progress.h"
#include "core/rotation.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/meta_data.h"
#include "document/pointcloud/point_cloud.h"
#include "document/sensor.h"
#include "support/synthetic_chunk.h"
#include "tasks/quiet_output.h"
#include "tasks/task_triangulate_points.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel {
namespace {

using test::QuietOutput;
using test::SyntheticChunk;

const char kStore[4] = {1, 0, 0, 0};
const char kStoreAll[4] = {1, 0, 1, 0};
const char kDocs[4] = {1, 1, 1, 0};
const char kLoad[4] = {0, 0, 0, 0};

vector3<double> centreOf(const matrix4x4<double>& t) {
    return {t(0, 3) / t(3, 3), t(1, 3) / t(3, 3), t(2, 3) / t(3, 3)};
}

// RMS distance of the camera centres from the true ones after the best similarity (the
// adjustment is free to move the whole block).
double centreError(const SyntheticChunk& s) {
    std::vector<vector3<double>> found;
    for (std::size_t i = 0; i < s.centres.size(); ++i)
        found.push_back(centreOf(s.chunk->camera(static_cast<int>(i))->transform()));
    matrix4x4<double> m;
    if (!absoluteOrientation(
            m, found.data(), s.centres.data(), found.size(), nullptr, true, nullptr))
        return INFINITY;
    double sum = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const vector3<double> d = m.transformPoint(found[i]) - s.centres[i];
        sum += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    }
    return std::sqrt(sum / static_cast<double>(found.size()));
}

SyntheticChunk alignedGrid() {
    test::SyntheticChunkOptions o;
    o.columns = 4;
    o.rows = 3;
    o.noise = 0.3;
    o.aligned = true;
    return test::makeSyntheticChunk(o);
}

// Moves every camera by up to half a metre and turns it by up to a hundredth of a radian, and
// puts the focal length 2% off.
void perturb(SyntheticChunk& s) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> shift(-0.5, 0.5);
    std::uniform_real_distribution<double> turn(-0.01, 0.01);
    for (std::size_t i = 0; i < s.centres.size(); ++i) {
        const vector3<double> c =
            s.centres[i] + vector3<double>(shift(rng), shift(rng), shift(rng));
        const matrix3x3<double> r =
            rotationFromVector({turn(rng), turn(rng), turn(rng)}) * s.rotations[i];
        s.chunk->camera(static_cast<int>(i))->setTransform(test::cameraTransform(c, r));
    }
    Calibration k = s.sensor->calibration();
    k.f *= 1.02;
    s.sensor->setCalibration(k);
}

TEST(TaskOptimizeCameras, RestoresPerturbedPosesAndRecordsTheRun) {
    SyntheticChunk s = alignedGrid();
    perturb(s);
    const double before = centreError(s);
    ASSERT_GT(before, 0.1);
    TaskOptimizeCameras task;
    ASSERT_TRUE(task.isApplicableToChunk(s.chunk));
    {
        QuietOutput quiet;
        task.runChunk(s.chunk, ProgressCallback());
    }
    EXPECT_LT(centreError(s), 0.02);
    EXPECT_NEAR(s.sensor->calibration().f, 3500, 3500 * 0.002);
    const auto meta = s.chunk->meta();
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->value("optimize/fit_flags"), "f cx cy k1 k2 k3 p1 p2");
    EXPECT_EQ(meta->value("optimize/adaptive_fitting"), "false");
    EXPECT_TRUE(meta->contains("optimize/duration"));
    EXPECT_TRUE(meta->contains("optimize/sigma0"));
}

TEST(TaskOptimizeCameras, AdaptiveFittingAndNoTermsRestorePosesToo) {
    for (const bool adaptive : {true, false}) {
        SyntheticChunk s = alignedGrid();
        perturb(s);
        // Leave the focal length right: with no term fitted only poses and points move.
        s.sensor->setCalibration(s.sensor->initialCalibration());
        TaskOptimizeCameras task;
        task.adaptive_fitting = adaptive;
        if (!adaptive) {
            task.fit_f = task.fit_cx = task.fit_cy = false;
            task.fit_k1 = task.fit_k2 = task.fit_k3 = task.fit_p1 = task.fit_p2 = false;
        }
        {
            QuietOutput quiet;
            task.runChunk(s.chunk, ProgressCallback());
        }
        EXPECT_LT(centreError(s), 0.02) << adaptive;
        const auto meta = s.chunk->meta();
        ASSERT_NE(meta, nullptr);
        EXPECT_EQ(meta->value("optimize/adaptive_fitting"), adaptive ? "true" : "false");
        // In adaptive mode the flags still name the set terms; with none set the key is absent.
        EXPECT_EQ(meta->contains("optimize/fit_flags"), adaptive);
    }
}

vector3<double> meanValidPoint(const SyntheticChunk& s) {
    vector3<double> sum;
    double n = 0;
    for (const PointCloud::Point& p : s.frame->pointCloud()->points()->data) {
        if (!(p.flags & 1u)) continue;
        sum += vector3<double>(p.x, p.y, p.z);
        ++n;
    }
    return sum * (1.0 / n);
}

TEST(TaskOptimizeCameras, RegionFollowsThePoints) {
    SyntheticChunk s = alignedGrid();
    perturb(s);
    oriented_bbox3<double> region;
    region.center = meanValidPoint(s);
    region.size = vector3<double>(40, 30, 10);
    s.chunk->setRegion(region);
    TaskOptimizeCameras task;
    {
        QuietOutput quiet;
        task.runChunk(s.chunk, ProgressCallback());
    }
    // The region's centre sat on the points' centroid and moves with the points.
    const oriented_bbox3<double> after = s.chunk->region();
    const vector3<double> centroid = meanValidPoint(s);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(after.center[k], centroid[k], 0.05);
    EXPECT_NEAR(after.size[0] / region.size[0], after.size[2] / region.size[2], 1e-9);

    // With no region yet there is nothing to move.
    SyntheticChunk bare = alignedGrid();
    {
        QuietOutput quiet;
        task.runChunk(bare.chunk, ProgressCallback());
    }
    EXPECT_TRUE(bare.chunk->region() == oriented_bbox3<double>());
}

TEST(TaskOptimizeCameras, BadInputChangesNothing) {
    TaskOptimizeCameras task;
    EXPECT_THROW(task.runChunk(nullptr, ProgressCallback()), null_chunk);
    EXPECT_FALSE(task.isApplicableToChunk(nullptr));
    EXPECT_FALSE(task.isApplicableToChunk(test::makeSyntheticChunk({}).chunk));

    for (const double bad : {NAN, INFINITY}) {
        SyntheticChunk s = alignedGrid();
        Calibration k = s.sensor->calibration();
        k.brown.k1 = bad;
        s.sensor->setCalibration(k);
        const matrix4x4<double> pose = s.chunk->camera(0)->transform();
        try {
            task.runChunk(s.chunk, ProgressCallback());
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Invalid calibration");
        }
        EXPECT_TRUE(s.chunk->camera(0)->transform() == pose);
        EXPECT_FALSE(s.chunk->meta() && s.chunk->meta()->contains("optimize/duration"));
    }
}

TEST(TaskOptimizeCameras, SinglePhotoChunkKeepsItsAlignment) {
    test::SyntheticChunkOptions o;
    o.columns = 1;
    o.rows = 1;
    o.aligned = true;
    SyntheticChunk s = test::makeSyntheticChunk(o);
    const matrix4x4<double> pose = s.chunk->camera(0)->transform();
    const std::int64_t points = s.frame->pointCloud()->countValidPoints();
    TaskOptimizeCameras task;
    ASSERT_TRUE(task.isApplicableToChunk(s.chunk));
    try {
        QuietOutput quiet;
        task.runChunk(s.chunk, ProgressCallback());
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Not enough aligned cameras");
    }
    // The lone camera keeps its pose and the tie points their positions.
    EXPECT_TRUE(s.chunk->camera(0)->hasTransform());
    EXPECT_TRUE(s.chunk->camera(0)->transform() == pose);
    EXPECT_EQ(s.frame->pointCloud()->countValidPoints(), points);
}

TEST(TaskOptimizeCamerasParams, SummaryTable) {
    struct Case {
        const char* expected;
        void (*set)(TaskOptimizeCamerasParams&);
    };
    const Case cases[] = {
        {"f, cx, cy, k1-k3, p1, p2, adaptive fitting = 0", [](TaskOptimizeCamerasParams&) {}},
        {"adaptive fitting = 1",
         [](TaskOptimizeCamerasParams& t) {
             t.fit_f = t.fit_cx = t.fit_cy = t.fit_k1 = t.fit_k2 = t.fit_k3 = false;
             t.fit_p1 = t.fit_p2 = false;
             t.adaptive_fitting = true;
         }},
        {"f, cx, cy, k1, k2, k4, p1, p2, adaptive fitting = 0",
         [](TaskOptimizeCamerasParams& t) {
             t.fit_k3 = false;
             t.fit_k4 = true;
         }},
        {"f, cx, cy, b1, b2, k1-k4, p1-p4, s1s2, adaptive fitting = 0",
         [](TaskOptimizeCamerasParams& t) {
             t.fit_b1 = t.fit_b2 = t.fit_k4 = t.fit_p3 = t.fit_p4 = t.fit_s1s2 = true;
         }},
        {"f, cx, cy, k1-k3, p1-p3, adaptive fitting = 0",
         [](TaskOptimizeCamerasParams& t) { t.fit_p3 = true; }},
    };
    for (const Case& c : cases) {
        TaskOptimizeCamerasParams t;
        c.set(t);
        EXPECT_EQ(t.parameterSummary(), c.expected);
    }
    TaskOptimizeCamerasParams t;
    EXPECT_EQ(t.fitMask(), 0x6e7u);
    t.fit_s1s2 = true;
    t.fitExtraTerms = true;
    EXPECT_EQ(t.fitMask(), 0x7ffe6e7u);
}

TEST(TaskOptimizeCamerasParams, Serialization) {
    TaskOptimizeCamerasParams t;
    ParamMap map;
    t.serialize(map, kStore);
    EXPECT_TRUE(map.empty());
    t.serialize(map, kStoreAll);
    EXPECT_EQ(map.size(), 15u);
    ParamMap docs;
    t.serialize(docs, kDocs);
    EXPECT_EQ(docs.size(), 14u);
    EXPECT_EQ(docs.count("fit_s1s2"), 0u);
    EXPECT_EQ(docs.at("fit_k4").toString(),
              "Enable optimization of k4 radial distortion coefficient.\n\n:type: bool");

    ParamMap in{{"fit_k4", Variant(true)}, {"fit_f", Variant(0)}};
    TaskOptimizeCamerasParams loaded;
    loaded.serialize(in, kLoad);
    EXPECT_TRUE(loaded.fit_k4);
    // An int is not a bool: the field keeps its value.
    EXPECT_TRUE(loaded.fit_f);
}

TEST(TaskTriangulatePoints, RebuildsPointsFromTheCameras) {
    SyntheticChunk s = alignedGrid();
    // Forget every point position.
    auto cloud = s.frame->pointCloud();
    auto points = std::make_shared<PointCloud::Points>(*cloud->points());
    for (PointCloud::Point& p : points->data) p.flags = 0;
    cloud->setPoints(points);
    ASSERT_EQ(cloud->countValidPoints(), 0);
    const matrix4x4<double> pose = s.chunk->camera(5)->transform();

    // Region fitting reads tie points through the reader the point-cloud layer installs.
    Chunk::setTiePointReader([](const Asset& asset) {
        std::vector<vector3<double>> out;
        for (const auto& p : static_cast<const PointCloud&>(asset).points()->data)
            if (p.flags & 1u) out.emplace_back(p.x, p.y, p.z);
        return out;
    });
    struct Reset {
        ~Reset() { Chunk::setTiePointReader(nullptr); }
    } reset;
    TaskTriangulatePoints task;
    ASSERT_TRUE(task.isApplicableToChunk(s.chunk));
    task.min_image = 100;  // more than the twelve cameras: becomes twelve
    {
        QuietOutput quiet;
        task.runChunk(s.chunk, ProgressCallback());
    }
    // Only points seen by all twelve cameras are kept.
    std::vector<int> seen(s.points.size(), 0);
    for (std::uint32_t key = 0; key < 12; ++key)
        for (const PointCloud::Projection& p : cloud->projectionsByKey(key, false)->data)
            ++seen[p.track];
    for (const PointCloud::Point& p : s.frame->pointCloud()->points()->data) {
        if (p.flags & 1u) {
            EXPECT_EQ(seen[p.track], 12);
        }
    }
    EXPECT_LT(s.frame->pointCloud()->countValidPoints(), 50);

    task.min_image = 2;
    {
        QuietOutput quiet;
        task.runChunk(s.chunk, ProgressCallback());
    }
    const auto rebuilt = s.frame->pointCloud()->points();
    std::size_t valid = 0;
    double worst = 0;
    for (const PointCloud::Point& p : rebuilt->data) {
        if (!(p.flags & 1u)) continue;
        ++valid;
        const vector3<double>& x = s.points[p.track];
        worst =
            std::max({worst, std::fabs(p.x - x[0]), std::fabs(p.y - x[1]), std::fabs(p.z - x[2])});
    }
    EXPECT_GT(valid, rebuilt->data.size() * 8 / 10);
    EXPECT_LT(worst, 0.5);
    EXPECT_TRUE(s.chunk->camera(5)->transform() == pose);
    // The chunk had no region: it gets one from the new points.
    const oriented_bbox3<double> region = s.chunk->region();
    EXPECT_GT(region.size[0], 0);

    // A region that exists stays where it is.
    oriented_bbox3<double> fixed;
    fixed.size = vector3<double>(1, 2, 3);
    s.chunk->setRegion(fixed);
    {
        QuietOutput quiet;
        task.runChunk(s.chunk, ProgressCallback());
    }
    EXPECT_TRUE(s.chunk->region() == fixed);
    EXPECT_THROW(task.runChunk(nullptr, ProgressCallback()), null_chunk);
}

TEST(TaskTriangulatePoints, ParametersAndBadThresholds) {
    TaskTriangulatePoints task;
    EXPECT_EQ(task.name(), "TriangulatePoints");
    EXPECT_EQ(task.type(), 68);
    ParamMap map;
    task.serialize(map, kStore);
    EXPECT_TRUE(map.empty());
    task.serialize(map, kStoreAll);
    EXPECT_EQ(map.size(), 5u);
    ParamMap docs;
    task.serialize(docs, kDocs);
    EXPECT_TRUE(docs.empty());
    ParamMap in{{"filter_threshold", Variant(5)}, {"model_threshold", Variant(4.0f)}};
    task.serialize(in, kLoad);
    EXPECT_EQ(task.filter_threshold, 20.0f);
    EXPECT_EQ(task.model_threshold, 4.0f);

    SyntheticChunk s = alignedGrid();
    task.model_threshold = NAN;
    QuietOutput quiet;
    EXPECT_THROW(task.runChunk(s.chunk, ProgressCallback()), std::invalid_argument);
    EXPECT_GT(s.frame->pointCloud()->countValidPoints(), 0);
}

}  // namespace
}  // namespace quarvel
