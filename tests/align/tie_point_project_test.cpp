#include "align/keypoint_archives.h"
#include "align/keypoints.h"
#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/progress.h"
#include "document/archive.h"
#include "document/asset_makers.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/pointcloud/point_cloud.h"
#include "document/raster/encoded_images.h"
#include "document/raster/thumbnails.h"
#include "document/workspace.h"
#include "support/project_files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quarvel {
namespace {

const ProgressCallback silent;

std::shared_ptr<Keypoints> keypointsOf(uint32_t seed, uint32_t n) {
    auto k = std::make_shared<Keypoints>();
    k->width = 640 + seed;
    k->height = 480;
    k->descriptorSize = 8;
    k->descriptorKind = Keypoints::kBinaryDescriptors;
    for (uint32_t i = 0; i < n; ++i)
        k->points.push_back({i + 0.5f * seed, 2.0f * i, 1.5f + i, 10.0f * seed + i});
    for (uint32_t i = 0; i < n * 8; ++i) k->descriptors.push_back(uint8_t(i * 7 + seed));
    k->groupCounts = {n};
    return k;
}

std::string bytesOf(const Keypoints& k) {
    std::ostringstream out(std::ios::binary);
    EXPECT_TRUE(k.write(out));
    return out.str();
}

std::string thumbnailOf(int seed) {
    typed_image<unsigned char> image(12, 8, 1);
    for (size_t y = 0; y < 8; ++y)
        for (size_t x = 0; x < 12; ++x)
            image.row(y)[x] = static_cast<unsigned char>((seed * 29 + x * 13 + y * 31) & 0xFF);
    std::string bytes;
    encodeThumbnail(bytes, any_image::fromTypedImage(image));
    return bytes;
}

// What the source project holds, to compare every reopened copy with.
struct Expected {
    std::vector<char> colors;
    std::vector<PointCloud::Point> points;  // the valid ones
    std::map<uint32_t, std::vector<PointCloud::Projection>> projections;
    std::map<std::pair<uint32_t, int>, std::string> keypoints;  // (camera, kind) -> stored form
    std::map<unsigned int, std::string> thumbnails;
    int frame = 0;
};

// One chunk with three cameras and one frame holding a tie-point cloud with two keypoint
// blocks made in memory (as matching leaves them) and a thumbnail per camera.
std::shared_ptr<Workspace> sourceProject(Expected& expected) {
    auto document = std::make_shared<Workspace>();
    auto chunk = document->addChunk();
    auto frame = chunk->addFrame();
    expected.frame = frame->key();
    std::vector<uint32_t> cameras;
    for (int i = 0; i < 3; ++i) cameras.push_back(static_cast<uint32_t>(chunk->addCamera()->key()));

    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->colors.resize(40, ChannelLayout(ChannelLayout::RGB), 2);
    for (uint64_t t = 0; t < 40; ++t)
        for (int c = 0; c < 3; ++c) tracks->colors.setValue(t, c, (t * 5 + c * 70) % 256);
    cloud->setTracks(tracks);
    auto points = std::make_shared<PointCloud::Points>();
    for (uint32_t t = 0; t < 40; ++t) {
        const PointCloud::Point p{
            0.25f * t, -0.5f * t, 10.0f + t, t == 17 ? 0.0f : 1.0f, t % 9 == 4 ? 0u : 1u, t};
        points->data.push_back(p);
        if (p.flags & 1u) expected.points.push_back(p);
    }
    cloud->setPoints(points);
    for (uint32_t key : cameras) {
        auto list = std::make_shared<PointCloud::Projections>();
        for (int32_t t = 0; t < 40; ++t)
            if ((t + static_cast<int32_t>(key)) % 2 == 0)
                list->data.push_back({3.0f * t + key, 2.0f * t, key == 1 ? 0.0f : 1.25f, t, t / 2});
        expected.projections[key] = list->data;
        cloud->setProjections(key, list);
    }
    auto first = std::make_shared<KeypointBlock>();
    auto second = std::make_shared<KeypointBlock>();
    auto put =
        [&](const std::shared_ptr<KeypointBlock>& block, uint32_t camera, int kind, uint32_t seed) {
            auto k = keypointsOf(seed, 20 + seed);
            block->setKeypoints(camera, static_cast<uint8_t>(kind), k);
            expected.keypoints[{camera, kind}] = bytesOf(*k);
        };
    put(first, cameras[0], 0, 1);
    put(first, cameras[1], 0, 2);
    put(second, cameras[2], 0, 3);
    put(second, cameras[0], 1, 4);
    cloud->keypointBlocks().add(first);
    cloud->keypointBlocks().add(second);
    frame->setPointCloud(cloud);
    expected.colors = tracks->colors.bytes();

    auto thumbnails = std::make_shared<Thumbnails>();
    for (uint32_t key : cameras) {
        expected.thumbnails[key] = thumbnailOf(static_cast<int>(key));
        thumbnails->setThumbnail(key, std::make_shared<Thumbnail>(expected.thumbnails[key]));
    }
    frame->setThumbnails(thumbnails);
    return document;
}

void expectSameTiePoints(const Expected& expected, PointCloud& cloud, bool keypoints) {
    EXPECT_EQ(cloud.tracks()->colors.bytes(), expected.colors);
    const std::vector<PointCloud::Point>& points = cloud.points()->data;
    ASSERT_EQ(points.size(), expected.points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE("point " + std::to_string(i));
        EXPECT_EQ(points[i].x, expected.points[i].x);
        EXPECT_EQ(points[i].y, expected.points[i].y);
        EXPECT_EQ(points[i].z, expected.points[i].z);
        EXPECT_EQ(points[i].w, expected.points[i].w);
        EXPECT_EQ(points[i].track, expected.points[i].track);
        EXPECT_EQ(points[i].flags, 1u);
    }
    ASSERT_EQ(cloud.cameraKeys().size(), expected.projections.size());
    for (const auto& [key, list] : expected.projections) {
        const auto got = cloud.projectionsByKey(key, false);
        ASSERT_TRUE(got);
        ASSERT_EQ(got->data.size(), list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            SCOPED_TRACE("camera " + std::to_string(key) + " projection " + std::to_string(i));
            EXPECT_EQ(got->data[i].x, list[i].x);
            EXPECT_EQ(got->data[i].y, list[i].y);
            EXPECT_EQ(got->data[i].size, list[i].size);
            EXPECT_EQ(got->data[i].track, list[i].track);
            EXPECT_EQ(got->data[i].keypoint, keypoints ? list[i].keypoint : -1);
        }
    }
    if (!keypoints) {
        EXPECT_TRUE(cloud.keypointBlocks().empty());
        return;
    }
    EXPECT_EQ(cloud.keypointBlocks().blocks().size(), 2u);
    for (const auto& [key, bytes] : expected.keypoints) {
        SCOPED_TRACE("keypoints of camera " + std::to_string(key.first));
        const auto k =
            cloud.keypointBlocks().keypoints(key.first, static_cast<uint8_t>(key.second));
        ASSERT_TRUE(k);
        EXPECT_EQ(bytesOf(*k), bytes);
    }
    EXPECT_TRUE(cloud.allCamerasHaveKeypoints());
}

void expectSameThumbnails(const Expected& expected, const std::shared_ptr<Asset>& asset) {
    auto thumbnails = std::dynamic_pointer_cast<Thumbnails>(asset);
    ASSERT_TRUE(thumbnails);
    EXPECT_EQ(thumbnails->cameraKeys().size(), expected.thumbnails.size());
    for (const auto& [key, bytes] : expected.thumbnails)
        EXPECT_EQ(thumbnails->thumbnail(key, false)->data, bytes);
}

std::shared_ptr<Frame> openedFrame(const std::string& qvx,
                                   const Expected& expected,
                                   std::shared_ptr<Workspace>& document) {
    document = std::make_shared<Workspace>();
    EXPECT_TRUE(test::openProjectFile(*document, qvx));
    return document->chunk(0)->frame(expected.frame);
}

class TiePointProject : public ::testing::Test {
protected:
    void SetUp() override {
        test::useProjectIo();
        registerAssetMakers();
        installKeypointArchives();
    }
    test::TempDir dir;
};

TEST_F(TiePointProject, SurvivesSaveReopenAndSaveAsWithTheOriginalGone) {
    Expected expected;
    auto source = sourceProject(expected);
    const std::string qvx = dir.file("site.qvx");
    ASSERT_NE(test::saveProjectAs(*source, qvx, silent), nullptr);
    const std::string frame_folder = dir.file("site.files/0/" + std::to_string(expected.frame));
    FileInfo info;
    for (const char* file : {"point_cloud/point_cloud.zip",
                             "point_cloud/points0.zip",
                             "point_cloud/points1.zip",
                             "thumbnails/thumbnails.zip"})
        EXPECT_TRUE(fileInfo(frame_folder + "/" + file, info)) << file;

    std::shared_ptr<Workspace> opened;
    auto frame = openedFrame(qvx, expected, opened);
    ASSERT_TRUE(frame);
    // Opening reads nothing of the products until they are asked for.
    EXPECT_FALSE(frame->peekPointCloud()->isLoaded());
    auto cloud = frame->pointCloud();
    ASSERT_TRUE(cloud);
    expectSameTiePoints(expected, *cloud, true);
    expectSameThumbnails(expected, frame->thumbnails());

    // Save as into another folder, then delete the original project entirely.
    createDirectory(dir.file("elsewhere"));
    const std::string copy_qvx = dir.file("elsewhere/copy.qvx");
    ASSERT_NE(test::saveProjectAs(*opened, copy_qvx, silent), nullptr);
    opened.reset();
    frame.reset();
    cloud.reset();
    ASSERT_TRUE(removeDirectoryRecursive(dir.file("site.files")));
    ASSERT_TRUE(removeFile(qvx));

    std::shared_ptr<Workspace> copy;
    auto copied_frame = openedFrame(copy_qvx, expected, copy);
    ASSERT_TRUE(copied_frame);
    auto copied = copied_frame->pointCloud();
    ASSERT_TRUE(copied);
    EXPECT_EQ(
        parentPath(copied->path()),
        dir.file("elsewhere/copy.files/0/" + std::to_string(expected.frame) + "/point_cloud"));
    expectSameTiePoints(expected, *copied, true);
    expectSameThumbnails(expected, copied_frame->thumbnails());
}

TEST_F(TiePointProject, InPlaceSaveDeletesDroppedKeypointArchivesAfterTheNewDocument) {
    Expected expected;
    const std::string qvx = dir.file("site.qvx");
    ASSERT_NE(test::saveProjectAs(*sourceProject(expected), qvx, silent), nullptr);
    std::shared_ptr<Workspace> opened;
    auto frame = openedFrame(qvx, expected, opened);
    ASSERT_TRUE(opened->lock(false));
    auto cloud = frame->pointCloud();
    const std::string folder = parentPath(cloud->path());
    cloud->removeKeypoints();
    // A changed list for camera 1: the other lists are carried over unread.
    auto list = std::make_shared<PointCloud::Projections>(*cloud->projectionsByKey(1, false));
    list->loaded = list->modified = true;
    list->data.resize(3);
    cloud->setProjections(1, list);
    expected.projections[1] = list->data;
    FileInfo info;
    EXPECT_TRUE(fileInfo(folder + "/points0.zip", info));
    opened->save(silent);
    EXPECT_FALSE(fileInfo(folder + "/points0.zip", info));
    EXPECT_FALSE(fileInfo(folder + "/points1.zip", info));
    opened->unlock();

    std::shared_ptr<Workspace> reopened;
    auto again = openedFrame(qvx, expected, reopened)->pointCloud();
    ASSERT_TRUE(again);
    expectSameTiePoints(expected, *again, false);
}

TEST_F(TiePointProject, CopiesIntoOtherFramesWithAndWithoutKeypoints) {
    Expected expected;
    const std::string qvx = dir.file("site.qvx");
    ASSERT_NE(test::saveProjectAs(*sourceProject(expected), qvx, silent), nullptr);
    std::shared_ptr<Workspace> opened;
    auto cloud = openedFrame(qvx, expected, opened)->pointCloud();

    for (bool with_keypoints : {true, false}) {
        SCOPED_TRACE(with_keypoints ? "with keypoints" : "without keypoints");
        auto chunk = Chunk::create();
        auto target = chunk->addFrame(0);
        const std::string name = with_keypoints ? "with" : "without";
        createDirectory(dir.file(name));
        target->setPath(dir.file(name + "/frame.zip"));
        auto copy = PointCloud::cloneInto(*cloud, target, with_keypoints, silent);
        EXPECT_EQ(target->peekPointCloud(), copy);
        const std::string folder = dir.file(name + "/point_cloud");
        EXPECT_EQ(copy->path(), folder + "/point_cloud.zip");
        FileInfo info;
        // Stored blocks are copied as files under their own names.
        EXPECT_EQ(fileInfo(folder + "/points0.zip", info), with_keypoints);
        EXPECT_EQ(fileInfo(folder + "/points1.zip", info), with_keypoints);
        PointCloud reread(copy->path());
        reread.load();
        expectSameTiePoints(expected, reread, with_keypoints);

        // The same copy in memory, for a frame that has no folder yet.
        auto loose = Chunk::create()->addFrame(0);
        auto in_memory = PointCloud::cloneInto(*cloud, loose, with_keypoints, silent);
        EXPECT_TRUE(in_memory->path().empty());
        EXPECT_EQ(in_memory->keypointBlocks().blocks().size(), with_keypoints ? 2u : 0u);
        for (const auto& block : in_memory->keypointBlocks().blocks())
            EXPECT_TRUE(block->path().empty());
        if (with_keypoints) {
            for (const auto& [key, bytes] : expected.keypoints) {
                const auto k = in_memory->keypointBlocks().keypoints(
                    key.first, static_cast<uint8_t>(key.second));
                ASSERT_TRUE(k);
                EXPECT_EQ(bytesOf(*k), bytes);
            }
        }
    }
}

TEST_F(TiePointProject, CopyBesideTheSourceNeverWritesOverItsBlocks) {
    Expected expected;
    const std::string qvx = dir.file("site.qvx");
    ASSERT_NE(test::saveProjectAs(*sourceProject(expected), qvx, silent), nullptr);
    std::shared_ptr<Workspace> opened;
    auto cloud = openedFrame(qvx, expected, opened)->pointCloud();
    const std::string folder = parentPath(cloud->path());
    std::ifstream first(folder + "/points0.zip", std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(first)), {});

    auto twin = PointCloud::copy(*cloud, folder + "/twin.zip", true, silent);
    std::vector<std::string> paths;
    for (const auto& block : twin->keypointBlocks().blocks()) paths.push_back(block->path());
    EXPECT_EQ(paths, (std::vector<std::string>{folder + "/points2.zip", folder + "/points3.zip"}));
    std::ifstream again(folder + "/points0.zip", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), before);
    PointCloud reread(folder + "/twin.zip");
    reread.load();
    expectSameTiePoints(expected, reread, true);
    expectSameTiePoints(expected, *cloud, true);
}

TEST_F(TiePointProject, CraftedBlockPathsTouchNothingOutsideTheProject) {
    Expected expected;
    const std::string qvx = dir.file("site.qvx");
    ASSERT_NE(test::saveProjectAs(*sourceProject(expected), qvx, silent), nullptr);
    const std::string victim = dir.file("victim.zip");
    std::ofstream(victim) << "keep me";

    // The cloud's document now names a block outside its folder, as a crafted project would.
    const std::string archive =
        dir.file("site.files/0/" + std::to_string(expected.frame) + "/point_cloud/point_cloud.zip");
    std::string document;
    KeypointBlock::EntryIndex index;
    PointCloud::readArchiveIndex(archive, document, index);
    const std::string original_block = "<block path=\"points0.zip\"/>";
    const size_t at = document.find(original_block);
    ASSERT_NE(at, std::string::npos);
    document.replace(at, original_block.size(), "<block path=\"../../../../victim.zip\"/>");
    {
        std::unique_ptr<ArchiveInput> in = openArchive(archive);
        std::vector<std::pair<std::string, std::string>> entries;
        for (const std::string& name : in->entryNames())
            entries.emplace_back(name, name == "doc.xml" ? document : in->readEntry(name));
        std::unique_ptr<ArchiveOutput> out = createArchive(archive);
        for (const auto& entry : entries) out->writeEntry(entry.first, entry.second, false);
        out->commit();
    }

    std::shared_ptr<Workspace> opened;
    auto frame = openedFrame(qvx, expected, opened);
    try {
        frame->pointCloud();
        FAIL() << "crafted document accepted";
    } catch (const project_io_error& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid keypoint block path: ../../../../victim.zip");
    }
    // Saving the project leaves the refused cloud's archive and the outside file alone.
    ASSERT_TRUE(opened->lock(false));
    frame->setModified(true);
    opened->save(silent);
    opened->unlock();
    std::ifstream in(victim);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "keep me");
    FileInfo info;
    EXPECT_TRUE(fileInfo(archive, info));
}

TEST_F(TiePointProject, DamagedKeypointArchivesNameTheBlock) {
    const std::string good = bytesOf(*keypointsOf(1, 20));
    struct Case {
        const char* name;
        std::string document;
        std::string entry;
    };
    const std::string listing =
        "<keypoint_block version=\"1.2.0\"><keypoints camera_id=\"4\" path=\"c4.kpt\"/>"
        "</keypoint_block>";
    const Case cases[] = {
        {"other root", "<point_cloud version=\"1.2.0\"/>", good},
        {"truncated entry", listing, good.substr(0, good.size() / 2)},
        {"counts beyond the entry",
         listing,
         [&] {
             std::string bytes = good;
             bytes[16] = '\x7f';  // the descriptor size no longer fits what follows
             return bytes;
         }()},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("b" + std::to_string(n++) + ".zip");
        {
            std::unique_ptr<ArchiveOutput> out = createArchive(path);
            out->writeEntry("c4.kpt", c.entry, false);
            out->writeEntry("doc.xml", c.document, true);
            out->commit();
        }
        KeypointBlockList list;
        list.add(std::make_shared<KeypointBlock>(path));
        try {
            list.keypoints(4, 0);
            FAIL() << "read";
        } catch (const project_io_error& e) {
            EXPECT_EQ(std::string(e.what()), "Can't read keypoints: " + path);
        }
    }
}

}  // namespace
}  // namespace quarvel
