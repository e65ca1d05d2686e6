#include "core/text_format.h"

#include "support/comma_decimal_locale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quarvel {
namespace {

TEST(TextFormat, ParsersReadTheLeadingNumberInTheClassicLocale) {
    test::CommaDecimalLocale locale;
    struct Case {
        const char* text;
        double value;
    };
    const Case doubles[] = {
        {"1/2", 0.5},
        {"1/2/4", 2.0},
        {"abc", 0.0},
        {"", 0.0},
        {" 2.5e3 m", 2500},
        {"1,5", 1.0},
        {"-0.125", -0.125},
        {"72/10", 7.2},
        {"5/0", 0.0},
        {"0/0", 0.0},
        {"1e308/1e-308", 0.0},
    };
    for (const Case& c : doubles) {
        SCOPED_TRACE(c.text);
        const double value = parseDouble(c.text);
        EXPECT_TRUE(std::isfinite(value));
        EXPECT_DOUBLE_EQ(value, c.value);
    }
    EXPECT_EQ(parseInt("123abc"), 123);
    EXPECT_EQ(parseInt("  -7 "), -7);
    EXPECT_EQ(parseInt("x7"), 0);
    EXPECT_EQ(parseFloat("2,75"), 2.0f);
    EXPECT_EQ(parseFloat("2.75"), 2.75f);
    EXPECT_EQ(parseUInt64("18446744073709551615"), 18446744073709551615ULL);
    EXPECT_EQ(parseUInt64("12kB"), 12u);
}

TEST(TextFormat, FormattersWriteTheClassicLocale) {
    test::CommaDecimalLocale locale;
    EXPECT_EQ(formatBool(true), "true");
    EXPECT_EQ(formatBool(false), "false");
    EXPECT_EQ(formatDouble(1.0 / 3), "0.333333333333333");
    EXPECT_EQ(formatDouble(100), "100");
    EXPECT_EQ(formatDouble(0.1), "0.1");
    EXPECT_EQ(formatDouble(1e20), "1e+20");
    EXPECT_EQ(formatDouble(1234567.5), "1234567.5");
    EXPECT_EQ(formatInt(-1234567), "-1234567");
    EXPECT_EQ(intToString(-1234567), "-1234567");
    EXPECT_EQ(intToString(std::numeric_limits<int>::min()), "-2147483648");
    EXPECT_EQ(formatUInt64(18446744073709551615ULL), "18446744073709551615");
}

TEST(TextFormat, NumbersRoundTripUnderACommaLocale) {
    test::CommaDecimalLocale locale;
    for (double value : {0.0,
                         -1.5,
                         6378137.0,
                         4500123.456,
                         1e-300,
                         1e300,
                         0.1,
                         -2.5e-7,
                         std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(value);
        EXPECT_DOUBLE_EQ(parseDouble(formatDouble(value)), value);
    }
    for (int value : {0, -1, 2147483647, -2147483647 - 1}) {
        EXPECT_EQ(parseInt(formatInt(value)), value);
    }
    EXPECT_EQ(parseUInt64(formatUInt64(9007199254740993ULL)), 9007199254740993ULL);
    const std::vector<double> values = {1.25, -3, 4500000.5};
    EXPECT_EQ(parseDoubleValues(formatDoubleValues(values)), values);
}

TEST(TextFormat, ValueLists) {
    EXPECT_EQ(splitValueList("1;2,,3"), (std::vector<std::string>{"1", "2", "", "3"}));
    EXPECT_EQ(parseDoubleValues("1.5;;1/4"), (std::vector<double>{1.5, 0, 0.25}));
    EXPECT_EQ(formatDoubleValues({}), "");
    EXPECT_EQ(formatDoubleValues({0.5, 2}), "0.5;2");
}

TEST(TextFormat, TrimTrailingZeros) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {{"1.500", "1.5"},
                          {"2.000", "2"},
                          {"0.0", "0"},
                          {"3.", "3"},
                          {".000", ""},
                          {"100", "100"},
                          {"1.25", "1.25"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(trimTrailingZeros(c.in), c.out);
    }
}

TEST(TextFormat, ReplaceAllNeverSearchesInsertedText) {
    std::string text = "a{x}b{x}";
    replaceAll(text, "{x}", "{x}{x}");
    EXPECT_EQ(text, "a{x}{x}b{x}{x}");
    std::string same = "aaa";
    replaceAll(same, "", "b");
    EXPECT_EQ(same, "aaa");
    std::string shrink = "aaaa";
    replaceAll(shrink, "aa", "a");
    EXPECT_EQ(shrink, "aa");
}

TEST(TextFormat, EnumNames) {
    const EnumName table[] = {{0, "Low"}, {1, "High"}, {1, "Again"}, {0, nullptr}};
    EXPECT_EQ(enumToString(1, table), "High");
    EXPECT_EQ(enumToString(-5, table), "-5");
    EXPECT_EQ(enumToString(0, nullptr), "");
}

TEST(TextFormat, Utf8LengthAndSanitizing) {
    EXPECT_EQ(utf8Length("abc"), 3u);
    EXPECT_EQ(utf8Length("\xc3\xa9t\xc3\xa9"), 3u);
    EXPECT_EQ(utf8Length("\xe2\x9c\x93\xf0\x9f\x98\x80"), 2u);
    EXPECT_EQ(utf8Length("\x80\xff"), 2u);
    struct Case {
        const char* name;
        std::string in, out;
    };
    const Case cases[] = {
        {"valid text stays",
         "Caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80",
         "Caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80"},
        {"cut after the lead byte", "ab\xc3", "ab?"},
        {"cut inside a three-byte sequence", "a\xe2\x9c", "a??"},
        {"broken sequence resumes at the breaking byte",
         "\xe2\x9c"
         "a",
         "??a"},
        {"stray continuation byte",
         "a\x80"
         "b",
         "a?b"},
        {"overlong lead bytes", "\xc0\xaf\xc1\xbf", "????"},
        {"bytes above f4", "\xf5\x80\x80\x80", "????"},
        {"lead followed by a lead", "\xc3\xc3\xa9", "?\xc3\xa9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitizeUtf8(c.in), c.out);
    }
}

TEST(TextFormat, Colours) {
    const std::uint32_t orange = parseColor("#ff8000");
    EXPECT_EQ(orange & 0xFF, 255u);
    EXPECT_EQ((orange >> 8) & 0xFF, 128u);
    EXPECT_EQ((orange >> 16) & 0xFF, 0u);
    EXPECT_EQ(orange >> 24, 255u);
    const std::uint32_t translucent = parseColor("#80FF8000");
    EXPECT_EQ(translucent & 0xFFFFFF, orange & 0xFFFFFF);
    EXPECT_EQ(translucent >> 24, 128u);
    EXPECT_EQ(formatColorRGBA(translucent), "#80ff8000");
    EXPECT_EQ(formatColorRGB(translucent), "#ff8000");
    EXPECT_EQ(parseColorRGB("#80ff8000"), orange & 0xFFFFFF);
    for (const char* bad : {"ff8000", "80ff8000", "#ff800", "", "#"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(parseColor(bad), 0u);
    }
    // Reading stops at the first non-hexadecimal digit; what was read counts, nothing read is 0.
    EXPECT_EQ(parseColor("#zzzzzz"), 0xFF000000u);
    EXPECT_EQ(parseColor("#00ffzz"), parseColor("#0000ff"));
    const unsigned char rgb[] = {1, 2, 255};
    EXPECT_EQ(formatColor(rgb, 3), "#0102ff");
    EXPECT_EQ(formatColor(rgb, 2), "");
    for (std::uint32_t colour : {0x00000000u, 0xFFFFFFFFu, 0x80112233u}) {
        EXPECT_EQ(parseColor(formatColorRGBA(colour)), colour);
    }
}

TEST(TextFormat, NaturalCompare) {
    struct Case {
        const char* a;
        const char* b;
        int result;
    };
    const Case cases[] = {
        {"IMG_9.JPG", "IMG_10.JPG", -1},
        {"IMG_10.JPG", "IMG_9.JPG", 1},
        {"IMG 12", "IMG12", 0},
        {"b", "a", 1},
        {"x05", "x5", -1},
        {"x01", "x1", -1},
        {"A", "a", -1},
        {"abc", "abc", 0},
        {"a", "ab", -1},
        {"photo2b", "photo2a", 1},
        {"v1.10", "v1.9", 1},
        {"\xc3\xa9", "z", -1},
        {"", "", 0},
        {"007", "7", -1},
        {"123", "124", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(naturalCompare(c.a, c.b), c.result);
        EXPECT_EQ(naturalCompare(c.b, c.a), -c.result);
    }
}

}  // namespace
}  // namespace quarvel
