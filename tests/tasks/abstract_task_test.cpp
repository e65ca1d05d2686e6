#include "tasks/abstract_task.h"

#include "core/exceptions.h"
#include "core/progress.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/workspace.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quarvel {
namespace {

// Records what a caller's progress receives; optionally takes sub-ranges and cancels once a value
// at or above cancel_at has been reported (from then on check() throws, as a real job does).
class RecordingProgress : public ProgressCallback {
public:
    explicit RecordingProgress(bool accept_subranges = false) : accept_(accept_subranges) {}

    void progress(double percent) const override {
        events.push_back("p" + std::to_string(static_cast<int>(percent * 1000 + 0.5)));
        values.push_back(percent);
        if (percent >= cancel_at) cancelled = true;
        check();
    }
    bool setSubrange(double from, double to) const override {
        if (!accept_) return false;
        events.push_back("s" + std::to_string(static_cast<int>(from)) + "-" +
                         std::to_string(static_cast<int>(to)));
        return true;
    }
    void check() const override {
        if (cancelled) throw aborted();
    }

    double cancel_at = 1e9;
    mutable bool cancelled = false;
    mutable std::vector<std::string> events;
    mutable std::vector<double> values;

private:
    bool accept_;
};

void expectMonotonicToHundred(const std::vector<double>& values) {
    ASSERT_FALSE(values.empty());
    for (size_t i = 1; i < values.size(); ++i) EXPECT_LE(values[i - 1], values[i] + 1e-9) << i;
    EXPECT_NEAR(values.back(), 100.0, 1e-9);
}

// A frame-level task that works in one go: it logs each frame's key, reports half-way and
// fails on the frames it is told to.
class FrameTask : public AbstractTask {
public:
    void runFrame(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress) override {
        ran.push_back(frame->key());
        progress.progress(50);
        if (failing.count(frame->key()))
            throw std::runtime_error("frame " + std::to_string(frame->key()) + " failed");
    }
    bool isApplicableToFrame(const std::shared_ptr<Frame>& frame) const override {
        return applicable.count(frame->key()) != 0;
    }

    std::set<int> failing;
    std::set<int> applicable;
    std::vector<int> ran;
};

std::shared_ptr<Chunk> chunkWithFrames(const std::vector<int>& keys) {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    for (int key : keys) chunk->addFrame(key);
    return chunk;
}

TEST(AbstractTask, RunFramesCarriesOnPastFailuresAndRaisesTheLast) {
    struct Case {
        const char* name;
        KeySet keys;
        std::set<int> failing;
        std::vector<int> ran;
        int error_lines;
        std::string raised;  // empty: nothing raised
    };
    const std::vector<Case> cases = {
        {"all succeed", {0, 1, 2}, {}, {0, 1, 2}, 0, ""},
        {"one frame fails alone", {1}, {1}, {1}, 0, "frame 1 failed"},
        {"first and third fail", {0, 1, 2}, {0, 2}, {0, 1, 2}, 2, "frame 2 failed"},
        {"middle fails", {0, 1, 2}, {1}, {0, 1, 2}, 1, "frame 1 failed"},
        {"selection in key order", {2, 0}, {}, {0, 2}, 0, ""},
        {"empty selection", {}, {}, {}, 0, ""},
        {"keys without frames", {7, 9}, {}, {}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<Chunk> chunk = chunkWithFrames({0, 1, 2});
        FrameTask task;
        task.failing = c.failing;
        RecordingProgress progress;
        std::string raised;
        testing::internal::CaptureStderr();
        try {
            task.runFrames(chunk, c.keys, progress);
        } catch (const std::runtime_error& e) {
            raised = e.what();
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(task.ran, c.ran);
        EXPECT_EQ(raised, c.raised);
        int lines = 0;
        for (size_t pos = err.find("Error: "); pos != std::string::npos;
             pos = err.find("Error: ", pos + 1))
            ++lines;
        EXPECT_EQ(lines, c.error_lines) << err;
        if (c.error_lines == 2) {
            EXPECT_EQ(err, "Error: frame 0 failed\nError: frame 2 failed\n");
        }
        if (c.ran.empty()) {
            EXPECT_TRUE(progress.values.empty());
        } else {
            expectMonotonicToHundred(progress.values);
        }
    }
}

TEST(AbstractTask, RunFramesGivesEachFrameItsSliceOfProgress) {
    const std::shared_ptr<Chunk> chunk = chunkWithFrames({3, 5});
    {
        SCOPED_TRACE("caller takes sub-ranges");
        FrameTask task;
        task.failing = {3};  // a failed frame still closes its slice
        RecordingProgress progress(true);
        testing::internal::CaptureStderr();
        EXPECT_THROW(task.runFrames(chunk, {3, 5}, progress), std::runtime_error);
        testing::internal::GetCapturedStderr();
        const std::vector<std::string> expected = {
            "s0-50", "p50000", "p100000", "s50-100", "p50000", "p100000"};
        EXPECT_EQ(progress.events, expected);
    }
    {
        SCOPED_TRACE("caller refuses sub-ranges");
        FrameTask task;
        RecordingProgress progress(false);
        task.runFrames(chunk, {3, 5}, progress);
        const std::vector<double> expected = {25, 50, 75, 100};
        EXPECT_EQ(progress.values, expected);
    }
}

TEST(AbstractTask, CancelledFrameEndsTheRunAtOnce) {
    const std::shared_ptr<Chunk> chunk = chunkWithFrames({0, 1, 2});
    FrameTask task;
    task.failing = {0};  // an earlier failure is dropped in favour of the cancellation
    RecordingProgress progress;
    progress.cancel_at = 45;  // frame 1 reports 50 % of its slice, i.e. 50 in all
    testing::internal::CaptureStderr();
    EXPECT_THROW(task.runFrames(chunk, {0, 1, 2}, progress), aborted);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(task.ran, (std::vector<int>{0, 1}));
}

TEST(AbstractTask, RunChunkOfFrameTaskRunsAllFrames) {
    const std::shared_ptr<Chunk> chunk = chunkWithFrames({4, 1, 8});
    FrameTask task;
    RecordingProgress progress;
    task.runChunk(chunk, progress);
    EXPECT_EQ(task.ran, (std::vector<int>{1, 4, 8}));
    expectMonotonicToHundred(progress.values);
}

class ChunkLevelTask : public FrameTask {
public:
    int32_t level() const override { return 1; }
};

TEST(AbstractTask, RefusesMissingChunkAndWrongLevel) {
    FrameTask frame_task;
    ChunkLevelTask chunk_task;
    const ProgressCallback silent;
    try {
        frame_task.runChunk(nullptr, silent);
        ADD_FAILURE() << "no exception";
    } catch (const null_chunk& e) {
        EXPECT_STREQ(e.what(), "Null chunk");
    }
    EXPECT_THROW(frame_task.runFrames(nullptr, {0}, silent), null_chunk);
    try {
        chunk_task.runFrames(chunkWithFrames({0}), {0}, silent);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Not implemented");
    }
    EXPECT_TRUE(chunk_task.ran.empty());
}

TEST(AbstractTask, ApplicableToChunkWhenOneFrameIs) {
    const std::shared_ptr<Chunk> chunk = chunkWithFrames({0, 1, 2});
    FrameTask task;
    EXPECT_FALSE(task.isApplicableToChunk(chunk));
    task.applicable = {2};
    EXPECT_TRUE(task.isApplicableToChunk(chunk));
    EXPECT_FALSE(task.isApplicableToChunk(nullptr));
    ChunkLevelTask chunk_task;
    chunk_task.applicable = {0, 1, 2};
    EXPECT_FALSE(chunk_task.isApplicableToChunk(chunk));
}

// A task split into steps. Its top object queues copies of itself for the steps of `plan`; the
// copy of a step logs every item it runs, reports half-way and done, and fails where told. The
// step named "cleanup" must run even after a failure.
struct Step {
    std::string name;
    uint64_t items;
    double weight;
};

class SplitTask : public AbstractTask {
public:
    explicit SplitTask(int32_t task_level) : level_(task_level) {}

    int32_t level() const override { return level_; }
    bool isLastSubtask() const override { return step == "cleanup"; }

    void runSubtaskFrame(const std::shared_ptr<Frame>&, const ProgressCallback& p) override {
        work(p);
    }
    void runSubtaskChunk(const std::shared_ptr<Chunk>&, const ProgressCallback& p) override {
        work(p);
    }
    void runSubtaskDocument(const std::shared_ptr<Workspace>&, const ProgressCallback& p) override {
        work(p);
    }

    std::string step;
    std::vector<Step> plan;
    std::vector<Step> inner_plan;  // steps that the "work" step queues beneath itself
    std::string fail_at;           // "<step><item>"
    std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::vector<double>> times = std::make_shared<std::vector<double>>();

private:
    void work(const ProgressCallback& progress) {
        if (step.empty()) {
            for (const Step& s : plan) queue(s);
            return;
        }
        if (step == "work" && !inner_plan.empty()) {
            for (const Step& s : inner_plan) queue(s);
            return;
        }
        const std::string item = step + std::to_string(itemIndex());
        log->push_back(item + "/" + std::to_string(itemCount()));
        times->push_back(timeElapsed());
        progress.progress(50);
        if (item == fail_at) throw std::runtime_error(item + " failed");
        progress.progress(100);
    }
    void queue(const Step& s) {
        auto copy = std::make_shared<SplitTask>(*this);
        copy->step = s.name;
        copy->plan.clear();
        if (s.name != "work") copy->inner_plan.clear();
        addSubtask(copy, s.items, s.weight);
    }

    int32_t level_;
};

TEST(AbstractTask, StepsRunTheirItemsInOrderWithNestedProgress) {
    SplitTask task(1);
    task.plan = {{"work", 3, 90}, {"cleanup", 1, 10}};
    task.setTimeElapsed(5);
    RecordingProgress progress;
    task.runChunk(chunkWithFrames({0}), progress);
    EXPECT_EQ(*task.log, (std::vector<std::string>{"work0/3", "work1/3", "work2/3", "cleanup0/1"}));
    // Each item of "work" holds a third of [0, 90]; "cleanup" holds [90, 100].
    const std::vector<double> expected = {15, 30, 45, 60, 75, 90, 95, 100};
    ASSERT_EQ(progress.values.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(progress.values[i], expected[i], 1e-9);
    for (double t : *task.times) EXPECT_GE(t, 5.0);
    EXPECT_EQ(task.subtasks().size(), 2u);
}

TEST(AbstractTask, StepRangesFollowTheirWeights) {
    struct Case {
        const char* name;
        std::vector<Step> plan;
        std::vector<double> expected;  // what the caller receives, half-way and done per item
    };
    const std::vector<Case> cases = {
        {"99 and 1", {{"a", 1, 99}, {"cleanup", 1, 1}}, {49.5, 99, 99.5, 100}},
        {"weights below 100 start late", {{"a", 1, 40}}, {80, 100}},
        {"weights above 100 start at 0", {{"a", 1, 80}, {"b", 1, 40}}, {40, 80, 100, 120}},
        {"no items queue nothing", {{"a", 0, 50}, {"b", 2, 100}}, {25, 50, 75, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SplitTask task(2);
        task.plan = c.plan;
        RecordingProgress progress;
        task.runDocument(std::make_shared<Workspace>(), progress);
        ASSERT_EQ(progress.values.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NEAR(progress.values[i], c.expected[i], 1e-9);
    }
}

TEST(AbstractTask, CleanupStepRunsAfterAFailedStep) {
    struct Case {
        const char* name;
        int32_t level;
        std::string fail_at;
        double cancel_at;
        std::vector<std::string> log;
        std::string raised;
    };
    const std::vector<Case> cases = {
        {"failing item, chunk level",
         1,
         "work1",
         1e9,
         {"work0/3", "work1/3", "cleanup0/1"},
         "work1 failed"},
        {"failing item, frame level", 0, "work0", 1e9, {"work0/3", "cleanup0/1"}, "work0 failed"},
        {"failing clean-up, document level",
         2,
         "cleanup0",
         1e9,
         {"work0/3", "work1/3", "work2/3", "other0/2", "other1/2", "cleanup0/1"},
         "cleanup0 failed"},
        {"cancelled item", 1, "", 40, {"work0/3", "work1/3", "cleanup0/1"}, "Aborted by user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SplitTask task(c.level);
        task.plan = {{"work", 3, 60}, {"other", 2, 20}, {"cleanup", 1, 20}};
        task.fail_at = c.fail_at;
        RecordingProgress progress;
        progress.cancel_at = c.cancel_at;
        std::string raised;
        bool was_aborted = false;
        try {
            if (c.level == 0) {
                // The frame loop runs the split task's subtask loop on each frame.
                testing::internal::CaptureStderr();
                task.runChunk(chunkWithFrames({0}), progress);
            } else if (c.level == 1) {
                task.runChunk(chunkWithFrames({0}), progress);
            } else {
                task.runDocument(std::make_shared<Workspace>(), progress);
            }
        } catch (const aborted& e) {
            was_aborted = true;
            raised = e.what();
        } catch (const std::runtime_error& e) {
            raised = e.what();
        }
        if (c.level == 0) {
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        }
        EXPECT_EQ(*task.log, c.log);
        EXPECT_EQ(raised, c.raised);
        EXPECT_EQ(was_aborted, c.cancel_at < 1e9);
    }
}

TEST(AbstractTask, StepsMayQueueStepsOfTheirOwn) {
    SplitTask task(1);
    task.plan = {{"work", 1, 50}, {"cleanup", 1, 50}};
    task.inner_plan = {{"inner", 2, 100}};
    RecordingProgress progress;
    task.runChunk(chunkWithFrames({0}), progress);
    EXPECT_EQ(*task.log, (std::vector<std::string>{"inner0/2", "inner1/2", "cleanup0/1"}));
    const std::vector<double> expected = {12.5, 25, 37.5, 50, 75, 100};
    ASSERT_EQ(progress.values.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(progress.values[i], expected[i], 1e-9);
}

TEST(AbstractTask, TaskWithoutWorkIsRefusedInsteadOfRecursing) {
    AbstractTask task;
    const ProgressCallback silent;
    for (int level = 0; level < 3; ++level) {
        SCOPED_TRACE(level);
        const std::shared_ptr<Chunk> chunk = chunkWithFrames({0});
        try {
            if (level == 0) {
                task.runFrame(chunk->frames().front(), silent);
            } else if (level == 1) {
                task.runSubtaskChunk(chunk, silent);
            } else {
                task.runDocument(std::make_shared<Workspace>(), silent);
            }
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Not implemented");
        }
    }
}

TEST(AbstractTask, EmptyStepTaskIsRefusedWhenQueued) {
    AbstractTask task;
    try {
        task.addSubtask(nullptr, 1, 100);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Null task");
    }
    task.addSubtask(std::make_shared<AbstractTask>(), 0, 100);
    EXPECT_TRUE(task.subtasks().empty());
    task.addSubtask(std::make_shared<AbstractTask>(), 2, 100);
    ASSERT_EQ(task.subtasks().size(), 1u);
    EXPECT_EQ(task.subtasks()[0].items, 2u);
}

}  // namespace
}  // namespace quarvel
