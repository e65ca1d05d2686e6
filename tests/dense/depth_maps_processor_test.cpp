#include "dense/depth_maps_processor.h"

#include "core/parallel.h"
#include "core/progress.h"
#include "dense/dense_cloud_builder.h"
#include "dense/dense_cloud_builder_points.h"
#include "dense/depth_image.h"
#include "document/dense/dense_cloud.h"
#include "document/dense/dense_points.h"
#include "document/meta_data.h"
#include "document/raster/depth_maps.h"
#include "document/raster/encoded_images.h"
#include "gpu/gpu_settings.h"
#include "gpu/gpu_test_support.h"
#include "gpu/opencl/engine.h"
#include "image/formats/image_format.h"
#include "stereo/gpu/hierarchical_stereo.h"
#include "support/cout_capture.h"
#include "support/recording_progress.h"
#include "support/temp_dir.h"
#include "support/terrain_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace quarvel {
namespace {

using test::CoutCapture;

// Sets the process-wide device settings for one test and puts them back.
class GpuSettingsScope {
public:
    GpuSettingsScope(bool cpu, unsigned reserved)
        : cpu_(cpuEnable.load()), reserved_(cpuReservedCores.load()) {
        cpuEnable = cpu;
        cpuReservedCores = reserved;
    }
    ~GpuSettingsScope() {
        cpuEnable = cpu_;
        cpuReservedCores = reserved_;
    }

private:
    bool cpu_;
    unsigned reserved_;
};

test::TerrainSceneOptions sceneOptions() {
    test::TerrainSceneOptions o;
    o.columns = 3;
    o.rows = 2;
    o.width = 320;
    o.height_px = 240;
    o.focal_mm = 3.2;  // f = 320 px
    o.points = 600;
    return o;
}

// The photos of the scene, rendered once for every test of this file.
struct ScenePhotos {
    test::TempDir dir;
    std::map<std::uint32_t, std::string> paths;

    static const ScenePhotos& get() {
        static const ScenePhotos photos;
        return photos;
    }

private:
    ScenePhotos() {
        const test::TerrainScene scene = test::makeTerrainScene(sceneOptions());
        for (std::uint32_t key : DepthMapBuilder::usableCameraKeys(scene.frame)) {
            paths[key] = dir.file("photo" + std::to_string(key) + ".png");
            EXPECT_TRUE(saveImage(paths[key],
                                  any_image::fromTypedImage(test::renderTerrainScenePhoto(
                                      scene.camera(key)->cameraTransform())),
                                  {}));
        }
    }
};

// The aligned terrain chunk with its photos attached and a region around the ground.
struct Scene {
    test::TerrainScene s = test::makeTerrainScene(sceneOptions());
    TaskBuildDepthMapsParams task;

    explicit Scene(bool photos = true) {
        oriented_bbox3<double> region;
        region.center = {8, 4, 0};
        region.size = {60, 44, 30};
        s.chunk->setRegion(region);
        if (photos)
            for (std::uint32_t key : DepthMapBuilder::usableCameraKeys(s.frame)) {
                auto photo = std::make_shared<Photo>();
                photo->setPath(ScenePhotos::get().paths.at(key));
                s.camera(key)->setPhoto(photo);
            }
        task.downscale = 2;
        task.point_threshold = 20;
        task.max_neighbors = 2;
        task.filter_mode = 0;
    }
};

std::map<unsigned, typed_image<float>> decodeAll(const DepthMaps& maps) {
    std::map<unsigned, typed_image<float>> out;
    for (unsigned key : maps.cameraKeys())
        out[key] = decodeImageF32(maps.depthMap(key, false)->data);
    return out;
}

bool samePixels(const typed_image<float>& a, const typed_image<float>& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (std::size_t y = 0; y < a.height; ++y)
        if (!std::equal(a.row(y), a.row(y) + a.width, b.row(y))) return false;
    return true;
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 1e9;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * double(v.size() - 1))];
}

// Relative errors of a stored depth map against the rendered terrain; `valid` gets the count.
std::vector<double> errorsAgainstTruth(const Scene& scene,
                                       unsigned key,
                                       const typed_image<float>& depth) {
    const CameraTransform camera = scene.s.camera(key)->cameraTransform();
    const double scale = double(camera.width()) / double(depth.width);
    std::vector<double> errors;
    for (std::size_t y = 0; y < depth.height; ++y)
        for (std::size_t x = 0; x < depth.width; ++x) {
            const float d = depth.row(y)[x];
            if (d == 0) continue;
            const double truth =
                test::terrainSceneTrueDepth(camera, (x + 0.5) * scale, (y + 0.5) * scale);
            errors.push_back(truth > 0 ? std::fabs(d - truth) / truth : 1.0);
        }
    return errors;
}

std::shared_ptr<DepthMaps> runProcessor(Scene& scene,
                                        const std::vector<gpu::Device>& devices,
                                        std::string* log = nullptr) {
    CoutCapture capture;
    DepthMapsProcessor processor(scene.task, scene.s.frame);
    processor.setupDevices(scene.s.frame, devices);
    if (scene.task.cameras.empty())
        processor.buildAllDepthMaps(scene.s.frame, ProgressCallback());
    else
        processor.buildDepthMaps(scene.s.frame, scene.task.cameras, ProgressCallback());
    if (log) *log = capture.text();
    return processor.depthMaps;
}

gpu::Device poclDevice() {
    gpu::Device device;
    device.clDevice = test::openclCpuDevice();
    device.isOpenCL = true;
    device.name = "PoCL processor";
    return device;
}

// --- Generation on the processor ---

TEST(DepthMapsProcessor, DepthMapsMatchTheTerrainWhateverTheThreadCount) {
    Scene scene;
    // Two cameras with one partner each keep the processor runs short.
    scene.task.cameras = {1, 4};
    scene.task.max_neighbors = 1;
    std::shared_ptr<DepthMaps> one, four;
    std::string log;
    {
        ThreadCountScope threads(1);
        one = runProcessor(scene, {}, &log);
    }
    {
        ThreadCountScope threads(4);
        four = runProcessor(scene, {});
    }
    const auto a = decodeAll(*one), b = decodeAll(*four);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), a.size());
    for (const auto& [key, depth] : a) {
        SCOPED_TRACE(key);
        EXPECT_EQ(depth.width, 160u);
        EXPECT_EQ(depth.height, 120u);
        EXPECT_TRUE(samePixels(depth, b.at(key)));
        const std::vector<double> errors = errorsAgainstTruth(scene, key, depth);
        EXPECT_GT(errors.size(), depth.width * depth.height / 2);
        EXPECT_LT(quantile(errors, 0.5), 0.01);
        EXPECT_LT(quantile(errors, 0.9), 0.05);
        // The stored model is the depth image's: undistorted, at the run's downscale.
        const Calibration& k = one->depthMap(key, false)->calibration;
        EXPECT_EQ(k.width, 160u);
        EXPECT_DOUBLE_EQ(k.f, 160.0);
    }
    EXPECT_NE(log.find("\nDepth reconstruction devices performance:\n - 100%\t done by CPU\n"
                       "Total time: "),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("CPU fallbacks"), std::string::npos);
    EXPECT_NE(log.find("loaded photos in "), std::string::npos);
}

TEST(DepthMapsProcessor, EmptyWorkListGivesAnEmptyAssetAndAZeroShare) {
    Scene scene(false);
    DepthMapsProcessor processor(scene.task, scene.s.frame);
    processor.setupDevices(scene.s.frame, {});
    test::RecordingProgress progress;
    CoutCapture capture;
    processor.processWorkItems(scene.s.frame, {}, progress);
    ASSERT_NE(processor.depthMaps, nullptr);
    EXPECT_TRUE(processor.depthMaps->cameraKeys().empty());
    EXPECT_NE(capture.text().find(" - 0%\t done by CPU\nTotal time: "), std::string::npos);
    EXPECT_EQ(capture.text().find("CPU fallbacks"), std::string::npos);
    ASSERT_FALSE(progress.values.empty());
    EXPECT_EQ(progress.values.back(), 100.0);
}

TEST(DepthMapsProcessor, ProgressCombinesTheWorkersItems) {
    Scene scene(false);
    DepthMapsProcessor processor(scene.task, scene.s.frame);
    processor.setupDevices(scene.s.frame, {});
    ASSERT_EQ(processor.threads.size(), 1u);
    test::RecordingProgress progress;
    processor.progress = &progress;
    processor.totalPairs = 8;
    DepthMapBuilderThread& worker = *processor.threads[0];
    // One worker, two items of 4 pairs: a running item counts as one pair at most.
    processor.reportProgress(worker, 0, 50);
    processor.reportProgress(worker, 0, 100);
    processor.reportProgress(worker, 4, 0);
    // A second worker adds its own share.
    processor.threads.push_back(std::make_unique<DepthMapBuilderThread>(&processor));
    processor.reportProgress(*processor.threads[1], 2, 50);
    ASSERT_EQ(progress.values.size(), 4u);
    EXPECT_NEAR(progress.values[0], 6.25, 1e-6);
    EXPECT_NEAR(progress.values[1], 12.5, 1e-6);
    EXPECT_NEAR(progress.values[2], 50, 1e-6);
    EXPECT_NEAR(progress.values[3], (4 + 2 + 0.5) * 100 / 8, 1e-6);
    // No percentage is made of a zero total.
    processor.totalPairs = 0;
    processor.reportProgress(worker, 0, 10);
    EXPECT_EQ(progress.values.size(), 4u);
    processor.progress = nullptr;
}

// --- Failures ---

TEST(DepthMapsProcessor, WorkerFailureStopsTheRunAfterJoiningEveryWorker) {
    Scene scene;
    DepthMapsProcessor processor(scene.task, scene.s.frame);
    processor.setupDevices(scene.s.frame, {});
    std::vector<DepthMapBuilder::WorkItem> items;
    {
        CoutCapture quiet;
        processor.selectWorkItems(scene.s.frame, {0, 1, 2}, items, ProgressCallback());
    }
    ASSERT_EQ(items.size(), 3u);
    items.pop_back();
    // The second item has no pairs: its worker fails; the third is never started.
    items.insert(items.begin() + 1, DepthMapBuilder::WorkItem{items[1].cameraKey, {}});
    CoutCapture capture;
    try {
        processor.processWorkItems(scene.s.frame, items, ProgressCallback());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Empty image pairs list");
    }
    for (const auto& worker : processor.threads) EXPECT_FALSE(worker->isAttached());
    // The report still comes before the failure, and the finished map is kept in the result.
    EXPECT_NE(capture.text().find("Total time: "), std::string::npos);
    EXPECT_EQ(processor.depthMaps->cameraKeys(), (std::set<unsigned>{items[0].cameraKey}));
    EXPECT_EQ(processor.queue.size(), 1u);
    EXPECT_FALSE(scene.s.frame->hasDepthMaps());
}

TEST(DepthMapsProcessor, CancelledBuildLeavesThePreviousDepthMaps) {
    Scene scene;
    auto previous = std::make_shared<DepthMaps>();
    previous->setDepthMap(0, std::make_shared<DepthMap>());
    scene.s.frame->setDepthMaps(previous);
    struct CancelMidway : ProgressCallback {
        mutable std::atomic<int> calls{0};
        void progress(double percent) const override {
            ++calls;
            if (percent > 40) throw aborted();
        }
    } cancel;
    CoutCapture quiet;
    EXPECT_THROW(buildFrameDepthMaps(scene.s.frame, scene.task, {}, cancel), aborted);
    EXPECT_GT(cancel.calls.load(), 0);
    EXPECT_EQ(scene.s.frame->depthMaps(), previous);
    EXPECT_EQ(previous->cameraKeys(), (std::set<unsigned>{0}));
}

TEST(DepthMapsProcessor, BadInputGivesItsMessageAndLeavesTheProducts) {
    struct Case {
        const char* name;
        std::function<void(Scene&)> spoil;
        std::string message;
    };
    const std::string no_pairs =
        "No camera pairs for depth maps: no enabled aligned camera with a photo overlaps another";
    const std::vector<Case> cases = {
        {"unaligned",
         [](Scene& s) {
             for (const auto& camera : s.s.chunk->cameras(0)) camera->resetTransform();
         },
         no_pairs},
        {"no overlap",
         [](Scene& s) {
             // Each camera keeps only the tie points no other camera sees.
             std::map<std::int32_t, int> seen;
             for (const auto& [key, tracks] : s.s.seen)
                 for (std::uint32_t t : tracks) ++seen[static_cast<std::int32_t>(t)];
             for (const auto& [key, tracks] : s.s.seen) {
                 auto own = std::make_shared<PointCloud::Projections>(
                     *s.s.cloud->projectionsByKey(key, true));
                 own->data.erase(std::remove_if(own->data.begin(),
                                                own->data.end(),
                                                [&](const PointCloud::Projection& q) {
                                                    return seen[q.track] > 1;
                                                }),
                                 own->data.end());
                 s.s.cloud->setProjections(key, own);
             }
         },
         no_pairs},
        {"no photos",
         [](Scene& s) {
             for (const auto& camera : s.s.frame->cameras(0)) camera->setPhoto(nullptr);
         },
         no_pairs},
        {"missing photo",
         [](Scene& s) {
             auto photo = std::make_shared<Photo>();
             photo->setPath(ScenePhotos::get().dir.file("gone.png"));
             s.s.camera(3)->setPhoto(photo);
         },
         "gone.png"},
        {"no tie points", [](Scene& s) { s.s.frame->setPointCloud(nullptr); }, "Null point cloud"},
        {"downscale 0", [](Scene& s) { s.task.downscale = 0; }, "Invalid parameter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        auto previous = std::make_shared<DepthMaps>();
        scene.s.frame->setDepthMaps(previous);
        c.spoil(scene);
        CoutCapture quiet;
        try {
            buildFrameDepthMaps(scene.s.frame, scene.task, {}, ProgressCallback());
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_EQ(scene.s.frame->depthMaps(), previous);
    }
}

TEST(DepthMapsProcessor, RunWithoutWorkersIsAFailureNotAnEmptyResult) {
    Scene scene;
    DepthMapsProcessor processor(scene.task, scene.s.frame);
    std::vector<DepthMapBuilder::WorkItem> items;
    CoutCapture quiet;
    processor.selectWorkItems(scene.s.frame, {1}, items, ProgressCallback());
    ASSERT_EQ(items.size(), 1u);
    try {
        processor.processWorkItems(scene.s.frame, items, ProgressCallback());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Depth map generation stopped with 1 cameras left: no depth-map worker "
                     "could run");
    }
}

TEST(DepthMapsProcessor, WorkersWithoutTiePointsFailTheRun) {
    Scene scene;
    DepthMapsProcessor processor(scene.task, scene.s.frame);
    processor.setupDevices(scene.s.frame, {});
    std::vector<DepthMapBuilder::WorkItem> items;
    CoutCapture quiet;
    processor.selectWorkItems(scene.s.frame, {1}, items, ProgressCallback());
    ASSERT_EQ(items.size(), 1u);
    // Every worker needs the tie points; losing them is the run's failure, not an empty result.
    scene.s.frame->setPointCloud(nullptr);
    try {
        processor.processWorkItems(scene.s.frame, items, ProgressCallback());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Null point cloud");
    }
    EXPECT_TRUE(processor.depthMaps->cameraKeys().empty());
}

// --- Work selection ---

TEST(DepthMapsProcessorSelection, PlansOneItemPerAcceptedCamera) {
    struct Case {
        const char* name;
        std::set<std::uint32_t> task_cameras;  // empty: all cameras
        std::set<std::uint32_t> keys;
        std::vector<std::uint32_t> expected;
    };
    const std::vector<Case> cases = {
        {"all cameras, two keys: one item for the pair", {}, {1, 4}, {1}},
        {"named cameras, two keys: an item each", {1, 4}, {1, 4}, {1, 4}},
        {"a key outside the frame gives nothing", {}, {2, 3, 77}, {2, 3}},
        {"every camera", {}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.task.cameras = c.task_cameras;
        DepthMapsProcessor processor(scene.task, scene.s.frame);
        std::vector<DepthMapBuilder::WorkItem> items(3);
        test::RecordingProgress progress;
        CoutCapture capture;
        processor.selectWorkItems(scene.s.frame, c.keys, items, progress);
        std::vector<std::uint32_t> keys;
        for (const auto& item : items) {
            keys.push_back(item.cameraKey);
            EXPECT_FALSE(item.pairs.empty());
            EXPECT_LE(item.pairs.size(), 2u);
        }
        EXPECT_EQ(keys, c.expected);
        EXPECT_NE(capture.text().find("selected " + std::to_string(c.expected.size()) +
                                      " cameras from 6 in "),
                  std::string::npos)
            << capture.text();
        ASSERT_FALSE(progress.values.empty());
        EXPECT_EQ(progress.values.back(), 100.0);
        // Each accepted camera reports its count over the region cameras.
        std::vector<double> reported(progress.values.begin(), progress.values.end() - 1);
        std::sort(reported.begin(), reported.end());
        ASSERT_EQ(reported.size(), c.expected.size());
        for (std::size_t i = 0; i < reported.size(); ++i)
            EXPECT_NEAR(reported[i], (i + 1) * 100.0 / 6, 1e-9);
    }
}

TEST(DepthMapsProcessorSelection, CameraWithoutPhotoGivesNoItem) {
    Scene scene;
    scene.s.camera(2)->setPhoto(nullptr);
    DepthMapsProcessor processor(scene.task, scene.s.frame);
    std::vector<DepthMapBuilder::WorkItem> items;
    CoutCapture quiet;
    processor.selectWorkItems(scene.s.frame, {1, 2, 3}, items, ProgressCallback());
    std::set<std::uint32_t> keys;
    for (const auto& item : items) keys.insert(item.cameraKey);
    EXPECT_EQ(keys, (std::set<std::uint32_t>{1, 3}));
}

TEST(DepthMapsProcessorSelection, CancellationKeepsTheItemsPlannedBefore) {
    Scene scene;
    DepthMapsProcessor processor(scene.task, scene.s.frame);
    struct CancelAfterFirst : ProgressCallback {
        void progress(double percent) const override {
            if (percent > 0 && percent < 100) throw aborted();
        }
    } cancel;
    std::vector<DepthMapBuilder::WorkItem> items;
    CoutCapture quiet;
    // One thread: the first accepted camera reports, the abort stops the loop.
    ThreadCountScope threads(1);
    EXPECT_THROW(processor.selectWorkItems(scene.s.frame, {0, 1, 2, 3, 4, 5}, items, cancel),
                 aborted);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].cameraKey, 0u);
}

// --- Devices and workers ---

TEST(DepthMapsProcessorDevices, WithoutGpuOneProcessorWorkerDoesEverything) {
    Scene scene(false);
    for (bool cpu : {true, false}) {
        SCOPED_TRACE(cpu);
        GpuSettingsScope settings(cpu, 1);
        DepthMapsProcessor processor(scene.task, scene.s.frame);
        processor.setupDevices(scene.s.frame, {});
        EXPECT_EQ(processor.cpuThreads, 0);
        ASSERT_EQ(processor.threads.size(), 1u);
        EXPECT_FALSE(processor.threads[0]->builder.usesGpu());
        EXPECT_EQ(processor.threads[0]->builder.params.downscale, 2);
    }
}

TEST(DepthMapsProcessorDevices, CudaDevicesShareTheirMemoryAmongConcurrentWorkers) {
    Scene scene(false);
    DepthMapsProcessor processor(scene.task, scene.s.frame);
    const std::uint64_t need = processor.estimateWorkerMemory(scene.s.frame);
    ASSERT_GT(need, 0u);
    // 1.5 times the mean photo at the downscale: 240 x 180.
    EXPECT_EQ(need, HierarchicalStereoGpu::estimateMemory(240, 180, 7, 3, false, 8, 8));
    gpu::Device a, b;
    a.isCuda = b.isCuda = true;
    a.name = "A";
    b.name = "B";
    a.cudaDevice = 0;
    b.cudaDevice = 1;
    a.globalMemSize = 8 * need;  // room for four, capped by the multiplier at two
    b.globalMemSize = 2 * need;  // room for one
    CoutCapture capture;
    EXPECT_TRUE(processor.addCudaDevice(a, scene.s.frame));
    EXPECT_TRUE(processor.addCudaDevice(b, scene.s.frame));
    ASSERT_EQ(processor.cudaDevices.size(), 3u);
    EXPECT_EQ(processor.cudaDevices[0].name, "B");
    EXPECT_EQ(processor.cudaDevices[0].globalMemSize, 2 * need);
    EXPECT_EQ(processor.cudaDevices[1].name, "A");
    EXPECT_EQ(processor.cudaDevices[1].globalMemSize, 4 * need);
    EXPECT_EQ(processor.cudaDevices[2].globalMemSize, 4 * need);
    EXPECT_EQ(capture.text(), "Using CUDA device 'A' in concurrent. (2 times)\n");

    // Without hierarchical stereo the device keeps its whole memory and one worker.
    Scene flat(false);
    flat.task.enable_hierarchical = false;
    DepthMapsProcessor single(flat.task, flat.s.frame);
    EXPECT_TRUE(single.addCudaDevice(a, flat.s.frame));
    ASSERT_EQ(single.cudaDevices.size(), 1u);
    EXPECT_EQ(single.cudaDevices[0].globalMemSize, 8 * need);

    // A frame without usable cameras leaves the device out under hierarchical stereo.
    for (const auto& camera : scene.s.chunk->cameras(0)) camera->resetTransform();
    DepthMapsProcessor none(scene.task, scene.s.frame);
    EXPECT_EQ(none.estimateWorkerMemory(scene.s.frame), 0u);
    EXPECT_FALSE(none.addCudaDevice(a, scene.s.frame));
    EXPECT_TRUE(none.cudaDevices.empty());
}

class DepthMapsProcessorOpenCL : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::openclCpuDevice() == nullptr) GTEST_SKIP() << "no OpenCL processor device";
    }
};

TEST_F(DepthMapsProcessorOpenCL, ProcessorWorkerTakesTheCoresTheGpuWorkersLeave) {
    Scene scene(false);
    const int p = processorCount();
    struct Case {
        unsigned reserved;
        int cpu_threads;
    };
    for (const Case& c : {Case{1, std::max(0, p - 2)}, Case{unsigned(p), 0}}) {
        SCOPED_TRACE(c.reserved);
        GpuSettingsScope settings(true, c.reserved);
        DepthMapsProcessor processor(scene.task, scene.s.frame);
        CoutCapture quiet;
        processor.setupDevices(scene.s.frame, {poclDevice(), poclDevice()});
        // A processor device never carries concurrent workers: one entry per selection.
        ASSERT_EQ(processor.openclDevices.size(), 2u);
        ocl::OpenCLEngine engine;
        engine.init(test::openclCpuDevice(), false);
        EXPECT_EQ(processor.openclDevices[0].globalMemSize, engine.globalMemory);
        EXPECT_EQ(processor.cpuThreads, c.cpu_threads);
        const std::size_t workers = 2 + (c.cpu_threads != 0 ? 1 : 0);
        ASSERT_EQ(processor.threads.size(), workers);
        // The processor worker, when there is one, comes first.
        for (std::size_t i = 0; i < workers; ++i)
            EXPECT_EQ(processor.threads[i]->builder.usesGpu(), !(workers == 3 && i == 0)) << i;
    }
}

TEST_F(DepthMapsProcessorOpenCL, OpenCLWorkersAgreeWithTheProcessor) {
    Scene scene;
    // Two reference cameras keep the device runs short on a processor device.
    scene.task.cameras = {1, 4};
    GpuSettingsScope settings(false, 1);
    std::string log;
    const std::shared_ptr<DepthMaps> cpu = runProcessor(scene, {});
    const std::shared_ptr<DepthMaps> one = runProcessor(scene, {poclDevice()}, &log);
    const std::shared_ptr<DepthMaps> two = runProcessor(scene, {poclDevice(), poclDevice()});
    EXPECT_NE(log.find(" - 100%\t done by PoCL processor\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("done by CPU"), std::string::npos);
    const auto a = decodeAll(*cpu), b = decodeAll(*one), c = decodeAll(*two);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    ASSERT_EQ(c.size(), 2u);
    for (const auto& [key, depth] : b) {
        SCOPED_TRACE(key);
        // Two workers on the device give the very maps of one.
        EXPECT_TRUE(samePixels(depth, c.at(key)));
        // Device and processor matchers agree within the stated tolerance: where both have a
        // depth, 90 % differ by under 1 %, and each covers at least 80 % of the other's pixels.
        const typed_image<float>& reference = a.at(key);
        ASSERT_EQ(depth.width, reference.width);
        ASSERT_EQ(depth.height, reference.height);
        std::vector<double> differences;
        std::size_t only_device = 0, only_processor = 0;
        for (std::size_t y = 0; y < depth.height; ++y)
            for (std::size_t x = 0; x < depth.width; ++x) {
                const float d = depth.row(y)[x], r = reference.row(y)[x];
                if (d != 0 && r != 0)
                    differences.push_back(std::fabs(d - r) / r);
                else if (d != 0)
                    ++only_device;
                else if (r != 0)
                    ++only_processor;
            }
        EXPECT_LT(quantile(differences, 0.9), 0.01);
        EXPECT_LT(only_device + only_processor, differences.size() / 5);
        EXPECT_LT(quantile(errorsAgainstTruth(scene, key, depth), 0.5), 0.01);
    }
}

TEST_F(DepthMapsProcessorOpenCL, ProcessorAndDeviceWorkersShareTheRun) {
    Scene scene;
    GpuSettingsScope settings(true, 1);
    if (processorCount() < 2) GTEST_SKIP() << "one core leaves no processor worker";
    std::string log;
    const std::shared_ptr<DepthMaps> maps = runProcessor(scene, {poclDevice()}, &log);
    EXPECT_EQ(maps->cameraKeys().size(), 6u);
    // One line per device, shares summing to about 100.
    const std::size_t cpu = log.find("%\t done by CPU\n");
    const std::size_t device = log.find("%\t done by PoCL processor\n");
    ASSERT_NE(cpu, std::string::npos) << log;
    ASSERT_NE(device, std::string::npos) << log;
    auto share = [&log](std::size_t end) {
        const std::size_t start = log.rfind(" - ", end);
        return std::stoi(log.substr(start + 3, end - start - 3));
    };
    EXPECT_NEAR(share(cpu) + share(device), 100, 1);
}

// --- End to end ---

TEST(DepthMapsProcessor, FrameDepthMapsFeedTheDenseCloud) {
    installDensePointsBuilder();
    Scene scene;
    scene.task.max_neighbors = 1;
    CoutCapture quiet;
    const std::shared_ptr<DepthMaps> maps =
        buildFrameDepthMaps(scene.s.frame, scene.task, {}, ProgressCallback());
    ASSERT_EQ(scene.s.frame->depthMaps(), maps);
    EXPECT_EQ(maps->cameraKeys().size(), 6u);
    EXPECT_EQ(maps->meta()->value("depth/depth_downscale"), "2");
    EXPECT_EQ(maps->meta()->value("depth/depth_filter_mode"), "0");
    EXPECT_TRUE(maps->meta()->contains("depth/duration"));

    DenseCloudBuilder builder;
    const std::shared_ptr<DenseCloud> cloud =
        builder.buildDenseCloud(scene.s.frame, maps, ProgressCallback());
    ASSERT_NE(cloud, nullptr);
    EXPECT_EQ(cloud->meta()->value("dense_cloud/depth_downscale"), "2");
    const std::shared_ptr<DensePoints> points = cloud->firstTile()->points;
    ASSERT_NE(points, nullptr);
    std::vector<double> heights;
    for (std::size_t node = 0; node < points->index.nodes.size(); ++node) {
        bool leaf = true;
        for (int child : points->index.nodes[node].children) leaf = leaf && child < 0;
        if (!leaf) continue;
        const TreeIndex::Box box = points->index.nodeBounds(static_cast<int>(node));
        for (uint64_t i = points->offsets[node]; i < points->offsets[node] + points->counts[node];
             ++i) {
            const DenseTree::Point& p = points->data.points[i];
            const double x = DenseTree::decode(box.min[0], box.max[0], p.x);
            const double y = DenseTree::decode(box.min[1], box.max[1], p.y);
            const double z = DenseTree::decode(box.min[2], box.max[2], p.z);
            heights.push_back(std::fabs(z - test::TerrainScene::ground(x, y)));
        }
    }
    ASSERT_GT(heights.size(), 5000u);
    // A depth-map pixel covers about 0.25 m of ground here; the points meet the terrain (3 m
    // of relief) within a third of that for half of them.
    EXPECT_LT(quantile(heights, 0.5), 0.08);
    EXPECT_LT(quantile(heights, 0.95), 0.3);
}

}  // namespace
}  // namespace quarvel
