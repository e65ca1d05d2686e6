#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/group.h"
#include "document/marker.h"
#include "document/scalebar.h"
#include "document/sensor.h"
#include "document_fixture.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace quarvel {
namespace {

using test::ChangeLog;

TEST(ChunkCreate, DefaultMarkerLabels) {
    struct Case {
        const char* name;
        std::vector<std::string> labels;
        std::string expected;
    };
    const Case cases[] = {
        {"empty chunk", {}, "point 1"},
        {"numbers, case and junk",
         {"point 2", "point 10", "Point 40", "point x", "pointer"},
         "point 11"},
        {"negative number", {"point -3"}, "point 1"},
        {"second blank", {"point  7"}, "point 8"},
        {"short label", {"point"}, "point 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto chunk = Chunk::create();
        for (const auto& label : c.labels) chunk->addMarker()->setLabel(label);
        auto marker = chunk->addMarker();
        EXPECT_EQ(marker->label(), c.expected);
        EXPECT_EQ(marker->key(), static_cast<int>(c.labels.size()));
    }
}

TEST(ChunkCreate, MarkerFromSourceKeepsItsLabel) {
    auto chunk = Chunk::create();
    auto a = chunk->addMarker();
    auto b = chunk->addMarker(a);
    EXPECT_EQ(b->label(), a->label());
    EXPECT_NE(b->key(), a->key());
}

TEST(ChunkCreate, FiducialLabelsCountOnlyFiducials) {
    auto chunk = Chunk::create();
    for (const char* label : {"1", "2", "7"}) chunk->addFiducial()->setLabel(label);
    chunk->addMarker()->setLabel("100");
    auto fiducial = chunk->addFiducial();
    EXPECT_EQ(fiducial->label(), "8");
    EXPECT_EQ(fiducial->markerType(), MarkerBase::kFiducial);
}

TEST(ChunkCreate, GroupLabelsFollowKeys) {
    auto chunk = Chunk::create();
    auto g0 = chunk->addCameraGroup();
    auto g1 = chunk->addCameraGroup();
    EXPECT_EQ(g0->label(), "Group 1");
    EXPECT_EQ(g1->label(), "Group 2");
    chunk->removeCameraGroup(g0->key());
    auto g2 = chunk->addCameraGroup();
    EXPECT_EQ(g2->key(), 2);
    EXPECT_EQ(g2->label(), "Group 3");
    EXPECT_EQ(chunk->addMarkerGroup()->label(), "Group 1");
}

TEST(ChunkCreate, KeyFormsAndDuplicates) {
    auto chunk = Chunk::create();
    chunk->addSensor(7, nullptr);
    EXPECT_EQ(chunk->addSensor()->key(), 8);
    try {
        chunk->addSensor(7, nullptr);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Duplicate element keys not allowed");
    }
    EXPECT_EQ(chunk->addSensor()->key(), 9);
    EXPECT_EQ(chunk->sensorCount(0), 3u);

    // Key 0xFFFFFFFF cannot move the next key (key + 1 wraps).
    chunk->addMarker(-1, nullptr);
    EXPECT_EQ(chunk->addMarker()->key(), 0);
}

TEST(ChunkCreate, AssetEntriesBecomeActiveWhenTheTypeHasNone) {
    auto chunk = Chunk::create();
    ChangeLog log;
    auto first = chunk->addDenseCloud();
    auto second = chunk->addDenseCloud();
    EXPECT_EQ(first->key(), 0);
    EXPECT_EQ(second->key(), 1);
    EXPECT_EQ(chunk->activeAssetKey(19), 0);
    EXPECT_EQ(log.flagsOf(chunk.get()), (std::vector<int>{0x800000, 0x800000}));
    log.clear();
    chunk->addAsset(AssetType::Thumbnails);  // silent kinds
    EXPECT_TRUE(log.modified.empty());
}

TEST(ChunkCreate, CountersInEveryFrame) {
    test::ChangeLog log;
    Asset::registerMaker(AssetType::Thumbnails, [](const std::shared_ptr<Frame>& f) {
        return std::make_shared<test::TestAsset>(AssetType::Thumbnails, f);
    });
    auto chunk = Chunk::create();
    for (int i = 0; i < 3; ++i) chunk->addFrame();
    auto camera = chunk->addCamera();
    for (const auto& f : chunk->frames()) {
        ASSERT_NE(f->camera(camera->key()), nullptr);
        EXPECT_EQ(f->camera(camera->key())->base(), camera);
    }
    auto m1 = chunk->addMarker();
    auto m2 = chunk->addMarker();
    auto bar = chunk->addMarkerScalebar(m1, m2);
    EXPECT_EQ(bar->label(), "point 1_point 2");
    auto frame = chunk->addFrame();
    EXPECT_EQ(frame->cameras().size(), 1u);
    EXPECT_EQ(frame->markers().size(), 2u);
    ASSERT_NE(frame->scalebar(bar->key()), nullptr);
    EXPECT_EQ(frame->scalebar(bar->key())->marker2(), frame->marker(m2->key()));
    ASSERT_NE(frame->thumbnails(), nullptr);
    EXPECT_NE(chunk->activeAssetEntry(AssetType::Thumbnails), nullptr);
    EXPECT_EQ(log.flagsOf(chunk.get()).back(), 0x4000);
    Asset::registerMaker(AssetType::Thumbnails, nullptr);
}

// A frame that already holds a counterpart key makes the addition fail; the chunk and the
// frames visited before must not keep a half-made element.
TEST(ChunkCreate, FailedCounterpartRollsBack) {
    auto chunk = Chunk::create();
    auto f0 = chunk->addFrame();
    auto f1 = chunk->addFrame();
    auto stray = Chunk::create()->addCamera(5, nullptr);
    f1->insertCamera(stray);
    ChangeLog log;
    EXPECT_THROW(chunk->addCamera(5, nullptr), std::runtime_error);
    EXPECT_EQ(chunk->camera(5), nullptr);
    EXPECT_EQ(f0->camera(5), nullptr);
    EXPECT_TRUE(log.flagsOf(chunk.get()).empty());
    EXPECT_EQ(chunk->addCamera()->key(), 6);  // the next key only grows
}

// The default forms pick the key and insert in one hold, so parallel additions never collide.
TEST(ChunkCreate, ParallelDefaultAdditionsGetDistinctKeys) {
    auto chunk = Chunk::create();
    constexpr int kPerThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) chunk->addSensor();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(chunk->sensorKeys(0).size(), 4u * kPerThread);
}

TEST(ChunkCreate, AddingNeedsASharedChunk) {
    Chunk loose(std::weak_ptr<Workspace>(), -1);
    EXPECT_THROW(loose.addSensor(), std::bad_weak_ptr);
    EXPECT_EQ(loose.sensorCount(0), 0u);
}

}  // namespace
}  // namespace quarvel

namespace quarvel {
namespace {

TEST(ChunkSortCameras, NaturalLabelOrderInChunkAndFrames) {
    auto chunk = Chunk::create();
    chunk->addFrame();
    for (const char* label : {"IMG_10", "IMG_2", "DSC_1", "IMG_2", "IMG_1"}) {
        chunk->addCamera()->setLabel(label);
    }
    const std::vector<std::shared_ptr<CameraBase>> before = chunk->cameras(0);
    chunk->sortCamerasByLabel();
    std::vector<std::string> labels;
    for (const auto& c : chunk->cameras(0)) labels.push_back(c->label());
    EXPECT_EQ(labels, (std::vector<std::string>{"DSC_1", "IMG_1", "IMG_2", "IMG_2", "IMG_10"}));
    // Equal labels keep their order.
    EXPECT_EQ(chunk->cameras(0)[2], before[1]);
    EXPECT_EQ(chunk->cameras(0)[3], before[3]);
    std::vector<int> frame_keys;
    for (const auto& c : chunk->frameAt(0)->cameras()) frame_keys.push_back(c->key());
    std::vector<int> chunk_keys;
    for (const auto& c : chunk->cameras(0)) chunk_keys.push_back(c->key());
    EXPECT_EQ(frame_keys, chunk_keys);
}

}  // namespace
}  // namespace quarvel
