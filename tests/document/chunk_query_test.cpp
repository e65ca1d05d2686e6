#include "document/camera.h"
#include "document/chunk.h"
#include "document/group.h"
#include "document/marker.h"
#include "document/meta_data.h"
#include "document/scalebar.h"
#include "document/sensor.h"
#include "document_fixture.h"

#include <gtest/gtest.h>

#include <future>

namespace quarvel {
namespace {

using test::ChangeLog;

std::shared_ptr<Chunk> chunkWithMarkersAndBars() {
    auto chunk = Chunk::create();
    auto a = chunk->addMarker();
    auto b = chunk->addMarker();
    chunk->addFiducial();
    b->setSelected(true);
    auto s1 = chunk->addMarkerScalebar(a, b);
    chunk->addMarkerScalebar(b, a);
    s1->setSelected(true);
    return chunk;
}

TEST(ChunkQuery, FilterWords) {
    auto chunk = chunkWithMarkersAndBars();
    struct Case {
        const char* name;
        uint64_t (Chunk::*count)(uint32_t) const;
        uint32_t flags;
        uint64_t expected;
    };
    const Case cases[] = {
        {"all markers", &Chunk::markerCount, 0, 3},
        {"ordinary markers", &Chunk::markerCount, 1, 2},
        {"two type bits", &Chunk::markerCount, 3, 0},
        {"fiducials", &Chunk::markerCount, 4, 1},
        {"ordinary and selected", &Chunk::markerCount, 9, 1},
        {"bars without bit 1", &Chunk::scalebarCount, 2, 2},
        {"selected bars", &Chunk::scalebarCount, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ((chunk.get()->*c.count)(c.flags), c.expected);
    }
    EXPECT_EQ(chunk->markers(9).size(), 1u);
    EXPECT_EQ(chunk->markerKeys(4), KeySet{2});
}

TEST(ChunkQuery, AlignedMastersAndRigs) {
    auto chunk = Chunk::create();
    auto master_sensor = chunk->addSensor();
    auto slave_sensor = chunk->addSensor();
    slave_sensor->setMaster(master_sensor);
    auto master = chunk->addCamera();
    auto slave = chunk->addCamera();
    auto lone = chunk->addCamera();
    master->setSensor(master_sensor);
    slave->setSensor(slave_sensor);
    lone->setSensor(master_sensor);
    slave->setMaster(master);
    master->setTransform(matrix4x4<double>::identityMatrix());
    EXPECT_EQ(chunk->cameraKeys(0x0a), KeySet{0});
    EXPECT_EQ(chunk->cameraKeys(0x02), (KeySet{0, 1}));  // a slave is aligned with its master
    EXPECT_EQ(chunk->cameraKeys(0x10), KeySet{1});
    EXPECT_EQ(chunk->sensorKeys(1), KeySet{0});
    EXPECT_EQ(chunk->cameraPlane(0, -1), master);
    EXPECT_EQ(chunk->cameraPlane(0, 1), slave);
    EXPECT_EQ(chunk->cameraPlane(0, 5), nullptr);
    EXPECT_THROW(master_sensor->setMaster(slave_sensor), std::runtime_error);

    // The slaves follow their master's enabled flag.
    master->setEnabled(false);
    EXPECT_FALSE(slave->enabled());
    EXPECT_TRUE(lone->enabled());
}

// The primary-layer test reads the chunk's sensors; counting with it must not take the chunk
// lock twice.
TEST(ChunkQuery, PrimaryLayerCountDoesNotDeadlock) {
    auto chunk = Chunk::create();
    auto sensor = chunk->addSensor();
    Sensor::Record record;
    record.bands = {Band{"Red"}, Band{"Green"}, Band{"Blue"}};
    sensor->setRecord(record);
    chunk->addCamera()->setSensor(sensor);
    auto counted = std::async(std::launch::async, [&] { return chunk->cameraCount(0x20); });
    ASSERT_EQ(counted.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(counted.get(), 1u);
    auto bare = chunk->addCamera();
    EXPECT_THROW(chunk->cameraCount(0x20), null_sensor);
}

TEST(ChunkQuery, LookupsByKeySetAndIndex) {
    auto chunk = Chunk::create();
    chunk->addCamera(7, nullptr);
    chunk->addCamera(3, nullptr);
    const auto found = chunk->camerasByKeys({7, 3, 9});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]->key(), 3);
    EXPECT_EQ(found[1]->key(), 7);
    EXPECT_EQ(chunk->cameraAt(0)->key(), 7);
    EXPECT_EQ(chunk->cameraAt(2), nullptr);

    for (int k : {4, 8}) chunk->addFrame(k);
    EXPECT_EQ(chunk->frameKeysAt({0, 5}), KeySet{4});
    EXPECT_EQ(chunk->frameIndex(8), 1u);
    EXPECT_EQ(chunk->frameIndex(99), 2u);
    EXPECT_EQ(chunk->frameAt(2), nullptr);
    EXPECT_EQ(chunk->frameAt(static_cast<uint64_t>(-1)), nullptr);
    EXPECT_EQ(chunk->frameKeyList(), (std::vector<int32_t>{4, 8}));
}

TEST(ChunkQuery, FramesLoadOnAccessOnlyOnce) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    frame->setLoaded(false);
    int reads = 0;
    Frame::setReader([&](Frame&, const ProgressCallback&) { ++reads; });
    EXPECT_EQ(chunk->frameNoLoad(frame->key()), frame);
    EXPECT_EQ(reads, 0);
    chunk->frame(frame->key());
    chunk->frames();
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(frame->isLoaded());

    // A failing read passes to the caller and leaves the frame to be read again.
    auto damaged = chunk->addFrame();
    damaged->setLoaded(false);
    Frame::setReader([](Frame&, const ProgressCallback&) { throw project_io_error("bad frame"); });
    EXPECT_THROW(chunk->frames(), project_io_error);
    EXPECT_FALSE(damaged->isLoaded());
    EXPECT_EQ(chunk->framesNoLoad().size(), 2u);
    Frame::setReader(nullptr);
}

void addPhoto(const std::shared_ptr<Chunk>& chunk,
              const std::shared_ptr<Frame>& frame,
              const std::shared_ptr<CameraBase>& camera,
              const char* time) {
    auto photo = std::make_shared<Photo>();
    photo->meta = std::make_shared<MetaData>();
    if (time) photo->meta->setValue("Exif/DateTimeOriginal", time);
    frame->camera(camera->key())->setPhoto(photo);
    (void)chunk;
}

TEST(ChunkQuery, CaptureTimeRangeSkipsFramesWithoutTimes) {
    auto chunk = Chunk::create();
    int64_t earliest = -1, latest = -1;
    chunk->captureTimeRange(earliest, latest);
    EXPECT_EQ(earliest, 0);
    EXPECT_EQ(latest, 0);

    auto untimed = chunk->addFrame();
    auto timed = chunk->addFrame();
    auto camera = chunk->addCamera();
    addPhoto(chunk, untimed, camera, nullptr);
    addPhoto(chunk, timed, camera, "2020:01:02 03:04:05");
    chunk->captureTimeRange(earliest, latest);
    EXPECT_EQ(earliest, 1577934245);
    EXPECT_EQ(latest, 1577934245);
}

TEST(ChunkQuery, ResetCameraTransformsUpdatesEveryFramesTiePoints) {
    auto chunk = Chunk::create();
    auto sensor = chunk->addSensor();
    auto a = chunk->addCamera();
    auto b = chunk->addCamera();
    for (const auto& c : {a, b}) {
        c->setSensor(sensor);
        c->setTransform(matrix4x4<double>::identityMatrix());
    }
    for (int i = 0; i < 2; ++i) {
        auto f = chunk->addFrame();
        f->setPointCloud(std::make_shared<test::TestAsset>(AssetType::PointCloud, f));
    }
    chunk->frameNoLoad(0)->setLoaded(false);
    int updates = 0;
    Chunk::setPointCloudUpdater([&](Asset&, const ProgressCallback& p) {
        ++updates;
        p.progress(100);
    });
    test::RecordingProgress progress;
    chunk->resetCameraAlignment({}, progress);  // nothing at all, no frame loaded
    EXPECT_FALSE(chunk->frameNoLoad(0)->isLoaded());
    EXPECT_TRUE(progress.values.empty());
    chunk->frameNoLoad(0)->setLoaded(true);
    chunk->resetCameraAlignment({static_cast<uint32_t>(a->key())}, progress);
    Chunk::setPointCloudUpdater(nullptr);
    EXPECT_FALSE(a->hasTransform());
    EXPECT_TRUE(b->hasTransform());
    EXPECT_EQ(updates, 2);
    EXPECT_EQ(progress.values, (std::vector<double>{50, 100}));
}

TEST(ChunkAssets, ActiveKeysAndRemoval) {
    auto chunk = Chunk::create();
    EXPECT_EQ(chunk->activeAssetKey(19), -1);
    EXPECT_EQ(chunk->nextAssetKey(19), 0);
    ChangeLog log;
    chunk->setActiveAssetKey(19, -1);
    EXPECT_TRUE(log.modified.empty());
    chunk->setActiveAssetKey(19, 4);
    EXPECT_EQ(log.flagsOf(chunk.get()), std::vector<int>{0x800000});
    EXPECT_EQ(chunk->activeAssetEntry(19), nullptr);

    struct Case {
        const char* name;
        int active;
        KeySet removed;
        std::vector<int32_t> left;
        int active_after;
    };
    const Case cases[] = {
        {"active removed", 3, {1, 3}, {2, 4}, -1},
        {"active kept", 2, {1, 3}, {2, 4}, 2},
        {"absent single key keeps the active", 9, {9}, {1, 2, 3, 4}, 9},
        {"two keys with an absent active", 9, {9, 1}, {2, 3, 4}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto models = Chunk::create();
        for (int k : {1, 2, 3, 4}) models->addAsset(20, k);
        models->setActiveModel(c.active);
        log.clear();
        models->removeModels(c.removed);
        EXPECT_EQ(models->assetKeyList(20), c.left);
        EXPECT_EQ(models->activeAssetKey(20), c.active_after);
        EXPECT_EQ(log.flagsOf(models.get()), std::vector<int>{0x800000});
        EXPECT_EQ(models->addModel()->key(), 5);
    }
    // No list: frames are asked, the chunk is neither marked nor announced.
    auto none = Chunk::create();
    none->setModified(false, false);
    log.clear();
    none->removeModels({0});
    EXPECT_FALSE(none->isModified(false));
    EXPECT_TRUE(log.modified.empty());
}

TEST(ChunkAssets, PresenceFollowsTheActiveKey) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto entry = chunk->addModel();
    frame->setAsset(20, entry->key(), std::make_shared<test::TestAsset>(20, frame));
    EXPECT_TRUE(chunk->hasModel());
    chunk->setActiveModel(-1);
    EXPECT_FALSE(chunk->hasModel());
    chunk->setActiveModel(entry->key());
    chunk->removeModel();
    EXPECT_FALSE(chunk->hasModel());
    EXPECT_EQ(frame->asset(20, entry->key()), nullptr);
}

}  // namespace
}  // namespace quarvel
