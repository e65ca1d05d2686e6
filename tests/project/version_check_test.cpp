#include "project/xml/version_check.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quarvel {
namespace {

TEST(VersionCheck, ParsesShortVersionsByRepeatingTheLastNumber) {
    struct Case {
        const char* text;
        int major, minor, patch;
    };
    const Case cases[] = {{"1.4.5", 1, 4, 5},
                          {"1", 1, 1, 1},
                          {"1.5", 1, 5, 5},
                          {"1.4.5.9", 1, 4, 5},
                          {"1.4.", 1, 4, 0},
                          {"abc", 0, 0, 0},
                          {" 2.-1.3", 2, -1, 3},
                          {"99999999999.0.0", 2147483647, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int major = -7, minor = -7, patch = -7;
        parseVersionTriple(c.text, major, minor, patch);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
        EXPECT_EQ(patch, c.patch);
    }
}

TEST(VersionCheck, RefusesOnlyNewerDocuments) {
    struct Case {
        const char* version;
        bool refused;
    };
    const Case cases[] = {{"", false},
                          {"1.4.5", false},
                          {"1.4.6", true},
                          {"1.2.0", false},
                          {"1.4.0", false},
                          {"0.9.1", false},
                          {"1.10.0", true},
                          {"1.5", true},
                          {"1.4", false},
                          {"2", true},
                          {"1", false},
                          {"abc", false},
                          {"v1.9.0", false},
                          {"1.4.5.7", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        testing::internal::CaptureStdout();
        bool refused = false;
        try {
            checkProjectVersion(c.version);
        } catch (const std::runtime_error& e) {
            refused = true;
            EXPECT_STREQ(e.what(), "Unsupported project version");
        }
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(refused, c.refused);
        EXPECT_EQ(printed,
                  refused ? "Software version " + std::string(c.version) +
                                " or later is required to open this file.\n"
                          : "");
    }
}

}  // namespace
}  // namespace quarvel
