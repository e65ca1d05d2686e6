// Photo matching of 20 synthetic 12-megapixel photos (4000 x 3000, RGB JPEG files): a 5 x 4
// grid of cameras over one textured plane (Gaussian blobs seen at 2 pixels per texel, about 60 %
// overlap between neighbours, small tilts), all 190 pairs as candidates, generic preselection,
// at most 40000 keypoints per photo, on all cores. One iteration is the whole driver: keypoint
// detection (decoding included), the preselection pass, the final pass with the neighbourhood
// filter and track assembly.

#include "align/photo_matching.h"
#include "core/progress.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/pointcloud/point_cloud.h"
#include "document/sensor.h"
#include "image/formats/image_format.h"
#include "support/matching_scene.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>
#include <string>

namespace {

using namespace quarvel;

constexpr size_t kWidth = 4000;
constexpr size_t kHeight = 3000;
constexpr int kColumns = 5;
constexpr int kRows = 4;

struct Shoot {
    Shoot() {
        // 2 pixels per texel: the footprint is 2000 x 1500 texels, the grid steps 800 x 600.
        const size_t texture_width = 2000 + 800 * (kColumns - 1) + 200;
        const size_t texture_height = 1500 + 600 * (kRows - 1) + 200;
        scene.texture = test::renderBlobs(test::randomBlobs(texture_width * texture_height / 140,
                                                            double(texture_width),
                                                            double(texture_height),
                                                            77),
                                          texture_width,
                                          texture_height);
        chunk = Chunk::create();
        frame = chunk->addFrame(0);
        auto sensor = chunk->addSensor();
        Sensor::Record record = sensor->record();
        record.width = kWidth;
        record.height = kHeight;
        sensor->setRecord(record);
        int key = 0;
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kColumns; ++c, ++key) {
                const double tilt_x = 0.03 * ((key * 7) % 5 - 2);
                const double tilt_y = 0.03 * ((key * 3) % 5 - 2);
                const auto camera = test::PlaneCamera::make(
                    1100 + 800 * c, 850 + 600 * r, -2000, tilt_x, tilt_y, kWidth, kHeight, 4000);
                const std::string path = dir.file("photo" + std::to_string(key) + ".jpg");
                if (!saveImage(path, any_image::fromTypedImage(scene.render(camera)), {}))
                    std::abort();
                chunk->addCamera(key, nullptr)->setSensor(sensor);
                auto photo = std::make_shared<Photo>();
                photo->setPath(path);
                frame->camera(key)->setPhoto(photo);
                keys.insert(key);
            }
    }
    test::TempDir dir;
    test::PlaneScene scene;
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::set<int> keys;
};

void BM_MatchPhotos20x12MP(benchmark::State& state) {
    static Shoot shoot;
    MatchingParams params;
    params.blobThreshold = 0.02f;
    params.keypointLimit = 40000;
    params.genericPreselection = true;
    params.filterMatches = true;
    CameraKeyPairs pairs;
    allPairs(params, *shoot.frame, shoot.keys, pairs);
    uint64_t tracks = 0;
    std::ostringstream log;
    for (auto _ : state) {
        log.str("");
        std::streambuf* old = std::cout.rdbuf(log.rdbuf());
        const auto cloud = matchPhotos(params, *shoot.frame, shoot.keys, pairs, ProgressCallback());
        std::cout.rdbuf(old);
        tracks = cloud->trackCount();
        benchmark::DoNotOptimize(tracks);
    }
    // The stage timings of the last run, for reading where the time goes.
    std::istringstream lines(log.str());
    for (std::string line; std::getline(lines, line);)
        if (line.find(" sec") != std::string::npos) std::cerr << line << '\n';
    state.counters["tie_points"] = double(tracks);
    state.counters["photos"] = double(shoot.keys.size());
}
BENCHMARK(BM_MatchPhotos20x12MP)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
