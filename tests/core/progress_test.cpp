#include "core/progress.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace quarvel {
namespace {

// Records every call; accepts subranges when told to and then maps progress itself.
class RecordingProgress : public ProgressCallback {
public:
    explicit RecordingProgress(bool accept = false) : accept_(accept) {}

    void progress(double percent) const override { values.push_back(percent); }
    bool setSubrange(double from, double to) const override {
        subranges.push_back({from, to});
        return accept_;
    }
    void status(const char* text) const override { statuses.emplace_back(text); }
    void check() const override { ++checks; }

    mutable std::vector<double> values;
    mutable std::vector<std::pair<double, double>> subranges;
    mutable std::vector<std::string> statuses;
    mutable int checks = 0;

private:
    bool accept_;
};

TEST(ProgressAdaptor, MapsPercentIntoItsSliceWithoutClamping) {
    struct Case {
        double from, to, in, out;
    };
    const Case cases[] = {
        {90, 100, 50, 95},
        {90, 100, 0, 90},
        {90, 100, 100, 100},
        {0, 70, 150, 105},
        {0, 70, -10, -7},
        {60, 20, 25, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "[" << c.from << ", " << c.to << "] " << c.in);
        RecordingProgress target;
        ProgressAdaptor adaptor(target, c.from, c.to);
        adaptor.progress(c.in);
        ASSERT_EQ(target.values.size(), 1u);
        EXPECT_DOUBLE_EQ(target.values[0], c.out);
    }
}

TEST(ProgressAdaptor, ForwardsStatusAndCheck) {
    RecordingProgress target;
    ProgressAdaptor adaptor(target, 0, 50);
    adaptor.status("Matching");
    adaptor.statusString("Aligning");
    adaptor.check();
    EXPECT_EQ(target.statuses, (std::vector<std::string>{"Matching", "Aligning"}));
    EXPECT_EQ(target.checks, 1);
}

TEST(ProgressAdaptor, RefusedSubrangeIsNotForwarded) {
    RecordingProgress refusing(false);
    ProgressAdaptor asked(refusing, 10, 20, true);
    EXPECT_FALSE(asked.subrangeAccepted);
    ASSERT_EQ(refusing.subranges.size(), 1u);
    EXPECT_FALSE(asked.setSubrange(0, 50));
    EXPECT_EQ(refusing.subranges.size(), 1u);

    RecordingProgress silent(true);
    ProgressAdaptor not_asked(silent, 10, 20);
    EXPECT_FALSE(not_asked.setSubrange(0, 50));
    EXPECT_TRUE(silent.subranges.empty());
}

TEST(ProgressAdaptor, NestedAcceptedSubrangesPassProgressThrough) {
    RecordingProgress t(true);
    {
        ProgressAdaptor a(t, 30, 40, true);
        EXPECT_TRUE(a.subrangeAccepted);
        ProgressAdaptor b(a, 50, 100, true);
        EXPECT_TRUE(b.subrangeAccepted);
        ASSERT_EQ(t.subranges.size(), 2u);
        EXPECT_DOUBLE_EQ(t.subranges[1].first, 35);
        EXPECT_DOUBLE_EQ(t.subranges[1].second, 40);
        b.progress(37);
        ASSERT_EQ(t.values.size(), 1u);
        EXPECT_DOUBLE_EQ(t.values[0], 37);
        EXPECT_DOUBLE_EQ(a.from, 30);  // forwarding leaves the adaptor's own slice alone
        EXPECT_DOUBLE_EQ(a.to, 40);
    }
    // Destroying the adaptors says nothing more to the target.
    EXPECT_EQ(t.subranges.size(), 2u);
    EXPECT_EQ(t.values.size(), 1u);
}

TEST(WeightedProgress, PartsTileTheRangeByWeight) {
    RecordingProgress target;
    WeightedProgress weighted(target);
    weighted.addPart("detect", 30);
    weighted.addPart("match", 10);
    weighted.addPart("align", 60);
    weighted.addPart("match", 5);  // a duplicate name: only the first is ever found
    struct Case {
        const char* name;
        double from, to;
    };
    const double total = 105;
    const Case cases[] = {{"detect", 0, 30 * 100 / total},
                          {"match", 30 * 100 / total, 40 * 100 / total},
                          {"align", 40 * 100 / total, 100 * 100 / total}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgressAdaptor part = weighted.part(c.name);
        EXPECT_EQ(part.target, &target);
        EXPECT_DOUBLE_EQ(part.from, c.from);
        EXPECT_DOUBLE_EQ(part.to, c.to);
        EXPECT_FALSE(part.subrangeAccepted);
    }
    EXPECT_TRUE(target.subranges.empty());
}

TEST(WeightedProgress, ZeroWeightsGiveEmptySlicesNotNaN) {
    RecordingProgress target;
    WeightedProgress weighted(target);
    weighted.addPart("a", 0);
    weighted.addPart("b", 0);
    for (const char* name : {"a", "b"}) {
        SCOPED_TRACE(name);
        ProgressAdaptor part = weighted.part(name);
        EXPECT_EQ(part.from, part.to);
        part.progress(50);
        ASSERT_FALSE(target.values.empty());
        EXPECT_EQ(target.values.back(), 0);
    }

    WeightedProgress mixed(target);
    mixed.addPart("empty", 0);
    mixed.addPart("work", 4);
    EXPECT_EQ(mixed.part("empty").from, 0);
    EXPECT_EQ(mixed.part("empty").to, 0);
    EXPECT_EQ(mixed.part("work").to, 100);
}

TEST(WeightedProgress, UnknownNameThrows) {
    RecordingProgress target;
    WeightedProgress weighted(target);
    for (int filled = 0; filled < 2; ++filled) {
        SCOPED_TRACE(filled);
        try {
            (void)weighted.part("missing");
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Part name not found!");
        }
        weighted.addPart("present", 1);
    }
}

}  // namespace
}  // namespace quarvel
