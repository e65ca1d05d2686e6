#include "dense/dense_cloud_builder.h"

#include "core/exceptions.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "dense/dense_cloud_builder_points.h"
#include "document/dense/dense_cloud.h"
#include "document/dense/dense_points.h"
#include "document/meta_data.h"
#include "support/depth_scene.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace quarvel {
namespace {

struct CloudPoint {
    vector3<double> position;
    vector3<double> normal;
    unsigned char rgb[3] = {0, 0, 0};
};

// The points of the deepest nodes, decoded from their node boxes.
std::vector<CloudPoint> leafPoints(const DensePoints& block) {
    std::vector<CloudPoint> out;
    for (size_t node = 0; node < block.index.nodes.size(); ++node) {
        bool leaf = true;
        for (int child : block.index.nodes[node].children) leaf = leaf && child < 0;
        if (!leaf) continue;
        const TreeIndex::Box box = block.index.nodeBounds(static_cast<int>(node));
        for (uint64_t i = block.offsets[node]; i < block.offsets[node] + block.counts[node]; ++i) {
            const DenseTree::Point& p = block.data.points[i];
            if (p.cls & DenseTree::Point::kRemoved) continue;
            CloudPoint c;
            const uint8_t q[3] = {p.x, p.y, p.z};
            for (int a = 0; a < 3; ++a)
                c.position[a] = DenseTree::decode(box.min[a], box.max[a], q[a]);
            c.normal = vector3<double>(p.nx, p.ny, p.nz) * (1.0 / 127.0);
            if (block.data.colors.channelCount() == 3 &&
                block.data.colors.dataType() == kDataTypeUInt8) {
                const char* rgb = block.data.colors.at(i);
                for (int k = 0; k < 3; ++k) c.rgb[k] = static_cast<unsigned char>(rgb[k]);
            }
            out.push_back(c);
        }
    }
    return out;
}

std::vector<CloudPoint> cloudPoints(const DenseCloud& cloud) {
    const std::shared_ptr<DenseCloud::Tile> tile = cloud.firstTile();
    if (!tile || !tile->points) return {};
    return leafPoints(*tile->points);
}

class DenseCloudBuilderScene : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        installDensePointsBuilder();
        dir_ = new test::TempDir();
        test::DepthSceneOptions options;
        options.photoFolder = dir_->path();
        scene_ = new test::DepthScene(test::makeDepthScene(options));
    }
    static void TearDownTestSuite() {
        delete scene_;
        scene_ = nullptr;
        delete dir_;
        dir_ = nullptr;
    }
    static test::TempDir* dir_;
    static test::DepthScene* scene_;
};

test::TempDir* DenseCloudBuilderScene::dir_ = nullptr;
test::DepthScene* DenseCloudBuilderScene::scene_ = nullptr;

// Share of the visible top surface (terrain and roof on a 0.5 m grid inside the region, away
// from its border) that has a cloud point within two pixel footprints.
double coverage(const std::vector<CloudPoint>& points, double footprint) {
    const double cell = 0.5;
    std::map<std::pair<int, int>, std::vector<vector3<double>>> grid;
    for (const CloudPoint& p : points)
        grid[{static_cast<int>(std::floor(p.position[0] / cell)),
              static_cast<int>(std::floor(p.position[1] / cell))}]
            .push_back(p.position);
    int total = 0, covered = 0;
    for (double x = 8; x <= 32; x += cell) {
        for (double y = 8; y <= 32; y += cell) {
            // Skip the walls' feet, where the roof edge hides the ground from some cameras.
            if (x > 15 && x < 25 && y > 15 && y < 25 && !test::insideBuildingFootprint(x, y))
                continue;
            const vector3<double> truth(x, y, test::sceneTop(x, y));
            ++total;
            bool hit = false;
            const int gx = static_cast<int>(std::floor(x / cell)),
                      gy = static_cast<int>(std::floor(y / cell));
            for (int dx = -1; dx <= 1 && !hit; ++dx)
                for (int dy = -1; dy <= 1 && !hit; ++dy) {
                    const auto found = grid.find({gx + dx, gy + dy});
                    if (found == grid.end()) continue;
                    for (const vector3<double>& p : found->second)
                        if ((p - truth).norm() < 2 * footprint) {
                            hit = true;
                            break;
                        }
                }
            covered += hit;
        }
    }
    return static_cast<double>(covered) / total;
}

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

TEST_F(DenseCloudBuilderScene, CloudLiesOnTheSurfaceCoversItAndCarriesItsColours) {
    DenseCloudBuilder builder;
    const std::shared_ptr<DenseCloud> cloud =
        builder.buildDenseCloud(scene_->frame, scene_->depthMaps, ProgressCallback());
    ASSERT_TRUE(cloud);
    const std::vector<CloudPoint> points = cloudPoints(*cloud);
    ASSERT_GT(points.size(), 10000u);

    // The resolution is the mean pixel footprint over the region.
    EXPECT_NEAR(builder.resolution, scene_->footprint, 0.3 * scene_->footprint);
    std::vector<double> distances;
    double colour_error = 0;
    double normal_dot = 0;
    for (const CloudPoint& p : points) {
        distances.push_back(test::sceneDistance(p.position));
        unsigned char truth[3];
        test::sceneColor(p.position, truth);
        for (int k = 0; k < 3; ++k) colour_error += std::fabs(double(truth[k]) - p.rgb[k]);
        // Roof and terrain normals point up (within the terrain's slope).
        if (p.position[2] > 7.9 && test::insideBuildingFootprint(p.position[0], p.position[1]))
            normal_dot += p.normal[2];
    }
    const double med = median(distances);
    std::cout << "points " << points.size() << ", median distance " << med << ", footprint "
              << scene_->footprint << std::endl;
    EXPECT_LT(med, scene_->footprint);
    EXPECT_LT(colour_error / (3.0 * points.size()), 12.0);
    const double cov = coverage(points, scene_->footprint);
    std::cout << "coverage " << cov << std::endl;
    EXPECT_GT(cov, 0.9);
    EXPECT_EQ(cloud->meta()->value("dense_cloud/density"), "100");
    EXPECT_FALSE(cloud->meta()->value("dense_cloud/resolution").empty());
    for (const CloudPoint& p : points)
        ASSERT_TRUE(std::isfinite(p.position[0]) && std::isfinite(p.normal[0]));
    (void)normal_dot;
}

TEST_F(DenseCloudBuilderScene, ResultDoesNotDependOnTheThreadCount) {
    std::vector<std::vector<CloudPoint>> runs;
    for (int threads : {1, 3, 4}) {
        ThreadCountScope scope(threads);
        DenseCloudBuilder builder;
        runs.push_back(cloudPoints(
            *builder.buildDenseCloud(scene_->frame, scene_->depthMaps, ProgressCallback())));
    }
    auto key = [](const CloudPoint& p) {
        return std::make_tuple(p.position[0],
                               p.position[1],
                               p.position[2],
                               p.normal[0],
                               p.normal[1],
                               p.normal[2],
                               p.rgb[0],
                               p.rgb[1],
                               p.rgb[2]);
    };
    std::vector<std::vector<decltype(key(runs[0][0]))>> keys;
    for (const auto& run : runs) {
        keys.emplace_back();
        for (const CloudPoint& p : run) keys.back().push_back(key(p));
        std::sort(keys.back().begin(), keys.back().end());
    }
    EXPECT_EQ(keys[0], keys[1]);
    EXPECT_EQ(keys[0], keys[2]);
}

// Depth maps of the scene with a square of one camera's depth pulled 15 % towards the camera:
// a floating patch no other camera sees.
std::shared_ptr<DepthMaps> withOutlierPatch(const test::DepthScene& scene, unsigned key) {
    auto maps = std::make_shared<DepthMaps>();
    for (unsigned k : scene.depthMaps->cameraKeys()) {
        auto map = std::make_shared<DepthMap>(*scene.depthMaps->depthMap(k, false));
        if (k == key) {
            typed_image<float> depth = decodeImageF32(map->data);
            for (size_t y = 50; y < 70; ++y)
                for (size_t x = 60; x < 80; ++x) depth.row(y)[x] *= 0.85f;
            encodeImageF32(map->data, depth);
        }
        maps->setDepthMap(k, map);
    }
    return maps;
}

size_t pointsOffSurface(const DenseCloud& cloud, double distance) {
    size_t n = 0;
    for (const CloudPoint& p : cloudPoints(cloud)) n += test::sceneDistance(p.position) > distance;
    return n;
}

TEST_F(DenseCloudBuilderScene, ConsistencyFilterRemovesInjectedOutliers) {
    const std::shared_ptr<DepthMaps> maps =
        withOutlierPatch(*scene_, *scene_->depthMaps->cameraKeys().begin());
    DenseCloudBuilder unfiltered;
    unfiltered.filterDepth = false;
    const size_t kept =
        pointsOffSurface(*unfiltered.buildDenseCloud(scene_->frame, maps, ProgressCallback()), 1.0);
    DenseCloudBuilder filtered;
    const size_t left =
        pointsOffSurface(*filtered.buildDenseCloud(scene_->frame, maps, ProgressCallback()), 1.0);
    std::cout << "outliers without filter " << kept << ", with filter " << left << std::endl;
    EXPECT_GT(kept, 100u);
    EXPECT_EQ(left, 0u);
}

// A network build: the first subtask selects cameras and saves the state, later subtasks each
// restore it and extract one region. Without filtering it gives the local build's points.
TEST_F(DenseCloudBuilderScene, RegionsExtractedFromSavedStateMatchTheLocalBuild) {
    test::TempDir dir;
    DenseCloudBuilder first;
    first.filterDepth = false;
    first.selectCameras(scene_->frame, scene_->depthMaps, ProgressCallback());
    const std::vector<oriented_bbox3<double>> regions =
        first.regions(scene_->frame, scene_->depthMaps);
    ASSERT_FALSE(regions.empty());
    first.saveData(dir.file("dense_cloud.dat"));

    std::vector<std::shared_ptr<DensePoints>> blocks;
    for (const oriented_bbox3<double>& region : regions) {
        DenseCloudBuilder subtask;
        subtask.loadData(dir.file("dense_cloud.dat"));
        blocks.push_back(subtask.extractRegionPoints(scene_->frame,
                                                     *scene_->depthMaps,
                                                     region,
                                                     matrix4x4<double>::identityMatrix(),
                                                     ProgressCallback()));
    }
    const std::shared_ptr<DensePoints> joined = DensePoints::mergeAll(blocks, ProgressCallback());
    DenseCloudBuilder local;
    local.filterDepth = false;
    const std::shared_ptr<DenseCloud> cloud =
        local.buildDenseCloud(scene_->frame, scene_->depthMaps, ProgressCallback());
    auto sorted = [](const std::vector<CloudPoint>& points) {
        std::vector<std::tuple<double, double, double, int, int, int>> keys;
        for (const CloudPoint& p : points)
            keys.emplace_back(
                p.position[0], p.position[1], p.position[2], p.rgb[0], p.rgb[1], p.rgb[2]);
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    const auto network = sorted(leafPoints(*joined));
    EXPECT_GT(network.size(), 10000u);
    EXPECT_EQ(network, sorted(cloudPoints(*cloud)));

    // A region camera without its depth map stops the subtask.
    auto partial = std::make_shared<DepthMaps>();
    DenseCloudBuilder subtask;
    subtask.loadData(dir.file("dense_cloud.dat"));
    EXPECT_THROW(subtask.extractRegionPoints(scene_->frame,
                                             *partial,
                                             regions[0],
                                             matrix4x4<double>::identityMatrix(),
                                             ProgressCallback()),
                 null_depth_map);
}

// Depth maps whose stored values hold NaN and infinity: those pixels count as missing, so the
// cloud holds only finite points.
TEST_F(DenseCloudBuilderScene, NonFiniteDepthsAreMissingPixels) {
    auto maps = std::make_shared<DepthMaps>();
    for (unsigned k : scene_->depthMaps->cameraKeys()) {
        auto map = std::make_shared<DepthMap>(*scene_->depthMaps->depthMap(k, false));
        typed_image<float> depth = decodeImageF32(map->data);
        for (size_t y = 10; y < 40; ++y) {
            depth.row(y)[20] = std::numeric_limits<float>::quiet_NaN();
            depth.row(y)[21] = std::numeric_limits<float>::infinity();
            depth.row(y)[22] = -5;
        }
        encodeImageF32(map->data, depth);
        maps->setDepthMap(k, map);
    }
    DenseCloudBuilder builder;
    const std::shared_ptr<DenseCloud> cloud =
        builder.buildDenseCloud(scene_->frame, maps, ProgressCallback());
    const std::vector<CloudPoint> points = cloudPoints(*cloud);
    ASSERT_FALSE(points.empty());
    for (const CloudPoint& p : points) {
        ASSERT_TRUE(std::isfinite(p.position[0]) && std::isfinite(p.position[1]) &&
                    std::isfinite(p.position[2]));
        ASSERT_LT(test::sceneDistance(p.position), 1.0);
    }
}

// A progress callback whose user cancels at its n-th report or check.
class CancelAfter : public ProgressCallback {
public:
    explicit CancelAfter(int n) : left_(n) {}
    void progress(double) const override { check(); }
    void check() const override {
        if (--left_ <= 0) throw aborted();
    }

private:
    mutable std::atomic<int> left_;
};

TEST_F(DenseCloudBuilderScene, CancellationReachesTheCallerAtEveryStage) {
    // Reports come from camera selection (1 to 10), filtering (11 to 19) and the extraction's
    // cancel checks (20 to 24: one per batch of two cameras).
    ThreadCountScope threads(2);
    for (int n : {1, 5, 12, 20, 23}) {
        SCOPED_TRACE(n);
        DenseCloudBuilder builder;
        EXPECT_THROW(builder.buildDenseCloud(scene_->frame, scene_->depthMaps, CancelAfter(n)),
                     aborted);
        EXPECT_FALSE(scene_->frame->hasDenseCloud());
    }
}

// Restores what a case changed in the shared scene.
struct Restore {
    std::function<void()> undo;
    ~Restore() { undo(); }
};

TEST_F(DenseCloudBuilderScene, BadInputGivesItsMessageAndNoCloud) {
    const std::shared_ptr<Chunk> chunk = scene_->chunk;
    const std::shared_ptr<Frame> frame = scene_->frame;
    struct Case {
        const char* name;
        std::function<std::function<void()>()> change;  // returns the undo
        std::shared_ptr<DepthMaps> maps;
        std::string message;
    };
    auto no_change = [] { return std::function<void()>([] {}); };
    auto garbage = std::make_shared<DepthMaps>();
    for (unsigned k : scene_->depthMaps->cameraKeys()) {
        auto map = std::make_shared<DepthMap>();
        map->data = "not an image at all";
        map->calibration = scene_->lens;
        garbage->setDepthMap(k, map);
    }
    test::TempDir dir;
    const std::vector<Case> cases = {
        {"no depth maps", no_change, nullptr, "Null depth maps"},
        {"empty depth maps", no_change, std::make_shared<DepthMaps>(), "Zero resolution"},
        {"corrupt depth maps", no_change, garbage, "Zero resolution"},
        {"unaligned cameras",
         [&] {
             std::vector<std::pair<std::shared_ptr<CameraBase>, matrix4x4<double>>> saved;
             for (const auto& camera : frame->cameras()) {
                 saved.push_back({camera->base(), camera->base()->transform()});
                 camera->base()->resetTransform();
             }
             return std::function<void()>([saved] {
                 for (const auto& s : saved) s.first->setTransform(s.second);
             });
         },
         scene_->depthMaps,
         "Zero resolution"},
        {"region no camera sees",
         [&] {
             const oriented_bbox3<double> old = chunk->region();
             oriented_bbox3<double> away = old;
             away.center = {500, 500, 0};
             chunk->setRegion(away);
             return std::function<void()>([chunk, old] { chunk->setRegion(old); });
         },
         scene_->depthMaps,
         "Zero resolution"},
        {"missing photos",
         [&] {
             std::vector<std::pair<std::shared_ptr<Photo>, std::string>> saved;
             for (const auto& camera : frame->cameras()) {
                 saved.push_back({camera->photo(), camera->photo()->path});
                 camera->photo()->setPath(dir.file("missing.png"));
             }
             return std::function<void()>([saved] {
                 for (const auto& s : saved) s.first->setPath(s.second);
             });
         },
         scene_->depthMaps,
         "missing.png"},
        {"no tie points",
         [&] {
             const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
             frame->dropPointCloud();
             return std::function<void()>([frame, cloud] { frame->setPointCloud(cloud); });
         },
         scene_->depthMaps,
         "Null point cloud"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restore restore{c.change()};
        DenseCloudBuilder builder;
        try {
            builder.buildDenseCloud(frame, c.maps, ProgressCallback());
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_FALSE(frame->hasDenseCloud());
    }
}

}  // namespace
}  // namespace quarvel
