// The alignment pipeline on real photos, one stage per benchmark: adding the 18 aerial photos of
// the shared brighton_beach set (DJI FC300S, 4000 x 2250, GPS in Exif) to a chunk, matching them
// with the task's defaults (High accuracy, 40000 keypoints and 4000 tie points per photo, pairs
// chosen by the preliminary coarse matching) and aligning the cameras with the task's defaults.
// Each stage runs once on the result of the stage before; a stage run on its own first builds its
// input untimed. Besides the time, each stage reports the process's peak resident memory during the
// stage (peak_rss_mb; the peak is reset before the stage where the kernel allows it, otherwise it
// is the peak since start, marked by peak_reset = 0). The photos are read from
// $QUARVEL_DATA_DIR/brighton_beach, by default from the shared data folder beside the clone.

#include "core/progress.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/pointcloud/point_cloud.h"
#include "support/shared_data.h"
#include "tasks/task_add_photos.h"
#include "tasks/task_align_cameras.h"
#include "tasks/task_match_photos.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quarvel {
namespace {

std::string photoFolder() {
    return test::sharedDataFolder() + "/brighton_beach";
}

std::vector<std::string> beachPhotos() {
    std::vector<std::string> photos;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(photoFolder(), error)) {
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
            return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        });
        if (entry.is_regular_file() && extension == ".jpg") photos.push_back(entry.path());
    }
    std::sort(photos.begin(), photos.end());
    return photos;
}

// The kernel's high-water mark of this process's resident memory (VmHWM), in MiB; -1 when
// /proc cannot tell.
double peakResidentMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) {
            std::istringstream fields(line.substr(6));
            double kib = 0;
            if (fields >> kib) return kib / 1024;
        }
    return -1;
}

// Writing 5 to clear_refs sets the high-water mark back to the current resident size, so the
// next reading is the peak of one stage alone.
bool resetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// The chunk that the stages hand on; each stage leaves its result for the next.
struct Pipeline {
    std::shared_ptr<Chunk> chunk;
    bool matched = false;
};

Pipeline& pipeline() {
    static Pipeline state;
    return state;
}

// The stages print their progress lines on the standard output; this keeps them off the table
// and hands back the lines that carry a timing, for reading where the time goes.
class CapturedLog {
public:
    CapturedLog() : old_(std::cout.rdbuf(text_.rdbuf())) {}
    ~CapturedLog() { std::cout.rdbuf(old_); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;
    void printTimings() const {
        std::istringstream lines(text_.str());
        for (std::string line; std::getline(lines, line);)
            if (line.find(" sec") != std::string::npos) std::cerr << "  " << line << '\n';
    }

private:
    std::ostringstream text_;
    std::streambuf* old_;
};

void addPhotos(const std::vector<std::string>& photos) {
    auto chunk = Chunk::create();
    TaskAddPhotos task;
    task.filenames = photos;
    task.runChunk(chunk, ProgressCallback());
    pipeline().chunk = chunk;
    pipeline().matched = false;
}

void matchPhotos() {
    CapturedLog log;
    TaskMatchPhotos task;
    task.runChunk(pipeline().chunk, ProgressCallback());
    pipeline().matched = true;
    log.printTimings();
}

void alignCameras() {
    CapturedLog log;
    TaskAlignCameras task;
    task.runChunk(pipeline().chunk, ProgressCallback());
    log.printTimings();
}

// Returns false (and marks the run skipped) when the photos are missing.
bool havePhotos(benchmark::State& state, std::vector<std::string>& photos) {
    photos = beachPhotos();
    if (photos.empty()) {
        state.SkipWithError(("no photos in " + photoFolder() + "; set QUARVEL_DATA_DIR").c_str());
        return false;
    }
    return true;
}

void reportMemory(benchmark::State& state, bool reset) {
    state.counters["peak_rss_mb"] = peakResidentMiB();
    state.counters["peak_reset"] = reset ? 1 : 0;
}

void BM_AddPhotos(benchmark::State& state) {
    std::vector<std::string> photos;
    if (!havePhotos(state, photos)) return;
    bool reset = false;
    for (auto _ : state) {
        state.PauseTiming();
        reset = resetPeakResident();
        state.ResumeTiming();
        addPhotos(photos);
    }
    reportMemory(state, reset);
    state.counters["cameras"] = double(pipeline().chunk->cameraCount(0));
}
BENCHMARK(BM_AddPhotos)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_MatchPhotos(benchmark::State& state) {
    std::vector<std::string> photos;
    if (!havePhotos(state, photos)) return;
    if (!pipeline().chunk) addPhotos(photos);
    bool reset = false;
    for (auto _ : state) {
        state.PauseTiming();
        reset = resetPeakResident();
        state.ResumeTiming();
        matchPhotos();
    }
    reportMemory(state, reset);
    const auto cloud = pipeline().chunk->frameAt(0)->pointCloud();
    state.counters["tie_points"] = cloud ? double(cloud->trackCount()) : 0;
}
BENCHMARK(BM_MatchPhotos)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_AlignCameras(benchmark::State& state) {
    std::vector<std::string> photos;
    if (!havePhotos(state, photos)) return;
    if (!pipeline().chunk) addPhotos(photos);
    if (!pipeline().matched) matchPhotos();
    bool reset = false;
    for (auto _ : state) {
        state.PauseTiming();
        reset = resetPeakResident();
        state.ResumeTiming();
        alignCameras();
    }
    reportMemory(state, reset);
    uint64_t aligned = 0;
    for (const auto& camera : pipeline().chunk->cameras(0)) aligned += camera->hasTransform();
    state.counters["aligned"] = double(aligned);
    const auto cloud = pipeline().chunk->frameAt(0)->pointCloud();
    state.counters["valid_points"] = cloud ? double(cloud->countValidPoints()) : 0;
}
BENCHMARK(BM_AlignCameras)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace quarvel
