#include "core/file_utils.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/group.h"
#include "document/marker.h"
#include "document/scalebar.h"
#include "document/sensor.h"
#include "document/workspace.h"
#include "document_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace quarvel {
namespace {

using test::ChangeLog;

TEST(ChunkRemove, MarkerTakesItsScaleBarsFirst) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto a = chunk->addMarker();
    auto b = chunk->addMarker();
    auto c = chunk->addMarker();
    auto bar = chunk->addMarkerScalebar(a, b);
    auto keep = chunk->addMarkerScalebar(a, c);
    ChangeLog log;
    chunk->removeMarker(b->key());
    EXPECT_EQ(log.flagsOf(chunk.get()), (std::vector<int>{0x1000, 0x800}));
    EXPECT_EQ(chunk->scalebarKeys(0), KeySet{static_cast<uint32_t>(keep->key())});
    EXPECT_EQ(frame->marker(b->key()), nullptr);
    EXPECT_EQ(frame->scalebar(bar->key()), nullptr);
    EXPECT_EQ(chunk->markerKeys(0), (KeySet{0, 2}));
}

TEST(ChunkRemove, MarkerGroupsAnnounceInnermostFirst) {
    auto chunk = Chunk::create();
    auto group = chunk->addMarkerGroup();
    auto empty = chunk->addMarkerGroup();
    auto m = chunk->addMarker();
    m->setGroup(group);
    ChangeLog log;
    chunk->removeMarkerGroup(group->key());
    EXPECT_EQ(log.flagsOf(chunk.get()), (std::vector<int>{0x800, 0x100000}));
    EXPECT_EQ(chunk->markerCount(0), 0u);
    log.clear();
    chunk->removeMarkerGroup(empty->key());
    EXPECT_EQ(log.flagsOf(chunk.get()), std::vector<int>{0x100000});
}

TEST(ChunkRemove, RigMasterTakesItsPlanesAndTheirScaleBars) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto s0 = chunk->addSensor();
    std::vector<std::shared_ptr<CameraBase>> rig;
    for (int i = 0; i < 3; ++i) {
        auto s = i == 0 ? s0 : chunk->addSensor();
        if (i) s->setMaster(s0);
        auto c = chunk->addCamera();
        c->setSensor(s);
        if (i) c->setMaster(rig[0]);
        rig.push_back(c);
    }
    auto other = chunk->addCamera();
    chunk->addCameraScalebar(rig[2], other);

    auto copy = Chunk::duplicate(chunk);
    copy->removeCamera(2);  // a slave alone
    EXPECT_EQ(copy->cameraKeys(0), (KeySet{0, 1, 3}));

    chunk->removeCamera(0);
    EXPECT_EQ(chunk->cameraKeys(0), KeySet{3});
    EXPECT_EQ(chunk->scalebarCount(0), 0u);
    EXPECT_EQ(frame->cameras().size(), 1u);

    // Sensors go with their slave planes; cameras using them stay.
    copy->removeSensor(s0->key());
    EXPECT_EQ(copy->sensorCount(0), 0u);
    EXPECT_EQ(copy->cameraCount(0), 3u);
}

TEST(ChunkRemove, CamerasShareProgressAmongFramesAndDropProducts) {
    auto chunk = Chunk::create();
    chunk->addDenseCloud();
    std::vector<std::shared_ptr<test::TestAsset>> products;
    for (int i = 0; i < 4; ++i) {
        auto f = chunk->addFrame();
        auto asset = std::make_shared<test::TestAsset>(19, f);
        f->setAsset(19, 0, asset);
        products.push_back(asset);
    }
    auto camera = chunk->addCamera();
    test::RecordingProgress progress;
    chunk->removeCameras({static_cast<uint32_t>(camera->key())}, progress);
    EXPECT_EQ(progress.values, (std::vector<double>{0, 25, 25, 50, 50, 75, 75, 100}));
    for (const auto& p : products) EXPECT_EQ(p->removed_cameras, KeySet{0});
}

TEST(ChunkRemove, AbsentKeysStillMarkAndAnnounce) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    chunk->addMarker();
    chunk->setModified(false, true);
    ChangeLog log;
    chunk->removeMarkers({42});
    EXPECT_TRUE(frame->isModified());
    EXPECT_TRUE(chunk->isModified(false));
    EXPECT_EQ(log.flagsOf(chunk.get()), std::vector<int>{0x800});
    EXPECT_EQ(chunk->markerCount(0), 1u);
}

TEST(ChunkRemove, ShapesTakeOnlyInternalMarkers) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    frame->setShapes(std::make_shared<test::TestAsset>(AssetType::Shapes, frame));
    auto ortho = std::make_shared<test::TestAsset>(AssetType::Orthomosaic, frame);
    frame->setAsset(AssetType::Orthomosaic, chunk->addOrthomosaic()->key(), ortho);
    std::vector<Asset*> cleared;
    Chunk::setPatchClearer([&](Asset& a) { cleared.push_back(&a); });
    EXPECT_TRUE(chunk->hasShapes());
    chunk->addMarker();
    chunk->addMarker()->setType(MarkerBase::kInternal);
    chunk->addFiducial();
    chunk->removeShapes();
    Chunk::setPatchClearer(nullptr);
    EXPECT_EQ(cleared, std::vector<Asset*>{ortho.get()});
    EXPECT_FALSE(chunk->hasShapes());
    EXPECT_EQ(chunk->markerKeys(0), (KeySet{0, 2}));
}

TEST(ChunkFrames, RemovalKeepsTheCurrentIndexInside) {
    struct Case {
        const char* name;
        uint64_t current;
        KeySet removed;
        std::vector<int32_t> left;
        uint64_t current_after;
    };
    const Case cases[] = {
        {"two first frames, current last", 3, {0, 1}, {2, 3}, 1},
        {"a middle frame", 2, {1}, {0, 2, 3}, 2},
        {"the first frame", 1, {0}, {1, 2, 3}, 0},
        {"every frame", 2, {0, 1, 2, 3}, {}, 0},
        {"no such frame", 2, {9}, {0, 1, 2, 3}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto chunk = Chunk::create();
        for (int i = 0; i < 4; ++i) chunk->addFrame();
        chunk->setCurrentFrameIndex(c.current);
        ChangeLog log;
        chunk->removeFrames(c.removed);
        EXPECT_EQ(chunk->frameKeyList(), c.left);
        EXPECT_EQ(chunk->currentFrameIndex(), c.current_after);
        EXPECT_EQ(log.flagsOf(chunk.get()).back(), 0x4000);
        EXPECT_TRUE(chunk->removedFrameFolders().empty());  // never saved
    }
}

TEST(ChunkFrames, ResetAlignmentClearsEstimatesOnly) {
    auto chunk = Chunk::create();
    auto sensor = chunk->addSensor();
    sensor->setPlaneLocation(vector3<double>(1, 2, 3));
    auto camera = chunk->addCamera();
    camera->setSensor(sensor);
    camera->setLabel("IMG");
    camera->setTransform(matrix4x4<double>::identityMatrix());
    EXPECT_TRUE(camera->isAligned());
    chunk->resetAlignment();
    EXPECT_FALSE(camera->hasTransform());
    EXPECT_FALSE(sensor->hasPlaneRotation());
    EXPECT_TRUE(sensor->hasPlaneLocation());
    EXPECT_EQ(sensor->planeLocation()[2], 3.0);
    EXPECT_EQ(camera->label(), "IMG");
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

void makeFolder(const std::string& path) {
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
    std::ofstream(path + "/frame.zip") << "x";
}

// Removed frame folders are deleted after saving, but only the chunk's own frame folders inside
// the project's data folder: a project whose documents name other folders deletes nothing
// outside.
TEST(ChunkFrames, SavingDeletesOnlyTheChunksOwnFrameFolders) {
    test::TempDir dir;
    const std::string data = dir.file("project.files");
    const std::string chunk_folder = data + "/0";
    const std::string outside = dir.file("precious");
    ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(chunk_folder.c_str(), 0755), 0);
    makeFolder(chunk_folder + "/0");
    makeFolder(chunk_folder + "/1");
    makeFolder(chunk_folder + "/2");
    makeFolder(outside);
    ASSERT_EQ(::symlink(outside.c_str(), (chunk_folder + "/3").c_str()), 0);

    auto doc = std::make_shared<Workspace>();
    doc->setDataPath(data + "/project.zip");
    auto chunk = doc->createChunk(0);
    chunk->setPath(chunk_folder + "/chunk.zip");
    auto own = chunk->addFrame(0);
    own->setPath(chunk_folder + "/0/frame.zip");
    auto crafted = chunk->addFrame(1);
    crafted->setPath(outside + "/frame.zip");  // a document naming a folder elsewhere
    auto wrong_key = chunk->addFrame(4);
    wrong_key->setPath(chunk_folder + "/2/frame.zip");  // another frame's folder
    auto linked = chunk->addFrame(3);
    linked->setPath(chunk_folder + "/3/frame.zip");  // a link leading outside
    chunk->removeFrames({0, 1, 3, 4});
    EXPECT_EQ(chunk->removedFrameFolders().size(), 4u);

    int writes = 0;
    Chunk::setFramesWriter([&](const std::shared_ptr<Chunk>&,
                               const std::string&,
                               const ProgressCallback&) { ++writes; });
    chunk->saveFrames(test::RecordingProgress());
    Chunk::setFramesWriter(nullptr);
    EXPECT_EQ(writes, 1);
    EXPECT_TRUE(chunk->removedFrameFolders().empty());
    EXPECT_FALSE(exists(chunk_folder + "/0"));
    EXPECT_TRUE(exists(outside + "/frame.zip"));
    EXPECT_TRUE(exists(chunk_folder + "/1/frame.zip"));
    EXPECT_TRUE(exists(chunk_folder + "/2/frame.zip"));
    EXPECT_TRUE(exists(chunk_folder + "/3"));
}

TEST(ChunkFrames, SavingDeletesOnlyReplacedProductFoldersOfTheFrame) {
    test::TempDir dir;
    const std::string data = dir.file("project.files");
    const std::string frame_folder = data + "/0/0";
    const std::string outside = dir.file("precious");
    ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((data + "/0").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(frame_folder.c_str(), 0755), 0);
    makeFolder(frame_folder + "/model.1");
    makeFolder(outside);

    auto doc = std::make_shared<Workspace>();
    doc->setDataPath(data + "/project.zip");
    auto chunk = doc->createChunk(0);
    chunk->setPath(data + "/0/chunk.zip");
    auto frame = chunk->addFrame(0);
    frame->setPath(frame_folder + "/frame.zip");
    chunk->addModel();
    chunk->addDenseCloud();
    auto stored = std::make_shared<test::TestAsset>(20, frame);
    stored->setPath(frame_folder + "/model.1/model.zip");
    frame->setAsset(20, 0, stored);
    auto crafted = std::make_shared<test::TestAsset>(19, frame);
    crafted->setPath(outside + "/frame.zip");
    frame->setAsset(19, 0, crafted);

    frame->setAsset(20, 0, std::make_shared<test::TestAsset>(20, frame));  // replaces the model
    frame->removeAssets(19, {0});
    EXPECT_EQ(frame->obsoleteAssetFolders().size(), 2u);
    Chunk::setFramesWriter(
        [](const std::shared_ptr<Chunk>&, const std::string&, const ProgressCallback&) {});
    chunk->saveFrames(test::RecordingProgress());
    Chunk::setFramesWriter(nullptr);
    EXPECT_FALSE(exists(frame_folder + "/model.1"));
    EXPECT_TRUE(exists(outside + "/frame.zip"));
    EXPECT_TRUE(frame->obsoleteAssetFolders().empty());
}

TEST(ChunkFrames, ChunkFolderOutsideTheDataFolderDeletesNothing) {
    test::TempDir dir;
    const std::string data = dir.file("p.files");
    const std::string elsewhere = dir.file("elsewhere");
    ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    makeFolder(elsewhere + "/0");
    auto doc = std::make_shared<Workspace>();
    doc->setDataPath(data + "/project.zip");
    auto chunk = doc->createChunk(0);
    chunk->setPath(elsewhere + "/chunk.zip");
    chunk->addFrame(0)->setPath(elsewhere + "/0/frame.zip");
    chunk->removeFrame(0);
    chunk->deleteRemovedFrameFolders();
    EXPECT_TRUE(exists(elsewhere + "/0/frame.zip"));
    EXPECT_TRUE(chunk->removedFrameFolders().empty());
}

TEST(ChunkFrames, FailingSaveKeepsTheQueue) {
    auto chunk = Chunk::create();
    chunk->addFrame(0)->setPath("/nowhere/0/frame.zip");
    chunk->removeFrame(0);
    Chunk::setFramesWriter([](const std::shared_ptr<Chunk>&,
                              const std::string&,
                              const ProgressCallback&) { throw std::runtime_error("disk full"); });
    EXPECT_THROW(chunk->saveFrames(test::RecordingProgress()), std::runtime_error);
    Chunk::setFramesWriter(nullptr);
    EXPECT_EQ(chunk->removedFrameFolders(), std::vector<std::string>{"/nowhere/0"});
}

}  // namespace
}  // namespace quarvel
