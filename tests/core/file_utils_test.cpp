#include "core/file_utils.h"

#include "core/exceptions.h"
#include "core/progress.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace quarvel {
namespace {

using test::TempDir;

void plainWrite(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
}

std::string plainRead(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class RecordingProgress : public ProgressCallback {
public:
    void progress(double percent) const override { reports.push_back(percent); }
    mutable std::vector<double> reports;
};

TEST(PathText, TakesPathsApart) {
    struct Case {
        std::string path, parent, name, extension, base;
    };
    const Case cases[] = {
        {"/file", "", "file", "", "file"},
        {"a/b/", "a/b", "", "", ""},
        {"D:\\x\\y.jpg", "D:/x", "y.jpg", ".jpg", "y"},
        {"dir/archive.tar.gz", "dir", "archive.tar.gz", ".gz", "archive.tar"},
        {".hidden", "", ".hidden", ".hidden", ""},
        {"plain", "", "plain", "", "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(parentPath(c.path), c.parent);
        EXPECT_EQ(fileName(c.path), c.name);
        EXPECT_EQ(fileExtension(c.path), c.extension);
        EXPECT_EQ(fileBaseName(c.path), c.base);
    }
    EXPECT_EQ(fileExtensionLower("IMG.JPG"), ".jpg");
    EXPECT_EQ(fileBaseNameLower("\xC3\x84IMG.JPG"), "\xC3\x84img");
    EXPECT_EQ(splitPath("//a//b/"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(splitPath("").empty());
}

TEST(PathText, AsciiToLowerKeepsHighBytes) {
    std::string high;
    for (int b = 0x80; b <= 0xFF; ++b) high += static_cast<char>(b);
    EXPECT_EQ(asciiToLower("AbZ@[" + high), "abz@[" + high);
}

TEST(PathResolution, RelativePaths) {
    struct Case {
        std::string path, base;
        int baseIsDir;
        std::string expected;
    };
    const Case cases[] = {
        {"/qvtest-none/a/b/c/d.txt", "/qvtest-none/a/b/x", 1, "../c/d.txt"},
        {"/qvtest-none/a/b/c/d.txt", "/qvtest-none/a/b/x/p.txt", 0, "../c/d.txt"},
        {"/qvtest-none/a/b", "/qvtest-none/a/b", 1, ""},
        {"/qvtest-none/a", "/qvtest-none/a/b/c", 1, "../../"},
        {"/qvtest-none/a/b", "/", 1, "qvtest-none/a/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " from " + c.base);
        EXPECT_EQ(relativePath(c.path, c.base, c.baseIsDir), c.expected);
    }
}

TEST(PathResolution, AbsolutePaths) {
    TempDir dir;
    ASSERT_TRUE(createDirectory(dir.file("photos")));
    plainWrite(dir.file("photos/1.jpg"), "x");
    const std::string canonicalDir = canonicalPath(dir.path());

    EXPECT_EQ(absolutePath("/not/resolved/../x", "/base", 1), "/not/resolved/../x");
    EXPECT_EQ(absolutePath("photos/1.jpg", dir.file("doc.txt"), 0), canonicalDir + "/photos/1.jpg");
    EXPECT_EQ(absolutePath("photos/../photos/1.jpg", dir.path(), 1),
              canonicalDir + "/photos/1.jpg");
    EXPECT_EQ(absolutePath("gone.jpg", "/qvtest-none/p/doc.txt", 0), "/qvtest-none/p/gone.jpg");

    const std::string saved = currentDirectory();
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    EXPECT_EQ(absolutePath("photos/1.jpg", ".", 1), canonicalDir + "/photos/1.jpg");
    ASSERT_EQ(::chdir(saved.c_str()), 0);
}

TEST(Files, ExistsAndSize) {
    TempDir dir;
    plainWrite(dir.file("f.bin"), std::string(1234, 'x'));
    EXPECT_TRUE(fileExists(dir.file("f.bin")));
    EXPECT_TRUE(fileExists(dir.path()));
    EXPECT_FALSE(fileExists(dir.file("none")));
    EXPECT_EQ(fileSize(dir.file("f.bin")), 1234u);
    EXPECT_THROW(fileSize(dir.file("none")), file_io_error);
}

TEST(Files, ReadFileInBlocksWithProgress) {
    TempDir dir;
    const std::string path = dir.file("data.bin");
    std::string data(25 * 1024 * 1024, '\0');
    for (size_t i = 0; i < data.size(); i += 4096) data[i] = static_cast<char>(i / 4096);
    plainWrite(path, data);

    RecordingProgress progress;
    std::vector<char> read;
    ASSERT_TRUE(readFile(path, read, progress));
    EXPECT_EQ(std::string(read.begin(), read.end()), data);
    ASSERT_EQ(progress.reports.size(), 3u);
    EXPECT_DOUBLE_EQ(progress.reports[0], 10485760.0 * 100 / data.size());
    EXPECT_DOUBLE_EQ(progress.reports[2], 100.0);

    // Asking for more than the file holds reports the blocks read, then fails.
    RecordingProgress shortProgress;
    std::vector<char> buffer(data.size() + 1);
    EXPECT_FALSE(readFile(path, buffer.data(), buffer.size(), shortProgress));
    EXPECT_EQ(shortProgress.reports.size(), 2u);

    EXPECT_FALSE(readFile(path, buffer.data(), 0, progress));
    plainWrite(dir.file("empty"), "");
    EXPECT_FALSE(readFile(dir.file("empty"), read, progress));
    EXPECT_THROW(readFile(dir.file("none"), read, progress), file_io_error);
}

TEST(Files, CopyFile) {
    TempDir dir;
    const std::string source = dir.file("src.bin");
    std::string data(11 * 1024 * 1024, 'q');
    data[5] = '\0';
    plainWrite(source, data);
    plainWrite(dir.file("dst.bin"), "old content");

    RecordingProgress progress;
    ASSERT_TRUE(copyFile(source, dir.file("dst.bin"), progress));
    EXPECT_EQ(plainRead(dir.file("dst.bin")), data);
    EXPECT_EQ(progress.reports.size(), 2u);
    EXPECT_FALSE(fileExists(dir.file("dst.bin.tmp")));

    plainWrite(dir.file("empty"), "");
    RecordingProgress none;
    ASSERT_TRUE(copyFile(dir.file("empty"), dir.file("empty.copy"), none));
    EXPECT_TRUE(none.reports.empty());
    EXPECT_EQ(fileSize(dir.file("empty.copy")), 0u);
}

TEST(Files, FailuresReportFileIoErrorWithPathAndSystemMessage) {
    TempDir dir;
    plainWrite(dir.file("a"), "a");
    const std::string missing = dir.file("none");
    const std::string noFolder = dir.file("nofolder/x");
    struct Case {
        const char* name;
        std::function<void()> action;
        std::string message;
        int error;
    };
    const ProgressCallback silent;
    const Case cases[] = {
        {"copy from missing",
         [&] { copyFile(missing, dir.file("b"), silent); },
         "Can't open file: No such file or directory (2): " + missing,
         2},
        {"copy into missing folder",
         [&] { copyFile(dir.file("a"), noFolder, silent); },
         "Can't create file: No such file or directory (2): " + noFolder + ".tmp",
         2},
        {"copy a folder",
         [&] { copyFile(dir.path(), dir.file("b"), silent); },
         "Can't read file: Is a directory (21): " + dir.path(),
         21},
        {"replace from missing",
         [&] { replaceFile(dir.file("a"), missing); },
         "Can't replace file or directory: No such file or directory (2): " + dir.file("a"),
         2},
        {"rename missing",
         [&] { renameFile(missing, dir.file("c")); },
         "Can't rename file or directory: No such file or directory (2): " + dir.file("c"),
         2},
        {"directory in missing folder",
         [&] { createDirectory(noFolder); },
         "Can't create directory: No such file or directory (2): " + noFolder,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.action();
            ADD_FAILURE() << "no exception";
        } catch (const file_io_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(e.code().value(), c.error);
        }
    }
    // Nothing half-written stays behind.
    EXPECT_FALSE(fileExists(dir.file("b")));
    EXPECT_FALSE(fileExists(dir.file("b.tmp")));
}

TEST(Files, CopyOntoADeviceWritesThroughIt) {
    TempDir dir;
    plainWrite(dir.file("a"), std::string(100, 'a'));
    const ProgressCallback silent;
    EXPECT_TRUE(copyFile(dir.file("a"), "/dev/null", silent));
    struct stat status;
    ASSERT_EQ(::stat("/dev/null", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
    EXPECT_THROW(copyFile(dir.file("a"), "/dev/full", silent), file_io_error);
    EXPECT_FALSE(fileExists("/dev/full.tmp"));
}

TEST(Folders, CreateRenameAndRemove) {
    TempDir dir;
    const std::string base = dir.file("run");
    EXPECT_TRUE(createDirectory(base));
    EXPECT_FALSE(createDirectory(base));
    plainWrite(dir.file("file"), "");
    EXPECT_FALSE(createDirectory(dir.file("file")));

    ASSERT_TRUE(createDirectory(base + ".1"));
    ASSERT_TRUE(createDirectory(base + ".2"));
    EXPECT_EQ(createUniqueDirectory(base), base + ".3");
    EXPECT_EQ(createUniqueDirectory(dir.file("fresh")), dir.file("fresh"));

    renameFile(base + ".3", base + ".4");
    EXPECT_TRUE(fileExists(base + ".4"));
    EXPECT_TRUE(removeFile(base + ".4"));
    EXPECT_FALSE(removeFile(base + ".4"));
}

TEST(Folders, RemoveDirectoryRecursiveDoesNotFollowLinks) {
    TempDir dir;
    const std::string outside = dir.file("outside");
    ASSERT_TRUE(createDirectory(outside));
    plainWrite(outside + "/keep.txt", "keep");
    const std::string tree = dir.file("tree");
    ASSERT_TRUE(createDirectory(tree));
    ASSERT_TRUE(createDirectory(tree + "/sub"));
    plainWrite(tree + "/sub/f.txt", "f");
    ASSERT_EQ(::symlink(outside.c_str(), (tree + "/link").c_str()), 0);

    EXPECT_TRUE(removeDirectoryRecursive(tree));
    EXPECT_FALSE(fileExists(tree));
    EXPECT_EQ(plainRead(outside + "/keep.txt"), "keep");
    EXPECT_FALSE(removeDirectoryRecursive(tree));
}

TEST(Folders, RemoveFolderOnlyDirectlyInsideParent) {
    TempDir dir;
    const std::string parent = dir.file("project");
    ASSERT_TRUE(createDirectory(parent));
    ASSERT_TRUE(createDirectory(parent + "/data"));
    ASSERT_TRUE(createDirectory(parent + "/data/deep"));
    ASSERT_TRUE(createDirectory(dir.file("elsewhere")));
    ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), (parent + "/link").c_str()), 0);

    struct Case {
        std::string folder, parent, message;
    };
    const Case refused[] = {
        {parent + "/data/", parent, "Can't remove folder: parent folder mismatch"},
        {parent + "/data/deep", parent, "Can't remove folder: parent folder mismatch"},
        {parent + "/../elsewhere", parent, "Can't remove folder: parent folder mismatch"},
        {parent + "/link", parent, "Can't remove folder: parent folder mismatch"},
        {parent + "/", parent, "Can't remove folder: parent folder mismatch"},
        {parent + "/data", "", "Can't remove folder: empty parent folder path"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.folder);
        try {
            removeFolder(c.folder, c.parent);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    EXPECT_TRUE(fileExists(parent + "/data/deep"));
    EXPECT_TRUE(fileExists(dir.file("elsewhere")));

    EXPECT_FALSE(removeFolder("", parent));
    EXPECT_TRUE(removeFolder(parent + "/data", parent));
    EXPECT_FALSE(fileExists(parent + "/data"));
}

TEST(FileDates, FormatAndInfo) {
    EXPECT_EQ(formatDateTime({2024, 3, 5, 7, 8, 9, 0}), "2024:03:05 07:08:09");
    EXPECT_EQ(formatDateTime({7, 12, 31, 23, 59, 58, 0}), "0007:12:31 23:59:58");

    TempDir dir;
    plainWrite(dir.file("f"), "12345");
    FileInfo info;
    ASSERT_TRUE(fileInfo(dir.file("f"), info));
    EXPECT_EQ(info.size, 5u);
    EXPECT_GE(info.modified.year, 2020);
    EXPECT_EQ(info.modified.millisecond, 0);
    EXPECT_FALSE(fileInfo(dir.file("none"), info));

    DateTime epoch;
    toLocalDateTime(0, epoch);
    EXPECT_TRUE(epoch.year == 1970 || epoch.year == 1969);
}

TEST(TemporaryFiles, RemovesWhatIsStillListed) {
    TempDir dir;
    plainWrite(dir.file("t1"), "");
    plainWrite(dir.file("t2"), "");
    plainWrite(dir.file("kept"), "");
    {
        TemporaryFiles files;
        files.add(dir.file("t1"));
        files.add("");
        files.add(dir.file("t2"));
        EXPECT_EQ(files.paths().size(), 2u);
    }
    EXPECT_FALSE(fileExists(dir.file("t1")));
    EXPECT_FALSE(fileExists(dir.file("t2")));
    {
        TemporaryFiles files;
        files.add(dir.file("kept"));
        files.clear();
    }
    EXPECT_TRUE(fileExists(dir.file("kept")));

    plainWrite(dir.file("t3"), "");
    TemporaryFiles files;
    files.add(dir.file("missing"));
    files.add(dir.file("t3"));
    EXPECT_FALSE(files.removeAll());
    EXPECT_FALSE(fileExists(dir.file("t3")));
    EXPECT_TRUE(files.paths().empty());
}

TEST(TemporaryFiles, TemporaryWriteMovedIntoPlace) {
    TempDir dir;
    const std::string target = dir.file("asset.zip");
    plainWrite(target, "old");
    const std::string temporary = target + ".tmp";
    TemporaryFiles files;
    plainWrite(temporary, "new");
    files.add(temporary);
    replaceFile(target, temporary);
    files.clear();
    EXPECT_EQ(plainRead(target), "new");
    EXPECT_FALSE(fileExists(temporary));
}

}  // namespace
}  // namespace quarvel
