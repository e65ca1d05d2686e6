#include "mesh/refinement/mesh_refiner.h"

#include "core/exceptions.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/mesh/mesh.h"
#include "document/mesh/mesh_model.h"
#include "gpu/device.h"
#include "gpu/gpu_settings.h"
#include "gpu/gpu_test_support.h"
#include "support/depth_scene.h"
#include "support/recording_progress.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel {
namespace {

// The textured terrain of the depth scene in front of its building, seen by its nine cameras,
// with a mesh of the terrain strip x in [6, 34], y in [4, 11] (the building hides none of it)
// lifted by a smooth perturbation.
struct RefineScene {
    test::TempDir dir;
    test::DepthScene scene;
    std::shared_ptr<Mesh> mesh;
    std::set<unsigned int> keys;

    explicit RefineScene(double spacing, double perturbation) {
        test::DepthSceneOptions options;
        options.photoFolder = dir.path();
        scene = test::makeDepthScene(options);
        mesh = std::make_shared<Mesh>();
        const int nx = static_cast<int>(std::lround(28 / spacing));
        const int ny = static_cast<int>(std::lround(7 / spacing));
        for (int j = 0; j <= ny; ++j) {
            for (int i = 0; i <= nx; ++i) {
                const double x = 6 + 28.0 * i / nx, y = 4 + 7.0 * j / ny;
                const double z =
                    test::sceneTerrain(x, y) + perturbation * std::sin(0.5 * x) * std::cos(0.6 * y);
                mesh->vertices.push_back(MeshVertexP{float(x), float(y), float(z)});
            }
        }
        const auto at = [nx](int i, int j) { return uint32_t(j * (nx + 1) + i); };
        for (int j = 0; j < ny; ++j) {
            for (int i = 0; i < nx; ++i) {
                MeshFaceP a, b;
                a.v[0] = at(i, j), a.v[1] = at(i + 1, j), a.v[2] = at(i + 1, j + 1);
                b.v[0] = at(i, j), b.v[1] = at(i + 1, j + 1), b.v[2] = at(i, j + 1);
                mesh->faces.push_back(a);
                mesh->faces.push_back(b);
            }
        }
        auto model = std::make_shared<MeshModel>();
        model->setMesh(mesh);
        model->updateInfo();
        scene.frame->setModel(model);
        for (const auto& camera : scene.frame->cameras()) keys.insert(unsigned(camera->key()));
    }
};

gpu::Device processorDevice(std::uint64_t memory = 0) {
    gpu::Device device;
    device.name = "processor";
    device.isOpenCL = true;
    device.clDevice = test::openclCpuDevice();
    device.globalMemSize = memory != 0 ? memory : (std::uint64_t(2) << 30);
    return device;
}

// Mean vertical distance of the vertices to the true terrain, away from the strip's border
// (where the photos see the mesh from one side only).
double meanError(const Mesh& mesh) {
    double sum = 0;
    int n = 0;
    for (const MeshVertexP& v : mesh.vertices) {
        if (v.x < 8 || v.x > 32 || v.y < 5 || v.y > 10) continue;
        sum += std::fabs(v.z - test::sceneTerrain(v.x, v.y));
        ++n;
    }
    return n == 0 ? 1e9 : sum / n;
}

std::shared_ptr<MeshModel> refineOn(RefineScene& s,
                                    const gpu::Device& device,
                                    int quality,
                                    int iterations,
                                    unsigned multiplier,
                                    std::vector<int>* stages = nullptr) {
    MeshRefiner refiner(s.scene.chunk->region(), s.keys, quality, iterations, multiplier, 0.5f);
    refiner.setDevices({device});
    const ProgressCallback progress;
    std::shared_ptr<MeshModel> result = refiner.refine(s.scene.frame, progress);
    if (stages) *stages = refiner.stageLevels();
    return result;
}

TEST(MeshRefiner, PerturbedTerrainMovesTowardsTheTruth) {
    ASSERT_NE(test::openclCpuDevice(), nullptr);
    RefineScene s(0.7, 0.4);
    const Mesh before = *s.mesh;
    const double error_before = meanError(before);
    std::vector<int> stages;
    const auto result = refineOn(s, processorDevice(), 1, 8, 2, &stages);
    const Mesh& after = *result->mesh();
    EXPECT_EQ(stages, std::vector<int>{1});
    const double error_after = meanError(after);
    // About 0.69 of the error remains after eight iterations (0.44 after twenty).
    EXPECT_LT(error_after, 0.8 * error_before) << error_before << " -> " << error_after;
    EXPECT_EQ(after.faces.size(), before.faces.size());
    // The source model is left as it was.
    ASSERT_EQ(s.mesh->vertices.size(), before.vertices.size());
    for (size_t v = 0; v < before.vertices.size(); ++v)
        ASSERT_EQ(s.mesh->vertices[v].z, before.vertices[v].z);
}

TEST(MeshRefiner, CoarseMeshIsSubdividedOverTwoStages) {
    RefineScene s(1.4, 0.4);
    const size_t faces = s.mesh->faces.size();
    MeshRefiner refiner(s.scene.chunk->region(), s.keys, 1, 2, 2, 0.5f);
    refiner.setDevices({processorDevice()});
    test::RecordingProgress progress;
    const auto result = refiner.refine(s.scene.frame, progress);
    EXPECT_EQ(refiner.stageLevels(), (std::vector<int>{2, 1}));
    ASSERT_FALSE(progress.values.empty());
    for (double p : progress.values) {
        EXPECT_GE(p, 0.0);
        EXPECT_LE(p, 100.0 + 1e-9);
    }
    EXPECT_NEAR(progress.values.back(), 100.0, 1e-9);
    const Mesh& after = *result->mesh();
    EXPECT_GT(after.faces.size(), 2 * faces);
    EXPECT_LT(meanError(after), meanError(*s.mesh));
}

TEST(MeshRefiner, ResultDoesNotDependOnTheThreadCount) {
    RefineScene s(0.7, 0.4);
    std::shared_ptr<MeshModel> one, many;
    {
        ThreadCountScope threads(1);
        testing::internal::CaptureStdout();
        one = refineOn(s, processorDevice(), 1, 2, 1);
        // One worker per device is the default: nothing to report.
        EXPECT_EQ(testing::internal::GetCapturedStdout().find("in concurrent"), std::string::npos);
    }
    {
        ThreadCountScope threads(4);
        testing::internal::CaptureStdout();
        many = refineOn(s, processorDevice(), 1, 2, 3);
        EXPECT_NE(testing::internal::GetCapturedStdout().find(
                      "Using device 'processor' in concurrent. (3 times)"),
                  std::string::npos);
    }
    const Mesh& a = *one->mesh();
    const Mesh& b = *many->mesh();
    ASSERT_EQ(a.vertices.size(), b.vertices.size());
    // The device sums gradients with atomic additions, whose order may change the last bits.
    double largest = 0;
    for (size_t v = 0; v < a.vertices.size(); ++v)
        largest = std::max(largest, double(std::fabs(a.vertices[v].z - b.vertices[v].z)));
    EXPECT_LT(largest, 1e-4);
}

TEST(MeshRefiner, SmallDeviceMemorySplitsTheWorkAndTooLittleFails) {
    RefineScene s(0.7, 0.4);
    testing::internal::CaptureStdout();
    const auto result = refineOn(s, processorDevice(4500000), 1, 2, 2);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("with out of core 2x1x1 subdivision"), std::string::npos) << out;
    EXPECT_LT(meanError(*result->mesh()), 0.97 * meanError(*s.mesh));
    try {
        refineOn(s, processorDevice(1000000), 1, 2, 2);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Not enough device memory to process!");
    }
}

// Every face whose corners all project well inside a photo, facing the camera, is among the
// faces the camera sees; no face far outside the photo is.
TEST(MeshRefiner, VisibleFacesMatchTheRenderedScene) {
    RefineScene s(0.7, 0.0);
    MeshRefiner refiner(s.scene.chunk->region(), s.keys, 1, 1, 2, 0.5f);
    refiner.setDevices({processorDevice()});
    refiner.refine(s.scene.frame, ProgressCallback());
    const auto& visible = refiner.visibleFaces();
    ASSERT_EQ(visible.size(), s.keys.size());
    const Mesh& mesh = *s.mesh;
    int checked_in = 0, checked_out = 0;
    for (unsigned key : s.keys) {
        const std::shared_ptr<Camera> camera = s.scene.frame->camera(int(key));
        const CameraTransform transform = camera->cameraTransform();
        const std::vector<uint32_t>& seen = visible.at(key);
        const std::set<uint32_t> seen_set(seen.begin(), seen.end());
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        for (size_t f = 0; f < mesh.faces.size(); ++f) {
            int inside = 0, far = 0;
            for (uint32_t v : mesh.faces[f].v) {
                const MeshVertexP& p = mesh.vertices[v];
                vector2<double> px;
                if (!transform.project(vector3<double>(p.x, p.y, p.z), px)) continue;
                if (px[0] > 3 && px[1] > 3 && px[0] < 157 && px[1] < 117) ++inside;
                if (px[0] < -12 || px[1] < -12 || px[0] > 172 || px[1] > 132) ++far;
            }
            if (inside == 3) {
                ++checked_in;
                EXPECT_EQ(seen_set.count(uint32_t(f)), 1u) << "camera " << key << " face " << f;
            }
            if (far == 3) {
                ++checked_out;
                EXPECT_EQ(seen_set.count(uint32_t(f)), 0u) << "camera " << key << " face " << f;
            }
        }
    }
    EXPECT_GT(checked_in, 1000);
    EXPECT_GT(checked_out, 100);
}

// With no GPU selected the refiner takes the processor's OpenCL device (PoCL).
TEST(MeshRefiner, WithoutAGpuRunsOnTheProcessorDevice) {
    RefineScene s(0.7, 0.4);
    const std::uint32_t mask = gpuMask.exchange(0);
    MeshRefiner refiner(s.scene.chunk->region(), s.keys, 1, 2, 1, 0.5f);
    std::shared_ptr<MeshModel> result;
    EXPECT_NO_THROW(result = refiner.refine(s.scene.frame, ProgressCallback()));
    gpuMask = mask;
    ASSERT_TRUE(result);
    EXPECT_LT(meanError(*result->mesh()), meanError(*s.mesh));
}

TEST(MeshRefiner, RefusesWhatItCannotRefine) {
    RefineScene s(0.7, 0.4);
    const ProgressCallback progress;
    struct Case {
        const char* name;
        std::function<void(MeshRefiner&)> setup;
        oriented_bbox3<double> region;
        const char* message;
    };
    oriented_bbox3<double> away = s.scene.chunk->region();
    away.center = {500, 500, 0};
    const std::vector<Case> cases = {
        {"no camera sees the region",
         [](MeshRefiner& r) { r.setDevices({processorDevice()}); },
         away,
         "Not enough views to refine"},
        {"no device",
         [](MeshRefiner& r) { r.setDevices({}); },
         s.scene.chunk->region(),
         "CPU is not supported yet!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshRefiner refiner(c.region, s.keys, 1, 1, 1, 0.5f);
        c.setup(refiner);
        try {
            refiner.refine(s.scene.frame, progress);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    s.scene.frame->dropModel();
    MeshRefiner refiner(s.scene.chunk->region(), s.keys, 1, 1, 1, 0.5f);
    EXPECT_THROW(refiner.refine(s.scene.frame, progress), null_model);
}

}  // namespace
}  // namespace quarvel
