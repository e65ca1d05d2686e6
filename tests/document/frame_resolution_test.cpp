#include "camera/calibration.h"
#include "core/exceptions.h"
#include "core/progress.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/mesh/mesh.h"
#include "document/mesh/mesh_model.h"
#include "document/sensor.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace quarvel {
namespace {

// A chunk with one frame and a 100 x 80 pixel sensor of focal length 50 pixels.
struct Scene {
    Scene() {
        frame = chunk->addFrame();
        sensor = chunk->addSensor();
        Sensor::Record record = sensor->record();
        record.width = 100;
        record.height = 80;
        sensor->setRecord(record);
        Calibration calibration(1, 100, 80);
        calibration.f = 50;
        sensor->setCalibration(calibration);
        sensor->setPlaneRotation(matrix3x3<double>::identityMatrix());
        sensor->setPlaneLocation(vector3<double>(0, 0, 0));
    }
    // An aligned camera at centre looking along +z with the chunk's axes.
    std::shared_ptr<CameraBase> camera(const vector3<double>& centre) {
        auto c = chunk->addCamera();
        c->setSensor(sensor);
        matrix4x4<double> t = matrix4x4<double>::identityMatrix();
        for (int i = 0; i < 3; ++i) t(i, 3) = centre[i];
        c->setTransform(t);
        return c;
    }
    std::shared_ptr<MeshModel> model(const std::vector<MeshVertexP>& vertices) {
        auto mesh = std::make_shared<Mesh>();
        mesh->vertices = vertices;
        auto m = std::make_shared<MeshModel>();
        m->setMesh(mesh);
        return m;
    }
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame;
    std::shared_ptr<Sensor> sensor;
};

const std::vector<MeshVertexP> kVertices = {
    {0, 0, 10},      // on the optical axis corner
    {500, 400, 10},  // at the far corner: X / Z = 50 <= 100, Y / Z = 40 <= 80
    {-1, 0, 10},     // left of the axis: never counted
    {0, 0, -5},      // behind the camera
    {2000, 0, 10},   // X / Z = 200 is beyond the image width
    {10, 10, 30},
};

TEST(FrameResolution, MeanDepthOverFocalLengthOfTheCamerasThatSeeTheModel) {
    Scene scene;
    scene.camera(vector3<double>(0, 0, 0));
    scene.camera(vector3<double>(0, 0, 100));  // every vertex lies behind it: left out
    scene.chunk->addCamera();                  // not aligned: not asked
    double out = -1;
    ASSERT_TRUE(
        scene.frame->estimateModelResolution(ProgressCallback(), scene.model(kVertices), out));
    EXPECT_NEAR(out, (10.0 + 10.0 + 30.0) / 3.0 / 50.0, 1e-12);
}

TEST(FrameResolution, NothingToEstimate) {
    Scene scene;
    double out = -1;
    EXPECT_FALSE(
        scene.frame->estimateModelResolution(ProgressCallback(), scene.model(kVertices), out));
    EXPECT_EQ(out, -1) << "without aligned cameras the output stays";
    scene.camera(vector3<double>(0, 0, 1000));
    EXPECT_FALSE(
        scene.frame->estimateModelResolution(ProgressCallback(), scene.model(kVertices), out));
    EXPECT_EQ(out, 0);
    EXPECT_THROW(scene.frame->estimateModelResolution(ProgressCallback(), nullptr, out),
                 null_model);
}

// A failure on a worker thread, from the progress report or from one camera, arrives on the
// caller's thread with its kind after the loop instead of ending the program.
TEST(FrameResolution, FailuresInsideTheLoopAreRethrown) {
    struct Cancel : ProgressCallback {
        void progress(double) const override { throw aborted(); }
    };
    Scene scene;
    for (int i = 0; i < 64; ++i) scene.camera(vector3<double>(0, 0, -i));
    double out = 0;
    EXPECT_THROW(scene.frame->estimateModelResolution(Cancel(), scene.model(kVertices), out),
                 aborted);

    // A failure of another kind keeps its kind and message; the first one wins.
    struct Fails : ProgressCallback {
        void progress(double percent) const override {
            if (percent > 50) throw std::runtime_error("Disk gone");
        }
    };
    try {
        scene.frame->estimateModelResolution(Fails(), scene.model(kVertices), out);
        FAIL() << "the failure must arrive";
    } catch (const aborted&) {
        FAIL() << "a failure keeps its own kind";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Disk gone");
    }

    // Stored transforms are always rigid, so the broken value comes through the sensor's plane
    // offset: an infinite location leaves no usable homogeneous term.
    scene.sensor->setPlaneLocation(vector3<double>(std::numeric_limits<double>::infinity(), 0, 0));
    EXPECT_THROW(
        scene.frame->estimateModelResolution(ProgressCallback(), scene.model(kVertices), out),
        std::runtime_error);
}

}  // namespace
}  // namespace quarvel
