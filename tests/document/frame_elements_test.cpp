#include "core/exceptions.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/group.h"
#include "document/marker.h"
#include "document/scalebar.h"
#include "document/sensor.h"
#include "document_fixture.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

using test::ChangeLog;

std::vector<int> keysOfList(const std::vector<std::shared_ptr<Camera>>& list) {
    std::vector<int> out;
    for (const auto& c : list) out.push_back(c ? c->key() : -100);
    return out;
}

std::vector<int> keysOfList(const std::vector<std::shared_ptr<Marker>>& list) {
    std::vector<int> out;
    for (const auto& m : list) out.push_back(m ? m->key() : -100);
    return out;
}

TEST(FrameElements, ListsKeepInsertionOrderAndFindByKey) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    for (int key : {4, 1, 7}) chunk->addCamera(key, nullptr);
    EXPECT_EQ(keysOfList(frame->cameras()), (std::vector<int>{4, 1, 7}));
    EXPECT_EQ(frame->cameraAt(1)->key(), 1);
    EXPECT_FALSE(frame->cameraAt(3)) << "a position equal to the list size names nothing";
    EXPECT_EQ(keysOfList(frame->camerasByKeys({9, 7, 4})), (std::vector<int>{4, 7}));
    // The next default key lies above every key inserted.
    EXPECT_EQ(chunk->addCamera()->key(), 8);
    EXPECT_EQ(frame->camera(8)->base(), chunk->camera(8));
}

TEST(FrameElements, DuplicateInsertLeavesTheListAlone) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto base = chunk->addCamera(3, nullptr);
    frame->setModified(false);
    try {
        frame->insertCamera(base);
        FAIL() << "a duplicate key must be refused";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Duplicate element keys not allowed");
    }
    EXPECT_EQ(keysOfList(frame->cameras()), std::vector<int>{3});
    EXPECT_FALSE(frame->isModified());
}

TEST(FrameElements, RemovalAndReorderFollowTheChunk) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    for (int key : {4, 1, 7}) chunk->addMarker(key, nullptr);
    chunk->removeMarkers({1, 7});
    EXPECT_EQ(keysOfList(frame->markers()), std::vector<int>{4});
    EXPECT_EQ(frame->markerAt(0)->key(), 4);
    chunk->removeMarkers({4});
    EXPECT_TRUE(frame->markers().empty());
    EXPECT_EQ(chunk->addMarker()->key(), 8) << "removal never lowers the next key";

    for (int key : {10, 11, 12}) chunk->addCamera(key, nullptr);
    frame->setModified(false);
    frame->reorderCameras({12, 10});
    EXPECT_EQ(keysOfList(frame->cameras()), (std::vector<int>{12, 10}));
    EXPECT_TRUE(frame->isModified());
    frame->setModified(false);
    frame->removeMarkers({});
    EXPECT_TRUE(frame->isModified()) << "a removal marks the frame even when nothing went";
}

TEST(FrameElements, FilteredCopiesAndRigLookups) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto a = chunk->addCamera();
    auto b = chunk->addCamera();
    b->setSelected(true);
    auto s = chunk->addSensor();
    a->setSensor(s);
    EXPECT_EQ(keysOfList(frame->cameras(0x4)), std::vector<int>{b->key()});
    EXPECT_EQ(frame->cameraKeys(0x4), KeySet{static_cast<uint32_t>(b->key())});
    EXPECT_EQ(frame->cameraCount(0), 2u);
    EXPECT_EQ(keysOfList(frame->camerasOfSensor(s)), std::vector<int>{a->key()});
    EXPECT_THROW(frame->camerasOfSensor(nullptr), null_sensor);
    EXPECT_EQ(keysOfList(frame->camerasOf({b, a})), (std::vector<int>{b->key(), a->key()}));
    EXPECT_THROW(frame->camerasOf({a, nullptr}), null_camera);
    auto stray = Chunk::create()->addCamera(9, nullptr);
    EXPECT_THROW(frame->camerasOf({stray}), null_camera);
    EXPECT_EQ(frame->cameraPlane(a->key(), -1), frame->camera(a->key()));
    EXPECT_EQ(frame->index(), 0u);
}

TEST(FrameElements, CreationGoesThroughTheChunkIntoEveryFrame) {
    auto chunk = Chunk::create();
    auto first = chunk->addFrame();
    auto second = chunk->addFrame();
    auto marker = second->addMarker();
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->base()->label(), "point 1");
    EXPECT_TRUE(first->marker(marker->key()));
    auto other = first->addMarker();
    auto bar = first->addMarkerScalebar(first->marker(marker->key()), other);
    ASSERT_TRUE(bar);
    EXPECT_EQ(second->scalebar(bar->key())->marker1(), second->marker(marker->key()));
    auto fiducial = first->addFiducial();
    EXPECT_EQ(fiducial->base()->label(), "1");
    auto camera = first->addCamera();
    EXPECT_TRUE(second->camera(camera->key()));

    std::shared_ptr<Frame> orphan;
    {
        auto gone = Chunk::create();
        orphan = gone->addFrame();
        gone->addCamera();
    }
    EXPECT_FALSE(orphan->addMarker());
    EXPECT_TRUE(orphan->cameraKeys(0).empty());
    EXPECT_EQ(orphan->markerCount(0), 0u);
    EXPECT_EQ(orphan->cameras().size(), 1u) << "the frame's own lists still answer";
}

TEST(FrameElements, ModifiedFlagAnnouncesOnlyRealChanges) {
    struct Case {
        bool modified;
        int flags;
        bool announced;
    };
    for (const Case& c :
         {Case{true, 0, false}, Case{false, 0x1000, false}, Case{true, 0x1000, true}}) {
        auto chunk = Chunk::create();
        auto frame = chunk->addFrame();
        frame->setModified(!c.modified);
        chunk->setModified(false, false);
        ChangeLog log;
        frame->setModified(c.modified, c.flags);
        EXPECT_EQ(frame->isModified(), c.modified);
        EXPECT_EQ(log.flagsOf(frame.get()).size(), c.announced ? 1u : 0u);
        EXPECT_FALSE(chunk->isModified(false)) << "a frame's own flag never marks its chunk";
    }
}

TEST(FrameObject, BaseSetsTheKeyAndChunkComesThroughTheFrame) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    test::TestAsset asset(20, frame);
    EXPECT_EQ(asset.chunk(), chunk);
    auto entry = chunk->addAsset(20, 7);
    asset.setBase(entry);
    EXPECT_EQ(asset.key(), 7);
    asset.setBase(nullptr);
    EXPECT_EQ(asset.key(), -1);
}

}  // namespace
}  // namespace quarvel
