#include "core/document_values.h"

#include "core/xml_document.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quarvel {
namespace {

TEST(DocumentValues, KeysAreReadAsPlainDecimalIntegersOnly) {
    struct Case {
        const char* text;  // nullptr: no attribute
        int key;           // -2: refused
    };
    const Case cases[] = {
        {nullptr, -1},
        {"0", 0},
        {"17", 17},
        {"+3", 3},
        {"-1", -1},
        {"-7", -1},
        {"2147483646", 2147483646},
        {"2147483647", -2},
        {"99999999999", -2},
        {"abc", -2},
        {"", -2},
        {"1.5", -2},
        {"1e3", -2},
        {" 4", -2},
        {"4 ", -2},
        {"0x10", -2},
        {"-", -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(absent)");
        XML::Node node("chunk");
        if (c.text) node.setProperty("id", c.text);
        if (c.key == -2) {
            try {
                readKeyAttribute(node, "id", "Invalid chunk id");
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Invalid chunk id");
            }
        } else {
            EXPECT_EQ(readKeyAttribute(node, "id", "Invalid chunk id"), c.key);
        }
    }
}

// Relative paths are computed from the paths as given, never through what links resolve to.
TEST(DocumentValues, RelativePathsAreLexical) {
    struct Case {
        const char* target;
        const char* folder;
        const char* relative;
    };
    const Case cases[] = {
        {"/p/site.files/0/chunk.zip", "/p/site.files", "0/chunk.zip"},
        {"/p/site.files/0/0/frame.zip", "/p/site.files/0/", "0/frame.zip"},
        {"/p/site.files/0/./x/../0/frame.zip", "/p/site.files/0", "0/frame.zip"},
        {"/p/site.files/1/chunk.zip", "/p/site.files/0", "../1/chunk.zip"},
        {"/p/a/b", "/q/c", "../../p/a/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(lexicalRelativePath(c.target, c.folder), c.relative);
    }
    EXPECT_EQ(lexicalAbsolutePath("/a/./b/../c//d/"), "/a/c/d");
    EXPECT_EQ(lexicalAbsolutePath("/.."), "/");
    EXPECT_EQ(lexicalAbsolutePath("x/y").front(), '/');
}

}  // namespace
}  // namespace quarvel
