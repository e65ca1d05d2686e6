#include "mesh/generation/graph_cuts_depth_maps_calculator.h"

#include "core/exceptions.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/mesh/mesh_model.h"
#include "document/meta_data.h"
#include "document/raster/depth_maps.h"
#include "document/raster/encoded_images.h"
#include "gpu/gpu_settings.h"
#include "graph_cuts_pipeline_scene.h"
#include "mesh/generation/graph_cuts_mesh_builder.h"
#include "support/cout_capture.h"
#include "support/recording_progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace quarvel {
namespace {

using test::CoutCapture;

// Depth maps on the processor only, whatever devices the machine has; restored afterwards.
class ProcessorOnly {
public:
    ProcessorOnly() : mask_(gpuMask.load()), cpu_(cpuEnable.load()) {
        gpuMask = 0;
        cpuEnable = true;
    }
    ~ProcessorOnly() {
        gpuMask = mask_;
        cpuEnable = cpu_;
    }

private:
    std::uint32_t mask_;
    bool cpu_;
};

struct ModelRun {
    MeshModel model;
    std::string text;
    bool preloaded = false;
};

// The model task's steps around the mesh builder.
void buildModel(test::RenderedTerrain& t, ModelRun& run, bool store_depth = true) {
    CoutCapture capture;
    GraphCutsDepthMapsCalculator calculator(t.scene.frame, t.task, &t.keys, store_depth);
    if (!calculator.canReuseDepthMaps())
        run.preloaded = calculator.preloadPhotos(ProgressCallback());
    GraphCutsMeshBuilder builder;
    builder.downscale = t.task.downscale;
    builder.cameras = t.keys;
    builder.region = t.inner;
    const ProgressCallback silent;
    calculator.setProgress(&silent);
    try {
        builder.accumulate(t.scene.frame, calculator, silent);
        builder.build(t.scene.frame, &run.model, silent);
    } catch (...) {
        run.text = capture.text();
        throw;
    }
    run.text = capture.text();
}

bool insideInner(const test::RenderedTerrain& t, const vector3<double>& p) {
    // One metre in from the sides, where the region cuts the surface open.
    return std::fabs(p[0] - t.inner.center[0]) < t.inner.size[0] / 2 - 1 &&
           std::fabs(p[1] - t.inner.center[1]) < t.inner.size[1] / 2 - 1;
}

test::MeshDistances distanceToTerrain(const test::RenderedTerrain& t, const Mesh& mesh) {
    return test::meshDistances(mesh,
                               test::terrainDistance,
                               *test::terrainSamples(t.inner, 0.5),
                               5,
                               [&t](const vector3<double>& p) { return insideInner(t, p); });
}

test::MeshDistances distanceBetween(const test::RenderedTerrain& t, const Mesh& a, const Mesh& b) {
    return test::meshDistances(
        a,
        [](const vector3<double>&) { return 0.0; },
        b,
        5,
        [&t](const vector3<double>& p) { return insideInner(t, p); });
}

TEST(GraphCutsDepthMapsCalculator, ComputesStoresAndReusesTheDepthMaps) {
    ThreadCountScope threads(4);
    ProcessorOnly devices;
    test::RenderedTerrain t;
    ModelRun first;
    buildModel(t, first);
    EXPECT_TRUE(first.preloaded);
    EXPECT_EQ(first.text.find("Reusing depth maps!"), std::string::npos);
    EXPECT_NE(first.text.find("Depth reconstruction devices performance"), std::string::npos);
    EXPECT_NE(first.text.find("Dense cloud accumulated in "), std::string::npos);
    EXPECT_NE(first.text.find("Model build in "), std::string::npos);

    // Within 1 % of the size of the meshed ground (24 m).
    const Mesh& mesh = *first.model.mesh();
    ASSERT_GT(mesh.faces.size(), 100u);
    const test::MeshDistances truth = distanceToTerrain(t, mesh);
    EXPECT_LT(truth.toTruth, 0.24);
    EXPECT_LT(truth.toMesh, 0.24);

    // Every camera's merged map is the frame's now, marked with the settings it was made with.
    const std::shared_ptr<DepthMaps> stored = t.scene.frame->depthMaps();
    ASSERT_TRUE(stored);
    for (unsigned key : t.keys) EXPECT_TRUE(stored->depthMap(key, false)) << key;
    ASSERT_TRUE(stored->meta());
    EXPECT_EQ(stored->meta()->value("depth/depth_downscale"), "2");
    EXPECT_EQ(stored->meta()->value("depth/depth_filter_mode"), "0");

    // The second run reads them back instead of matching photos again, and leaves them stored.
    ModelRun second;
    buildModel(t, second);
    EXPECT_FALSE(second.preloaded);
    EXPECT_NE(second.text.find("Reusing depth maps!\n"), std::string::npos);
    EXPECT_EQ(second.text.find("Depth reconstruction devices performance"), std::string::npos);
    EXPECT_EQ(t.scene.frame->depthMaps(), stored);
    // The stored maps keep 24-bit floats (PXR24), so the surface agrees to a fraction of the
    // tolerance rather than bit for bit; a third run from the same stored maps does.
    const Mesh& again = *second.model.mesh();
    const test::MeshDistances between = distanceBetween(t, mesh, again);
    EXPECT_LT(between.toMesh, 0.12);
    EXPECT_LT(distanceBetween(t, again, mesh).toMesh, 0.12);
    ModelRun third;
    buildModel(t, third);
    EXPECT_TRUE(test::sameMesh(again, *third.model.mesh()));
}

// Stores the true depth maps of the rendered terrain as a finished run would have, marked with
// the given settings. Camera `skip` gets none.
std::shared_ptr<DepthMaps> storeTrueDepthMaps(test::RenderedTerrain& t,
                                              int downscale,
                                              int filter_mode,
                                              int skip = -1) {
    auto maps = std::make_shared<DepthMaps>();
    for (unsigned key : t.keys) {
        if (static_cast<int>(key) == skip) continue;
        const std::shared_ptr<DepthImage> image =
            test::terrainDepthImage(*t.scene.camera(key), downscale);
        typed_image<float> view;
        view.width = image->width;
        view.height = image->height;
        view.channels = 1;
        view.stride = image->width;
        view.data = image->data();
        auto map = std::make_shared<DepthMap>();
        encodeImageF32(map->data, view);
        map->calibration = image->calibration;
        maps->setDepthMap(key, map);
    }
    auto meta = std::make_shared<MetaData>();
    meta->setValue("depth/depth_downscale", std::to_string(downscale));
    meta->setValue("depth/depth_filter_mode", std::to_string(filter_mode));
    maps->setMeta(meta);
    t.scene.frame->setDepthMaps(maps);
    return maps;
}

TEST(GraphCutsDepthMapsCalculator, ReusesOnlyMapsMadeWithTheRequestedSettings) {
    test::RenderedTerrain t(false);
    const struct {
        const char* name;
        bool reuse;
        const char* downscale;    // null: key absent
        const char* filter_mode;  // null: key absent
        bool expected;
    } cases[] = {
        {"same settings", true, "2", "0", true},
        {"reuse off", false, "2", "0", false},
        {"other downscale", true, "4", "0", false},
        {"other filter mode", true, "2", "1", false},
        {"no downscale key", true, nullptr, "0", false},
        {"no filter mode key", true, "2", nullptr, false},
        {"no number", true, "two", "0", false},
    };
    {
        GraphCutsDepthMapsCalculator calculator(t.scene.frame, t.task, &t.keys, true);
        EXPECT_FALSE(calculator.canReuseDepthMaps()) << "no depth maps";
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto maps = std::make_shared<DepthMaps>();
        auto meta = std::make_shared<MetaData>();
        if (c.downscale) meta->setValue("depth/depth_downscale", c.downscale);
        if (c.filter_mode) meta->setValue("depth/depth_filter_mode", c.filter_mode);
        maps->setMeta(meta);
        t.scene.frame->setDepthMaps(maps);
        TaskBuildDepthMapsParams task = t.task;
        task.reuse_depth = c.reuse;
        GraphCutsDepthMapsCalculator calculator(t.scene.frame, task, &t.keys, true);
        EXPECT_EQ(calculator.canReuseDepthMaps(), c.expected);
    }
}

TEST(GraphCutsDepthMapsCalculator, ReusedMapsGiveTheSameMeshForAnyThreadCount) {
    test::RenderedTerrain t(false);
    // Camera 4 has no stored map: it is passed on without points.
    storeTrueDepthMaps(t, 2, 0, 4);
    std::vector<std::shared_ptr<Mesh>> meshes;
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        ThreadCountScope scope(threads);
        GraphCutsDepthMapsCalculator calculator(t.scene.frame, t.task, &t.keys, true);
        ASSERT_TRUE(calculator.canReuseDepthMaps());
        GraphCutsMeshBuilder builder;
        builder.downscale = 2;
        builder.cameras = t.keys;
        builder.region = t.inner;
        MeshModel model;
        {
            CoutCapture capture;
            builder.accumulate(t.scene.frame, calculator, ProgressCallback());
            builder.build(t.scene.frame, &model, ProgressCallback());
            EXPECT_NE(capture.text().find("Reusing depth maps!\n"), std::string::npos);
        }
        EXPECT_EQ(builder.triangulation->cameras.count(4), 0u);
        EXPECT_EQ(builder.triangulation->cameras.size(), t.keys.size() - 1);
        meshes.push_back(model.mesh());
    }
    EXPECT_TRUE(test::sameMesh(*meshes[0], *meshes[1]));
    // True depth maps come back closer than the stereo ones.
    const test::MeshDistances truth = distanceToTerrain(t, *meshes[0]);
    EXPECT_LT(truth.toTruth, 0.12);
    EXPECT_LT(truth.toMesh, 0.12);
}

// A progress that cancels at its n-th report.
struct CancelAt : ProgressCallback {
    explicit CancelAt(int n) : left(n) {}
    void progress(double) const override {
        if (--left <= 0) throw aborted();
    }
    mutable std::atomic<int> left;
};

TEST(GraphCutsDepthMapsCalculator, FailedRunsLeaveTheStoredMapsAsTheyWere) {
    ThreadCountScope threads(2);
    ProcessorOnly devices;
    const std::string broken = "Can't load image: terrain3.png";
    const struct {
        const char* name;
        int depth_cancel;       // report of the depth-map threads that cancels; 0 never
        int accumulate_cancel;  // report of the accumulation that cancels; 0 never
        bool break_photo;
        std::string message;
    } cases[] = {
        {"depth maps cancelled", 1, 0, false, "Aborted by user"},
        {"accumulation cancelled", 0, 3, false, "Aborted by user"},
        {"photo unreadable", 0, 0, true, broken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::RenderedTerrain run;
        // Maps of another quality are stored: the run computes and would replace them.
        const std::shared_ptr<DepthMaps> old_maps = storeTrueDepthMaps(run, 4, 0);
        if (c.break_photo) run.scene.camera(3)->photo()->image_data = "not an image";
        GraphCutsDepthMapsCalculator calculator(run.scene.frame, run.task, &run.keys, true);
        ASSERT_FALSE(calculator.canReuseDepthMaps());
        const CancelAt depth_progress(c.depth_cancel ? c.depth_cancel : 1 << 30);
        const CancelAt accumulate_progress(c.accumulate_cancel ? c.accumulate_cancel : 1 << 30);
        calculator.setProgress(&depth_progress);
        GraphCutsMeshBuilder builder;
        builder.downscale = 2;
        builder.cameras = run.keys;
        builder.region = run.inner;
        CoutCapture capture;
        try {
            builder.accumulate(run.scene.frame, calculator, accumulate_progress);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            if (c.message == "Aborted by user") {
                EXPECT_TRUE(dynamic_cast<const aborted*>(&e));
            }
        }
        EXPECT_EQ(capture.text().find("Dense cloud accumulated"), std::string::npos);
        EXPECT_EQ(run.scene.frame->depthMaps(), old_maps);
        // Joined: joining again returns at once with the same failure.
        EXPECT_THROW(calculator.join(), std::runtime_error);
    }
}

TEST(GraphCutsDepthMapsCalculator, RefusesAMissingFrameChunkOrSecondStart) {
    test::RenderedTerrain t(false);
    const TaskBuildDepthMapsParams task = t.task;
    try {
        GraphCutsDepthMapsCalculator calculator(nullptr, task, &t.keys, true);
        ADD_FAILURE() << "no exception";
    } catch (const null_frame& e) {
        EXPECT_EQ(std::string(e.what()), "Null frame");
    }
    EXPECT_THROW(GraphCutsDepthMapsCalculator(t.scene.frame, task, nullptr, true),
                 std::invalid_argument);

    storeTrueDepthMaps(t, 2, 0);
    auto keys = std::make_shared<BlockingQueue<unsigned>>(2);
    auto depths = std::make_shared<BlockingQueue<MergedDepthImageWithKey>>(2);
    {
        GraphCutsDepthMapsCalculator calculator(t.scene.frame, task, &t.keys, true);
        CoutCapture capture;
        calculator.start(keys, depths);
        try {
            calculator.start(keys, depths);
            ADD_FAILURE() << "no exception";
        } catch (const permanent_error& e) {
            EXPECT_EQ(std::string(e.what()), "Depth-maps calculator started twice");
        }
        keys->close();
        MergedDepthImageWithKey item;
        EXPECT_FALSE(depths->pop(item));
        calculator.join();
    }

    std::shared_ptr<Frame> orphan = t.scene.frame;
    t.scene = test::TerrainScene();
    ASSERT_FALSE(orphan->chunk());
    GraphCutsDepthMapsCalculator calculator(orphan, task, &t.keys, true);
    try {
        calculator.start(std::make_shared<BlockingQueue<unsigned>>(2),
                         std::make_shared<BlockingQueue<MergedDepthImageWithKey>>(2));
        ADD_FAILURE() << "no exception";
    } catch (const null_chunk& e) {
        EXPECT_EQ(std::string(e.what()), "Null chunk");
    }
}

}  // namespace
}  // namespace quarvel
