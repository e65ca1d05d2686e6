#include "project/zip/zip_file.h"

#include "core/exceptions.h"
#include "project/zip/zip_stream.h"
#include "support/temp_dir.h"
#include "zip_test_util.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quarvel {
namespace {

using test::le16;
using test::le32;
using test::le64;
using Entries = std::vector<std::pair<std::string, std::string>>;

std::string writeArchive(const Entries& entries, int method, int level = 6) {
    std::ostringstream out;
    auto stream = ZipStreamCpp::createWriter(out);
    ZipFile zip;
    EXPECT_TRUE(zip.openForWriting(stream.get()));
    for (const auto& [name, data] : entries) {
        EXPECT_TRUE(zip.createEntry(name.c_str(), method, level));
        EXPECT_EQ(zip.write(data.data(), data.size()), data.size());
        EXPECT_TRUE(zip.closeEntry());
    }
    EXPECT_TRUE(zip.detach());
    return out.str();
}

std::string readAll(ZipFile& zip) {
    std::string text;
    char buffer[7000];
    for (size_t n; (n = zip.read(buffer, sizeof(buffer))) > 0;) text.append(buffer, n);
    return text;
}

TEST(ZipFile, RoundTripsByIndexAndByHeaderOffset) {
    const Entries entries = {{"doc.xml", test::sampleText(2000, 1)},
                             {"empty", ""},
                             {"data/points.bin", test::randomBytes(300000, 2)}};
    for (int method : {0, 8}) {
        SCOPED_TRACE(method);
        std::istringstream in(writeArchive(entries, method));
        auto stream = ZipStreamCpp::createReader(in);
        ZipFile zip;
        ASSERT_TRUE(zip.openForReading(stream.get(), true));
        ASSERT_EQ(zip.entryCount(), entries.size());
        std::vector<uint64_t> offsets;
        for (size_t i = 0; i < entries.size(); ++i) {
            ZipFile::EntryInfo info;
            ASSERT_TRUE(zip.entryInfo(i, info));
            EXPECT_EQ(info.name, entries[i].first);
            EXPECT_EQ(info.uncompressed_size, entries[i].second.size());
            offsets.push_back(info.header_position);
            ASSERT_TRUE(zip.openEntry(i));
            EXPECT_EQ(readAll(zip), entries[i].second);
            EXPECT_TRUE(zip.closeEntry());
        }
        EXPECT_FALSE(zip.entryInfo(entries.size(), *std::make_unique<ZipFile::EntryInfo>()));
        // Backwards, by offset, without the directory.
        std::istringstream again(in.str());
        auto stream2 = ZipStreamCpp::createReader(again);
        ZipFile lazy;
        ASSERT_TRUE(lazy.openForReading(stream2.get(), false));
        EXPECT_EQ(lazy.entryCount(), 0u);
        for (size_t i = entries.size(); i-- > 0;) {
            ASSERT_TRUE(lazy.openEntryAt(offsets[i]));
            EXPECT_EQ(readAll(lazy), entries[i].second);
        }
        EXPECT_TRUE(lazy.closeEntry());
        EXPECT_FALSE(lazy.closeEntry());
    }
}

TEST(ZipFile, WritesZip64LocalBlockAndPlainDirectoryRecords) {
    const std::string bytes = writeArchive({{"Name.txt", "hello hello hello"}}, 8, 9);
    // Local header: version 45, flags of level 9, 1 January 1980, a 20-byte zip64 block of zeros.
    EXPECT_EQ(le32(bytes, 0), 0x04034B50u);
    EXPECT_EQ(le16(bytes, 4), 45);
    EXPECT_EQ(le16(bytes, 6), 0x0002);
    EXPECT_EQ(le16(bytes, 8), 8);
    EXPECT_EQ(le16(bytes, 10), 0);
    EXPECT_EQ(le16(bytes, 12), 0x0021);
    EXPECT_EQ(le32(bytes, 22), 17u);
    EXPECT_EQ(le16(bytes, 26), 8);
    EXPECT_EQ(le16(bytes, 28), 20);
    EXPECT_EQ(le16(bytes, 38), 1);
    EXPECT_EQ(le16(bytes, 40), 16);
    EXPECT_EQ(le64(bytes, 42), 0u);
    EXPECT_EQ(le64(bytes, 50), 0u);
    const size_t dir = test::findLastSignature(bytes, 0x02014B50);
    ASSERT_NE(dir, std::string::npos);
    EXPECT_EQ(le16(bytes, dir + 4), 0);
    EXPECT_EQ(le16(bytes, dir + 6), 20);
    EXPECT_EQ(le32(bytes, dir + 16), le32(bytes, 14));
    EXPECT_EQ(le16(bytes, dir + 30), 0);
    EXPECT_EQ(le16(bytes, dir + 36), 1);  // deflate saw text
    EXPECT_EQ(test::findLastSignature(bytes, 0x06064B50), std::string::npos);
}

TEST(ZipFile, LargeEntryPatchesItsHeaderBySeekingBack) {
    // Larger than the 10 MiB write buffer, so the header goes out before the sizes are known.
    const std::string big = test::randomBytes(11 << 20, 3);
    const std::string bytes = writeArchive({{"big.bin", big}, {"after", "tail"}}, 0);
    EXPECT_EQ(le32(bytes, 22), big.size());
    std::istringstream in(bytes);
    auto stream = ZipStreamCpp::createReader(in);
    ZipFile zip;
    ASSERT_TRUE(zip.openForReading(stream.get(), true));
    ASSERT_TRUE(zip.openEntry(0));
    EXPECT_TRUE(readAll(zip) == big);
    ASSERT_TRUE(zip.openEntry(1));
    EXPECT_EQ(readAll(zip), "tail");

    // A stream that cannot go back takes small entries but not one past the write buffer.
    test::AppendOnlyBuffer sink;
    std::ostream out(&sink);
    auto append_only = ZipStreamCpp::createWriter(out);
    ZipFile writer;
    ASSERT_TRUE(writer.openForWriting(append_only.get()));
    ASSERT_TRUE(writer.createEntry("small", 0, 0));
    EXPECT_EQ(writer.write("abc", 3), 3u);
    EXPECT_TRUE(writer.closeEntry());
    ASSERT_TRUE(writer.createEntry("big", 0, 0));
    EXPECT_EQ(writer.write(big.data(), big.size()), big.size());
    EXPECT_FALSE(writer.closeEntry());
}

TEST(ZipFile, EntryCountDecidesTheZip64EndRecords) {
    for (size_t count : {65534u, 65535u}) {
        SCOPED_TRACE(count);
        std::ostringstream out;
        auto stream = ZipStreamCpp::createWriter(out);
        ZipFile zip;
        zip.openForWriting(stream.get());
        for (size_t i = 0; i < count; ++i) {
            ASSERT_TRUE(zip.createEntry(std::to_string(i).c_str(), 0, 0));
            ASSERT_TRUE(zip.closeEntry());
        }
        ASSERT_TRUE(zip.detach());
        const std::string bytes = out.str();
        const size_t end = bytes.size() - 22;
        ASSERT_EQ(le32(bytes, end), 0x06054B50u);
        const bool zip64 = count > 65534;
        EXPECT_EQ(le16(bytes, end + 10), zip64 ? 0xFFFF : count);
        EXPECT_EQ(le32(bytes, end - 20) == 0x07064B50u, zip64);
        if (zip64) {
            EXPECT_EQ(le32(bytes, end - 76), 0x06064B50u);
            EXPECT_EQ(le64(bytes, end - 76 + 32), count);
        }
        std::istringstream in(bytes);
        auto reader_stream = ZipStreamCpp::createReader(in);
        ZipFile reader;
        ASSERT_TRUE(reader.openForReading(reader_stream.get(), true));
        EXPECT_EQ(reader.entryCount(), count);
        ZipFile::EntryInfo last;
        ASSERT_TRUE(reader.entryInfo(count - 1, last));
        EXPECT_EQ(last.name, std::to_string(count - 1));
    }
}

TEST(ZipFile, FindsArchiveBehindPrefixAndBeforeLongComment) {
    std::string bytes = writeArchive({{"a", "first"}, {"b", test::sampleText(50, 4)}}, 8);
    const std::string comment(65535, 'c');
    test::setLe16(bytes, bytes.size() - 2, 0xFFFF);
    bytes += comment;
    const std::string prefix(3000, 'p');
    std::istringstream in(prefix + bytes);
    auto stream = ZipStreamCpp::createReader(in);
    ZipFile zip;
    ASSERT_TRUE(zip.openForReading(stream.get(), true));
    EXPECT_EQ(zip.comment(), comment);
    ZipFile::EntryInfo info;
    ASSERT_TRUE(zip.entryInfo(1, info));
    ASSERT_TRUE(zip.openEntry(1));
    EXPECT_EQ(readAll(zip), test::sampleText(50, 4));
    // The header position includes the prefix; offsets for openEntryAt count from the archive.
    EXPECT_GT(info.header_position, prefix.size());
    ASSERT_TRUE(zip.openEntryAt(info.header_position - prefix.size()));
    EXPECT_EQ(readAll(zip), test::sampleText(50, 4));
}

TEST(ZipFile, EmptyArchiveWithEndRecordAtStartDoesNotOpen) {
    const std::string bytes = writeArchive({}, 0);
    ASSERT_EQ(bytes.size(), 22u);
    std::istringstream in(bytes);
    auto stream = ZipStreamCpp::createReader(in);
    ZipFile zip;
    EXPECT_FALSE(zip.openForReading(stream.get(), true));
}

TEST(ZipFile, ChecksumMismatchFailsOnlyACompleteRead) {
    const std::string text = test::sampleText(100, 5);
    for (int method : {0, 8}) {
        SCOPED_TRACE(method);
        std::string bytes = writeArchive({{"t", text}}, method);
        const size_t dir = test::findLastSignature(bytes, 0x02014B50);
        const uint32_t wrong = le32(bytes, dir + 16) ^ 1u;
        test::setLe32(bytes, dir + 16, wrong);
        test::setLe32(bytes, 14, wrong);
        std::istringstream in(bytes);
        auto stream = ZipStreamCpp::createReader(in);
        ZipFile zip;
        ASSERT_TRUE(zip.openForReading(stream.get(), true));
        ASSERT_TRUE(zip.openEntry(0));
        char head[10];
        EXPECT_EQ(zip.read(head, sizeof(head)), sizeof(head));
        EXPECT_TRUE(zip.closeEntry());
        ASSERT_TRUE(zip.openEntry(0));
        // Damaged data never passes as complete: the read that reaches the end fails.
        EXPECT_LT(readAll(zip).size(), text.size());
        EXPECT_FALSE(zip.closeEntry());
    }
}

TEST(ZipFile, RefusesEncryptedAndUnknownMethods) {
    struct Case {
        const char* name;
        size_t field;  // offset within each header
        size_t dir_field;
        uint16_t value;
    };
    const Case cases[] = {{"encrypted", 6, 8, 1}, {"lzma", 8, 10, 14}, {"aes", 8, 10, 99}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = writeArchive({{"x", "payload"}}, 0);
        const size_t dir = test::findLastSignature(bytes, 0x02014B50);
        test::setLe16(bytes, c.field, c.value);
        test::setLe16(bytes, dir + c.dir_field, c.value);
        std::istringstream in(bytes);
        auto stream = ZipStreamCpp::createReader(in);
        ZipFile zip;
        ASSERT_TRUE(zip.openForReading(stream.get(), true));
        EXPECT_FALSE(zip.openEntry(0));
        EXPECT_FALSE(zip.openEntryAt(0));
    }
}

TEST(ZipFile, OpeningAnEntryClosesTheOpenOne) {
    std::ostringstream out;
    auto stream = ZipStreamCpp::createWriter(out);
    ZipFile zip;
    zip.openForWriting(stream.get());
    ASSERT_TRUE(zip.createEntry("one", 8, 6));
    zip.write("first entry", 11);
    // No closeEntry: the next entry completes the first.
    ASSERT_TRUE(zip.createEntry(nullptr, 0, 0));
    zip.write("second", 6);
    ASSERT_TRUE(zip.detach());
    EXPECT_FALSE(zip.createEntry("late", 0, 0));

    std::istringstream in(out.str());
    auto reader_stream = ZipStreamCpp::createReader(in);
    ZipFile reader;
    ASSERT_TRUE(reader.openForReading(reader_stream.get(), true));
    ASSERT_EQ(reader.entryCount(), 2u);
    ZipFile::EntryInfo info;
    ASSERT_TRUE(reader.entryInfo(1, info));
    EXPECT_EQ(info.name, "-");
    ASSERT_TRUE(reader.openEntry(0));
    char c;
    ASSERT_EQ(reader.read(&c, 1), 1u);
    ASSERT_TRUE(reader.openEntry(1));
    EXPECT_EQ(readAll(reader), "second");
    ASSERT_TRUE(reader.openEntry(0));
    EXPECT_EQ(readAll(reader), "first entry");
}

TEST(ZipFile, RefusesBadArgumentsForWriting) {
    std::ostringstream out;
    auto stream = ZipStreamCpp::createWriter(out);
    ZipFile zip;
    zip.openForWriting(stream.get());
    EXPECT_FALSE(zip.createEntry("x", 12, 6));
    EXPECT_FALSE(zip.createEntry(std::string(70000, 'n').c_str(), 0, 0));
    EXPECT_FALSE(zip.createEntry("x", 8, 42));
    EXPECT_EQ(zip.write("abc", 3), 0u);
}

TEST(ZipStreamC, ReportsSystemFailuresWithThePath) {
    test::TempDir dir;
    const std::string path = dir.file("missing/folder/a.zip");
    try {
        ZipStreamC::create(path, 1);
        FAIL() << "no exception";
    } catch (const file_io_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Can't create file: No such file or directory (2): " + path);
        EXPECT_EQ(e.code().value(), 2);
    }
    try {
        ZipStreamC::create(path, 0);
        FAIL() << "no exception";
    } catch (const file_io_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Can't open file: ", 0), 0u);
    }
    ZipStreamC stream;
    EXPECT_FALSE(stream.open(dir.file("a"), 3));
    EXPECT_EQ(stream.tell(), -1);
    EXPECT_FALSE(stream.seek(0, 0));
    EXPECT_TRUE(stream.close());
    ASSERT_TRUE(stream.open(dir.file("a"), 1));
    EXPECT_EQ(stream.write("abcdef", 6), 6u);
    EXPECT_FALSE(stream.seek(0, 7));
    EXPECT_TRUE(stream.seek(-2, 2));
    EXPECT_EQ(stream.tell(), 4);
    EXPECT_TRUE(stream.close());
    ASSERT_TRUE(stream.open(dir.file("a"), 0));
    char buffer[10];
    EXPECT_EQ(stream.read(buffer, sizeof(buffer)), 6u);
}

}  // namespace
}  // namespace quarvel
