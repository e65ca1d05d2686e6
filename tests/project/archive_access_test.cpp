#include "project/archive_access.h"

#include "core/exceptions.h"
#include "document/archive.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace quarvel {
namespace {

bool exists(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return static_cast<bool>(in);
}

class ArchiveAccessTest : public ::testing::Test {
protected:
    void SetUp() override { installArchiveAccess(); }
    test::TempDir dir_;
};

TEST_F(ArchiveAccessTest, WrittenEntriesReadBackByNameAndStream) {
    const std::string path = dir_.path() + "/asset.zip";
    std::string block(100000, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + i / 251);
    {
        auto out = createArchive(path);
        out->writeEntry("doc.xml", "<masks version=\"1.2.0\"/>", true);
        std::ostream& stream = out->beginEntry("blocks/0.bin", false);
        stream.write(block.data(), static_cast<std::streamsize>(block.size()));
        out->commit();
    }
    auto in = openArchive(path);
    EXPECT_EQ(in->path(), path);
    EXPECT_TRUE(in->hasEntry("DOC.XML"));
    EXPECT_FALSE(in->hasEntry("other.xml"));
    EXPECT_EQ(in->entrySize("blocks/0.bin"), block.size());
    EXPECT_EQ(in->entrySize("missing"), 0u);
    EXPECT_EQ(in->readEntry("doc.xml"), "<masks version=\"1.2.0\"/>");
    std::istream& stream = in->openEntry("blocks/0.bin");
    const std::string read((std::istreambuf_iterator<char>(stream)),
                           std::istreambuf_iterator<char>());
    EXPECT_EQ(read, block);
    EXPECT_EQ(in->entryNames().size(), 2u);
}

TEST_F(ArchiveAccessTest, UncommittedArchiveLeavesThePreviousFile) {
    const std::string path = dir_.path() + "/frame.zip";
    {
        auto out = createArchive(path);
        out->writeEntry("doc.xml", "first", true);
        out->commit();
    }
    {
        auto out = createArchive(path);
        out->writeEntry("doc.xml", "second, never committed", true);
    }
    EXPECT_FALSE(exists(path + ".tmp"));
    EXPECT_EQ(openArchive(path)->readEntry("doc.xml"), "first");

    const std::string fresh = dir_.path() + "/never.zip";
    { createArchive(fresh)->writeEntry("doc.xml", "x", false); }
    EXPECT_FALSE(exists(fresh));
}

TEST_F(ArchiveAccessTest, MissingEntriesAndArchivesRaise) {
    const std::string path = dir_.path() + "/a.zip";
    {
        auto out = createArchive(path);
        out->writeEntry("doc.xml", "x", true);
        out->commit();
    }
    auto in = openArchive(path);
    EXPECT_THROW(in->openEntry("nothing.bin"), file_io_error);
    EXPECT_THROW(in->readEntry("nothing.bin"), file_io_error);
    EXPECT_THROW(openArchive(dir_.path() + "/absent.zip"), file_io_error);
}

TEST(ArchiveAccessHooks, WithoutInstalledAccessOpeningRaises) {
    setArchiveAccess(nullptr, nullptr);
    EXPECT_FALSE(archiveAccessInstalled());
    EXPECT_THROW(openArchive("/nonexistent/x.zip"), project_io_error);
    EXPECT_THROW(createArchive("/nonexistent/x.zip"), project_io_error);
    installArchiveAccess();
    EXPECT_TRUE(archiveAccessInstalled());
}

}  // namespace
}  // namespace quarvel
