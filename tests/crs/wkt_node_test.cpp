#include "crs/wkt_node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quarvel {
namespace {

TEST(WktNode, ParsesAndWritesCompactForm) {
    struct Case {
        const char* text;
        const char* written;
    };
    const Case cases[] = {
        // Blanks, round brackets and lower-case keywords make no difference.
        {"PROJCS [ \"A B\" , unit ( \"metre\" , 1 ) ]", "PROJCS[\"A B\",UNIT[\"metre\",1]]"},
        // Text after the closing top-level bracket is dropped.
        {"GEOGCS[\"x\"]trailing words", "GEOGCS[\"x\"]"},
        // Unclosed text and empty text give the default node.
        {"GEOGCS[\"x\"", ""},
        {"", ""},
        // A doubled quote stays doubled.
        {"A[\"say \"\"hi\"\"\"]", "A[\"say \"\"hi\"\"\"]"},
        // Commas and brackets inside quotes do not split.
        {"A[\"x,y]z\"]", "A[\"x,y]z\"]"},
        {"KEY[]", "KEY[]"},
        {"KEY", "KEY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(WKT::toString(WKT::parse(c.text)), c.written);
    }
}

TEST(WktNode, TreeShapeOfParsedText) {
    const WKT::Node n = WKT::parse("proj(\"A B\", unit[\"metre\", 1], KEY[])");
    EXPECT_EQ(n.keyword(), "PROJ");
    ASSERT_EQ(n.size(), 3u);
    EXPECT_TRUE(n[0].quoted());
    EXPECT_EQ(n[0].text(), "A B");
    EXPECT_EQ(n.child("UNIT")[1].text(), "1");
    ASSERT_EQ(n.child("KEY").size(), 1u);
    EXPECT_EQ(n.child("KEY")[0].text(), "");
    EXPECT_FALSE(n.child("KEY")[0].quoted());
    EXPECT_EQ(n.child("MISSING").size(), 0u);
    EXPECT_EQ(n.child("MISSING").text(), "");
    EXPECT_TRUE(n.hasChild("UNIT"));
    EXPECT_FALSE(n.hasChild("unit"));
}

TEST(WktNode, NumbersFromTextAndBuiltNodes) {
    EXPECT_EQ(WKT::Node("12abc", false).toDouble(), 12);
    EXPECT_EQ(WKT::Node("abc", false).toDouble(), 0);
    EXPECT_EQ(WKT::Node("1E-5", false).toDouble(), 1e-5);
    WKT::Node n("N", false);
    n.addReal(-2.7);
    n.addInteger(7);
    n.addReal(6378137.0);
    n.addReal(M_PI / 180);
    n.addReal(0.00001);
    EXPECT_EQ(n[0].toInt(), -2);
    EXPECT_EQ(n[1].toDouble(), 7);
    EXPECT_EQ(n.toString(), "N[-2.7,7,6378137,0.0174532925199433,1e-05]");
    n.insertChild(0, WKT::Node("first", true));
    EXPECT_EQ(n[0].text(), "first");
}

TEST(WktNode, DeepNestingDoesNotOverflow) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "A[";
    for (int i = 0; i < 100000; ++i) text += "]";
    const WKT::Node n = WKT::parse(text);
    EXPECT_EQ(n.keyword(), "A");
}

}  // namespace
}  // namespace quarvel
