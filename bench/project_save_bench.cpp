// Saving and reopening a project of 1,000 aligned cameras with measured positions on one
// calibrated sensor: the chunk document dominates, so these figures follow the camera element's
// writer and reader and the zip archive around them.

#include "core/progress.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/sensor.h"
#include "document/workspace.h"
#include "project/project_file.h"
#include "project/project_io.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

namespace quarvel {
namespace {

constexpr int kCameras = 1000;
const ProgressCallback silent;

std::shared_ptr<Workspace> cameraProject() {
    auto document = std::make_shared<Workspace>();
    auto chunk = document->addChunk();
    auto sensor = chunk->addSensor();
    sensor->setLabel("Body 24mm");
    sensor->setResolution(6000, 4000);
    sensor->setPixelSize(0.0039, 0.0039);
    sensor->setFocalLength(24);
    Calibration calibration(1, 6000, 4000);
    calibration.f = 6153.8;
    calibration.cx = 12.25;
    sensor->setCalibration(calibration);
    for (int i = 0; i < kCameras; ++i) {
        auto camera = chunk->addCamera();
        camera->setSensor(sensor);
        camera->setLabel("DSC_" + std::to_string(10000 + i) + ".JPG");
        matrix4x4<double> pose = matrix4x4<double>::identityMatrix();
        const double angle = 0.01 * i;
        pose(0, 0) = std::cos(angle);
        pose(0, 1) = -std::sin(angle);
        pose(1, 0) = std::sin(angle);
        pose(1, 1) = std::cos(angle);
        pose(0, 3) = 12.5 * (i % 40);
        pose(1, 3) = 9.75 * (i / 40);
        pose(2, 3) = 120.0 + 0.1 * i;
        camera->setTransform(pose);
        CameraBase::Reference reference;
        reference.location = vector3<double>(37.0 + 1e-5 * i, 55.0 + 2e-5 * i, 180.0 + 0.01 * i);
        reference.location_set = true;
        reference.location_accuracy = vector3<double>(2, 2, 5);
        reference.location_accuracy_set = true;
        camera->setReference(reference);
    }
    return document;
}

struct SavedProject {
    SavedProject() {
        installProjectIo();
        qvx = dir.file("bench.qvx");
        document = saveProjectCopy(*cameraProject(), qvx, silent);
        document->lock(false);
    }
    test::TempDir dir;
    std::string qvx;
    std::shared_ptr<Workspace> document;
};

SavedProject& savedProject() {
    static SavedProject project;
    return project;
}

// Save as: every archive of the project written anew.
void BM_SaveProjectCopy(benchmark::State& state) {
    installProjectIo();
    auto source = cameraProject();
    test::TempDir dir;
    for (auto _ : state) {
        auto copy = saveProjectCopy(*source, dir.file("copy.qvx"), silent);
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations() * kCameras);
}
BENCHMARK(BM_SaveProjectCopy)->Unit(benchmark::kMillisecond);

// Save in place after a change to the chunk: the chunk document is rewritten.
void BM_SaveChangedChunk(benchmark::State& state) {
    SavedProject& project = savedProject();
    auto chunk = project.document->chunk(0);
    int n = 0;
    for (auto _ : state) {
        chunk->setLabel("Chunk " + std::to_string(++n));
        project.document->save(silent);
    }
    state.SetItemsProcessed(state.iterations() * kCameras);
}
BENCHMARK(BM_SaveChangedChunk)->Unit(benchmark::kMillisecond);

// Open the project file and read the chunk with its cameras and its frame.
void BM_OpenProject(benchmark::State& state) {
    SavedProject& project = savedProject();
    for (auto _ : state) {
        auto document = std::make_shared<Workspace>();
        openProject(*document, project.qvx);
        auto chunk = document->chunk(0);
        benchmark::DoNotOptimize(chunk->frames());
        if (chunk->cameraCount(0) != kCameras) state.SkipWithError("cameras lost");
    }
    state.SetItemsProcessed(state.iterations() * kCameras);
}
BENCHMARK(BM_OpenProject)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarvel
