#include "core/mutex.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/meta_data.h"
#include "document/sensor.h"
#include "document_fixture.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

using test::ChangeLog;

// Records frame-level notifications while it lives.
struct FrameLog {
    FrameLog() { FrameObject::modifiedSignal().connect(this, &FrameLog::onModified); }
    ~FrameLog() { FrameObject::modifiedSignal().disconnect(this); }
    void onModified(FrameObject* object, int flags) { seen.emplace_back(object, flags); }
    std::vector<std::pair<FrameObject*, int>> seen;
};

TEST(ObjectBases, CamerasShareALockTheirFrameCounterpartsDoNot) {
    auto one = Chunk::create();
    auto other = Chunk::create();
    auto frame = one->addFrame();
    auto a = one->addCamera();
    auto b = other->addCamera();
    EXPECT_EQ(&a->mutex(), &b->mutex());
    EXPECT_NE(&a->mutex(), &frame->camera(a->key())->mutex());
}

TEST(ObjectBases, ClearingMetadataMarksByLevel) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto sensor = chunk->addSensor();
    auto camera = frame->camera(chunk->addCamera()->key());
    auto asset = std::make_shared<test::TestAsset>(20, frame);
    ChangeLog chunk_log;
    FrameLog frame_log;

    sensor->setMeta(nullptr);
    EXPECT_EQ(chunk_log.flagsOf(sensor.get()), std::vector<int>{2});

    frame->setModified(false);
    camera->setMeta(nullptr);
    EXPECT_TRUE(frame->isModified());
    ASSERT_EQ(frame_log.seen.size(), 1u);
    EXPECT_EQ(frame_log.seen[0], std::make_pair(static_cast<FrameObject*>(camera.get()), 1));

    frame->setModified(false);
    frame_log.seen.clear();
    asset->setMeta(nullptr);
    EXPECT_TRUE(asset->isModified());
    EXPECT_FALSE(frame->isModified()) << "an asset keeps its own flag only";
    EXPECT_TRUE(frame_log.seen.empty());
}

TEST(ObjectBases, SharedMetadataAndBlocking) {
    auto chunk = Chunk::create();
    auto a = chunk->addSensor();
    auto b = chunk->addSensor();
    auto meta = std::make_shared<MetaData>();
    a->setMeta(meta);
    b->copyMeta(*a);
    EXPECT_EQ(b->meta(), meta);
    a->setMeta(std::make_shared<MetaData>());
    EXPECT_EQ(b->meta(), meta) << "replacing one pointer leaves the other";

    EXPECT_FALSE(b->blockSignals(true));
    ChangeLog log;
    b->setSelected(true);
    EXPECT_TRUE(b->selected());
    EXPECT_TRUE(b->blockSignals(false));
    EXPECT_TRUE(log.selected.empty());
    EXPECT_TRUE(log.modified.empty());
}

TEST(ObjectBases, FrameObjectOfAGoneFrameStillAnnounces) {
    std::shared_ptr<Camera> camera;
    {
        auto chunk = Chunk::create();
        auto frame = chunk->addFrame();
        camera = frame->camera(chunk->addCamera()->key());
    }
    EXPECT_FALSE(camera->frame());
    FrameLog log;
    camera->setModified(true, 1);
    EXPECT_EQ(log.seen.size(), 1u);
}

}  // namespace
}  // namespace quarvel
