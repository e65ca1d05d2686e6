#include "core/parallel.h"

#include "core/exceptions.h"
#include "core/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace quarvel {
namespace {

// A callback the way an interactive front end behaves: cancel() makes the next check or progress
// throw `aborted`; pause() blocks reporting threads in progress() until resume() or cancel().
class ControlledProgress : public ProgressCallback {
public:
    void progress(double percent) const override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++reports_;
        last_ = percent;
        if (paused_) ++blocked_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !paused_ || cancelled_; });
        if (cancelled_) throw aborted();
    }
    void check() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (cancelled_) throw aborted();
    }
    void pause() {
        std::lock_guard<std::mutex> lock(mutex_);
        paused_ = true;
    }
    void resume() {
        std::lock_guard<std::mutex> lock(mutex_);
        paused_ = false;
        changed_.notify_all();
    }
    void cancel() {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
        changed_.notify_all();
    }
    void waitForBlocked(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return blocked_ >= count; });
    }
    int reports() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int reports_ = 0;
    mutable int blocked_ = 0;
    mutable double last_ = 0;
    bool paused_ = false;
    bool cancelled_ = false;
};

TEST(ParallelFor, VisitsEveryIndexOnce) {
    std::vector<int> visits(10000, 0);
    parallelFor(static_cast<std::int64_t>(visits.size()), [&](std::int64_t i) { visits[i] += 1; });
    for (int v : visits) ASSERT_EQ(v, 1);
}

TEST(ParallelFor, FirstFailureReachesTheCallerWithItsKind) {
    std::atomic<int> ran{0};
    try {
        parallelFor(100000, [&](std::int64_t i) {
            ran.fetch_add(1);
            if (i == 10) throw memory_error("Out of range point index");
        });
        FAIL() << "no exception";
    } catch (const memory_error& e) {
        EXPECT_STREQ(e.what(), "Out of range point index");
    }
    // Which items other threads finish before the failure is stored depends on scheduling; on
    // one thread the order is fixed, and every item after the failure must be skipped.
    std::atomic<int> ran_alone{0};
    const ThreadCountScope one_thread(1);
    EXPECT_THROW(parallelFor(100000,
                             [&](std::int64_t i) {
                                 ran_alone.fetch_add(1);
                                 if (i == 10) throw memory_error("Out of range point index");
                             }),
                 memory_error);
    EXPECT_EQ(ran_alone.load(), 11);
}

TEST(ParallelFor, CancelledProgressStopsTheLoopWithAborted) {
    ControlledProgress progress;
    std::atomic<int> done{0};
    EXPECT_THROW(parallelFor(1000000,
                             [&](std::int64_t i) {
                                 if (i == 100) progress.cancel();
                                 progress.progress(100.0 * i / 1000000);
                                 done.fetch_add(1);
                             }),
                 aborted);
    EXPECT_LT(done.load(), 1000000);
}

TEST(ParallelFor, PausedProgressBlocksUntilResumed) {
    ControlledProgress progress;
    progress.pause();
    std::atomic<bool> finished{false};
    std::thread runner([&] {
        ProgressAdaptor slice(progress, 0, 50);
        parallelFor(8, [&](std::int64_t) { slice.progress(10); });
        finished = true;
    });
    progress.waitForBlocked(1);
    EXPECT_FALSE(finished.load());
    progress.resume();
    runner.join();
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(progress.reports(), 8);
}

TEST(ParallelFor, CancellingAPausedLoopReleasesIt) {
    ControlledProgress progress;
    progress.pause();
    std::atomic<bool> got_aborted{false};
    std::thread runner([&] {
        try {
            parallelFor(4, [&](std::int64_t) { progress.progress(1); });
        } catch (const aborted&) {
            got_aborted = true;
        }
    });
    progress.waitForBlocked(1);
    progress.cancel();
    runner.join();
    EXPECT_TRUE(got_aborted.load());
}

TEST(ThreadCountScope, SetsAndRestoresTheThreadCount) {
    const int before = maxThreadCount();
    EXPECT_GE(processorCount(), 1);
    {
        ThreadCountScope scope(2);
        EXPECT_EQ(maxThreadCount(), 2);
        std::atomic<int> team{0};
        std::atomic<int> outside{0};
        parallelFor(64, [&](std::int64_t) {
            team = teamSize();
            if (!inParallelRegion() || threadIndex() >= 2) outside.fetch_add(1);
        });
        EXPECT_EQ(team.load(), 2);
        EXPECT_EQ(outside.load(), 0);
        setThreadCount(0);
        EXPECT_EQ(maxThreadCount(), 1);
    }
    EXPECT_EQ(maxThreadCount(), before);
    EXPECT_FALSE(inParallelRegion());
    EXPECT_EQ(threadIndex(), 0);
}

}  // namespace
}  // namespace quarvel
