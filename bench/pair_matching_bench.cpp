// Pair matching on real aerial photos, as a new user runs it with the match-photos task's
// defaults (high accuracy: full-size images, at most 40000 binary keypoints a photo, generic
// preselection, neighbourhood filter): keypoint detection of all photos of brighton_beach, the
// preselection pass, and the final matching of the selected pairs, each timed on its own, with
// the ratio of matching to detection time. As a yardstick, a brute-force Hamming pass compares
// every descriptor of one photo of each selected pair with every descriptor of the same group of
// the other photo (one direction, the gap test of the matcher). The photos are found in
// $QUARVEL_DATA_DIR/brighton_beach, else in the shared data folder beside the source tree.

#include "align/keypoints.h"
#include "align/photo_matching.h"
#include "align/photo_matching_stages.h"
#include "core/progress.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/pointcloud/keypoint_block.h"
#include "document/pointcloud/keypoint_matches.h"
#include "document/sensor.h"
#include "support/shared_data.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace quarvel;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time of the whole process (all threads), which a loaded machine inflates much less
// than the elapsed time.
double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

std::filesystem::path photoFolder() {
    return std::filesystem::path(test::sharedDataFolder()) / "brighton_beach";
}

std::vector<std::string> photoPaths(const std::filesystem::path& folder) {
    std::vector<std::string> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
            return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        });
        if (entry.is_regular_file() && (extension == ".jpg" || extension == ".jpeg"))
            paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The nearest and second-nearest Hamming distances of one row among `count` train rows, with
// the processor's population count: the yardstick should be as fast as a plain exhaustive
// comparison can be on this machine.
template <size_t Words>
__attribute__((target("popcnt"))) void bestTwoDistances(const uint8_t* row,
                                                        const uint8_t* train,
                                                        uint64_t count,
                                                        size_t words,
                                                        uint32_t& best,
                                                        uint32_t& second) {
    // A fixed word count (Words > 0) lets the compiler unroll the distance.
    const size_t n = Words > 0 ? Words : words;
    best = std::numeric_limits<uint32_t>::max();
    second = best;
    for (uint64_t j = 0; j < count; ++j) {
        const uint8_t* other = train + j * n * 8;
        uint32_t d = 0;
        for (size_t w = 0; w < n; ++w) {
            uint64_t x;
            uint64_t y;
            std::memcpy(&x, row + 8 * w, 8);
            std::memcpy(&y, other + 8 * w, 8);
            d += static_cast<uint32_t>(__builtin_popcountll(x ^ y));
        }
        if (d < second) {
            second = d < best ? best : d;
            best = std::min(best, d);
        }
    }
}

// Row bytes widened to whole 64-bit words with zero bytes (which leaves distances unchanged).
std::vector<uint8_t> paddedRows(const Keypoints& k, size_t words) {
    std::vector<uint8_t> rows(k.points.size() * words * 8, 0);
    for (size_t i = 0; i < k.points.size(); ++i)
        std::memcpy(rows.data() + i * words * 8,
                    k.descriptors.data() + i * k.descriptorSize,
                    k.descriptorSize);
    return rows;
}

struct BruteForceResult {
    uint64_t comparisons = 0;
    uint64_t accepted = 0;
};

// Every query row of `query` against every train row of the same group of `train`; a query is
// accepted when its second-nearest row is at least 40 bits farther than its nearest.
BruteForceResult bruteForcePair(const Keypoints& train, const Keypoints& query) {
    BruteForceResult result;
    const size_t words = (std::max(train.descriptorSize, query.descriptorSize) + 7) / 8;
    const std::vector<uint8_t> t = paddedRows(train, words);
    const std::vector<uint8_t> q = paddedRows(query, words);
    const size_t stride = words * 8;
    uint64_t train_start = 0;
    uint64_t query_start = 0;
    const size_t groups = std::min(train.groupCounts.size(), query.groupCounts.size());
    for (size_t g = 0; g < groups; ++g) {
        const int64_t queries = query.groupCounts[g];
        const uint64_t trains = train.groupCounts[g];
        uint64_t accepted = 0;
#pragma omp parallel for schedule(dynamic, 64) reduction(+ : accepted)
        for (int64_t i = 0; i < queries; ++i) {
            const uint8_t* row = q.data() + (query_start + static_cast<uint64_t>(i)) * stride;
            uint32_t best;
            uint32_t second;
            const uint8_t* rows = t.data() + train_start * stride;
            if (words == 8) {
                bestTwoDistances<8>(row, rows, trains, words, best, second);
            } else {
                bestTwoDistances<0>(row, rows, trains, words, best, second);
            }
            if (second != std::numeric_limits<uint32_t>::max() && best + 40 <= second) ++accepted;
        }
        result.accepted += accepted;
        result.comparisons += static_cast<uint64_t>(queries) * trains;
        train_start += trains;
        query_start += static_cast<uint64_t>(queries);
    }
    return result;
}

// The stage lines the matching code prints, kept for reading where the time goes.
class CapturedOutput {
public:
    CapturedOutput() : old_(std::cout.rdbuf(log_.rdbuf())) {}
    ~CapturedOutput() { std::cout.rdbuf(old_); }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;
    std::string text() const { return log_.str(); }

private:
    std::ostringstream log_;
    std::streambuf* old_;
};

// The photos, their keypoints and the selected pairs of one run, shared by both benchmarks.
struct Session {
    bool loaded = false;
    std::string missing;  // why there are no photos
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::set<int> key_set;
    std::vector<uint32_t> keys;
    MatchingParams params;
    KeypointBlocks blocks;
    CameraIndexPairs selected;
    double detection = 0.0;
    double preselection = 0.0;
    double matching = 0.0;
    double detection_cpu = 0.0;
    double matching_cpu = 0.0;
};

Session& session() {
    static Session s;
    if (s.loaded || !s.missing.empty()) return s;
    const std::filesystem::path folder = photoFolder();
    const std::vector<std::string> paths = photoPaths(folder);
    if (paths.size() < 2) {
        s.missing = "brighton_beach photos not found in " + folder.string() +
                    " (set QUARVEL_DATA_DIR to the shared data folder)";
        std::cerr << s.missing << '\n';
        return s;
    }
    s.chunk = Chunk::create();
    s.frame = s.chunk->addFrame(0);
    auto sensor = s.chunk->addSensor();
    Sensor::Record record = sensor->record();
    record.width = 4000;
    record.height = 2250;
    sensor->setRecord(record);
    for (size_t i = 0; i < paths.size(); ++i) {
        const int key = static_cast<int>(i);
        s.chunk->addCamera(key, nullptr)->setSensor(sensor);
        auto photo = std::make_shared<Photo>();
        photo->setPath(paths[i]);
        s.frame->camera(key)->setPhoto(photo);
        s.key_set.insert(key);
    }
    s.keys.assign(s.key_set.begin(), s.key_set.end());
    // The match-photos task's defaults: accuracy High (downscale 1), blob threshold 0, 40000
    // keypoints, binary descriptors, generic preselection with 10 matches, filtering on, 8 trees
    // and 64 checks for float descriptors.
    s.params.downscale = 1;
    s.params.blobThreshold = 0.0f;
    s.params.keypointLimit = 40000;
    s.params.binaryFeatures = true;
    s.params.genericPreselection = true;
    s.params.minPairMatches = 10;
    s.params.filterMatches = true;
    s.params.ntrees = 8;
    s.params.neighbourChecks = 64;
    selectDetectionChannels(s.params, *s.frame);
    s.loaded = true;
    return s;
}

// Detection of every photo and the preselection pass, each timed.
void detectAndSelect(Session& s) {
    auto full = std::make_shared<KeypointBlock>();
    auto coarse = std::make_shared<KeypointBlock>();
    auto start = Clock::now();
    const double cpu = processSeconds();
    detectKeypoints(s.params, *s.frame, s.keys, full, coarse, ProgressCallback());
    s.detection = secondsSince(start);
    s.detection_cpu = processSeconds() - cpu;
    s.blocks = {full, coarse};

    CameraKeyPairs key_pairs;
    allPairs(s.params, *s.frame, s.key_set, key_pairs);
    CameraIndexPairs candidates;
    pairKeysToIndices(s.params,
                      *s.frame,
                      std::vector<unsigned>(s.keys.begin(), s.keys.end()),
                      key_pairs,
                      candidates);
    start = Clock::now();
    KeypointMatches preselected;
    matchPairs(s.params,
               *s.frame,
               s.blocks,
               s.keys,
               candidates,
               preselected,
               s.params.minPairMatches,
               true,
               ProgressCallback());
    s.selected.clear();
    selectMatchedPairs(
        s.params, preselected, s.selected, static_cast<unsigned>(s.params.minPairMatches));
    s.preselection = secondsSince(start);
}

void printStageLines(const std::string& log, uint64_t& raw_matches) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" sec") != std::string::npos) std::cerr << "  " << line << '\n';
        if (line.find(" matches found in ") != std::string::npos)
            raw_matches = std::strtoull(line.c_str(), nullptr, 10);
    }
}

void BM_PairMatchingHighAccuracy(benchmark::State& state) {
    Session& s = session();
    if (!s.loaded) {
        state.SkipWithError(s.missing.c_str());
        return;
    }
    uint64_t match_count = 0;
    uint64_t raw_matches = 0;
    uint64_t range_count = 0;
    std::string log;
    for (auto _ : state) {
        CapturedOutput capture;
        detectAndSelect(s);
        const auto start = Clock::now();
        const double cpu = processSeconds();
        KeypointMatches matches;
        matchPairs(s.params,
                   *s.frame,
                   s.blocks,
                   s.keys,
                   s.selected,
                   matches,
                   s.params.minPairMatches,
                   false,
                   ProgressCallback());
        s.matching = secondsSince(start);
        s.matching_cpu = processSeconds() - cpu;
        match_count = matches.matches.size();
        range_count = matches.ranges.size();
        log = capture.text();
    }
    printStageLines(log, raw_matches);
    std::cerr << "photos " << s.keys.size() << ", selected pairs " << s.selected.size() << '\n'
              << "detection " << s.detection << " s, preselection " << s.preselection
              << " s, matching " << s.matching << " s, matching / detection "
              << s.matching / std::max(1e-9, s.detection) << '\n'
              << "processor time: detection " << s.detection_cpu << " s, matching "
              << s.matching_cpu << " s ("
              << s.matching_cpu / std::max<double>(1.0, static_cast<double>(s.selected.size()))
              << " s a pair)\n"
              << "final matches " << match_count << " in " << range_count
              << " pairs (raw, both directions: " << raw_matches << ")\n";
    state.counters["detection_s"] = s.detection;
    state.counters["preselection_s"] = s.preselection;
    state.counters["matching_s"] = s.matching;
    state.counters["detection_cpu_s"] = s.detection_cpu;
    state.counters["matching_cpu_s"] = s.matching_cpu;
    state.counters["matching_per_detection"] = s.matching / std::max(1e-9, s.detection);
    state.counters["pairs"] = static_cast<double>(s.selected.size());
    state.counters["matches"] = static_cast<double>(match_count);
    state.counters["raw_matches"] = static_cast<double>(raw_matches);
}
BENCHMARK(BM_PairMatchingHighAccuracy)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_BruteForceHammingYardstick(benchmark::State& state) {
    Session& s = session();
    if (!s.loaded) {
        state.SkipWithError(s.missing.c_str());
        return;
    }
    if (s.blocks.empty()) {
        CapturedOutput capture;
        detectAndSelect(s);
    }
    std::vector<std::shared_ptr<Keypoints>> keypoints(s.keys.size());
    for (size_t i = 0; i < s.keys.size(); ++i) {
        s.blocks[0]->loadIndex();
        keypoints[i] = s.blocks[0]->keypoints(s.keys[i], 0);
    }
    BruteForceResult total;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = Clock::now();
        total = BruteForceResult();
        for (const auto& pair : s.selected) {
            const auto& a = keypoints[static_cast<size_t>(pair.first)];
            const auto& b = keypoints[static_cast<size_t>(pair.second)];
            if (!a || !b) continue;
            const BruteForceResult r = bruteForcePair(*a, *b);
            total.comparisons += r.comparisons;
            total.accepted += r.accepted;
        }
        seconds = secondsSince(start);
    }
    std::cerr << "brute-force Hamming pass over " << s.selected.size() << " pairs: " << seconds
              << " s, " << total.comparisons << " comparisons, " << total.accepted
              << " accepted; detection / brute force " << s.detection / std::max(1e-9, seconds);
    if (s.matching > 0.0)
        std::cerr << ", matching / brute force " << s.matching / std::max(1e-9, seconds);
    std::cerr << '\n';
    state.counters["brute_force_s"] = seconds;
    state.counters["comparisons"] = static_cast<double>(total.comparisons);
    state.counters["accepted"] = static_cast<double>(total.accepted);
}
BENCHMARK(BM_BruteForceHammingYardstick)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
