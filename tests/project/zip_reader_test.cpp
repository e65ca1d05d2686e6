#include "project/zip/zip_reader.h"

#include "core/exceptions.h"
#include "project/zip/zip_writer.h"
#include "support/temp_dir.h"
#include "zip_test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quarvel {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

void writeZip(const std::string& path, const Entries& entries, int level = 6) {
    ZipWriter writer;
    writer.setCompressionLevel(level);
    writer.create(path);
    for (const auto& [name, data] : entries) {
        writer.openFile(name, true);
        ASSERT_TRUE(writeString(writer, data));
    }
    writer.close();
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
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

TEST(ZipReader, FindsEntriesWhateverTheirCase) {
    test::TempDir dir;
    const std::string path = dir.file("a.zip");
    writeZip(path,
             {{"Chunk/Doc.XML", "<chunk/>"},
              {"a/b", "slash"},
              {"a\\b", "backslash"},
              {"folder/", ""},
              {"", "nameless"}});
    ZipReader reader;
    reader.open(path, true);
    EXPECT_EQ(reader.fileNames(), (std::vector<std::string>{"a/b", "a\\b", "chunk/doc.xml"}));
    const std::pair<const char*, const char*> lookups[] = {{"chunk/doc.xml", "<chunk/>"},
                                                           {"CHUNK/DOC.xml", "<chunk/>"},
                                                           {"A/B", "slash"},
                                                           {"a\\B", "backslash"}};
    for (const auto& [name, expected] : lookups) {
        SCOPED_TRACE(name);
        std::string text;
        reader.extractFile(name, text);
        EXPECT_EQ(text, expected);
        uint64_t size = 0;
        uint64_t offset = 0;
        EXPECT_TRUE(reader.fileInfo(name, size, offset));
        EXPECT_EQ(size, std::string(expected).size());
    }
    EXPECT_EQ(reader.totalSize(), 8u + 5 + 9);
    // Streaming with formatted extraction.
    std::string word;
    reader.openFile("CHUNK/doc.xml") >> word;
    EXPECT_EQ(word, "<chunk/>");
}

// Of two entries under one name only one could be read; the other's bytes would vanish without
// a word, so such an archive is refused, whether the names agree exactly or only when folded.
TEST(ZipReader, RefusesArchivesWithTwoEntriesOfOneName) {
    test::TempDir dir;
    const std::pair<const char*, const char*> names[] = {{"doc.xml", "doc.xml"}, {"Dup", "dUP"}};
    for (const auto& [first, second] : names) {
        SCOPED_TRACE(second);
        const std::string path = dir.file("dup.zip");
        writeZip(path, {{first, "<frame/>"}, {"other", "x"}, {second, ""}});
        ZipReader reader;
        EXPECT_EQ(messageOf([&] { reader.open(path, true); }),
                  "Can't open archive: " + path + ": two entries are named \"" + second + "\"");
        EXPECT_TRUE(reader.fileNames().empty());
        // The same archive read over a stream is refused the same way.
        std::ifstream in(path, std::ios::binary);
        EXPECT_THROW(reader.open(in, true), project_io_error);
        // Entries reached only by offset need no index, so nothing is hidden there.
        ZipReader by_offset;
        EXPECT_NO_THROW(by_offset.open(path, false));
    }
}

TEST(ZipReader, MissingAndEmptyEntriesReadAsNothing) {
    test::TempDir dir;
    const std::string path = dir.file("a.zip");
    writeZip(path, {{"empty", ""}});
    ZipReader reader;
    reader.open(path, true);
    for (const char* name : {"empty", "missing"}) {
        SCOPED_TRACE(name);
        std::string text = "unchanged";
        EXPECT_TRUE(reader.readFile(name, text));
        EXPECT_EQ(text, "unchanged");
    }
    uint64_t size = 7;
    uint64_t offset = 7;
    EXPECT_FALSE(reader.fileInfo("missing", size, offset));
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(reader.fileSize("missing"), 0u);
    EXPECT_EQ(reader.fileOffset("missing"), 0u);
    EXPECT_TRUE(reader.openFile("missing").fail());
    // A failed entry does not spoil the next.
    EXPECT_FALSE(reader.openFile("empty").fail());
}

TEST(ZipReader, ReopeningTheSamePathKeepsTheArchive) {
    test::TempDir dir;
    writeZip(dir.file("a.zip"), {{"one", "1"}});
    writeZip(dir.file("b.zip"), {{"two", "2"}});
    ZipReader reader;
    ASSERT_TRUE(reader.tryOpen(dir.file("a.zip"), true));
    ASSERT_TRUE(reader.tryOpen(dir.file("a.zip"), false));
    EXPECT_EQ(reader.fileNames(), std::vector<std::string>{"one"});
    ASSERT_TRUE(reader.tryOpen(dir.file("b.zip"), true));
    EXPECT_EQ(reader.fileNames(), std::vector<std::string>{"two"});
    EXPECT_TRUE(reader.close());
    EXPECT_TRUE(reader.close());
}

TEST(ZipReader, ReadsByOffsetWithoutTheIndex) {
    test::TempDir dir;
    const std::string path = dir.file("a.zip");
    const std::string texture = test::randomBytes(200000, 7);
    uint64_t size = 0;
    uint64_t offset = 0;
    {
        ZipWriter writer;
        writer.create(path);
        writer.openFile("thumb.png", false) << "ignored";
        writer.openFile("texture.bin", true);
        writeString(writer, texture);
        writer.close();
        ASSERT_TRUE(writer.fileInfo("TEXTURE.bin", size, offset));
        EXPECT_EQ(size, texture.size());
    }
    ZipReader reader;
    reader.open(path, false);
    EXPECT_TRUE(reader.fileNames().empty());
    EXPECT_TRUE(reader.openFile("texture.bin").fail());
    std::string text;
    ASSERT_TRUE(readString(reader.openFile(offset), text, size));
    EXPECT_TRUE(text == texture);
    EXPECT_TRUE(reader.openFile(offset + 1).fail());
}

TEST(ZipReader, CannotSeek) {
    test::TempDir dir;
    writeZip(dir.file("a.zip"), {{"x", "abcdef"}});
    ZipReader reader;
    reader.open(dir.file("a.zip"), true);
    reader.openFile("x");
    char c = 0;
    reader.get(c);
    EXPECT_EQ(c, 'a');
    EXPECT_EQ(reader.tellg(), std::streampos(-1));
    reader.seekg(0);
    EXPECT_TRUE(reader.fail());
}

TEST(ZipReader, PutsBackAcrossRefills) {
    // An entry past one 64 KiB chunk: characters put back after a refill are the ones read.
    test::TempDir dir;
    const std::string text = test::sampleText(20000, 8);
    writeZip(dir.file("a.zip"), {{"t", text}});
    ZipReader reader;
    reader.open(dir.file("a.zip"), true);
    std::istream& in = reader.openFile("t");
    std::string read(65544, '\0');
    in.read(&read[0], 65544);
    char c = 0;
    in.get(c);
    EXPECT_EQ(c, text[65544]);
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(in.unget().good());
    std::string again(9, '\0');
    in.read(&again[0], 9);
    EXPECT_EQ(again, text.substr(65537, 9));
}

TEST(ZipReader, ReportsArchiveFailuresWithTheirMessages) {
    test::TempDir dir;
    writeBytes(dir.file("junk.zip"), "this is not an archive");
    ZipReader reader;
    EXPECT_EQ(messageOf([&] { reader.open(dir.file("junk.zip"), true); }),
              "Can't open archive: " + dir.file("junk.zip"));
    EXPECT_EQ(messageOf([&] {
                  reader.open(dir.file("none.zip"), true);
              }).rfind("Can't open file: No such file or directory (2): ", 0),
              0u);
    std::istringstream junk("garbage");
    EXPECT_EQ(messageOf([&] { reader.open(junk, true); }), "Can't open archive");
    EXPECT_TRUE(reader.fileNames().empty());
}

// Each damaged copy of a small archive must fail with the archive's message on open or the
// entry's on extraction; none may crash or hand back wrong bytes.
TEST(ZipReader, RejectsTruncatedAndCorruptArchives) {
    test::TempDir dir;
    const std::string path = dir.file("good.zip");
    const std::string text = test::sampleText(500, 9);
    const std::string stored = test::randomBytes(3000, 10);
    {
        ZipWriter writer;
        writer.create(path);
        writer.openFile("text", true) << text;
        writer.openFile("stored", false) << stored;
        writer.close();
    }
    const std::string good = fileBytes(path);
    const size_t dir_at = test::findLastSignature(good, 0x02014B50);  // second record
    const size_t end_at = good.size() - 22;
    struct Case {
        std::string name;
        std::string bytes;
        const char* failing;  // the entry that must not extract; null when open must fail
    };
    std::vector<Case> cases;
    for (size_t length :
         {size_t(0), size_t(4), size_t(100), good.size() / 2, end_at, good.size() - 1}) {
        cases.push_back(
            {"truncated to " + std::to_string(length), good.substr(0, length), nullptr});
    }
    auto patched32 = [&](size_t at, uint32_t value) {
        std::string b = good;
        test::setLe32(b, at, value);
        return b;
    };
    auto patched16 = [&](size_t at, uint16_t value) {
        std::string b = good;
        test::setLe16(b, at, value);
        return b;
    };
    auto flipped = [&](size_t at) {
        std::string b = good;
        b[at] = static_cast<char>(b[at] ^ 0x5A);
        return b;
    };
    cases.push_back({"directory size past file", patched32(end_at + 12, 0xFFFFFF00u), nullptr});
    cases.push_back({"directory offset past file", patched32(end_at + 16, 0x7FFFFFFFu), nullptr});
    cases.push_back({"entry counts differ", patched16(end_at + 8, 1), nullptr});
    cases.push_back({"zip64 marker without record", patched16(end_at + 10, 0xFFFF), nullptr});
    // Damage inside the second entry's directory record or data: the archive opens, that entry
    // does not extract, the other still does.
    const size_t stored_data = test::le32(good, dir_at + 42) + 30 + 6 + 20;
    cases.push_back({"stored size huge", patched32(dir_at + 24, 0xFFFFFF00u), "stored"});
    cases.push_back({"compressed size past file", patched32(dir_at + 20, 0x7FFFFFFFu), "stored"});
    cases.push_back({"header offset past file", patched32(dir_at + 42, 0x7FFFFFFFu), "stored"});
    cases.push_back({"zip64 offset without block", patched32(dir_at + 42, 0xFFFFFFFFu), nullptr});
    const size_t first_record = test::le32(good, end_at + 16);
    cases.push_back({"record runs into the next", patched16(first_record + 28, 9), nullptr});
    cases.push_back({"last record shorter", patched16(dir_at + 28, 5), nullptr});
    cases.push_back({"deflate data damaged", flipped(100), "text"});
    cases.push_back({"stored data damaged", flipped(stored_data + 1500), "stored"});
    const size_t stored_header = test::le32(good, dir_at + 42);
    cases.push_back({"local name length differs", patched16(stored_header + 26, 5), "stored"});
    cases.push_back({"local signature damaged", flipped(stored_header), "stored"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string damaged = dir.file("damaged.zip");
        writeBytes(damaged, c.bytes);
        ZipReader reader;
        if (!c.failing) {
            EXPECT_EQ(messageOf([&] { reader.open(damaged, true); }),
                      "Can't open archive: " + damaged);
            continue;
        }
        reader.open(damaged, true);
        for (const auto& [name, expected] :
             {std::make_pair("text", &text), std::make_pair("stored", &stored)}) {
            std::string read;
            const std::string message = messageOf([&] { reader.extractFile(name, read); });
            if (std::string(name) == c.failing) {
                EXPECT_EQ(message, std::string("Can't unpack file: ") + name);
            } else {
                EXPECT_EQ(message, "no file_io_error");
                EXPECT_TRUE(read == *expected);
            }
        }
    }
}

// Random damage anywhere in an archive: an entry either fails to extract, is no longer found
// under its name, or comes back exactly as written. Never wrong bytes, never a crash.
TEST(ZipReader, RandomDamageNeverYieldsWrongData) {
    const std::pair<std::string, std::string> entries[] = {{"doc.xml", test::sampleText(40, 1)},
                                                           {"raw", test::randomBytes(700, 2)}};
    std::ostringstream out;
    {
        ZipWriter writer;
        writer.create(out);
        writer.openFile(entries[0].first, true) << entries[0].second;
        writer.openFile(entries[1].first, false) << entries[1].second;
        writer.close();
    }
    const std::string good = out.str();
    std::mt19937 rng(12345);
    for (int round = 0; round < 400; ++round) {
        std::string bytes = good;
        const int flips = 1 + static_cast<int>(rng() % 3);
        for (int k = 0; k < flips; ++k) {
            bytes[rng() % bytes.size()] ^= static_cast<char>(1 + rng() % 255);
        }
        SCOPED_TRACE(round);
        std::istringstream in(bytes);
        ZipReader reader;
        if (!reader.tryOpen(in, true)) continue;
        for (const auto& [name, data] : entries) {
            uint64_t size = 0;
            uint64_t offset = 0;
            if (!reader.fileInfo(name, size, offset)) continue;
            std::string text;
            if (reader.readFile(name, text)) {
                EXPECT_TRUE(text == data) << name;
            }
        }
    }
}

TEST(ReadString, ReadsExactlyOrNothing) {
    std::istringstream in("abcdef");
    std::string text = "old";
    EXPECT_TRUE(readString(in, text, 0));
    EXPECT_EQ(text, "old");
    EXPECT_TRUE(readString(in, text, 4));
    EXPECT_EQ(text, "abcd");
    EXPECT_FALSE(readString(in, text, 3));
    EXPECT_EQ(text, "abcd");
    // A huge claimed size costs only what arrives.
    std::istringstream short_in("xy");
    EXPECT_FALSE(readString(short_in, text, uint64_t(1) << 60));
    EXPECT_EQ(text, "abcd");
}

TEST(WriteString, RefusesAFailedStream) {
    std::ostringstream out;
    EXPECT_TRUE(writeString(out, "abc"));
    out.setstate(std::ios::failbit);
    EXPECT_FALSE(writeString(out, "def"));
    EXPECT_EQ(out.str(), "abc");
}

}  // namespace
}  // namespace quarvel
