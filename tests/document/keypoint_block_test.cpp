#include "document/pointcloud/keypoint_block.h"

#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/progress.h"
#include "document/pointcloud/keypoint_block_list.h"
#include "document/pointcloud/point_cloud.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace quarvel {

// The keypoint codec lives in a higher library that this test does not link; a small stand-in
// carries values through the block.
class Keypoints {
public:
    std::vector<int> values;
};

namespace {

using Key = KeypointBlock::Key;

std::shared_ptr<Keypoints> keypointsOf(std::vector<int> values) {
    auto k = std::make_shared<Keypoints>();
    k->values = std::move(values);
    return k;
}

// A plain-file stand-in for the archive layer: the document's size and text, then one line
// per entry "<count> <values...>" found by its byte position.
struct FakeArchives {
    int entry_reads = 0;

    FakeArchives() {
        KeypointBlock::Storage s;
        s.readIndex =
            [](const std::string& path, std::string& doc, KeypointBlock::EntryIndex& index) {
                std::ifstream in(path, std::ios::binary);
                if (!in) throw file_io_error("Can't open archive: " + path);
                size_t size = 0, entries = 0;
                in >> size >> entries;
                in.get();
                doc.resize(size);
                in.read(&doc[0], static_cast<std::streamsize>(size));
                for (size_t i = 0; i < entries; ++i) {
                    std::string name;
                    uint64_t position = 0, length = 0;
                    in >> name >> position >> length;
                    index[name] = {length, position};
                }
            };
        s.readKeypoints = [this](const std::string& path, uint64_t position, uint64_t) {
            ++entry_reads;
            std::ifstream in(path, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(position));
            size_t n = 0;
            if (!(in >> n) || n > 1000) return std::shared_ptr<Keypoints>();
            auto k = std::make_shared<Keypoints>();
            k->values.resize(n);
            for (int& v : k->values) in >> v;
            return in ? k : std::shared_ptr<Keypoints>();
        };
        s.writeArchive =
            [](const std::string& path,
               const std::vector<std::pair<std::string, std::shared_ptr<Keypoints>>>& entries,
               const std::string& doc,
               const ProgressCallback&) {
                const std::string head =
                    std::to_string(doc.size()) + " " + std::to_string(entries.size()) + "\n" + doc;
                // Rows of 64 bytes keep the table's length independent of the positions it holds.
                constexpr size_t kRow = 64;
                uint64_t position = head.size() + entries.size() * kRow;
                std::string table, body;
                KeypointBlock::EntryIndex index;
                for (const auto& entry : entries) {
                    std::string line = std::to_string(entry.second->values.size());
                    for (int v : entry.second->values) line += " " + std::to_string(v);
                    line += "\n";
                    char row[kRow + 1];
                    std::snprintf(row,
                                  sizeof row,
                                  "%-30s %16llu %15llu\n",
                                  entry.first.c_str(),
                                  static_cast<unsigned long long>(position),
                                  static_cast<unsigned long long>(line.size()));
                    table += row;
                    index[entry.first] = {line.size(), position};
                    position += line.size();
                    body += line;
                }
                std::ofstream out(path, std::ios::binary);
                out << head << table << body;
                if (!out) throw file_io_error("Can't create archive: " + path);
                return index;
            };
        s.dataSize = [](const Keypoints& k) { return 4 * k.values.size(); };
        KeypointBlock::setStorage(s);
    }
    ~FakeArchives() { KeypointBlock::setStorage(KeypointBlock::Storage()); }
};

std::vector<int> valuesOf(const std::shared_ptr<Keypoints>& k) {
    return k ? k->values : std::vector<int>{-999};
}

TEST(KeypointBlock, StoredBlockReadsBackEveryEntry) {
    test::TempDir dir;
    FakeArchives archives;
    KeypointBlock block;
    block.setKeypoints(3, 0, keypointsOf({1, 2, 3}));
    block.setKeypoints(3, 1, keypointsOf({4}));
    block.setKeypoints(7, 0, keypointsOf({5, 6}));
    const std::string path = dir.file("point_cloud/points0.zip");
    block.store(path, ProgressCallback());
    EXPECT_FALSE(block.isModified());
    EXPECT_EQ(block.path(), path);
    EXPECT_FALSE(fileExists(path + ".tmp"));

    KeypointBlock stored(path);
    EXPECT_FALSE(stored.isIndexed());
    stored.loadIndex();
    EXPECT_EQ(stored.keys(), (std::set<Key>{{3, 0}, {3, 1}, {7, 0}}));
    EXPECT_EQ(archives.entry_reads, 0);
    EXPECT_EQ(valuesOf(stored.keypoints(7, 0)), (std::vector<int>{5, 6}));
    EXPECT_EQ(valuesOf(stored.keypoints(3, 1)), (std::vector<int>{4}));
    // Not kept: a second request reads again.
    stored.keypoints(7, 0);
    EXPECT_EQ(archives.entry_reads, 3);
    // An absent key answers null without touching the archive.
    EXPECT_EQ(stored.keypoints(8, 0), nullptr);
    EXPECT_EQ(archives.entry_reads, 3);

    // Only the preselection entry is flagged in the index.
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("camera_id=\"3\" preselection=\"1\" path=\"s3.kpt\""), std::string::npos);
    EXPECT_NE(text.find("camera_id=\"3\" path=\"c3.kpt\""), std::string::npos);
}

TEST(KeypointBlock, RewritingAStoredBlockKeepsEntriesThatWereNotLoaded) {
    test::TempDir dir;
    FakeArchives archives;
    KeypointBlock first;
    first.setKeypoints(3, 0, keypointsOf({1, 2, 3}));
    first.setKeypoints(7, 0, keypointsOf({5, 6}));
    first.store(dir.file("points0.zip"), ProgressCallback());

    // A block read from its archive gains one photo and is saved elsewhere: the two photos
    // never loaded must come along.
    KeypointBlock block(dir.file("points0.zip"));
    block.loadIndex();
    block.setKeypoints(9, 0, keypointsOf({7}));
    block.store(dir.file("points1.zip"), ProgressCallback());

    KeypointBlock copy(dir.file("points1.zip"));
    copy.loadIndex();
    EXPECT_EQ(valuesOf(copy.keypoints(3, 0)), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(valuesOf(copy.keypoints(7, 0)), (std::vector<int>{5, 6}));
    EXPECT_EQ(valuesOf(copy.keypoints(9, 0)), (std::vector<int>{7}));
    // The rewritten block reads its entries from the new archive.
    EXPECT_EQ(valuesOf(block.keypoints(Key{3, 0}, false)), (std::vector<int>{1, 2, 3}));
}

TEST(KeypointBlock, UnchangedBlockIsNotRewritten) {
    test::TempDir dir;
    FakeArchives archives;
    KeypointBlock block;
    block.setKeypoints(1, 0, keypointsOf({1}));
    const std::string path = dir.file("points0.zip");
    block.store(path, ProgressCallback());
    removeFile(path);
    block.store(path, ProgressCallback());
    EXPECT_FALSE(fileExists(path));
    block.removeCameras(KeySet{5});  // nothing erased, still marked
    EXPECT_TRUE(block.isModified());
    block.store(path, ProgressCallback());
    EXPECT_TRUE(fileExists(path));
}

TEST(KeypointBlock, ForeignDocumentIsNotAKeypointIndex) {
    test::TempDir dir;
    FakeArchives archives;
    const std::string path = dir.file("points0.zip");
    const std::string doc = "<?xml version=\"1.0\"?><point_cloud/>";
    std::ofstream(path) << doc.size() << " 0\n" << doc;
    KeypointBlock block(path);
    EXPECT_FALSE(block.readIndex());
    try {
        block.loadIndex();
        FAIL() << "no exception";
    } catch (const project_io_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't read keypoints: " + path);
    }
}

TEST(KeypointBlock, CorruptEntryRaisesTheReadError) {
    test::TempDir dir;
    FakeArchives archives;
    const std::string path = dir.file("points0.zip");
    const std::string doc =
        "<keypoint_block><keypoints camera_id=\"2\" path=\"c2.kpt\"/>"
        "<keypoints path=\"c4.kpt\"/><keypoints camera_id=\"5\" path=\"c5.kpt\"/>"
        "</keypoint_block>";
    // c2.kpt points at bytes that hold no keypoint entry; c5.kpt is missing from the archive,
    // and the second element names no camera.
    std::ofstream(path) << doc.size() << " 1\n" << doc << "c2.kpt 0 5\n";
    KeypointBlock block(path);
    block.loadIndex();
    EXPECT_EQ(block.keys(), (std::set<Key>{{2, 0}}));
    EXPECT_THROW(block.keypoints(2, 0), project_io_error);
}

TEST(KeypointBlock, NewArchiveNamesAvoidFilesOnDiskAndQueuedForRemoval) {
    test::TempDir dir;
    std::ofstream(dir.file("points0.zip")) << "old";
    const std::set<std::string> queued = {dir.file("points1.zip")};
    EXPECT_EQ(KeypointBlock::newArchivePath(dir.path(), 0, queued), dir.file("points2.zip"));
    EXPECT_EQ(KeypointBlock::newArchivePath(dir.path(), 3, queued), dir.file("points3.zip"));
}

TEST(KeypointBlock, DocumentPathsStayInsideTheFolder) {
    test::TempDir dir;
    const std::string folder = dir.file("project.files/0/0/point_cloud");
    struct Case {
        const char* path;
        bool accepted;
    };
    const Case cases[] = {
        {"points0.zip", true},
        {"blocks/points1.zip", true},
        {"./points2.zip", true},
        {"/etc/passwd", false},
        {"../points0.zip", false},
        {"blocks/../../x.zip", false},
        {"..\\x.zip", false},
        {"C:\\x.zip", false},
        {"\\\\server\\x.zip", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.accepted) {
            EXPECT_EQ(KeypointBlock::resolveDocumentPath(c.path, folder), folder + "/" + c.path);
        } else {
            try {
                KeypointBlock::resolveDocumentPath(c.path, folder);
                FAIL() << "accepted";
            } catch (const project_io_error& e) {
                EXPECT_EQ(std::string(e.what()),
                          std::string("Invalid keypoint block path: ") + c.path);
            }
        }
    }
}

TEST(KeypointBlockList, QuestionsWalkTheBlocksInOrder) {
    test::TempDir dir;
    FakeArchives archives;
    auto stored = std::make_shared<KeypointBlock>();
    stored->setKeypoints(1, 0, keypointsOf({10}));
    stored->setKeypoints(2, 1, keypointsOf({20}));
    stored->store(dir.file("points0.zip"), ProgressCallback());
    auto first = std::make_shared<KeypointBlock>(dir.file("points0.zip"));
    auto second = std::make_shared<KeypointBlock>();
    second->setKeypoints(1, 0, keypointsOf({11}));
    second->setKeypoints(3, 0, keypointsOf({30}));

    PointCloud cloud;
    cloud.keypointBlocks().add(first);
    cloud.keypointBlocks().add(second);
    const KeypointBlockList& list = cloud.keypointBlocks();
    EXPECT_EQ(valuesOf(list.keypoints(1, 0)), (std::vector<int>{10}));  // the older block
    EXPECT_TRUE(list.contains(2, 1));
    EXPECT_FALSE(list.contains(2, 0));
    EXPECT_EQ(list.keypoints(4, 0), nullptr);

    for (uint32_t key : {1u, 3u})
        cloud.setProjections(key, std::make_shared<PointCloud::Projections>());
    EXPECT_TRUE(cloud.allCamerasHaveKeypoints());
    // Camera 2 has only preselection keypoints.
    cloud.setProjections(2, std::make_shared<PointCloud::Projections>());
    EXPECT_FALSE(cloud.allCamerasHaveKeypoints());

    std::ostringstream printed;
    std::streambuf* old = std::cout.rdbuf(printed.rdbuf());
    list.loadKeypoints({});
    std::cout.rdbuf(old);
    EXPECT_EQ(printed.str().rfind("loaded keypoints in ", 0), 0u);
    EXPECT_NE(printed.str().find(" sec\n"), std::string::npos);

    // Only blocks with an archive leave a file to delete after the next save.
    cloud.removeKeypoints();
    EXPECT_TRUE(cloud.keypointBlocks().empty());
    EXPECT_EQ(cloud.obsoleteKeypointFiles(), (std::vector<std::string>{dir.file("points0.zip")}));
    EXPECT_TRUE(fileExists(dir.file("points0.zip")));
}

TEST(KeypointBlockList, UnreadableBlockFailsEveryQuestion) {
    test::TempDir dir;
    FakeArchives archives;
    const std::string path = dir.file("points0.zip");
    const std::string doc = "<point_cloud/>";
    std::ofstream(path) << doc.size() << " 0\n" << doc;
    PointCloud cloud;
    cloud.keypointBlocks().add(std::make_shared<KeypointBlock>(path));
    cloud.setProjections(1, std::make_shared<PointCloud::Projections>());
    EXPECT_THROW(cloud.allCamerasHaveKeypoints(), project_io_error);
    EXPECT_THROW(cloud.removeKeypoints(), project_io_error);
    // The failed removal dropped nothing.
    EXPECT_FALSE(cloud.keypointBlocks().empty());
    EXPECT_TRUE(cloud.obsoleteKeypointFiles().empty());
}

TEST(KeypointBlock, CopiesWriteOrCopyTheArchive) {
    test::TempDir dir;
    FakeArchives archives;
    KeypointBlock fresh;
    fresh.setKeypoints(4, 0, keypointsOf({8, 9}));
    const auto written = KeypointBlock::copy(fresh, dir.file("a.zip"), ProgressCallback());
    EXPECT_FALSE(fileExists(dir.file("a.zip.tmp")));
    EXPECT_FALSE(written->isIndexed());
    written->loadIndex();
    EXPECT_EQ(valuesOf(written->keypoints(4, 0)), (std::vector<int>{8, 9}));

    const auto copied = KeypointBlock::copy(*written, dir.file("b.zip"), ProgressCallback());
    std::ifstream a(dir.file("a.zip"), std::ios::binary), b(dir.file("b.zip"), std::ios::binary);
    const std::string a_bytes((std::istreambuf_iterator<char>(a)),
                              std::istreambuf_iterator<char>());
    const std::string b_bytes((std::istreambuf_iterator<char>(b)),
                              std::istreambuf_iterator<char>());
    EXPECT_EQ(a_bytes, b_bytes);

    // The copy was never indexed: copying it into memory still takes every entry.
    const auto in_memory = KeypointBlock::copy(*copied, "", ProgressCallback());
    EXPECT_TRUE(in_memory->isModified());
    EXPECT_EQ(in_memory->path(), "");
    EXPECT_EQ(valuesOf(in_memory->keypoints(4, 0)), (std::vector<int>{8, 9}));
}

}  // namespace
}  // namespace quarvel
