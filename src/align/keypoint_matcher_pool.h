#pragma once

#include "align/keypoint_matcher.h"
#include "core/exceptions.h"
#include "core/mutex.h"
#include "core/progress.h"
#include "core/thread.h"
#include "document/pointcloud/keypoint_matches.h"
#include "gpu/device.h"

#include <deque>
#include <memory>
#include <vector>

namespace quarvel {

class KeypointMatcherPool;

// One worker of the matching pool: a thread with its own matcher (and so its own search
// structures), taking photos from the pool's queue.
class KeypointMatcherThread : public Thread {
public:
    ~KeypointMatcherThread() override;
    void run() override;

    int finished = 0;      // neighbour pairs of the photos completed
    double current = 0.0;  // neighbour pairs x 100 of the photo in hand
    KeypointMatcherPool* pool = nullptr;
    std::shared_ptr<KeypointMatcher> matcher;
};

// Turns the progress of one photo's matching into the worker's share of the pool's progress.
// Lives on its worker's thread.
class KeypointMatcherProgress : public ProgressCallback {
public:
    KeypointMatcherProgress(KeypointMatcherPool* pool, KeypointMatcherThread* worker)
        : pool(pool), worker(worker) {}
    void progress(double percent) const override;

    KeypointMatcherPool* pool;
    KeypointMatcherThread* worker;
    int base = 0;    // the worker's finished count before this photo
    int weight = 0;  // the photo's neighbour count
};

// Matches every photo against its neighbour photos with one processor worker and one worker
// per GPU device (GPUs only for binary descriptors), taking photos from one queue. For each
// photo the keypoints are the reference set and the neighbours' keypoints the queries; only
// unambiguous matches are kept (a reference point matched by two points of one neighbour gives
// none). Made for one match() call on one thread.
class KeypointMatcherPool {
public:
    KeypointMatcherPool();
    ~KeypointMatcherPool();
    KeypointMatcherPool(const KeypointMatcherPool&) = delete;
    KeypointMatcherPool& operator=(const KeypointMatcherPool&) = delete;

    KeypointMatcher::Params params;

    // results becomes one list per photo: result i holds one range (i, j, offset, count) per
    // neighbour j with matches, pairs as (point of i, point of j). Points at one position share
    // the index of the first of them. Throws memory_error "Out of range pair index" when a
    // neighbour index is outside keypoints or there are fewer neighbour lists than photos; the
    // first worker failure after all workers have ended, leaving results unchanged.
    void match(const std::vector<std::shared_ptr<Keypoints>>& keypoints,
               const std::vector<std::vector<int>>& neighbours,
               std::vector<std::shared_ptr<KeypointMatches>>& results,
               const ProgressCallback* progress);

    // Worker services.
    [[nodiscard]] bool nextIndex(size_t& index);
    void reportProgress(KeypointMatcherThread& worker, int finished, double current);
    void storeResult(size_t index, const std::shared_ptr<KeypointMatches>& result);
    void matchPhoto(KeypointMatcher& matcher,
                    size_t index,
                    const std::vector<int>& neighbours,
                    KeypointMatches& result,
                    KeypointMatcherProgress& progress);
    void fail(const std::exception* error);

    int processorThreads() const { return processor_threads_; }
    const std::vector<int>& neighboursOf(size_t index) const { return neighbours_[index]; }

private:
    int processor_threads_ = 0;
    const ProgressCallback* progress_ = nullptr;
    StoredException failure_;
    std::vector<std::unique_ptr<KeypointMatcherThread>> workers_;
    std::vector<gpu::Device> devices_;
    std::deque<size_t> queue_;
    int64_t total_ = 0;
    std::vector<std::shared_ptr<Keypoints>> keypoints_;
    std::vector<std::vector<int>> neighbours_;
    std::vector<std::shared_ptr<KeypointMatches>> results_;
    Mutex queue_lock_;
    Mutex progress_lock_;
};

}  // namespace quarvel
