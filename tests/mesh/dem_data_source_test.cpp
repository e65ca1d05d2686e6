#include "mesh/elevation/dem_data_source.h"

#include "core/exceptions.h"
#include "core/parallel.h"
#include "dense/dense_cloud_builder_points.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/dense/dense_cloud.h"
#include "document/dense/dense_points.h"
#include "document/frame.h"
#include "document/pointcloud/point_cloud.h"
#include "document/sensor.h"
#include "mesh/elevation/elevation_filters.h"
#include "mesh/elevation/elevation_masks.h"
#include "mesh/elevation/point_height_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quarvel {
namespace {

constexpr float kNoData = -32767.f;

struct DensePoint {
    double x, y, z;
    int cls;
    bool removed;
};

// A frame of a chunk without region limit, holding a dense cloud of the given points on a
// 0.01 quantum (one root node of edge 2.56 from the origin), so positions at cell centres
// (k + 0.5) / 100 come back exactly.
struct DenseScene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame(0);
    std::shared_ptr<DenseCloud> cloud;

    explicit DenseScene(const std::vector<DensePoint>& points) {
        installDensePointsBuilder();
        DensePointsList list;
        list.colors.resize(0, ChannelLayout(ChannelLayout::RGB), 2);
        for (const DensePoint& p : points) {
            DensePointsList::VertexType v;
            v.x = float(p.x), v.y = float(p.y), v.z = float(p.z);
            v.cls = uint8_t(p.cls | (p.removed ? DenseTree::Point::kRemoved : 0));
            const unsigned char rgb[3] = {0, 0, 0};
            list.pushBack(v, rgb);
        }
        auto block = std::make_shared<DensePoints>();
        block->index.levels = 1;
        block->index.origin = {0, 0, 0};
        block->index.size = {2.56, 2.56, 2.56};
        block->build(list, true);
        auto tile = std::make_shared<DenseCloud::Tile>();
        tile->points = block;
        cloud = std::make_shared<DenseCloud>(frame);
        cloud->addTile(tile);
        frame->setDenseCloud(cloud);
    }
};

float at(const typed_image<float>& raster, size_t j, size_t i) {
    return raster.row(i)[j];
}

TEST(DemDataSource, NothingBoundRaisesNullDataSource) {
    DemDataSource source;
    const double c0[2] = {0, 0}, c1[2] = {1, 1};
    try {
        (void)source.rasterize(c0, c1, 4, 4);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Null data source");
    }
    EXPECT_EQ(source.resolution(), 0);
    EXPECT_TRUE(source.extent().isEmpty());
}

TEST(DemDataSource, DenseCellsKeepTheHighestPointOfTheUsedClasses) {
    DenseScene scene({{0.505, 0.505, 1.005, 1, false},
                      {0.515, 0.525, 1.505, 2, false},
                      {0.585, 0.555, 0.255, 2, false},
                      {0.595, 0.595, 2.005, 2, true},  // removed: never counts
                      {0.105, 0.805, 0.405, 1, false},
                      {0.005, 0.005, 0.305, 2, false},    // on the near edge: column 0
                      {1.005, 0.505, 0.705, 2, false}});  // on the far edge: unused
    const double c0[2] = {0.005, 0.005}, c1[2] = {1.005, 1.005};
    const struct {
        const char* name;
        std::set<int> classes;
        float cell55, cell18, cell00;
    } cases[] = {{"all classes", {}, 1.505f, 0.405f, 0.305f},
                 {"class 2", {2, 300, -1}, 1.505f, kNoData, 0.305f},
                 {"class 1", {1}, 1.005f, 0.405f, kNoData}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DemDataSource source;
        source.setClasses(c.classes);
        source.setNoDataValue(kNoData);
        source.prepareDenseCloud(scene.cloud);
        const typed_image<float> raster = source.rasterize(c0, c1, 10, 10);
        ASSERT_NE(raster.data, nullptr);
        EXPECT_NEAR(at(raster, 5, 5), c.cell55, 1e-5);
        EXPECT_NEAR(at(raster, 1, 8), c.cell18, 1e-5);
        EXPECT_NEAR(at(raster, 0, 0), c.cell00, 1e-5);
        EXPECT_EQ(at(raster, 9, 5), kNoData);
        EXPECT_EQ(at(raster, 3, 3), kNoData);
    }
}

TEST(DemDataSource, MirroredAndDistantRectangles) {
    DenseScene scene({{0.125, 0.305, 1.005, 1, false}, {0.905, 0.705, 0.505, 1, false}});
    DemDataSource source;
    source.setNoDataValue(kNoData);
    source.prepareDenseCloud(scene.cloud);
    EXPECT_NEAR(source.extent().min[0], 0.125, 1e-9);
    EXPECT_NEAR(source.extent().max[2], 1.005, 1e-9);
    const double a0[2] = {0, 0}, a1[2] = {1, 1}, m0[2] = {1, 0}, m1[2] = {0, 1};
    const typed_image<float> plain = source.rasterize(a0, a1, 10, 10);
    const typed_image<float> mirrored = source.rasterize(m0, m1, 10, 10);
    ASSERT_NE(plain.data, nullptr);
    ASSERT_NE(mirrored.data, nullptr);
    for (size_t i = 0; i < 10; ++i)
        for (size_t j = 0; j < 10; ++j) EXPECT_EQ(at(plain, j, i), at(mirrored, 9 - j, i));
    EXPECT_NEAR(at(plain, 1, 3), 1.005, 1e-6);
    const double b0[2] = {5, 5}, b1[2] = {6, 6};
    EXPECT_EQ(source.rasterize(b0, b1, 10, 10).data, nullptr);
}

TEST(DemDataSource, TiePointsAreFilteredAndKeepTheHigherHeightPerCell) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame(0);
    auto cloud = std::make_shared<PointCloud>();
    auto points = std::make_shared<PointCloud::Points>();
    // Two points in one cell of a 0.5 grid: a pair keeps its own heights through the median.
    PointCloud::Point p;
    p.x = 0.1f, p.y = 0.1f, p.z = 1;
    points->data.push_back(p);
    p.x = 0.2f, p.z = 5;
    points->data.push_back(p);
    cloud->setPoints(points);
    frame->setPointCloud(cloud);
    for (int threads : {1, 4}) {
        ThreadCountScope scope(threads);
        DemDataSource source;
        source.setNoDataValue(kNoData);
        source.preparePointCloud(cloud);
        EXPECT_GT(source.resolution(), 0);
        const double c0[2] = {0, 0}, c1[2] = {1, 1};
        const typed_image<float> raster = source.rasterize(c0, c1, 2, 2);
        ASSERT_NE(raster.data, nullptr);
        EXPECT_EQ(at(raster, 0, 0), 5);
        EXPECT_EQ(at(raster, 1, 1), kNoData);
    }
    // A cloud whose only point is at infinity has nothing to filter.
    points->data.assign(1, p);
    points->data[0].w = 0;
    DemDataSource source;
    try {
        source.preparePointCloud(cloud);
        ADD_FAILURE() << "no exception";
    } catch (const permanent_error& e) {
        EXPECT_STREQ(e.what(), "Empty extent");
    }
}

TEST(ElevationFilters, IsolationMedianRemovesLonePixels) {
    const float N = kNoData;
    // A single pixel and a 3 x 3 block in an empty field: the pixel goes, the block loses its
    // corners, and the no-data pixel with eight valid neighbours in the second block fills.
    std::vector<float> v(12 * 7, N);
    auto px = [&](size_t x, size_t y) -> float& { return v[y * 12 + x]; };
    px(1, 1) = 4;
    for (size_t y = 2; y < 5; ++y)
        for (size_t x = 3; x < 6; ++x) px(x, y) = float(x + y);
    for (size_t y = 1; y < 4; ++y)
        for (size_t x = 8; x < 11; ++x) px(x, y) = 2;
    px(9, 2) = N;
    for (int threads : {1, 3}) {
        ThreadCountScope scope(threads);
        std::vector<float> w = v;
        medianFilterIsolated(w.data(), 12, 7, N);
        auto out = [&](size_t x, size_t y) { return w[y * 12 + x]; };
        EXPECT_EQ(out(1, 1), N);
        EXPECT_EQ(out(3, 2), N);
        EXPECT_EQ(out(5, 4), N);
        EXPECT_EQ(out(4, 3), 7);  // centre: median of 5 .. 9
        EXPECT_EQ(out(4, 2), 6);  // top edge: the six values 5, 6, 7, 6, 7, 8 give 6 of five
        EXPECT_EQ(out(9, 2), 2);
    }
    std::vector<float> row(20, 1.f);
    medianFilterIsolated(row.data(), 20, 1, N);
    for (float x : row) EXPECT_EQ(x, N);
}

TEST(ElevationFilters, OutlierMedianKeepsHeightsWithinTheThreshold) {
    const struct {
        const char* name;
        float centre;
        float expected;
    } cases[] = {{"exactly at the threshold", 1.5f, 1.5f},
                 {"beyond the threshold", 1.5001f, 1.0f},
                 {"empty cell", kNoData, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> v(5 * 5, 1.f);
        v[2 * 5 + 2] = c.centre;
        medianFilterOutliers(v.data(), 5, 5, kNoData, 0.5f);
        EXPECT_EQ(v[2 * 5 + 2], c.expected);
    }
}

TEST(ElevationFilters, SmallHolesFillUpToTheHoleSize) {
    const struct {
        const char* name;
        size_t hole;
        bool filled;
    } cases[] = {{"40 cells", 40, true}, {"41 cells", 41, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t w = 60, h = 20;
        std::vector<float> v(w * h);
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) v[y * w + x] = 3.f;
        // A one-row hole of the given length in the middle of a flat field.
        for (size_t k = 0; k < c.hole; ++k) v[10 * w + 10 + k] = kNoData;
        fillSmallHoles(v.data(), w, h, 40, kNoData, 0.5f);
        for (size_t k = 0; k < c.hole; ++k) {
            if (c.filled)
                EXPECT_NEAR(v[10 * w + 10 + k], 3.f, 1e-5) << k;
            else
                EXPECT_EQ(v[10 * w + 10 + k], kNoData) << k;
        }
    }
}

TEST(ElevationFilters, WholeChainIsIndependentOfThreads) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0, 1);
    const size_t w = 97, h = 61;
    typed_image<float> base(w, h, 1);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) base.row(y)[x] = u(rng) < 0.3f ? kNoData : u(rng);
    DemDataSource source;
    source.setNoDataValue(kNoData);
    typed_image<float> results[2];
    const int threads[2] = {1, 5};
    for (int r = 0; r < 2; ++r) {
        ThreadCountScope scope(threads[r]);
        results[r] = typed_image<float>(w, h, 1);
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) results[r].row(y)[x] = base.row(y)[x];
        const double c0[2] = {0, 0}, c1[2] = {double(w), double(h)};
        filterElevationTile(source, results[r], c0, c1);
    }
    size_t changed = 0;
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            ASSERT_EQ(results[0].row(y)[x], results[1].row(y)[x]);
            changed += results[0].row(y)[x] != base.row(y)[x];
        }
    EXPECT_GT(changed, 100u);
    typed_image<float> none;
    const double c0[2] = {0, 0}, c1[2] = {1, 1};
    filterElevationTile(source, none, c0, c1);
    EXPECT_EQ(none.data, nullptr);
}

TEST(PointHeightFilter, MediansOfNeighbourHeights) {
    const struct {
        const char* name;
        std::vector<vector3<float>> points;
        std::vector<float> expected;
    } cases[] = {
        {"one point", {{0, 0, 4}}, {4}},
        {"two points", {{0, 0, 4}, {1, 0, 9}}, {4, 9}},
        {"collinear spike", {{0, 0, 0}, {1, 0, 10}, {2, 0, 0}}, {0, 0, 0}},
        {"3 x 3 spike",
         {{0, 0, 0},
          {1, 0, 0},
          {2, 0, 0},
          {0, 1, 0},
          {1, 1, 100},
          {2, 1, 0},
          {0, 2, 0},
          {1, 2, 0},
          {2, 2, 0}},
         std::vector<float>(9, 0.f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<vector3<float>> points = c.points;
        ASSERT_TRUE(medianFilterHeights(points));
        for (size_t k = 0; k < points.size(); ++k) EXPECT_EQ(points[k][2], c.expected[k]);
    }
    std::vector<vector3<float>> none;
    EXPECT_FALSE(medianFilterHeights(none));
}

TEST(PointHeightFilter, SpacingOfALattice) {
    // 16 neighbours on a square lattice of step a: 0, 4 at a, 4 at a sqrt 2, 4 at 2a and 3 at
    // a sqrt 5, so the estimate is sqrt(2 pi 43) / 16 a at every inner point.
    std::vector<vector3<float>> points;
    for (int i = 0; i < 30; ++i)
        for (int j = 0; j < 30; ++j) points.push_back({0.5f * float(j), 0.5f * float(i), 2.f});
    EXPECT_NEAR(estimatePointSpacing(points), 0.5 * std::sqrt(6.283 * 43) / 16, 1e-4);
    EXPECT_EQ(estimatePointSpacing({}), 0);
}

TEST(ElevationMasks, PhotoCoverageClearsCellsSeenByTooFewCameras) {
    // One nadir camera 20 above the ground at the origin: f = 400 px on a 400 x 300 photo sees
    // |x| <= 10 and |y| <= 7.5 of the ground z = 0.
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame(0);
    auto sensor = chunk->addSensor();
    sensor->setType(kCameraFrame);
    sensor->setResolution(400, 300);
    sensor->setPixelSize(0.01, 0.01);
    sensor->setFocalLength(4);
    sensor->setPlaneRotation(matrix3x3<double>::identityMatrix());
    sensor->setPlaneLocation(vector3<double>(0, 0, 0));
    matrix4x4<double> camera_to_chunk = matrix4x4<double>::identityMatrix();
    camera_to_chunk(1, 1) = -1;
    camera_to_chunk(2, 2) = -1;
    camera_to_chunk(2, 3) = 20;
    auto camera = chunk->addCamera(0, nullptr);
    camera->setSensor(sensor);
    camera->setTransform(camera_to_chunk);

    // 600 x 3 cells of 0.05 over x in [-15, 15]: two blocks along x.
    const double c0[2] = {-15, -0.075}, c1[2] = {15, 0.075};
    const CoordinateTransform identity;
    const struct {
        const char* name;
        int min_count;
        bool enabled;
        double kept_half_width;  // -1: nothing kept, 99: everything
    } cases[] = {{"one camera", 1, true, 10},
                 {"two cameras", 2, true, -1},
                 {"disabled camera", 1, false, -1},
                 {"no minimum", 0, true, 99}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        camera->setEnabled(c.enabled);
        for (int threads : {1, 3}) {
            ThreadCountScope scope(threads);
            typed_image<float> raster(600, 3, 1);
            raster.fill(0.f);
            maskByPhotoCoverage(raster, *frame, identity, c0, c1, c.min_count, kNoData);
            for (size_t j = 0; j < 600; ++j) {
                const double x = -15 + (double(j) + 0.5) * 0.05;
                const bool kept = std::fabs(x) <= c.kept_half_width;
                EXPECT_EQ(raster.row(1)[j] != kNoData, kept) << j;
            }
        }
    }
    typed_image<float> none;
    EXPECT_THROW(maskByPhotoCoverage(none, *frame, identity, c0, c1, 1, kNoData), null_image);
}

}  // namespace
}  // namespace quarvel
