#include "dense/depthmaps/graph_cuts_depth_maps_processor.h"

#include "core/exceptions.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "dense/best_neighbors.h"
#include "dense/depthmaps/depth_map_builder_cache.h"
#include "dense/depthmaps/disparity_range_estimator.h"
#include "dense/depthmaps/graph_cuts_depth_maps_loader.h"
#include "dense/graph_cuts_depth_maps_merger.h"
#include "document/pointcloud/point_cloud_cache.h"
#include "document/raster/depth_maps.h"
#include "gpu/device.h"
#include "gpu/gpu_settings.h"
#include "gpu/gpu_test_support.h"
#include "image/formats/image_format.h"
#include "support/cout_capture.h"
#include "support/recording_progress.h"
#include "support/temp_dir.h"
#include "support/terrain_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quarvel {
namespace {

using CoutSilencer = test::CoutCapture;

// The GPU settings of the process, put back after each test.
class SettingsScope {
public:
    SettingsScope(std::uint32_t mask, bool cpu) : mask_(gpuMask.load()), cpu_(cpuEnable.load()) {
        gpuMask = mask;
        cpuEnable = cpu;
    }
    ~SettingsScope() {
        gpuMask = mask_;
        cpuEnable = cpu_;
    }

private:
    std::uint32_t mask_;
    bool cpu_;
};

test::TerrainSceneOptions renderedOptions() {
    test::TerrainSceneOptions o;
    o.width = 320;
    o.height_px = 240;
    o.focal_mm = 3.2;  // f = 320 px
    o.points = 600;
    return o;
}

// The photos of the synthetic chunk, each rendered on first use and kept for the process.
// Rendering dominates a short run, so only the cameras a test computes with are drawn.
class RenderedPhotos {
public:
    static std::string path(std::uint32_t key) {
        static RenderedPhotos photos;
        std::lock_guard<std::mutex> lock(photos.mutex_);
        auto found = photos.paths_.find(key);
        if (found != photos.paths_.end()) return found->second;
        const std::string file = photos.dir_.file("photo" + std::to_string(key) + ".png");
        EXPECT_TRUE(saveImage(file,
                              any_image::fromTypedImage(test::renderTerrainScenePhoto(
                                  photos.scene_.camera(key)->cameraTransform())),
                              {}));
        photos.paths_[key] = file;
        return file;
    }

private:
    test::TempDir dir_;
    test::TerrainScene scene_ = test::makeTerrainScene(renderedOptions());
    std::map<std::uint32_t, std::string> paths_;
    std::mutex mutex_;
};

// Half resolution keeps the runs short; disparities still reach about 30 pixels.
constexpr int kDownscale = 2;

// The synthetic chunk with a region and the task of a half-resolution run. Its photos lead
// nowhere until render() draws those of the cameras a test computes with.
struct ProcessorRun {
    test::TempDir dir;
    test::TerrainScene scene = test::makeTerrainScene(renderedOptions());
    TaskBuildDepthMapsParams task;
    std::set<std::uint32_t> keys;
    std::shared_ptr<DepthMapBuilderCache> cache =
        std::make_shared<DepthMapBuilderCache>(kDownscale, 64u << 20);

    ProcessorRun() {
        keys = DepthMapBuilder::usableCameraKeys(scene.frame);
        for (std::uint32_t key : keys) {
            auto photo = std::make_shared<Photo>();
            photo->setPath(dir.file("photo" + std::to_string(key) + ".png"));
            scene.camera(key)->setPhoto(photo);
        }
        oriented_bbox3<double> region;
        region.center = {12, 4, 0};
        region.size = {60, 40, 30};
        scene.chunk->setRegion(region);
        task.downscale = kDownscale;
        task.point_threshold = 20;
        task.max_neighbors = 2;
    }

    // Draws the photos of the reference cameras and of the partners the run will choose.
    void render(const std::vector<unsigned>& references) {
        PointCloudCache cache(scene.cloud, 16);
        std::set<std::uint32_t> needed(references.begin(), references.end());
        for (unsigned key : references) {
            const std::set<std::uint32_t> partners = selectBestNeighbors(
                scene.frame, scene.camera(key), keys, cache, task.max_neighbors);
            needed.insert(partners.begin(), partners.end());
        }
        for (std::uint32_t key : needed)
            scene.camera(key)->photo()->setPath(RenderedPhotos::path(key));
    }

    std::unique_ptr<GraphCutsDepthMapsProcessor> processor() {
        return std::make_unique<GraphCutsDepthMapsProcessor>(
            task, scene.frame, scene.chunk->region(), cache, keys);
    }
};

// Feeds the keys, reads the output until it ends and waits, as the pipeline's owner does.
std::vector<CameraDepthPairs> runProcessor(GraphCutsDepthMapsProcessor& processor,
                                           const std::vector<unsigned>& keys,
                                           const ProgressCallback& progress = ProgressCallback()) {
    auto input = std::make_shared<BlockingQueue<unsigned>>(2);
    auto output = std::make_shared<BlockingQueue<CameraDepthPairs>>(2);
    processor.start(input, output, progress);
    std::thread feeder([&] {
        try {
            for (unsigned key : keys) input->push(key);
            input->close();
        } catch (const std::exception&) {
            // The run failed; the failure is read from the output and from wait().
        }
    });
    std::vector<CameraDepthPairs> results;
    CameraDepthPairs item;
    try {
        while (output->pop(item)) results.push_back(item);
    } catch (const std::exception&) {
        feeder.join();
        processor.wait();
        throw;
    }
    feeder.join();
    processor.wait();
    return results;
}

bool sameSamples(const DepthImage& a, const DepthImage& b) {
    return a.width == b.width && a.height == b.height &&
           std::equal(a.data(), a.data() + a.width * a.height, b.data());
}

TEST(GraphCutsDepthMapsProcessor, DeliversEachCamerasPairMapsInArrivalOrder) {
    ThreadCountScope threads(4);
    SettingsScope settings(0, true);
    ProcessorRun run;
    // One partner each keeps the run short; partner order is the next test's.
    run.task.max_neighbors = 1;
    const std::vector<unsigned> order = {5, 2};
    run.render(order);
    test::RecordingProgress progress;
    std::vector<CameraDepthPairs> results;
    std::string text;
    {
        CoutSilencer silence;
        auto processor = run.processor();
        results = runProcessor(*processor, order, progress);
        text = silence.text();
        ASSERT_EQ(processor->builderThreads().size(), 1u);
        EXPECT_GT(processor->builderThreads()[0].busyTime, 0.0);
    }
    ASSERT_EQ(results.size(), order.size());

    PointCloudCache cache(run.scene.cloud, 16);
    TrackPointTable table;
    DepthMapBuilder::trackPoints(run.scene.cloud, table);
    DepthMapBuilder builder;
    builder.setupParameters(run.task, run.scene.frame);
    builder.setCache(run.cache);
    for (std::size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(order[i]);
        const CameraDepthPairs& got = results[i];
        EXPECT_EQ(got.key, order[i]);
        const auto camera = run.scene.camera(order[i]);
        const std::set<std::uint32_t> partners =
            selectBestNeighbors(run.scene.frame, camera, run.keys, cache, 1);
        ASSERT_EQ(got.depths.size(), partners.size());
        auto partner = partners.begin();
        for (const DepthImageWithKey& pair_map : got.depths) {
            EXPECT_EQ(pair_map.key, *partner);
            ASSERT_TRUE(pair_map.image);
            const DepthImage& image = *pair_map.image;
            EXPECT_EQ(image.width, 160u);
            EXPECT_EQ(image.height, 120u);
            EXPECT_EQ(image.transform, camera->base()->transform());

            // The first camera's pairs computed one by one on this thread are the same maps.
            if (i == 0) {
                std::vector<vector3<float>> tie_points, no_markers;
                commonTiePoints(camera,
                                run.scene.camera(*partner),
                                cache,
                                builder.params.region,
                                tie_points,
                                table);
                DisparityRangeEstimator estimator;
                DepthMapBuilder::WarpPair pair;
                ASSERT_TRUE(builder.rectifyPair(
                    camera, run.scene.camera(*partner), tie_points, no_markers, pair, estimator));
                DepthMapBuffer direct;
                {
                    CoutSilencer silence;
                    builder.buildPairDepthMap(
                        run.scene.frame, pair, direct, table, cache, ProgressCallback());
                }
                ASSERT_EQ(direct.samples.size(), image.width * image.height);
                EXPECT_TRUE(std::equal(direct.samples.begin(), direct.samples.end(), image.data()));
            }
            // True to the rendered terrain, and never a value that is not finite.
            std::vector<double> errors;
            const CameraTransform view = camera->cameraTransform();
            for (std::size_t y = 0; y < image.height; ++y)
                for (std::size_t x = 0; x < image.width; ++x) {
                    const float d = image.data()[y * image.width + x];
                    ASSERT_TRUE(std::isfinite(d));
                    ASSERT_GE(d, 0.0f);
                    if (d == 0) continue;
                    const double truth = test::terrainSceneTrueDepth(
                        view, (x + 0.5) * kDownscale, (y + 0.5) * kDownscale);
                    errors.push_back(std::fabs(d - truth) / truth);
                }
            ASSERT_GT(errors.size(), image.width * image.height / 3);
            std::sort(errors.begin(), errors.end());
            EXPECT_LT(errors[errors.size() / 2], 0.01);
            ++partner;
        }
    }

    // Camera D of T starts at D x 100 / T; the reports rise and never reach 100.
    ASSERT_FALSE(progress.values.empty());
    const double total = static_cast<double>(run.keys.size());
    EXPECT_DOUBLE_EQ(progress.values.front(), 0.0);
    EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));
    EXPECT_LT(progress.values.back(), 2 * 100.0 / total);
    EXPECT_NE(std::find(progress.values.begin(), progress.values.end(), 100.0 / total),
              progress.values.end());

    EXPECT_NE(text.find("\nDepth reconstruction devices performance:\n - 100%\t done by CPU\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Total time: "), std::string::npos);
}

TEST(GraphCutsDepthMapsProcessor, ResultsDoNotDependOnTheWorkerCount) {
    ThreadCountScope threads(2);
    ProcessorRun run;
    // One camera whose three pairs are spread over the workers.
    run.task.max_neighbors = 3;
    const std::vector<unsigned> order = {6};
    run.render(order);
    std::map<std::size_t, std::vector<CameraDepthPairs>> by_count;
    for (std::size_t count : {1u, 3u}) {
        auto processor = run.processor();
        processor->setWorkerSlots(std::vector<gpu::Device>(count));
        CoutSilencer silence;
        by_count[count] = runProcessor(*processor, order);
        EXPECT_EQ(processor->builderThreads().size(), count);
    }
    const std::vector<CameraDepthPairs>& one = by_count[1];
    const std::vector<CameraDepthPairs>& three = by_count[3];
    ASSERT_EQ(one.size(), order.size());
    ASSERT_EQ(three.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(order[i]);
        EXPECT_EQ(one[i].key, order[i]);
        EXPECT_EQ(three[i].key, order[i]);
        ASSERT_EQ(one[i].depths.size(), three[i].depths.size());
        EXPECT_EQ(one[i].depths.size(), 3u);
        EXPECT_TRUE(
            std::is_sorted(three[i].depths.begin(), three[i].depths.end(), depthImageKeyLess));
        for (std::size_t j = 0; j < one[i].depths.size(); ++j) {
            EXPECT_EQ(one[i].depths[j].key, three[i].depths[j].key);
            EXPECT_TRUE(sameSamples(*one[i].depths[j].image, *three[i].depths[j].image));
        }
    }
}

TEST(GraphCutsDepthMapsProcessor, WorkerFailureReachesEveryThreadAndTheCaller) {
    ThreadCountScope threads(2);
    ProcessorRun run;
    // Camera 1's photo is gone: its pairs fail on the workers.
    run.scene.camera(1)->photo()->setPath(run.dir.file("gone.png"));
    const std::string message = "Can't load image: " + run.dir.file("gone.png");
    auto processor = run.processor();
    processor->setWorkerSlots(std::vector<gpu::Device>(3));
    auto input = std::make_shared<BlockingQueue<unsigned>>(2);
    auto output = std::make_shared<BlockingQueue<CameraDepthPairs>>(2);
    CoutSilencer silence;
    const ProgressCallback silent;
    processor->start(input, output, silent);
    input->push(1);
    CameraDepthPairs item;
    try {
        output->pop(item);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
    // The feeder meets the same failure at its next push.
    try {
        input->push(2);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
    try {
        processor->wait();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
    for (const auto& worker : processor->builderThreads()) EXPECT_FALSE(worker.thread.joinable());
    // No report after a failure.
    EXPECT_EQ(silence.text().find("devices performance"), std::string::npos);
}

// Depth samples of one pair map against the rendered terrain: all finite and not negative,
// most of them present, the median relative error below `limit`.
void expectTrueDepths(const DepthImage& image, const CameraTransform& view, double limit) {
    std::vector<double> errors;
    for (std::size_t y = 0; y < image.height; ++y)
        for (std::size_t x = 0; x < image.width; ++x) {
            const float d = image.data()[y * image.width + x];
            ASSERT_TRUE(std::isfinite(d));
            ASSERT_GE(d, 0.0f);
            if (d == 0) continue;
            const double truth =
                test::terrainSceneTrueDepth(view, (x + 0.5) * kDownscale, (y + 0.5) * kDownscale);
            errors.push_back(std::fabs(d - truth) / truth);
        }
    ASSERT_GT(errors.size(), image.width * image.height / 3);
    std::sort(errors.begin(), errors.end());
    EXPECT_LT(errors[errors.size() / 2], limit);
}

TEST(GraphCutsDepthMapsProcessor, OpenCLDeviceWorksBesideTheProcessor) {
    ASSERT_NE(test::openclCpuDevice(), nullptr) << "PoCL's OpenCL processor device is needed";
    gpu::Device pocl;
    pocl.name = "PoCL";
    pocl.isOpenCL = true;
    pocl.clDevice = test::openclCpuDevice();
    pocl.globalMemSize = 1u << 30;
    ThreadCountScope threads(4);
    ProcessorRun run;
    const std::vector<unsigned> order = {5};
    run.render(order);
    std::vector<CameraDepthPairs> results;
    std::string text;
    auto processor = run.processor();
    processor->setWorkerSlots({pocl, gpu::Device()});
    {
        CoutSilencer silence;
        results = runProcessor(*processor, order);
        text = silence.text();
    }
    ASSERT_EQ(processor->builderThreads().size(), 2u);
    EXPECT_NE(text.find("%\t done by PoCL\n"), std::string::npos) << text;
    EXPECT_NE(text.find("%\t done by CPU\n"), std::string::npos) << text;

    PointCloudCache cache(run.scene.cloud, 16);
    TrackPointTable table;
    DepthMapBuilder::trackPoints(run.scene.cloud, table);
    DepthMapBuilder builder;
    builder.setupParameters(run.task, run.scene.frame);
    ASSERT_EQ(results.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(order[i]);
        EXPECT_EQ(results[i].key, order[i]);
        const auto camera = run.scene.camera(order[i]);
        // Every partner whose pair can be set up gives one map; a pair planning refuses (an
        // overlap narrower than its disparity range) gives none.
        std::size_t accepted = 0;
        for (std::uint32_t partner :
             selectBestNeighbors(run.scene.frame, camera, run.keys, cache, 2)) {
            std::vector<vector3<float>> tie_points, no_markers;
            commonTiePoints(
                camera, run.scene.camera(partner), cache, builder.params.region, tie_points, table);
            DisparityRangeEstimator estimator;
            DepthMapBuilder::WarpPair pair;
            if (builder.rectifyPair(
                    camera, run.scene.camera(partner), tie_points, no_markers, pair, estimator))
                ++accepted;
        }
        EXPECT_GT(accepted, 0u);
        EXPECT_EQ(results[i].depths.size(), accepted);
        for (const DepthImageWithKey& pair_map : results[i].depths)
            expectTrueDepths(*pair_map.image, camera->cameraTransform(), 0.01);
    }
}

// The compute path of graph-cut meshing end to end: processor, merger storing the merged maps,
// and a later run reading them back through the loader.
TEST(GraphCutsDepthMapsProcessor, MergedMapsAreStoredAndReadBack) {
    ThreadCountScope threads(4);
    ProcessorRun run;
    const std::vector<unsigned> order = {5, 2};
    run.render(order);
    auto keys = std::make_shared<BlockingQueue<unsigned>>(2);
    auto pairs = std::make_shared<BlockingQueue<CameraDepthPairs>>(2);
    auto depths = std::make_shared<BlockingQueue<MergedDepthImageWithKey>>(2);
    std::vector<MergedDepthImageWithKey> merged;
    {
        CoutSilencer silence;
        auto processor = run.processor();
        processor->setWorkerSlots(std::vector<gpu::Device>(2));
        GraphCutsDepthMapsMerger merger(run.scene.frame, kDownscale, 0, true);
        const ProgressCallback silent;
        processor->start(keys, pairs, silent);
        merger.start(pairs, depths);
        for (unsigned key : order) keys->push(key);
        keys->close();
        MergedDepthImageWithKey item;
        while (depths->pop(item)) merged.push_back(item);
        processor->wait();
        merger.join();
        EXPECT_EQ(run.scene.frame->depthMaps(), merger.depthMaps());
    }
    ASSERT_EQ(merged.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(order[i]);
        EXPECT_EQ(merged[i].key, order[i]);
        ASSERT_TRUE(merged[i].image);
        expectTrueDepths(*merged[i].image, run.scene.camera(order[i])->cameraTransform(), 0.005);
    }

    GraphCutsDepthMapsLoader loader(run.scene.frame, run.keys);
    auto again = std::make_shared<BlockingQueue<unsigned>>(2);
    auto loaded = std::make_shared<BlockingQueue<MergedDepthImageWithKey>>(2);
    const ProgressCallback silent;
    loader.start(again, loaded, silent);
    for (unsigned key : {2u, 7u, 5u}) again->push(key);
    again->close();
    std::vector<MergedDepthImageWithKey> read;
    MergedDepthImageWithKey item;
    while (loaded->pop(item)) read.push_back(item);
    loader.wait();
    ASSERT_EQ(read.size(), 3u);
    EXPECT_FALSE(read[1].image);  // camera 7 was not computed
    for (std::size_t i : {0u, 2u}) {
        const MergedDepthImageWithKey& want = merged[read[i].key == 5 ? 0 : 1];
        SCOPED_TRACE(want.key);
        EXPECT_EQ(read[i].key, want.key);
        ASSERT_TRUE(read[i].image);
        const DepthImage& a = *read[i].image;
        const DepthImage& b = *want.image;
        ASSERT_EQ(a.width, b.width);
        ASSERT_EQ(a.height, b.height);
        EXPECT_EQ(a.transform, b.transform);
        EXPECT_EQ(a.calibration.f, b.calibration.f);
        EXPECT_EQ(a.calibration.cx, b.calibration.cx);
        // Stored as 24-bit floats.
        for (std::size_t k = 0; k < a.width * a.height; ++k)
            ASSERT_NEAR(a.data()[k], b.data()[k], 1e-4f * b.data()[k]) << k;
    }
}

// A progress callback that cancels at its first report.
struct CancelAtOnce : ProgressCallback {
    void progress(double) const override { throw aborted(); }
};

TEST(GraphCutsDepthMapsProcessor, FailuresOfTheCameraLoopEndTheRun) {
    struct Case {
        const char* name;
        bool drop_cloud;
        bool cancel;
        const char* message;
    };
    for (const Case& c : {Case{"no point cloud", true, false, "Null point cloud"},
                          Case{"cancelled", false, true, "Aborted by user"}}) {
        SCOPED_TRACE(c.name);
        ProcessorRun run;
        if (c.cancel) run.render({1, 2});
        if (c.drop_cloud) run.scene.frame->setPointCloud(nullptr);
        auto processor = run.processor();
        const CancelAtOnce cancel;
        const ProgressCallback silent;
        const ProgressCallback& progress = c.cancel ? cancel : silent;
        CoutSilencer silence;
        try {
            runProcessor(*processor, {1, 2}, progress);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        for (const auto& w : processor->builderThreads()) EXPECT_FALSE(w.thread.joinable());
    }
}

TEST(GraphCutsDepthMapsProcessor, CameraWithoutUsablePartnerIsPassedOnEmpty) {
    struct Case {
        const char* name;
        int max_neighbors;
        int point_threshold;
    };
    for (const Case& c :
         {Case{"no partners wanted", 0, 20}, Case{"too few common tie points", 2, 100000}}) {
        SCOPED_TRACE(c.name);
        ProcessorRun run;
        run.task.max_neighbors = c.max_neighbors;
        run.task.point_threshold = c.point_threshold;
        GraphCutsDepthMapsProcessor processor(
            run.task, run.scene.frame, run.scene.chunk->region(), run.cache, run.keys);
        test::RecordingProgress progress;
        CoutSilencer silence;
        const std::vector<CameraDepthPairs> results = runProcessor(processor, {3, 0}, progress);
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[0].key, 3u);
        EXPECT_EQ(results[1].key, 0u);
        EXPECT_TRUE(results[0].depths.empty());
        EXPECT_TRUE(results[1].depths.empty());
        EXPECT_TRUE(progress.values.empty());
    }
}

TEST(GraphCutsDepthMapsProcessor, DestroyingARunningProcessorStopsItsThreads) {
    ProcessorRun run;
    auto input = std::make_shared<BlockingQueue<unsigned>>(2);
    auto output = std::make_shared<BlockingQueue<CameraDepthPairs>>(2);
    {
        auto processor = run.processor();
        processor->setWorkerSlots(std::vector<gpu::Device>(2));
        const ProgressCallback silent;
        processor->start(input, output, silent);
        // Destroyed while its camera loop waits for keys that never come.
    }
    CameraDepthPairs item;
    EXPECT_THROW(output->pop(item), aborted);
    EXPECT_THROW(input->push(1), aborted);
}

TEST(GraphCutsDepthMapsProcessor, WithoutGpuOneProcessorWorkerTakesEveryCore) {
    for (bool cpu : {true, false}) {
        SCOPED_TRACE(cpu);
        SettingsScope settings(0, cpu);
        ProcessorRun run;
        auto processor = run.processor();
        CoutSilencer silence;
        runProcessor(*processor, {});
        ASSERT_EQ(processor->builderThreads().size(), 1u);
        EXPECT_FALSE(processor->builderThreads()[0].device.isCuda);
        EXPECT_FALSE(processor->builderThreads()[0].device.isOpenCL);
        EXPECT_EQ(processor->cpuThreads(), 0);
        EXPECT_NE(silence.text().find(" - 0%\t done by CPU\n"), std::string::npos);
    }
}

TEST(GraphCutsDepthMapsProcessor, ConstructorChecksTheTask) {
    ProcessorRun run;
    run.task.filter_mode = 4;
    try {
        run.processor();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unsupported filter mode");
    }
    run.task.filter_mode = 2;
    const auto processor = run.processor();
    EXPECT_EQ(processor->params().p2, 2000);
    EXPECT_TRUE(processor->params().removeSmallSegments);
    EXPECT_EQ(processor->params().downscale, 2);
}

gpu::Device cudaDevice(const std::string& name, std::int32_t index, std::uint64_t memory) {
    gpu::Device d;
    d.name = name;
    d.isCuda = true;
    d.cudaDevice = index;
    d.globalMemSize = memory;
    return d;
}

TEST(GraphCutsDepthMapsProcessor, DeviceSlotsShareTheDeviceMemory) {
    constexpr std::uint64_t GiB = 1ull << 30;
    struct Case {
        const char* name;
        std::uint64_t estimate;
        bool hierarchical;
        int multiplier;
        bool processor_type;
        std::size_t slots;
        std::uint64_t memory;  // of each slot
    };
    const gpu::Device card = cudaDevice("Card", 0, 8 * GiB);
    for (const Case& c : {Case{"3 GiB jobs", 3 * GiB, true, 2, false, 1, 8 * GiB},
                          Case{"2 GiB jobs", 2 * GiB, true, 2, false, 2, 4 * GiB},
                          Case{"small jobs, multiplier 3", GiB / 4, true, 3, false, 3, 8 * GiB / 3},
                          Case{"multiplier 0", GiB / 4, true, 0, false, 1, 8 * GiB},
                          Case{"processor-type device", GiB / 4, true, 2, true, 1, 8 * GiB},
                          Case{"no estimate", 0, true, 2, false, 0, 0},
                          Case{"not hierarchical", 0, false, 2, false, 1, 8 * GiB}}) {
        SCOPED_TRACE(c.name);
        CoutSilencer silence;
        const std::vector<gpu::Device> slots = GraphCutsDepthMapsProcessor::deviceSlots(
            card, "Card", 8 * GiB, c.estimate, c.hierarchical, c.multiplier, c.processor_type);
        ASSERT_EQ(slots.size(), c.slots);
        for (const gpu::Device& slot : slots) {
            EXPECT_EQ(slot.globalMemSize, c.memory);
            EXPECT_EQ(slot.cudaDevice, 0);
        }
        const std::string expected = c.slots > 1 ? "Using CUDA device 'Card' in concurrent. (" +
                                                       std::to_string(c.slots) + " times)\n"
                                                 : std::string();
        EXPECT_EQ(silence.text(), expected);
    }
}

TEST(GraphCutsDepthMapsProcessor, ReportAddsTheSlotsOfEachDevice) {
    using Worker = GraphCutsDepthMapsProcessor::BuilderThread;
    std::vector<Worker> workers(4);
    workers[0].device = cudaDevice("First", 0, 1);
    workers[1].device = cudaDevice("First", 0, 1);
    workers[2].device = cudaDevice("Second", 1, 1);
    workers[0].throughput = 10;
    workers[1].throughput = 20;
    workers[2].throughput = 50;
    workers[3].throughput = 20;
    std::ostringstream out;
    GraphCutsDepthMapsProcessor::writePerformanceReport(out, workers, 2.5);
    EXPECT_EQ(out.str(),
              "\nDepth reconstruction devices performance:\n"
              " - 30%\t done by First\n"
              " - 50%\t done by Second\n"
              " - 20%\t done by CPU\n"
              "Total time: 2.5 seconds\n\n");

    // Nothing computed: every share is 0; fallbacks are listed once counted.
    for (Worker& w : workers) w.throughput = 0;
    workers[3].cpuFallbacks = 2;
    workers[1].cpuFallbacks = 1;
    std::ostringstream idle;
    GraphCutsDepthMapsProcessor::writePerformanceReport(idle, workers, -1);
    EXPECT_EQ(idle.str(),
              "\nDepth reconstruction devices performance:\n"
              " - 0%\t done by First\n"
              " - 0%\t done by Second\n"
              " - 0%\t done by CPU\n"
              "Total time: 0 seconds\n"
              "CPU fallbacks: 3\n\n");
}

}  // namespace
}  // namespace quarvel
