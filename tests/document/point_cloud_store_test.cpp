#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/progress.h"
#include "core/xml_document.h"
#include "document/archive.h"
#include "document/asset_makers.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/meta_data.h"
#include "document/pointcloud/point_cloud.h"
#include "raster_archive_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quarvel {
namespace {

using Point = PointCloud::Point;
using Projection = PointCloud::Projection;

// Every percentage reported, in order (single-threaded use).
struct Percentages : ProgressCallback {
    void progress(double percent) const override { values.push_back(percent); }
    mutable std::vector<double> values;
};

std::vector<std::string> folderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Six tracks with 16-bit colours, points with one invalid and one at infinity, projections of
// three cameras with sizes and keypoint indices, metadata and four bands.
std::shared_ptr<PointCloud> syntheticCloud() {
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->colors.resize(6, ChannelLayout(ChannelLayout::RGB), 4);
    for (uint64_t t = 0; t < 6; ++t)
        for (int c = 0; c < 3; ++c) tracks->colors.setValue(t, c, 1000.0 * t + c);
    cloud->setTracks(tracks);
    auto points = std::make_shared<PointCloud::Points>();
    for (uint32_t t = 0; t < 6; ++t)
        points->data.push_back({0.5f * t, -1.25f * t, 3.0f + t, 1.0f, t == 4 ? 0u : 1u, t});
    points->data[2].w = 0.0f;
    points->data[3].flags = 3;  // selected: the selection is not stored
    cloud->setPoints(points);
    for (uint32_t key : {3u, 7u, 12u}) {
        auto list = std::make_shared<PointCloud::Projections>();
        for (int32_t t = 0; t < 6; ++t)
            if ((t + static_cast<int32_t>(key)) % 3 != 0)
                list->data.push_back({100.5f + t, 200.25f * key, 1.5f * t, t, 40 + t});
        cloud->setProjections(key, list);
    }
    cloud->setDataType(4);
    cloud->setBands({{"Red"}, {"Green"}, {"Blue"}, {"NIR"}});
    auto meta = std::make_shared<MetaData>();
    meta->setValue("Info/Note", "tie points");
    cloud->setMeta(meta);
    return cloud;
}

// What a reload must give: the valid points only, every one valid and not selected; the
// keypoint column only when the cloud had keypoint blocks.
void expectSameCloud(PointCloud& a, PointCloud& b, bool keypoints) {
    ASSERT_TRUE(a.tracks() && b.tracks());
    EXPECT_EQ(a.tracks()->colors.bytes(), b.tracks()->colors.bytes());
    EXPECT_EQ(a.tracks()->colors.dataType(), b.tracks()->colors.dataType());
    EXPECT_EQ(a.tracks()->colors.roles(), b.tracks()->colors.roles());
    std::vector<Point> expected;
    for (const Point& p : a.points()->data)
        if (p.flags & 1u) expected.push_back({p.x, p.y, p.z, p.w, 1u, p.track});
    const std::vector<Point>& got = b.points()->data;
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("point " + std::to_string(i));
        EXPECT_EQ(got[i].x, expected[i].x);
        EXPECT_EQ(got[i].y, expected[i].y);
        EXPECT_EQ(got[i].z, expected[i].z);
        EXPECT_EQ(got[i].w, expected[i].w);
        EXPECT_EQ(got[i].flags, expected[i].flags);
        EXPECT_EQ(got[i].track, expected[i].track);
    }
    ASSERT_EQ(a.cameraKeys(), b.cameraKeys());
    for (uint32_t key : a.cameraKeys()) {
        const auto pa = a.projectionsByKey(key, false);
        const auto pb = b.projectionsByKey(key, false);
        ASSERT_EQ(pa->data.size(), pb->data.size());
        for (size_t i = 0; i < pa->data.size(); ++i) {
            SCOPED_TRACE("camera " + std::to_string(key) + " projection " + std::to_string(i));
            EXPECT_EQ(pb->data[i].x, pa->data[i].x);
            EXPECT_EQ(pb->data[i].y, pa->data[i].y);
            EXPECT_EQ(pb->data[i].size, pa->data[i].size);
            EXPECT_EQ(pb->data[i].track, pa->data[i].track);
            EXPECT_EQ(pb->data[i].keypoint, keypoints ? pa->data[i].keypoint : -1);
        }
    }
    EXPECT_EQ(a.dataType(), b.dataType());
    EXPECT_EQ(a.bands(), b.bands());
}

class PointCloudStore : public test::RasterArchiveTest {
protected:
    void SetUp() override {
        test::RasterArchiveTest::SetUp();
        registerAssetMakers();
    }
};

TEST_F(PointCloudStore, StoreWritesTheFrameFolderAndReloadsLazily) {
    test::FrameWithFolder scene(dir);
    const std::shared_ptr<PointCloud> cloud = syntheticCloud();
    scene.frame->setPointCloud(cloud);
    scene.frame->setModified(false);
    cloud->store();

    const std::string archive = dir.file("0/point_cloud/point_cloud.zip");
    EXPECT_EQ(cloud->path(), archive);
    EXPECT_FALSE(cloud->isModified());
    EXPECT_TRUE(scene.frame->isModified());
    EXPECT_EQ(entryNames(archive),
              (std::set<std::string>{
                  "tracks.ply", "points.ply", "p3.ply", "p7.ply", "p12.ply", "doc.xml"}));
    XML::Document doc;
    doc.parse(readEntry(archive, "doc.xml"));
    EXPECT_EQ(doc.root->property("version", ""), "1.2.0");
    // All six points are counted, the invalid one included; the entry holds the five valid.
    EXPECT_EQ(doc.root->findChild("points")->property("count", ""), "6");
    EXPECT_EQ(doc.root->findChild("keypoints"), nullptr);

    PointCloud reread(archive);
    reread.load();
    EXPECT_TRUE(reread.isLoaded());
    EXPECT_FALSE(reread.isModified());
    // Counts and sizes come from the document and the index until a part is asked for.
    EXPECT_FALSE(reread.storedPoints()->loaded);
    EXPECT_EQ(reread.trackCount(), 6u);
    EXPECT_EQ(reread.storedProjections(7)->count, cloud->projectionsByKey(7, false)->data.size());
    ASSERT_TRUE(reread.meta());
    EXPECT_EQ(reread.meta()->values(), cloud->meta()->values());
    expectSameCloud(*cloud, reread, false);

    // Nothing changed: a second store leaves the archive as it is.
    const std::string before = fileBytes(archive);
    reread.setFrame(scene.frame);
    reread.store();
    EXPECT_EQ(fileBytes(archive), before);
}

TEST_F(PointCloudStore, StoreNeedsAFrameWithAFolder) {
    const std::shared_ptr<PointCloud> orphan = syntheticCloud();
    EXPECT_THROW(orphan->store(), null_frame);
    auto chunk = Chunk::create();
    auto unsaved = chunk->addFrame(0);
    const std::shared_ptr<PointCloud> cloud = syntheticCloud();
    unsaved->setPointCloud(cloud);
    try {
        cloud->store();
        FAIL() << "stored";
    } catch (const file_io_error& e) {
        EXPECT_STREQ(e.what(), "Can't create point cloud folder");
    }
    EXPECT_TRUE(cloud->isModified());
}

TEST_F(PointCloudStore, NullProjectionListFailsTheSave) {
    const std::shared_ptr<PointCloud> cloud = syntheticCloud();
    cloud->setProjections(20, nullptr);
    EXPECT_THROW(cloud->save(dir.file("n/point_cloud.zip"), nullptr, ProgressCallback()),
                 null_point_cloud_projections);
    EXPECT_EQ(folderNames(dir.file("n")), std::vector<std::string>{});
}

TEST_F(PointCloudStore, UnreadCloudIsNeitherReadNorWrittenByStore) {
    test::FrameWithFolder scene(dir);
    const std::string archive = dir.file("0/point_cloud/point_cloud.zip");
    auto cloud = std::make_shared<PointCloud>(archive);
    cloud->setFrame(scene.frame);
    cloud->store();
    FileInfo info;
    EXPECT_FALSE(fileInfo(archive, info));
    EXPECT_FALSE(cloud->isLoaded());
}

TEST_F(PointCloudStore, SavingElsewhereCarriesUnreadListsIntoTheNewArchive) {
    const std::string first = dir.file("a/point_cloud.zip");
    const std::string second = dir.file("b/point_cloud.zip");
    const std::shared_ptr<PointCloud> original = syntheticCloud();
    original->save(first, nullptr, ProgressCallback());

    PointCloud cloud(first);
    cloud.load();
    ASSERT_TRUE(cloud.projectionsByKey(3, true)->loaded);
    cloud.save(second, nullptr, ProgressCallback());
    EXPECT_EQ(cloud.path(), second);
    ASSERT_TRUE(removeDirectoryRecursive(dir.file("a")));

    // The lists never read stay unread and now come from the second archive.
    EXPECT_FALSE(cloud.storedProjections(7)->loaded);
    expectSameCloud(*original, cloud, false);
    EXPECT_FALSE(cloud.storedProjections(7)->loaded);
}

TEST_F(PointCloudStore, CameraEditsOfAnUnreadCloudReachTheArchive) {
    const std::string archive = dir.file("r/point_cloud.zip");
    const std::shared_ptr<PointCloud> original = syntheticCloud();
    original->save(archive, nullptr, ProgressCallback());

    PointCloud remapped(archive);
    remapped.remapCameras({{3, 30}, {7, 70}, {12, 12}});
    remapped.save(archive, nullptr, ProgressCallback());
    PointCloud reread(archive);
    reread.load();
    EXPECT_EQ(reread.cameraKeys(), (KeySet{12, 30, 70}));
    EXPECT_EQ(reread.projectionsByKey(30, false)->data.size(),
              original->projectionsByKey(3, false)->data.size());
}

TEST_F(PointCloudStore, FailedSaveKeepsThePreviousArchiveAndLeavesNoTemporary) {
    const std::string archive = dir.file("p/point_cloud.zip");
    const std::shared_ptr<PointCloud> cloud = syntheticCloud();
    cloud->save(archive, nullptr, ProgressCallback());
    const std::string before = fileBytes(archive);

    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->colors.resize(6, ChannelLayout(ChannelLayout::RGB), 10);  // uint64 colours
    cloud->setTracks(tracks);
    try {
        cloud->save(archive, nullptr, ProgressCallback());
        FAIL() << "saved";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "tracks_export_ply(): incorrect color type");
    }
    EXPECT_EQ(fileBytes(archive), before);
    EXPECT_EQ(folderNames(dir.file("p")), std::vector<std::string>{"point_cloud.zip"});
    EXPECT_TRUE(cloud->isModified());
}

TEST_F(PointCloudStore, DamagedArchivesRaiseTheirMessages) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> entries;
        std::string message;  // empty: the load succeeds and reading the points fails
    };
    const std::string truncated_points =
        "ply\nformat binary_little_endian 1.0\n"
        "element vertex 1000\nproperty float x\nend_header\n";
    const Case cases[] = {
        {"other root", {{"doc.xml", "<masks version=\"1.2.0\"/>"}}, "Invalid document"},
        {"no document", {{"tracks.ply", "x"}}, "Can't unpack file: doc.xml"},
        {"newer version",
         {{"doc.xml", "<point_cloud version=\"99.0.0\"/>"}},
         "Unsupported project version"},
        {"escaping block",
         {{"doc.xml",
           "<point_cloud version=\"1.2.0\"><keypoints><block path=\"../../../x.zip\"/>"
           "</keypoints></point_cloud>"}},
         "Invalid keypoint block path: ../../../x.zip"},
        {"truncated points",
         {{"points.ply", truncated_points},
          {"doc.xml",
           "<point_cloud version=\"1.2.0\"><points path=\"points.ply\" count=\"1000\"/>"
           "</point_cloud>"}},
         ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = dir.file("case" + std::to_string(n++) + "/point_cloud.zip");
        writeArchive(archive, c.entries);
        PointCloud cloud(archive);
        if (!c.message.empty()) {
            try {
                cloud.load();
                FAIL() << "loaded";
            } catch (const std::exception& e) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
            EXPECT_FALSE(cloud.isLoaded());
            continue;
        }
        cloud.load();
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                cloud.points();
                FAIL() << "read";
            } catch (const file_io_error& e) {
                EXPECT_EQ(std::string(e.what()), "Can't load points: " + archive);
            }
        }
    }
    // A file that is no archive at all.
    const std::string junk = dir.file("junk.zip");
    std::ofstream(junk) << "not a zip";
    PointCloud cloud(junk);
    EXPECT_THROW(cloud.load(), file_io_error);
    EXPECT_FALSE(cloud.isLoaded());
}

TEST_F(PointCloudStore, CloneCopiesIntoTheTargetFolderOrIntoMemory) {
    test::FrameWithFolder source_scene(dir, "src");
    const std::shared_ptr<PointCloud> original = syntheticCloud();
    source_scene.frame->setPointCloud(original);
    original->store();
    // A stored, unread source: the clone must read it, not copy an empty cloud.
    auto stored = std::make_shared<PointCloud>(original->path());
    source_scene.frame->setPointCloud(stored);

    test::FrameWithFolder target(dir, "dst");
    Percentages progress;
    const std::shared_ptr<Asset> copy = stored->clone(target.frame, -1, progress);
    auto cloud = std::dynamic_pointer_cast<PointCloud>(copy);
    ASSERT_TRUE(cloud);
    EXPECT_EQ(target.frame->peekPointCloud(), cloud);
    EXPECT_EQ(cloud->path(), dir.file("dst/point_cloud/point_cloud.zip"));
    EXPECT_FALSE(cloud->isModified());
    ASSERT_FALSE(progress.values.empty());
    EXPECT_EQ(progress.values.back(), 100.0);
    PointCloud reread(cloud->path());
    reread.load();
    expectSameCloud(*original, reread, false);
    EXPECT_EQ(reread.meta()->values(), original->meta()->values());
    // The source keeps its own archive.
    EXPECT_EQ(stored->path(), dir.file("src/point_cloud/point_cloud.zip"));

    auto memory_chunk = Chunk::create();
    auto unsaved = memory_chunk->addFrame(0);
    auto in_memory = PointCloud::cloneInto(*stored, unsaved, false, ProgressCallback());
    EXPECT_EQ(unsaved->peekPointCloud(), in_memory);
    EXPECT_TRUE(in_memory->path().empty());
    EXPECT_TRUE(in_memory->isModified());
    expectSameCloud(*original, *in_memory, false);
}

TEST_F(PointCloudStore, EmptyCloudCopiesToAnArchiveWithTracksAndDocumentOnly) {
    PointCloud empty;
    Percentages progress;
    const std::string archive = dir.file("e/point_cloud.zip");
    auto copy = PointCloud::copy(empty, archive, true, progress);
    ASSERT_TRUE(copy);
    EXPECT_EQ(entryNames(archive), (std::set<std::string>{"tracks.ply", "doc.xml"}));
    for (double value : progress.values) EXPECT_TRUE(value >= 0 && value <= 100) << value;
}

}  // namespace
}  // namespace quarvel
