#include "core/version.h"

#include "core/environment.h"
#include "support/comma_decimal_locale.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

TEST(Version, ParsesUpToFourNumbers) {
    struct Case {
        const char* text;
        Version version;
        bool valid;
    };
    const Case cases[] = {
        {"1.4", {1, 4, 0, 0}, true},
        {"1.4.5.17.99", {1, 4, 5, 17}, true},
        {"0.0", {0, 0, 0, 0}, false},
        {"2..3", {2, 0, 3, 0}, true},
        {"x.7beta", {0, 7, 0, 0}, true},
        {"", {0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Version v{9, 9, 9, 9};
        EXPECT_TRUE(v.parse(c.text));
        EXPECT_EQ(v, c.version);
        EXPECT_EQ(v.isValid(), c.valid);
    }
}

TEST(Version, TextFormsRoundTrip) {
    test::CommaDecimalLocale locale;
    const Version v{1, 4, 5, 12345};
    EXPECT_EQ(v.toString(), "1.4.5");
    EXPECT_EQ(v.toStringFull(), "1.4.5.12345");
    Version back;
    back.parse(v.toStringFull());
    EXPECT_EQ(back, v);
    EXPECT_EQ(formatIntPair(-1, 20000), "-1.20000");
}

TEST(Environment, SetGetAndIdentity) {
    EXPECT_TRUE(setEnv("QUARVEL_TEST_VARIABLE", "a b"));
    EXPECT_EQ(getEnv("QUARVEL_TEST_VARIABLE"), "a b");
    EXPECT_TRUE(setEnv("QUARVEL_TEST_VARIABLE", "second"));
    EXPECT_EQ(getEnv("QUARVEL_TEST_VARIABLE"), "second");
    EXPECT_EQ(getEnv("QUARVEL_TEST_VARIABLE_NEVER_SET"), "");
    EXPECT_EQ(getEnv(nullptr), "");
    EXPECT_FALSE(setEnv(nullptr, "x"));
    EXPECT_FALSE(setEnv("BAD=NAME", "x"));
    EXPECT_FALSE(hostName().empty());
    // Without a controlling terminal the login name comes from LOGNAME.
    const std::string logname = getEnv("LOGNAME");
    const std::string user = userName();
    if (!logname.empty()) {
        EXPECT_FALSE(user.empty());
    }
}

}  // namespace
}  // namespace quarvel
