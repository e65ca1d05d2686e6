#include "app/qt_utf8_codec.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

TEST(QtUtf8Codec, CaseFollowsUnicode) {
    QtUtf8Codec codec;
    EXPECT_EQ(codec.toLower("ÄRGER Straße"), "ärger straße");
    EXPECT_EQ(codec.toUpper("éclair"), "ÉCLAIR");
}

TEST(QtUtf8Codec, LocalTextEndsAtTheFirstZeroByte) {
    QtUtf8Codec codec;
    EXPECT_EQ(codec.fromLocal(std::string("abc\0def", 7)), "abc");
    EXPECT_EQ(codec.fromLocal(codec.toLocal("plain.jpg")), "plain.jpg");
}

TEST(QtUtf8Codec, PathsAgainstAFileOrAFolder) {
    QtUtf8Codec codec;
    struct Case {
        const char* path;
        const char* base;
        int base_is_dir;
        const char* absolute;
        const char* relative;
    };
    const Case cases[] = {
        {"../x/./y.jpg", "/a/b/site.qvx", 0, "/a/x/y.jpg", "../x/y.jpg"},
        {"../x/./y.jpg", "/a/b", 1, "/a/x/y.jpg", "../x/y.jpg"},
        {"/data//photos/p1.tif",
         "/a/b/site.qvx",
         0,
         "/data/photos/p1.tif",
         "../../data/photos/p1.tif"},
        {"photos/p1.tif", "/a/b/", 1, "/a/b/photos/p1.tif", "photos/p1.tif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " from " + c.base);
        const std::string absolute = codec.absolutePath(c.path, c.base, c.base_is_dir);
        EXPECT_EQ(absolute, c.absolute);
        EXPECT_EQ(codec.relativePath(absolute, c.base, c.base_is_dir), c.relative);
    }
}

}  // namespace
}  // namespace quarvel
