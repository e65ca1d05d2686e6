#include "align/keypoint_matcher_pool.h"

#include "core/parallel.h"
#include "gpu/gpu_settings.h"

#include <stdexcept>

namespace quarvel {

namespace {

constexpr double kPercentToFraction = 0.009999999776482582;

// For each point, the index of the first point of the run of points at the same position
// (the detector emits a point once per orientation). NaN positions never join a run.
void runStarts(const Keypoints& keypoints, std::vector<int32_t>& start) {
    const size_t n = keypoints.points.size();
    start.resize(n);
    for (size_t k = 0; k < n; ++k) {
        const bool same = k > 0 && keypoints.points[k].x == keypoints.points[k - 1].x &&
                          keypoints.points[k].y == keypoints.points[k - 1].y;
        start[k] = same ? start[k - 1] : static_cast<int32_t>(k);
    }
}

}  // namespace

KeypointMatcherThread::~KeypointMatcherThread() {
    matcher.reset();
}

void KeypointMatcherProgress::progress(double percent) const {
    pool->reportProgress(*worker, base, weight * percent);
}

void KeypointMatcherThread::run() {
    const bool set_threads = matcher && matcher->isCPU() && pool->processorThreads() != 0;
    if (set_threads) setThreadCount(pool->processorThreads());
    KeypointMatcherProgress progress(pool, this);
    int base = 0;
    size_t index = 0;
    while (pool->nextIndex(index)) {
        try {
            const int weight = static_cast<int>(pool->neighboursOf(index).size());
            progress.base = base;
            progress.weight = weight;
            pool->reportProgress(*this, base, weight * 0.0);
            auto result = std::make_shared<KeypointMatches>();
            pool->matchPhoto(*matcher, index, pool->neighboursOf(index), *result, progress);
            pool->storeResult(index, result);
            pool->reportProgress(*this, base, weight * 100.0);
            base += weight;
        } catch (const std::exception& e) {
            pool->fail(&e);
        } catch (...) {
            pool->fail(nullptr);
        }
    }
    if (set_threads) setThreadCount(processorCount());
}

KeypointMatcherPool::KeypointMatcherPool() = default;

KeypointMatcherPool::~KeypointMatcherPool() {
    for (auto& worker : workers_)
        if (worker) worker->join();
}

void KeypointMatcherPool::match(const std::vector<std::shared_ptr<Keypoints>>& keypoints,
                                const std::vector<std::vector<int>>& neighbours,
                                std::vector<std::shared_ptr<KeypointMatches>>& results,
                                const ProgressCallback* progress) {
    // Workers index keypoints with every neighbour entry, so bad lists are refused up front.
    if (neighbours.size() < keypoints.size()) throw memory_error("Out of range pair index");
    int64_t total = 0;
    for (size_t i = 0; i < keypoints.size(); ++i) {
        for (int j : neighbours[i])
            if (j < 0 || static_cast<size_t>(j) >= keypoints.size())
                throw memory_error("Out of range pair index");
        total += static_cast<int64_t>(neighbours[i].size());
    }

    bool binary = false;
    for (const auto& k : keypoints)
        if (k && k->descriptorKind == Keypoints::kBinaryDescriptors) binary = true;
    devices_ = binary ? gpu::selectDevices(gpuMask.load()) : std::vector<gpu::Device>();
    const int device_count = static_cast<int>(devices_.size());
    processor_threads_ =
        device_count == 0 ? 0 : processorWorkerCount(processorCount(), device_count);
    const bool processor_worker = device_count == 0 || processor_threads_ > 0;
    const size_t worker_count = static_cast<size_t>(device_count) + (processor_worker ? 1 : 0);

    workers_.clear();
    for (size_t w = 0; w < worker_count; ++w) {
        auto worker = std::make_unique<KeypointMatcherThread>();
        worker->pool = this;
        worker->matcher = std::make_shared<KeypointMatcher>(params);
        const size_t first_gpu = processor_worker ? 1 : 0;
        if (w >= first_gpu) (void)worker->matcher->setDevice(devices_[w - first_gpu]);
        workers_.push_back(std::move(worker));
    }

    queue_.clear();
    for (size_t i = 0; i < keypoints.size(); ++i) queue_.push_back(i);
    total_ = total;
    keypoints_ = keypoints;
    neighbours_ = neighbours;
    results_.assign(keypoints.size(), nullptr);
    progress_ = progress;
    failure_.clear();

    for (auto& worker : workers_) worker->start();
    for (auto& worker : workers_) worker->join();
    failure_.rethrow();
    results = results_;
}

bool KeypointMatcherPool::nextIndex(size_t& index) {
    if (failure_.hasException()) return false;
    MutexLock lock(queue_lock_);
    if (queue_.empty()) return false;
    index = queue_.front();
    queue_.pop_front();
    return true;
}

void KeypointMatcherPool::reportProgress(KeypointMatcherThread& worker,
                                         int finished,
                                         double current) {
    MutexLock lock(progress_lock_);
    worker.finished = finished;
    worker.current = current;
    double sum = 0.0;
    for (const auto& w : workers_) sum += w->finished + w->current * kPercentToFraction;
    // Without any neighbour pair there is no share to report.
    if (progress_ && total_ > 0) progress_->progress(sum * 100.0 / static_cast<double>(total_));
}

void KeypointMatcherPool::storeResult(size_t index,
                                      const std::shared_ptr<KeypointMatches>& result) {
    results_[index] = result;
}

void KeypointMatcherPool::fail(const std::exception* error) {
    if (error) {
        failure_.store(*error);
    } else {
        failure_.storeUnknown();
    }
}

void KeypointMatcherPool::matchPhoto(KeypointMatcher& matcher,
                                     size_t index,
                                     const std::vector<int>& neighbours,
                                     KeypointMatches& result,
                                     KeypointMatcherProgress& progress) {
    const std::shared_ptr<Keypoints>& reference = keypoints_[index];
    if (!reference) return;
    std::vector<int32_t> start;
    runStarts(*reference, start);
    matcher.setKeypoints(*reference);

    std::vector<const Keypoints*> queries;
    for (int j : neighbours)
        if (keypoints_[static_cast<size_t>(j)])
            queries.push_back(keypoints_[static_cast<size_t>(j)].get());
    std::vector<std::vector<int>> matched;
    matcher.match(queries, matched, [&progress](double p) { progress.progress(p); });
    progress.progress(100.0);

    const int64_t reference_count = static_cast<int64_t>(reference->points.size());
    std::vector<int32_t> count(reference->points.size(), 0);
    std::vector<int32_t> query_start;
    size_t r = 0;
    for (int j : neighbours) {
        const std::shared_ptr<Keypoints>& query = keypoints_[static_cast<size_t>(j)];
        if (!query) continue;
        if (r >= matched.size() || matched[r].size() != query->points.size())
            throw std::runtime_error("buffer size mismatch");
        const std::vector<int>& m = matched[r++];
        std::fill(count.begin(), count.end(), 0);
        for (int target : m)
            if (target >= 0 && target < reference_count) ++count[static_cast<size_t>(target)];
        runStarts(*query, query_start);
        const uint64_t offset = result.matches.size();
        for (size_t t = 0; t < m.size(); ++t) {
            const int target = m[t];
            if (target >= 0 && target < reference_count && count[static_cast<size_t>(target)] == 1)
                result.matches.emplace_back(start[static_cast<size_t>(target)], query_start[t]);
        }
        const uint64_t added = result.matches.size() - offset;
        if (added > 0) result.ranges.push_back({index, static_cast<uint64_t>(j), offset, added});
    }
}

}  // namespace quarvel
