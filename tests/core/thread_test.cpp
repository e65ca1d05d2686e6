#include "core/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace quarvel {
namespace {

class CountingThread : public Thread {
public:
    void run() override { runs.fetch_add(1); }
    std::atomic<int> runs{0};
};

class ThrowingThread : public Thread {
public:
    void run() override { throw std::runtime_error("disk gone"); }
};

class ThrowingAnythingThread : public Thread {
public:
    void run() override { throw 7; }
};

TEST(Thread, StartRunsAndJoinWaits) {
    CountingThread t;
    t.start();
    EXPECT_TRUE(t.isAttached());
    t.join();
    EXPECT_FALSE(t.isAttached());
    EXPECT_EQ(t.runs.load(), 1);
    t.start();
    t.join();
    EXPECT_EQ(t.runs.load(), 2);
}

TEST(Thread, JoinAndDetachOfAnUnstartedThreadDoNothing) {
    CountingThread t;
    testing::internal::CaptureStderr();
    t.join();
    t.detach();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(t.runs.load(), 0);
}

TEST(Thread, FailedRunIsReportedAndJoinReturns) {
    testing::internal::CaptureStderr();
    {
        ThrowingThread t;
        t.start();
        t.join();
    }
    {
        // A non-standard exception must not take the process down either.
        ThrowingAnythingThread t;
        t.start();
        t.join();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Thread::run() failed: disk gone\nThread::run() failed: Unexpected error\n");
}

}  // namespace
}  // namespace quarvel
