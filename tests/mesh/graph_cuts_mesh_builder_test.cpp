#include "mesh/generation/graph_cuts_mesh_builder.h"

#include "core/exceptions.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/mesh/mesh_model.h"
#include "document/pointcloud/point_cloud.h"
#include "graph_cuts_pipeline_scene.h"
#include "image/data_type.h"
#include "image/formats/image_format.h"
#include "mesh/generation/graph_cuts_triangulation.h"
#include "mesh/generation/graph_cuts_triangulation_builder.h"
#include "support/cout_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel {
namespace {

using test::GcShape;

using test::CoutCapture;

// The sphere seen by 14 cameras, with its chunk region and a sparse cloud (accumulate asks for
// one), and a builder for all its cameras.
struct SphereRun {
    test::GcScene scene;
    GraphCutsMeshBuilder builder;

    SphereRun() {
        test::GcSceneOptions options;
        options.width = 120;
        options.height = 90;
        options.focal = 126;
        scene = test::makeGcScene(options);
        scene.chunk->setRegion(scene.region);
        scene.frame->setPointCloud(std::make_shared<PointCloud>());
        for (const auto& camera : scene.cameras)
            builder.cameras.insert(static_cast<unsigned>(camera->key()));
    }

    test::FunctionDepthProvider::ImageFunction trueDepths() const {
        const std::shared_ptr<Frame> frame = scene.frame;
        return [frame](unsigned key) {
            return test::shapeDepthImage(GcShape::Sphere, *frame->camera(int(key)), 1);
        };
    }
};

TEST(GraphCutsMeshBuilder, BuildsTheSphereFromItsDepthMapsWithinOnePercent) {
    SphereRun run;
    test::FunctionDepthProvider provider(run.trueDepths());
    MeshModel model;
    CoutCapture capture;
    run.builder.accumulate(run.scene.frame, provider, ProgressCallback());
    // The unset region became the chunk's.
    EXPECT_EQ(run.builder.region, run.scene.region);
    run.builder.build(run.scene.frame, &model, ProgressCallback());
    EXPECT_NE(capture.text().find("Dense cloud accumulated in "), std::string::npos);
    EXPECT_NE(capture.text().find("Model build in "), std::string::npos);

    // Every camera sees the sphere: each key is asked for once, in ascending order.
    EXPECT_EQ(provider.taken,
              std::vector<unsigned>(run.builder.cameras.begin(), run.builder.cameras.end()));
    EXPECT_FALSE(provider.running);
    EXPECT_EQ(run.builder.triangulation->cameras.size(), run.scene.cameras.size());
    EXPECT_EQ(run.builder.triangulation->mergeTolerance, 2.0f);

    const Mesh& mesh = *model.mesh();
    ASSERT_GT(mesh.faces.size(), 100u);
    // Diameter 2: 1 % is 0.02.
    const test::MeshDistances d = test::meshDistances(
        mesh,
        [](const vector3<double>& p) { return test::shapeDistance(GcShape::Sphere, p); },
        *test::shapeSamples(GcShape::Sphere, 0.05),
        0.2,
        [](const vector3<double>&) { return true; });
    EXPECT_LT(d.toTruth, 0.02);
    EXPECT_LT(d.toMesh, 0.02);
}

TEST(GraphCutsMeshBuilder, ResultDoesNotDependOnTheThreadCount) {
    std::vector<std::shared_ptr<Mesh>> meshes;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ThreadCountScope scope(threads);
        SphereRun run;
        test::FunctionDepthProvider provider(run.trueDepths());
        MeshModel model;
        CoutCapture capture;
        run.builder.accumulate(run.scene.frame, provider, ProgressCallback());
        run.builder.build(run.scene.frame, &model, ProgressCallback());
        meshes.push_back(model.mesh());
    }
    ASSERT_GT(meshes[0]->faces.size(), 100u);
    EXPECT_TRUE(test::sameMesh(*meshes[0], *meshes[1]));
}

// A progress that cancels at its n-th report.
struct CancelAt : ProgressCallback {
    explicit CancelAt(int n) : left(n) {}
    void progress(double) const override {
        if (--left <= 0) throw aborted();
    }
    mutable std::atomic<int> left;
};

TEST(GraphCutsMeshBuilder, AFailingStageReachesTheCallerAfterEveryThreadEnded) {
    enum class Fault { ProviderImage, ProviderStart, ProviderBeforeFirstKey, Cancel, NoPhoto };
    const struct {
        const char* name;
        Fault fault;
        std::string message;
    } cases[] = {
        {"provider fails at the third key", Fault::ProviderImage, "Depth map broke"},
        {"provider cannot start", Fault::ProviderStart, "Provider cannot start"},
        // The feeder waits on the full key queue when the failure arrives.
        {"provider fails before taking a key", Fault::ProviderBeforeFirstKey, "Depth map broke"},
        {"accumulation cancelled", Fault::Cancel, "Aborted by user"},
        {"colours without photos", Fault::NoPhoto, "Null photo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SphereRun run;
        const auto depths = run.trueDepths();
        int calls = 0;
        test::FunctionDepthProvider provider([&](unsigned key) {
            if (c.fault == Fault::ProviderImage && ++calls == 3)
                throw std::runtime_error("Depth map broke");
            return depths(key);
        });
        provider.failStart = c.fault == Fault::ProviderStart;
        if (c.fault == Fault::ProviderBeforeFirstKey) provider.failBeforeKeysMs = 50;
        if (c.fault == Fault::NoPhoto) {
            run.builder.colorLayout = ChannelLayout(ChannelLayout::RGB);
            run.builder.colorDataType = kDataTypeUInt8;
        }
        const CancelAt cancel(c.fault == Fault::Cancel ? 3 : 1 << 30);
        CoutCapture capture;
        try {
            run.builder.accumulate(run.scene.frame, provider, cancel);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            if (c.fault == Fault::Cancel) {
                EXPECT_TRUE(dynamic_cast<const aborted*>(&e));
            }
            if (c.fault == Fault::NoPhoto) {
                EXPECT_TRUE(dynamic_cast<const null_photo*>(&e));
            }
        }
        EXPECT_TRUE(provider.started);
        EXPECT_FALSE(provider.running);
        EXPECT_EQ(capture.text().find("Dense cloud accumulated"), std::string::npos);
    }
}

TEST(GraphCutsMeshBuilder, NoCameraInTheRegionEndsEveryStageWithoutWork) {
    SphereRun run;
    // Camera 1 stands on the +x side and looks back at the sphere, away from the region.
    run.builder.cameras = {1};
    run.builder.region.center = vector3<double>(100, 0, 0);
    run.builder.region.size = vector3<double>(1, 1, 1);
    const oriented_bbox3<double> region = run.builder.region;
    test::FunctionDepthProvider provider(run.trueDepths());
    CoutCapture capture;
    run.builder.accumulate(run.scene.frame, provider, ProgressCallback());
    EXPECT_NE(capture.text().find("Dense cloud accumulated in "), std::string::npos);
    EXPECT_TRUE(provider.taken.empty());
    EXPECT_EQ(run.builder.region, region);
    ASSERT_TRUE(run.builder.triangulation);
    EXPECT_EQ(run.builder.triangulation->triangulation->number_of_vertices(), 0u);
    EXPECT_TRUE(run.builder.triangulation->cameras.empty());
    MeshModel model;
    try {
        run.builder.build(run.scene.frame, &model, ProgressCallback());
        ADD_FAILURE() << "no exception";
    } catch (const permanent_error& e) {
        EXPECT_EQ(std::string(e.what()), "Empty surface");
    }
    EXPECT_EQ(model.faceCount(), 0u);
}

TEST(GraphCutsMeshBuilder, ItemsWithoutDepthMapAddNothing) {
    SphereRun run;
    const auto depths = run.trueDepths();
    test::FunctionDepthProvider provider(
        [&](unsigned key) { return key % 2 == 0 ? depths(key) : std::shared_ptr<DepthImage>(); });
    CoutCapture capture;
    run.builder.accumulate(run.scene.frame, provider, ProgressCallback());
    EXPECT_EQ(provider.taken.size(), run.scene.cameras.size());
    for (const auto& entry : run.builder.triangulation->cameras) EXPECT_EQ(entry.first % 2, 0u);
    EXPECT_EQ(run.builder.triangulation->cameras.size(), (run.scene.cameras.size() + 1) / 2);
}

TEST(GraphCutsMeshBuilder, RefusesMissingInputsBeforeAnyThreadStarts) {
    const struct {
        const char* name;
        int what;
        std::string message;
    } cases[] = {
        {"no frame", 0, "Null frame"},
        {"no chunk", 1, "Null chunk"},
        {"no sparse cloud", 2, "Null point cloud"},
        {"downscale 0", 3, "Invalid depth downscale: 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SphereRun run;
        std::shared_ptr<Frame> frame = run.scene.frame;
        if (c.what == 0) frame.reset();
        if (c.what == 1) {
            run.scene.chunk.reset();
            run.scene.cameras.clear();
        }
        if (c.what == 2) frame->setPointCloud(nullptr);
        if (c.what == 3) run.builder.downscale = 0;
        test::FunctionDepthProvider provider(run.trueDepths());
        try {
            run.builder.accumulate(frame, provider, ProgressCallback());
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_FALSE(provider.started);
        MeshModel model;
        EXPECT_THROW(run.builder.build(frame, &model, ProgressCallback()), std::runtime_error);
    }
}

TEST(GraphCutsMeshBuilder, VertexColoursTakeTheFirstUsableCamerasPhotoFormat) {
    SphereRun run;
    GraphCutsMeshBuilder& builder = run.builder;
    // Camera 0, disabled, has a gray photo; camera 1 the first usable one, in colour.
    run.scene.chunk->camera(0)->setEnabled(false);
    typed_image<unsigned char> gray(8, 6, 1), rgb(8, 6, 3);
    gray.roles.gray = 0;
    rgb.roles.red = 0;
    rgb.roles.green = 1;
    rgb.roles.blue = 2;
    // The layout is read from the file's header.
    test::TempDir dir;
    for (const auto& camera : run.scene.cameras) {
        const std::string path = dir.file("photo" + std::to_string(camera->key()) + ".png");
        ASSERT_TRUE(saveImage(
            path, any_image::fromTypedImage(camera->key() == 1 ? rgb : gray), MetadataMap()));
        auto photo = std::make_shared<Photo>();
        photo->setPath(path);
        camera->setPhoto(photo);
    }
    builder.setupColors(run.scene.frame);
    EXPECT_EQ(builder.colorLayout.count, 3);
    EXPECT_EQ(builder.colorDataType, kDataTypeUInt8);

    run.scene.chunk->camera(0)->setEnabled(true);
    builder.setupColors(run.scene.frame);
    EXPECT_EQ(builder.colorLayout.count, 1);

    builder.cameras = {1000};
    builder.setupColors(run.scene.frame);
    EXPECT_EQ(builder.colorLayout.count, 3);
    EXPECT_EQ(builder.colorDataType, kDataTypeUInt8);
}

}  // namespace
}  // namespace quarvel
