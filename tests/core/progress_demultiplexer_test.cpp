#include "core/progress_demultiplexer.h"

#include "core/exceptions.h"
#include "core/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace quarvel {
namespace {

class RecordingProgress : public ProgressCallback {
public:
    void progress(double percent) const override {
        values.push_back(percent);
        if (abort_above >= 0 && percent > abort_above) throw aborted();
    }
    void status(const char* text) const override { statuses.emplace_back(text); }
    void check() const override { ++checks; }

    double abort_above = -1;
    mutable std::vector<double> values;
    mutable std::vector<std::string> statuses;
    mutable int checks = 0;
};

TEST(ProgressDemultiplexer, SumsWeightedAdvancesIntoTheSlice) {
    RecordingProgress target;
    ProgressDemultiplexer demux(target, 20, 60);
    ProgressDemultiplexer::ProgressPart a(demux, 25), b(demux, 75);
    a.progress(40);   // +10
    b.progress(20);   // +15
    a.progress(100);  // +15
    b.progress(100);  // +60
    // Totals 10, 25, 40, 100 of the slice [20, 60].
    EXPECT_EQ(target.values, (std::vector<double>{24, 30, 36, 60}));
    EXPECT_DOUBLE_EQ(demux.total(), 100);
    // Going back is a negative advance.
    a.progress(0);
    EXPECT_DOUBLE_EQ(demux.total(), 75);
    a.status("camera 1");
    a.check();
    EXPECT_EQ(target.statuses, std::vector<std::string>{"camera 1"});
    EXPECT_EQ(target.checks, 1);
}

TEST(ProgressDemultiplexer, PartsReportFromManyThreadsInOrder) {
    RecordingProgress target;
    ProgressDemultiplexer demux(target);
    const int parts = 40;
    std::vector<std::unique_ptr<ProgressDemultiplexer::ProgressPart>> views;
    for (int i = 0; i < parts; ++i)
        views.push_back(
            std::make_unique<ProgressDemultiplexer::ProgressPart>(demux, 100.0 / parts));
    ThreadCountScope threads(4);
    parallelFor(parts, [&](int64_t i) {
        for (int p = 10; p <= 100; p += 10) views[size_t(i)]->progress(p);
    });
    EXPECT_NEAR(demux.total(), 100, 1e-9);
    ASSERT_EQ(target.values.size(), size_t(parts * 10));
    for (size_t i = 1; i < target.values.size(); ++i)
        EXPECT_GE(target.values[i], target.values[i - 1]);
}

TEST(ProgressDemultiplexer, AbortFromTheTargetReachesThePart) {
    RecordingProgress target;
    target.abort_above = 50;
    ProgressDemultiplexer demux(target);
    ProgressDemultiplexer::ProgressPart part(demux, 100);
    part.progress(50);
    EXPECT_THROW(part.progress(60), aborted);
    // The lock was released: the demultiplexer still answers.
    EXPECT_DOUBLE_EQ(demux.total(), 60);
}

}  // namespace
}  // namespace quarvel
