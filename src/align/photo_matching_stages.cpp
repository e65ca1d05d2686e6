#include "align/photo_matching_stages.h"

#include "align/keypoint_detector_pool.h"
#include "align/keypoint_matcher_pool.h"
#include "align/keypoints.h"
#include "core/exceptions.h"
#include "core/kd_tree2.h"
#include "core/mutex.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "document/camera.h"
#include "document/frame.h"
#include "document/pointcloud/keypoint_block.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <set>

namespace quarvel {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::max(0.0, std::chrono::duration<double>(Clock::now() - start).count());
}

// The keypoints of a camera and kind from the first block in list order that holds them.
std::shared_ptr<Keypoints> keypointsFromBlocks(const KeypointBlocks& blocks,
                                               uint32_t key,
                                               uint8_t kind) {
    for (const auto& block : blocks) {
        if (!block) continue;
        block->loadIndex();
        if (auto found = block->keypoints(key, kind)) return found;
    }
    return nullptr;
}

using Tree = geom::KdTree2<geom::KdTree2NodeUserData, unsigned int>;

constexpr size_t kNeighbours = 5;
constexpr size_t kLeastShared = 3;
constexpr float kRadiusFactor = 2.0f;
constexpr uint64_t kLeastExamined = 8;

// Scratch of one thread of the neighbourhood filter, reused across its pairs.
struct FilterScratch {
    std::vector<uint64_t> usable;  // match offsets within the range that can be placed
    std::vector<vector2<float>> pa, pb;
    std::vector<float> da, db;
    Tree ta, tb;
    Tree::Queue queue;
    std::vector<Tree::Neighbour> na, nb;
    std::vector<unsigned> ia, ib;
};

void filterRange(const std::vector<std::shared_ptr<Keypoints>>& keypoints,
                 const KeypointMatches::Range& range,
                 std::vector<KeypointMatches::Match>& matches,
                 FilterScratch& s) {
    const uint64_t n = range.count;
    if (n == 0) return;
    const uint64_t end = std::min<uint64_t>(range.offset + n, matches.size());
    const Keypoints* a = range.first < keypoints.size() ? keypoints[range.first].get() : nullptr;
    const Keypoints* b = range.second < keypoints.size() ? keypoints[range.second].get() : nullptr;

    // A match that cannot be placed in both photos has no neighbourhood to agree with.
    s.usable.clear();
    for (uint64_t k = range.offset; k < end; ++k) {
        KeypointMatches::Match& m = matches[k];
        if (!KeypointMatches::isValid(m)) continue;
        if (!a || !b || static_cast<size_t>(m.first) >= a->points.size() ||
            static_cast<size_t>(m.second) >= b->points.size()) {
            KeypointMatches::reject(m);
            continue;
        }
        s.usable.push_back(k);
    }
    if (s.usable.size() < kLeastExamined || n < kLeastExamined) {
        for (uint64_t k : s.usable) KeypointMatches::reject(matches[k]);
        return;
    }

    const size_t count = s.usable.size();
    s.pa.resize(count);
    s.pb.resize(count);
    for (size_t j = 0; j < count; ++j) {
        const KeypointMatches::Match& m = matches[s.usable[j]];
        const Keypoints::Point& p = a->points[static_cast<size_t>(m.first)];
        const Keypoints::Point& q = b->points[static_cast<size_t>(m.second)];
        s.pa[j] = vector2<float>(p.x, p.y);
        s.pb[j] = vector2<float>(q.x, q.y);
    }
    s.ta.build(s.pa, 16, 64);
    s.tb.build(s.pb, 16, 64);

    s.da.resize(count);
    s.db.resize(count);
    for (size_t j = 0; j < count; ++j) {
        s.ta.nearest(s.pa, s.pa[j], s.na, kNeighbours, s.queue);
        s.tb.nearest(s.pb, s.pb[j], s.nb, kNeighbours, s.queue);
        s.da[j] = s.na.empty() ? 0.0f : s.na.front().first;
        s.db[j] = s.nb.empty() ? 0.0f : s.nb.front().first;
    }
    std::nth_element(
        s.da.begin(), s.da.begin() + static_cast<std::ptrdiff_t>(count / 2), s.da.end());
    std::nth_element(
        s.db.begin(), s.db.begin() + static_cast<std::ptrdiff_t>(count / 2), s.db.end());
    const float ra = s.da[count / 2] * kRadiusFactor * kRadiusFactor;
    const float rb = s.db[count / 2] * kRadiusFactor * kRadiusFactor;

    for (size_t j = 0; j < count; ++j) {
        s.ta.nearest(s.pa, s.pa[j], s.na, kNeighbours, s.queue);
        s.tb.nearest(s.pb, s.pb[j], s.nb, kNeighbours, s.queue);
        s.ia.clear();
        s.ib.clear();
        for (const auto& e : s.na)
            if (!(e.first > ra)) s.ia.push_back(e.second);
        for (const auto& e : s.nb)
            if (!(e.first > rb)) s.ib.push_back(e.second);
        std::sort(s.ia.begin(), s.ia.end());
        std::sort(s.ib.begin(), s.ib.end());
        size_t shared = 0;
        for (size_t x = 0, y = 0; x < s.ia.size() && y < s.ib.size();) {
            if (s.ia[x] < s.ib[y]) {
                ++x;
            } else if (s.ib[y] < s.ia[x]) {
                ++y;
            } else {
                ++shared;
                ++x;
                ++y;
            }
        }
        if (shared < kLeastShared) KeypointMatches::reject(matches[s.usable[j]]);
    }
}

}  // namespace

void detectKeypoints(const MatchingParams& params,
                     const Frame& frame,
                     const std::vector<uint32_t>& keys,
                     const std::shared_ptr<KeypointBlock>& full,
                     const std::shared_ptr<KeypointBlock>& preselection,
                     const ProgressCallback& progress) {
    progress.status("Detecting points...");
    std::map<int, std::shared_ptr<Camera>> by_key;
    for (const auto& camera : frame.cameras())
        if (camera) by_key[camera->key()] = camera;
    std::vector<std::shared_ptr<Camera>> cameras;
    for (uint32_t key : keys) {
        const auto it = by_key.find(static_cast<int>(key));
        if (it != by_key.end() && it->second->photo()) cameras.push_back(it->second);
    }

    const auto start = Clock::now();
    std::vector<std::shared_ptr<Keypoints>> keypoints, coarse;
    keypoints.reserve(cameras.size());
    coarse.reserve(cameras.size());
    progress.progress(0);

    KeypointDetectorPool pool;
    pool.params.downscale = params.downscale;
    pool.params.threshold = params.blobThreshold;
    pool.params.detector = params.detectorMode;
    pool.params.binary = params.binaryFeatures;
    pool.pointLimit = params.keypointLimit;
    pool.useMasks = params.maskKeypoints;
    pool.colorDataType = params.dataType;
    pool.colorLayout = params.channels;
    pool.detect(cameras, keypoints, coarse, &progress);

    std::cout << "points detected in " << secondsSince(start) << " sec" << std::endl;
    progress.progress(100);

    for (size_t i = 0; i < cameras.size(); ++i) {
        const uint32_t key = static_cast<uint32_t>(cameras[i]->key());
        if (i < keypoints.size() && keypoints[i] && full) full->setKeypoints(key, 0, keypoints[i]);
        if (i < coarse.size() && coarse[i] && preselection)
            preselection->setKeypoints(key, 1, coarse[i]);
    }
}

void runMatcher(const MatchingParams& params,
                const std::vector<std::shared_ptr<Keypoints>>& keypoints,
                const std::vector<std::vector<int>>& partners,
                std::vector<std::shared_ptr<KeypointMatches>>& results,
                const ProgressCallback& progress) {
    KeypointMatcherPool pool;
    pool.params.trees = params.ntrees;
    pool.params.checks = params.neighbourChecks;
    const auto start = Clock::now();
    pool.match(keypoints, partners, results, &progress);
    uint64_t found = 0;
    for (const auto& r : results)
        if (r) found += r->matches.size();
    std::cout << found << " matches found in " << secondsSince(start) << " sec" << std::endl;
    progress.progress(100);
}

void combineMatches(const MatchingParams& /*params*/,
                    const std::vector<std::shared_ptr<KeypointMatches>>& results,
                    KeypointMatches& out,
                    int minCount) {
    const auto start = Clock::now();
    struct Slice {
        const KeypointMatches* list;
        uint64_t offset;
        uint64_t count;
    };
    std::map<std::pair<uint64_t, uint64_t>, std::vector<Slice>> ranges;
    for (const auto& result : results) {
        if (!result) continue;
        for (const auto& r : result->ranges)
            ranges[{r.first, r.second}].push_back({result.get(), r.offset, r.count});
    }
    std::set<std::pair<uint64_t, uint64_t>> pairs;
    for (const auto& entry : ranges) {
        const auto& p = entry.first;
        pairs.insert({std::min(p.first, p.second), std::max(p.first, p.second)});
    }
    std::vector<KeypointMatches::Match> merged;
    for (const auto& pair : pairs) {
        merged.clear();
        auto gather = [&](uint64_t x, uint64_t y, bool swap) {
            const auto it = ranges.find({x, y});
            if (it == ranges.end()) return;
            for (const Slice& slice : it->second) {
                const auto& list = slice.list->matches;
                const uint64_t end = std::min<uint64_t>(slice.offset + slice.count, list.size());
                for (uint64_t k = slice.offset; k < end; ++k)
                    merged.push_back(swap ? KeypointMatches::Match(list[k].second, list[k].first)
                                          : list[k]);
            }
        };
        gather(pair.first, pair.second, false);
        if (pair.first != pair.second) gather(pair.second, pair.first, true);
        std::sort(merged.begin(), merged.end());
        merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
        if (merged.empty() || static_cast<int64_t>(merged.size()) < minCount) continue;
        out.ranges.push_back({pair.first, pair.second, out.matches.size(), merged.size()});
        out.matches.insert(out.matches.end(), merged.begin(), merged.end());
    }
    std::cout << "matches combined in " << secondsSince(start) << " sec" << std::endl;
}

void filterMatchesByNeighbours(const MatchingParams& /*params*/,
                               const Frame& /*frame*/,
                               const std::vector<uint32_t>& /*keys*/,
                               const std::vector<std::shared_ptr<Keypoints>>& keypoints,
                               KeypointMatches& matches,
                               const ProgressCallback& progress) {
    const auto start = Clock::now();
    const int64_t range_count = static_cast<int64_t>(matches.ranges.size());
    StoredException failure;
    Mutex progress_lock;
    int64_t done = 0;
#pragma omp parallel
    {
        FilterScratch scratch;
#pragma omp for schedule(dynamic, 10)
        for (int64_t r = 0; r < range_count; ++r) {
            if (failure.hasException()) continue;
            try {
                {
                    MutexLock lock(progress_lock);
                    ++done;
                    progress.progress(static_cast<double>(done) * 100.0 /
                                      static_cast<double>(range_count));
                }
                filterRange(
                    keypoints, matches.ranges[static_cast<size_t>(r)], matches.matches, scratch);
            } catch (const std::exception& e) {
                failure.store(e);
            } catch (...) {
                failure.storeUnknown();
            }
        }
    }
    failure.rethrow();
    std::cout << "matches filtered in " << secondsSince(start) << " sec" << std::endl;
    progress.progress(100);
}

void matchPairs(const MatchingParams& params,
                const Frame& frame,
                const KeypointBlocks& blocks,
                const std::vector<uint32_t>& keys,
                const CameraIndexPairs& pairs,
                KeypointMatches& out,
                int minCount,
                bool preselection,
                const ProgressCallback& progress) {
    progress.status(preselection ? "Selecting pairs..." : "Matching points...");
    std::vector<std::vector<int>> partners(keys.size());
    pairPartnerLists(params, pairs, partners);

    const uint8_t kind = preselection ? 1 : 0;
    std::set<int> used;
    for (const auto& pair : pairs) {
        used.insert(pair.first);
        used.insert(pair.second);
    }
    std::vector<std::shared_ptr<Keypoints>> keypoints(keys.size());
    for (int i : used)
        keypoints[static_cast<size_t>(i)] = keypointsFromBlocks(blocks, keys[i], kind);
    progress.progress(0);

    std::vector<std::shared_ptr<KeypointMatches>> results;
    runMatcher(params,
               keypoints,
               partners,
               results,
               ProgressAdaptor(progress, 0, params.filterMatches ? 80 : 100));
    combineMatches(params, results, out, minCount);
    if (params.filterMatches) {
        filterMatchesByNeighbours(
            params, frame, keys, keypoints, out, ProgressAdaptor(progress, 80, 100));
        out.filter(static_cast<uint64_t>(std::max(0, params.minPairMatches)));
    }
    progress.progress(100);
}

}  // namespace quarvel
