#include "project/zip/zip_writer.h"

#include "core/exceptions.h"
#include "project/zip/zip_reader.h"
#include "support/temp_dir.h"
#include "zip_test_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace quarvel {
namespace {

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

template <typename F>
std::string messageOf(F&& f) {
    try {
        f();
    } catch (const file_io_error& e) {
        return e.what();
    }
    return "no file_io_error";
}

std::string extract(const std::string& path, const std::string& name) {
    ZipReader reader;
    reader.open(path, true);
    std::string text;
    reader.extractFile(name, text);
    return text;
}

TEST(ZipWriter, TellpCountsTheBytesOfTheOpenEntry) {
    std::ostringstream out;
    ZipWriter writer;
    writer.create(out);
    writer.openFile("a", true);
    EXPECT_EQ(writer.tellp(), std::streampos(0));
    writer << "12345";
    EXPECT_EQ(writer.tellp(), std::streampos(5));
    const std::string block = test::randomBytes(100000, 1);
    writeString(writer, block);
    EXPECT_EQ(writer.tellp(), std::streampos(100005));
    writer.openFile("b", true);
    EXPECT_EQ(writer.tellp(), std::streampos(0));
    writer.close();
    std::istringstream in(out.str());
    ZipReader reader;
    reader.open(in, true);
    std::string text;
    reader.extractFile("a", text);
    EXPECT_TRUE(text == "12345" + block);
}

TEST(ZipWriter, StoresAtLevelZeroAndWhenNotCompressing) {
    struct Case {
        const char* name;
        int level;
        bool compress;
        uint16_t method;
    };
    const Case cases[] = {{"level 6", 6, true, 8},
                          {"level 0", 0, true, 0},
                          {"not compressed", 9, false, 0},
                          {"level 1", 1, true, 8}};
    test::TempDir dir;
    const std::string text = test::sampleText(1000, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("a.zip");
        uint64_t size = 0;
        uint64_t offset = 0;
        {
            ZipWriter writer;
            writer.setCompressionLevel(c.level);
            writer.create(path);
            writer.openFile("t", c.compress) << text;
            writer.close();
            ASSERT_TRUE(writer.fileInfo("T", size, offset));
        }
        EXPECT_EQ(size, text.size());
        const std::string bytes = fileBytes(path);
        EXPECT_EQ(test::le16(bytes, offset + 8), c.method);
        EXPECT_EQ(extract(path, "t"), text);
    }
}

TEST(ZipWriter, AFailedWriteFailsEveryLaterInsertionAndTheClose) {
    test::FailingBuffer sink(200);
    std::ostream out(&sink);
    ZipWriter writer;
    writer.create(out);
    writer.openFile("one", true) << "fits";
    EXPECT_TRUE(writer.good());
    writer.openFile("two", false) << std::string(300, 'x');
    // The second entry cannot reach the stream when the third is opened.
    writer.openFile("three", true) << "later";
    EXPECT_TRUE(writer.fail());
    writer.openFile("four", true) << "later still";
    EXPECT_TRUE(writer.fail());
    EXPECT_EQ(messageOf([&] { writer.close(); }), "Can't close archive");
    uint64_t size = 0;
    uint64_t offset = 0;
    EXPECT_FALSE(writer.fileInfo("one", size, offset));
}

TEST(ZipWriter, AFailedSaveKeepsThePreviousArchive) {
    test::TempDir dir;
    const std::string path = dir.file("project.zip");
    {
        ZipWriter writer;
        writer.create(path);
        writer.openFile("doc.xml", true) << "<old/>";
        writer.close();
    }
    {
        ZipWriter writer;
        writer.create(path);
        writer.openFile("doc.xml", true) << "<new/>";
        // Until the close succeeds the old archive stays where it was.
        EXPECT_EQ(extract(path, "doc.xml"), "<old/>");
        writer.openFile(std::string(70000, 'n'), true);  // a name too long for the format
        EXPECT_TRUE(writer.fail());
        EXPECT_EQ(messageOf([&] { writer.close(); }), "Can't close archive: " + path);
    }
    EXPECT_EQ(extract(path, "doc.xml"), "<old/>");
    EXPECT_EQ(access((path + ".tmp").c_str(), F_OK), -1);
}

TEST(ZipWriter, DestroyingWithoutCloseCompletesTheArchive) {
    test::TempDir dir;
    const std::string path = dir.file("a.zip");
    {
        ZipWriter writer;
        writer.create(path);
        writer.openFile("x", true) << "unclosed";
    }
    EXPECT_EQ(extract(path, "x"), "unclosed");
}

TEST(ZipWriter, ReportsTheFileErrorOfAFullDisk) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    const std::string message = messageOf([] {
        ZipWriter writer;
        writer.create("/dev/full");
        writer.openFile("big", false);
        writeString(writer, test::randomBytes(1 << 20, 3));
        writer.close();
    });
    EXPECT_EQ(message.rfind("Can't write file: No space left on device (28): /dev/full", 0), 0u)
        << message;
}

TEST(ZipWriter, BytesOutsideAnEntryFailTheArchive) {
    for (bool open_after : {true, false}) {
        SCOPED_TRACE(open_after);
        std::ostringstream out;
        ZipWriter writer;
        writer.create(out);
        writer << "stray";
        if (open_after) writer.openFile("a", true) << "data";
        EXPECT_EQ(messageOf([&] { writer.close(); }), "Can't close archive");
    }
}

TEST(ZipWriter, ReplacesAStaleTemporaryInsteadOfWritingThroughIt) {
    test::TempDir dir;
    const std::string path = dir.file("a.zip");
    const std::string outside = dir.file("outside.txt");
    { std::ofstream(outside) << "keep"; }
    ASSERT_EQ(symlink(outside.c_str(), (path + ".tmp").c_str()), 0);
    {
        ZipWriter writer;
        writer.create(path);
        writer.openFile("x", true) << "new";
        writer.close();
    }
    EXPECT_EQ(fileBytes(outside), "keep");
    EXPECT_EQ(extract(path, "x"), "new");
}

// An archive path that is a symbolic link (a chunk, frame or product archive planted as a link
// to a file elsewhere) is replaced by the finished archive; the file it pointed to stays as it
// was, whether the archive is completed or abandoned.
TEST(ZipWriter, ReplacesALinkAtThePathInsteadOfWritingThroughIt) {
    for (bool complete : {true, false}) {
        SCOPED_TRACE(complete);
        test::TempDir dir;
        const std::string path = dir.file("chunk.zip");
        const std::string outside = dir.file("outside.txt");
        { std::ofstream(outside) << "keep"; }
        ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0);
        {
            ZipWriter writer;
            writer.create(path);
            writer.openFile("x", true) << "new";
            if (complete)
                writer.close();
            else
                writer.abandon();
        }
        EXPECT_EQ(fileBytes(outside), "keep");
        struct stat status;
        ASSERT_EQ(lstat(path.c_str(), &status), 0);
        EXPECT_EQ(S_ISLNK(status.st_mode), !complete);
        if (complete) {
            EXPECT_EQ(extract(path, "x"), "new");
        }
    }
}

TEST(ZipWriter, CreateOverAStreamThatCannotTellFails) {
    std::ostream out(nullptr);
    ZipWriter writer;
    writer.create(out);
    writer.openFile("x", true) << "data";
    EXPECT_TRUE(writer.fail());
    EXPECT_EQ(messageOf([&] { writer.close(); }), "Can't close archive");
}

}  // namespace
}  // namespace quarvel
