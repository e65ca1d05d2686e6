#include "core/string_utils.h"

#include "support/comma_decimal_locale.h"

#include <gtest/gtest.h>

#include <locale>
#include <sstream>
#include <stdexcept>

namespace quarvel {
namespace {

using Pieces = std::vector<std::string>;

TEST(SplitString, PiecesBetweenSeparators) {
    struct Case {
        std::string text, separator;
        bool keep_empty;
        Pieces pieces;
    };
    const Case cases[] = {
        {"a,,b", ",", true, {"a", "", "b"}},
        {"a,,b", ",", false, {"a", "b"}},
        {"", ",", true, {""}},
        {"", ",", false, {}},
        {"a::b:c", "::", true, {"a", "b:c"}},
        {"a:::b", "::", true, {"a", ":b"}},
        {"a,", ",", true, {"a", ""}},
        {"abc", ",", true, {"abc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " by " + c.separator);
        EXPECT_EQ(splitString(c.text, c.separator, c.keep_empty), c.pieces);
    }
    EXPECT_THROW(splitString("a", "", true), std::invalid_argument);
}

TEST(JoinStrings, SeparatorBetweenNeighboursOnly) {
    EXPECT_EQ(joinStrings({}, ", "), "");
    EXPECT_EQ(joinStrings({"one"}, ", "), "one");
    EXPECT_EQ(joinStrings({"a", "", "c"}, ";"), "a;;c");
}

TEST(TrimSpaces, RemovesBlanksOnly) {
    EXPECT_EQ(trimSpaces("  a b  "), "a b");
    EXPECT_EQ(trimSpaces("   "), "");
    EXPECT_EQ(trimSpaces(""), "");
    EXPECT_EQ(trimSpaces("\t x "), "\t x");
    EXPECT_EQ(trimSpaces(" x\n"), "x\n");
}

TEST(GetlineAnyEol, AcceptsEveryLineEnd) {
    struct Case {
        const char* name;
        std::string text;
        Pieces lines;
    };
    const Case cases[] = {
        {"crlf, lfcr, none", "one\r\ntwo\n\rthree", {"one", "two", "three"}},
        {"two lf make an empty line", "a\n\nb\n", {"a", "", "b"}},
        {"two cr make an empty line", "a\r\rb", {"a", "", "b"}},
        {"lone cr", "a\rb\r", {"a", "b"}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream stream(c.text);
        Pieces lines;
        std::string line;
        while (getlineAnyEol(stream, line)) lines.push_back(line);
        EXPECT_EQ(lines, c.lines);
        EXPECT_TRUE(stream.eof());
    }
}

TEST(StringToNumber, ReadsLeadingNumberInClassicLocale) {
    test::CommaDecimalLocale locale;
    {
        // The guard works: a stream made now would write a comma.
        std::ostringstream probe;
        probe << 1.5;
        ASSERT_EQ(probe.str(), "1,5");
    }
    EXPECT_EQ(stringToInt("  -42  "), -42);
    EXPECT_EQ(stringToInt("12abc"), 12);
    EXPECT_EQ(stringToInt("abc"), 0);
    EXPECT_EQ(stringToInt(""), 0);
    EXPECT_EQ(stringToDouble(" 2.5e3x"), 2500.0);
    EXPECT_EQ(stringToDouble("1,5"), 1.0);
    EXPECT_EQ(stringToDouble("1.5"), 1.5);
    EXPECT_EQ(stringToDouble("x1"), 0.0);
}

}  // namespace
}  // namespace quarvel
