// The union-find of track assembly over a million observations: 250000 tracks, each seen in 4
// of 300 photos (random photos, random keypoint indices, as a matching run would number them),
// joined by the 3 matches of a chain per track (750000 matches), grouped into one range per
// photo pair as matching produces them. The chains are listed pair by pair, so most tracks
// are first made of several provisional ids that the joining pass then unites.

#include "align/track_assembly.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <random>
#include <sstream>

namespace {

using namespace quarvel;

std::shared_ptr<KeypointMatches> matchSet() {
    constexpr int kTracks = 250000;
    constexpr int kPhotos = 300;
    constexpr int kSeen = 4;
    std::mt19937 random(12);
    std::uniform_int_distribution<int> photo(0, kPhotos - 1);
    std::vector<int32_t> next_keypoint(kPhotos, 0);
    std::map<std::pair<uint64_t, uint64_t>, std::vector<KeypointMatches::Match>> by_pair;
    for (int t = 0; t < kTracks; ++t) {
        std::vector<int> photos;
        while (photos.size() < kSeen) {
            const int p = photo(random);
            if (std::find(photos.begin(), photos.end(), p) == photos.end()) photos.push_back(p);
        }
        std::vector<int32_t> keypoints;
        for (int p : photos) keypoints.push_back(next_keypoint[p]++);
        for (int k = 0; k + 1 < kSeen; ++k) {
            int a = photos[k], b = photos[k + 1];
            int32_t ka = keypoints[k], kb = keypoints[k + 1];
            if (a > b) {
                std::swap(a, b);
                std::swap(ka, kb);
            }
            by_pair[{uint64_t(a), uint64_t(b)}].emplace_back(ka, kb);
        }
    }
    auto list = std::make_shared<KeypointMatches>();
    for (auto& entry : by_pair) {
        std::sort(entry.second.begin(), entry.second.end());
        list->ranges.push_back(
            {entry.first.first, entry.first.second, list->matches.size(), entry.second.size()});
        list->matches.insert(list->matches.end(), entry.second.begin(), entry.second.end());
    }
    return list;
}

void BM_BuildTracksMillionObservations(benchmark::State& state) {
    const std::vector<std::shared_ptr<KeypointMatches>> lists = {matchSet()};
    MatchingParams params;
    std::vector<TrackList> track_lists;
    size_t tracks = 0;
    for (auto _ : state) {
        std::ostringstream log;
        std::streambuf* old = std::cout.rdbuf(log.rdbuf());
        tracks = buildTracks(params, lists, track_lists);
        std::cout.rdbuf(old);
        benchmark::DoNotOptimize(tracks);
    }
    state.counters["tracks"] = double(tracks);
    state.counters["matches"] = double(lists[0]->matches.size());
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(lists[0]->matches.size()));
}
BENCHMARK(BM_BuildTracksMillionObservations)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
