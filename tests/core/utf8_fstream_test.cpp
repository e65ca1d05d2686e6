#include "core/utf8_fstream.h"

#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/utf8_codec.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <fstream>
#include <functional>

namespace quarvel {
namespace {

using test::TempDir;

// Runs the action and checks that it raises file_io_error with exactly this message and error
// number.
void expectFileError(const std::function<void()>& action,
                     const std::string& message,
                     int error_number) {
    try {
        action();
        ADD_FAILURE() << "no file_io_error, expected: " << message;
    } catch (const file_io_error& e) {
        EXPECT_EQ(std::string(e.what()), message);
        EXPECT_EQ(e.code().value(), error_number);
    }
}

std::string plainRead(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void plainWrite(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
}

// Maps the path prefix "virtual:" onto a real folder, so a test sees that every path went
// through the hook.
class PrefixCodec : public utf8::Utf8Codec {
public:
    explicit PrefixCodec(std::string folder) : folder_(std::move(folder)) {}
    std::string toLower(const std::string& text) const override { return "lower:" + text; }
    std::string toUpper(const std::string& text) const override { return "upper:" + text; }
    std::string toLocal(const std::string& text) const override {
        const std::string prefix = "virtual:";
        if (text.compare(0, prefix.size(), prefix) == 0) {
            return folder_ + "/" + text.substr(prefix.size());
        }
        return text;
    }
    std::string fromLocal(const std::string& text) const override { return text; }
    std::string absolutePath(const std::string& path, const std::string&, int) const override {
        return "abs:" + path;
    }
    std::string relativePath(const std::string& path, const std::string&, int) const override {
        return "rel:" + path;
    }

private:
    std::string folder_;
};

class CodecScope {
public:
    explicit CodecScope(utf8::Utf8Codec* codec) : previous_(setUtf8Codec(codec)) {}
    ~CodecScope() { setUtf8Codec(previous_); }

private:
    utf8::Utf8Codec* previous_;
};

TEST(Utf8Codec, WithoutCodecOnlyAsciiLettersChangeCase) {
    ASSERT_EQ(utf8Codec(), nullptr);
    // "Ä" and "é" in UTF-8 hold bytes >= 0x80 that must come through untouched.
    const std::string text = "\xC3\x84pfel-\xC3\xA9t\xC3\xA9 ABC xyz";
    EXPECT_EQ(toLowerUtf8(text), "\xC3\x84pfel-\xC3\xA9t\xC3\xA9 abc xyz");
    EXPECT_EQ(toUpperUtf8(text), "\xC3\x84PFEL-\xC3\xA9T\xC3\xA9 ABC XYZ");
    EXPECT_EQ(toLocalEncoding(text), text);
    EXPECT_EQ(fromLocalEncoding(text), text);

    std::string allBytes;
    for (int b = 0x80; b <= 0xFF; ++b) allBytes += static_cast<char>(b);
    EXPECT_EQ(toLowerUtf8(allBytes), allBytes);
    EXPECT_EQ(toUpperUtf8(allBytes), allBytes);
}

TEST(Utf8Codec, InstalledCodecIsUsedForTextAndPaths) {
    TempDir dir;
    PrefixCodec codec(dir.path());
    CodecScope scope(&codec);
    EXPECT_EQ(toLowerUtf8("A"), "lower:A");
    EXPECT_EQ(toUpperUtf8("a"), "upper:a");
    EXPECT_EQ(absolutePath("x", "/b", 1), "abs:x");
    EXPECT_EQ(relativePath("x", "/b", 1), "rel:x");

    writeStringToFile("virtual:data.bin", "payload");
    EXPECT_EQ(plainRead(dir.file("data.bin")), "payload");
    EXPECT_EQ(readFileToString("virtual:data.bin"), "payload");
    // Messages name the path the caller gave, not the local form.
    expectFileError([] { utf8::ifstream in("virtual:missing.bin"); },
                    "Can't open file: No such file or directory (2): virtual:missing.bin",
                    2);
}

TEST(Utf8Codec, WideStringsFollowTheCurrentLocale) {
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    EXPECT_EQ(toWideString("gr\xC3\xBC\xC3\x9F"), L"gr\u00FC\u00DF");
    EXPECT_EQ(fromWideString(L"gr\u00FC\u00DF"), "gr\xC3\xBC\xC3\x9F");
    EXPECT_EQ(toWideString("bad \xFF byte"), L"");
    EXPECT_EQ(toWideString(""), L"");
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(Utf8Streams, OpenFailuresNameTextNumberAndPath) {
    TempDir dir;
    const std::string missing = dir.file("missing.txt");
    const std::string inMissingFolder = dir.file("nofolder/out.txt");
    struct Case {
        const char* name;
        std::function<void()> action;
        std::string message;
    };
    const Case cases[] = {
        {"ifstream by string",
         [&] { utf8::ifstream in(missing); },
         "Can't open file: No such file or directory (2): " + missing},
        {"ifstream by char pointer",
         [&] { utf8::ifstream in(missing.c_str(), std::ios::in | std::ios::binary); },
         "Can't open file: No such file or directory (2): " + missing},
        {"ofstream",
         [&] { utf8::ofstream out(inMissingFolder, std::ios::out, kFileBufferSize); },
         "Can't create file: No such file or directory (2): " + inMissingFolder},
        {"fstream for reading and writing",
         [&] { utf8::fstream io(missing, std::ios::in | std::ios::out | std::ios::binary); },
         "Can't create file: No such file or directory (2): " + missing},
        {"readFileToString",
         [&] { readFileToString(missing); },
         "Can't open file: No such file or directory (2): " + missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectFileError(c.action, c.message, 2);
    }
}

TEST(Utf8Streams, ReadFailuresRaiseFromBothOpenForms) {
    // Reading a folder opens fine and fails on the first read.
    TempDir dir;
    const std::string message = "Can't read file: Is a directory (21): " + dir.path();
    {
        utf8::ifstream in(dir.path().c_str());
        std::string word;
        expectFileError([&] { in >> word; }, message, 21);
    }
    {
        utf8::ifstream in(dir.path());
        std::string word;
        expectFileError([&] { in >> word; }, message, 21);
    }
    {
        utf8::ifstream in;
        in.open(dir.path());
        char c;
        expectFileError([&] { in.get(c); }, message, 21);
    }
    expectFileError([&] { readFileToString(dir.path()); }, message, 21);
}

TEST(Utf8Streams, WriteFailuresRaise) {
    // The device reports a full disk on every write.
    {
        utf8::ofstream out("/dev/full", std::ios::out | std::ios::binary, 0);
        const std::string block(1 << 20, 'x');
        expectFileError(
            [&] { out.write(block.data(), static_cast<std::streamsize>(block.size())); },
            "Can't write file: No space left on device (28): /dev/full",
            28);
    }
    {
        utf8::ofstream out("/dev/full", std::ios::out | std::ios::binary, kFileBufferSize);
        out << "abc";
        expectFileError(
            [&] { out.flush(); }, "Can't write file: No space left on device (28): /dev/full", 28);
    }
    {
        utf8::ofstream out("/dev/full", std::ios::out | std::ios::binary, kFileBufferSize);
        out << "abc";
        expectFileError(
            [&] { out.close(); }, "Can't close file: No space left on device (28): /dev/full", 28);
        EXPECT_NO_THROW(out.close());
    }
}

TEST(Utf8Streams, FailedFinalFlushInDestructorIsReportedNotThrown) {
    testing::internal::CaptureStderr();
    {
        utf8::ofstream out("/dev/full", std::ios::out | std::ios::binary, kFileBufferSize);
        out << "abc";
    }
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "Error: Can't close file: No space left on device (28): /dev/full\n");
}

TEST(Utf8Streams, CloseWithoutFileIsSilent) {
    utf8::ifstream never;
    EXPECT_NO_THROW(never.close());
    EXPECT_FALSE(never.is_open());

    TempDir dir;
    plainWrite(dir.file("a.txt"), "a");
    utf8::ifstream in(dir.file("a.txt"));
    EXPECT_TRUE(in.is_open());
    EXPECT_NO_THROW(in.close());
    EXPECT_NO_THROW(in.close());
    EXPECT_FALSE(in.is_open());
}

TEST(Utf8Streams, FailedReopenKeepsThePreviousFile) {
    TempDir dir;
    plainWrite(dir.file("a.txt"), "first second");
    utf8::ifstream in(dir.file("a.txt"));
    std::string word;
    in >> word;
    EXPECT_EQ(word, "first");
    EXPECT_THROW(in.open(dir.file("missing.txt")), file_io_error);
    EXPECT_TRUE(in.is_open());
    in >> word;
    EXPECT_EQ(word, "second");
}

TEST(Utf8Streams, ReadWriteAndSeekThroughFstream) {
    TempDir dir;
    const std::string path = dir.file("rw.bin");
    {
        utf8::ofstream out(path, std::ios::out | std::ios::binary, kFileBufferSize);
        out << "0123456789";
        out.close();
    }
    utf8::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(4);
    io.write("ab", 2);
    io.seekg(0);
    std::string all;
    io >> all;
    EXPECT_EQ(all, "0123ab6789");
    io.close();
    EXPECT_EQ(plainRead(path), "0123ab6789");
}

TEST(WholeFile, RoundTripsBytes) {
    TempDir dir;
    const std::string path = dir.file("bytes.bin");
    std::string data;
    for (int i = 0; i < 70000; ++i) data += static_cast<char>(i * 7);
    writeStringToFile(path, data);
    EXPECT_EQ(readFileToString(path), data);
    EXPECT_FALSE(fileExists(path + ".tmp"));

    writeStringToFile(path, std::string());
    EXPECT_EQ(readFileToString(path), "");
    EXPECT_EQ(fileSize(path), 0u);

    writeStringToTextFile(path, "line\n");
    EXPECT_EQ(readTextFileToString(path), "line\n");
}

TEST(WholeFile, FailedWriteLeavesTargetUntouched) {
    TempDir dir;
    const std::string path = dir.file("keep.txt");
    plainWrite(path, "old");
    // A folder in the way of the temporary file makes the write fail before the target changes.
    ASSERT_TRUE(createDirectory(path + ".tmp"));
    expectFileError([&] { writeStringToFile(path, "new"); },
                    "Can't create file: Is a directory (21): " + path + ".tmp",
                    21);
    EXPECT_EQ(plainRead(path), "old");
}

TEST(WholeFile, LinksAndDevicesAreWrittenInPlace) {
    TempDir dir;
    const std::string real = dir.file("real.txt");
    const std::string link = dir.file("link.txt");
    plainWrite(real, "old");
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    writeStringToFile(link, "new");
    struct stat status;
    ASSERT_EQ(::lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(plainRead(real), "new");

    expectFileError([] { writeStringToFile("/dev/full", "abc"); },
                    "Can't close file: No space left on device (28): /dev/full",
                    28);
    EXPECT_FALSE(fileExists("/dev/full.tmp"));
}

}  // namespace
}  // namespace quarvel
