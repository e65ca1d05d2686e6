#include "core/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace quarvel {
namespace {

TEST(Base64, EncodesGroupsWithPadding) {
    struct Case {
        std::string bytes, text;
    };
    const Case cases[] = {
        {"", ""},
        {"M", "TQ=="},
        {"Ma", "TWE="},
        {"Man", "TWFu"},
        {"Many hands", "TWFueSBoYW5kcw=="},
        {std::string("\0\xff\xfe", 3), "AP/+"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64Encode(c.bytes), c.text);
        EXPECT_EQ(base64Decode(c.text), c.bytes);
    }
}

TEST(Base64, RoundTripsEveryByteValue) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    for (std::size_t length : {0u, 1u, 2u, 3u, 100u, 256u}) {
        SCOPED_TRACE(length);
        const std::string part = bytes.substr(0, length);
        const std::string text = base64Encode(part);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(text.find('\n'), std::string::npos);
        EXPECT_EQ(base64Decode(text), part);
    }
}

TEST(Base64, DecodingStopsAtTheFirstForeignCharacter) {
    struct Case {
        const char* name;
        std::string text, bytes;
    };
    const Case cases[] = {
        {"white space anywhere", " TW\tF\r\nu\v\f", "Man"},
        {"stops at padding even with more after it", "TQ==TWFu", "M"},
        {"two characters without padding", "TQ", "M"},
        {"one trailing character is dropped", "TWFuT", "Man"},
        {"foreign character ends it", "TWFu*TWFu", "Man"},
        {"high byte ends it", "TWFu\xc3\xa9TWFu", "Man"},
        {"nothing valid", "!!!", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base64Decode(c.text), c.bytes);
    }
}

}  // namespace
}  // namespace quarvel
