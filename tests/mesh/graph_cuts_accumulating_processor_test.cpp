#include "mesh/generation/graph_cuts_accumulating_processor.h"

#include "core/exceptions.h"
#include "core/progress.h"
#include "dense/camera_cell_fusion.h"
#include "document/frame.h"
#include "graph_cuts_pipeline_scene.h"
#include "image/data_type.h"
#include "mesh/generation/graph_cuts_triangulation.h"
#include "mesh/generation/graph_cuts_triangulation_builder.h"
#include "support/recording_progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace quarvel {
namespace {

using test::GcShape;

using Queue = BlockingQueue<MergedDepthImageWithKey>;
using KeyQueue = BlockingQueue<unsigned>;

struct ProcessorRun {
    test::GcScene scene;
    std::shared_ptr<GraphCutsTriangulationBuilder> builder =
        std::make_shared<GraphCutsTriangulationBuilder>();
    std::shared_ptr<Queue> input = std::make_shared<Queue>(2);
    std::shared_ptr<KeyQueue> output = std::make_shared<KeyQueue>(0);

    explicit ProcessorRun(int width = 80, int height = 60) {
        test::GcSceneOptions options;
        options.width = width;
        options.height = height;
        options.focal = 84.0 * width / 80;
        scene = test::makeGcScene(options);
        builder->reset();
    }

    MergedDepthImageWithKey item(unsigned key, int downscale = 1) const {
        return {key,
                test::shapeDepthImage(GcShape::Sphere, *scene.frame->camera(int(key)), downscale)};
    }

    // Every vertex of the builder's triangulation, sorted.
    std::vector<std::tuple<double, double, double>> vertices() const {
        std::vector<std::tuple<double, double, double>> out;
        const GraphCutsTriangulation& t = *builder->triangulation;
        for (auto it = t.finite_vertices_begin(); it != t.finite_vertices_end(); ++it)
            out.emplace_back(it->point().x(), it->point().y(), it->point().z());
        std::sort(out.begin(), out.end());
        return out;
    }
};

std::vector<unsigned> drain(KeyQueue& queue) {
    std::vector<unsigned> keys;
    unsigned key = 0;
    while (queue.pop(key)) keys.push_back(key);
    return keys;
}

TEST(GraphCutsAccumulatingProcessor, FusesEachCameraAndPassesEveryKeyOn) {
    ProcessorRun run;
    test::RecordingProgress progress;
    GraphCutsAccumulatingProcessor processor(
        run.scene.frame, run.scene.region, run.builder, 2, 1, false, progress, 3);
    processor.start(run.input, run.output);
    run.input->push(run.item(2));
    run.input->push({5, nullptr});  // a camera without depth map
    run.input->push(run.item(7));
    run.input->close();
    EXPECT_EQ(drain(*run.output), (std::vector<unsigned>{2, 5, 7}));
    processor.join();

    // The same as fusing and adding the two maps on this thread.
    ProcessorRun direct;
    for (unsigned key : {2u, 7u}) {
        const FusedCameraPoints points = accumulateCamera(
            *direct.scene.frame, direct.scene.region, 2, key, *direct.item(key).image, any_image());
        direct.builder->addCameraPoints(
            direct.scene.frame->camera(int(key)), points, ProgressCallback());
    }
    EXPECT_GT(run.vertices().size(), 300u);
    EXPECT_EQ(run.vertices(), direct.vertices());
    EXPECT_EQ(run.builder->cameras.size(), 2u);
    EXPECT_EQ(run.builder->cameras.count(5), 0u);

    // Each camera reports within its share; the one without a map reports nothing but still
    // takes its share.
    EXPECT_EQ(progress.values, (std::vector<double>{0, 100.0 / 3, 200.0 / 3, 100}));
}

TEST(GraphCutsAccumulatingProcessor, ColoursComeFromThePhotoReducedToTheMapSize) {
    ProcessorRun run(160, 120);
    run.builder->setColorFormat(kDataTypeUInt8, ChannelLayout(ChannelLayout::RGB));
    typed_image<unsigned char> photo(160, 120, 3);
    photo.roles.red = 0;
    photo.roles.green = 1;
    photo.roles.blue = 2;
    for (std::size_t y = 0; y < 120; ++y)
        for (std::size_t x = 0; x < 160; ++x) {
            photo.row(y)[3 * x] = 200;
            photo.row(y)[3 * x + 1] = 100;
            photo.row(y)[3 * x + 2] = 50;
        }
    auto stored = std::make_shared<Photo>();
    stored->setImage(photo);
    run.scene.frame->camera(3)->setPhoto(stored);
    const ProgressCallback silent;
    GraphCutsAccumulatingProcessor processor(
        run.scene.frame, run.scene.region, run.builder, 2, 2, true, silent, 1);
    processor.start(run.input, run.output);
    run.input->push(run.item(3, 2));
    run.input->close();
    EXPECT_EQ(drain(*run.output), std::vector<unsigned>{3});
    processor.join();
    ASSERT_GT(run.builder->colors.size(), 100u);
    for (std::uint64_t i = 0; i < run.builder->colors.size(); ++i) {
        const auto* c = reinterpret_cast<const unsigned char*>(run.builder->colors.at(i));
        ASSERT_EQ(c[0], 200);
        ASSERT_EQ(c[1], 100);
        ASSERT_EQ(c[2], 50);
    }
}

TEST(GraphCutsAccumulatingProcessor, FailuresReachBothQueuesAndJoin) {
    enum class Fault { WiderPhoto, NoPhoto, BadPhoto, Cancel, InputFailed };
    const struct {
        const char* name;
        Fault fault;
        std::string message;
    } cases[] = {
        {"photo one pixel wider", Fault::WiderPhoto, "Image size mismatch"},
        {"no photo", Fault::NoPhoto, "Null photo"},
        {"photo not an image", Fault::BadPhoto, "Can't load image: broken.png"},
        {"cancelled", Fault::Cancel, "Aborted by user"},
        {"producer failed first", Fault::InputFailed, "Producer broke"},
    };
    struct Cancel : ProgressCallback {
        void progress(double) const override { throw aborted(); }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessorRun run;
        const bool colours = c.fault != Fault::Cancel && c.fault != Fault::InputFailed;
        if (c.fault == Fault::WiderPhoto || c.fault == Fault::BadPhoto) {
            auto photo = std::make_shared<Photo>();
            photo->setPath("broken.png");
            photo->setImage(typed_image<unsigned char>(81, 60, 3));
            if (c.fault == Fault::BadPhoto) photo->image_data = "not an image";
            run.scene.frame->camera(0)->setPhoto(photo);
        }
        const Cancel cancel;
        const ProgressCallback silent;
        const ProgressCallback& progress = c.fault == Fault::Cancel ? cancel : silent;
        GraphCutsAccumulatingProcessor processor(
            run.scene.frame, run.scene.region, run.builder, 2, 1, colours, progress, 4);
        if (c.fault == Fault::InputFailed) {
            try {
                throw std::runtime_error("Producer broke");
            } catch (...) {
                run.input->setError();
            }
        }
        processor.start(run.input, run.output);
        // The producer goes on until the failure stops it: the queue holds two maps, so it
        // blocks on the third until the processor fails.
        std::string producer;
        try {
            for (unsigned key = 0; key < 6; ++key) run.input->push(run.item(key));
            run.input->close();
        } catch (const std::exception& e) {
            producer = e.what();
        }
        EXPECT_EQ(producer, c.message);
        try {
            processor.join();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_THROW(drain(*run.output), std::runtime_error);
        EXPECT_TRUE(run.builder->cameras.empty());
    }
}

TEST(GraphCutsAccumulatingProcessor, EndsWithItsInput) {
    ProcessorRun run;
    const ProgressCallback silent;
    {
        GraphCutsAccumulatingProcessor processor(
            run.scene.frame, run.scene.region, run.builder, 2, 1, false, silent, 0);
        processor.start(run.input, run.output);
        run.input->close();
        EXPECT_TRUE(drain(*run.output).empty());
        processor.join();
        EXPECT_EQ(run.builder->triangulation->number_of_vertices(), 0u);
    }
    // Destroyed while waiting on an input that never closes: cancelled, not left running.
    ProcessorRun open;
    {
        GraphCutsAccumulatingProcessor processor(
            open.scene.frame, open.scene.region, open.builder, 2, 1, false, silent, 1);
        processor.start(open.input, open.output);
    }
    try {
        open.input->push(open.item(0));
        ADD_FAILURE() << "no exception";
    } catch (const aborted& e) {
        EXPECT_EQ(std::string(e.what()), "Aborted by user");
    }
}

}  // namespace
}  // namespace quarvel
