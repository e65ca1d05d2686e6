#include "core/exceptions.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/group.h"
#include "document/mesh/mesh_model.h"
#include "document_fixture.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

using test::ChangeLog;
using test::TestAsset;

// A product whose data are read on first access.
class LazyAsset : public TestAsset {
public:
    LazyAsset(int type, uint64_t size = 0) : TestAsset(type, nullptr, size) {}
    void load() override {
        ++loads;
        setLoaded(true);
    }
    int loads = 0;
};

TEST(FrameAssets, StoreFollowsTheChunkEntriesAndAnnouncesItsFlag) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    chunk->addAsset(20, 2);
    chunk->addAsset(20, 5);
    auto five = std::make_shared<TestAsset>(20, nullptr);
    auto two = std::make_shared<TestAsset>(20, nullptr);
    ChangeLog log;
    frame->storeAsset(20, 5, five);
    frame->storeAsset(20, 2, two);
    EXPECT_EQ(frame->peekAssets(20), (std::vector<std::shared_ptr<Asset>>{two, five}));
    EXPECT_EQ(frame->peekAsset(20), five) << "the first product stored becomes the active one";
    EXPECT_EQ(five->key(), 5);
    EXPECT_EQ(five->frame(), frame);
    EXPECT_EQ(five->base(), std::static_pointer_cast<ChunkObject>(chunk->assetEntry(20, 5)));
    EXPECT_EQ(log.flagsOf(frame.get()), (std::vector<int>{0x102000, 0x102000}));

    // Storing the same product again, or one another live frame holds, changes nothing.
    auto other = chunk->addFrame();
    log.clear();
    other->storeAsset(20, 2, five);
    frame->storeAsset(20, 5, five);
    EXPECT_TRUE(log.modified.empty());
    EXPECT_FALSE(other->peekAsset(20, 2));

    // Removing the active product leaves the list without an active one.
    frame->removeAssets(20, {5});
    EXPECT_FALSE(five->frame());
    EXPECT_FALSE(frame->peekAsset(20));
    EXPECT_EQ(frame->peekAssets(20).size(), 1u);
    EXPECT_EQ(log.flagsOf(frame.get()), std::vector<int>{0x102000});
    log.clear();
    frame->removeAssets(20, {5, 9});
    EXPECT_TRUE(log.modified.empty()) << "removing keys without product says nothing";
}

TEST(FrameAssets, ProductWithoutChunkEntryIsRefused) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    frame->setModified(false);
    auto product = std::make_shared<TestAsset>(19, nullptr);
    try {
        frame->storeAsset(19, 3, product);
        FAIL() << "a product needs its chunk-level entry";
    } catch (const null_asset& e) {
        EXPECT_STREQ(e.what(), "Null asset");
    }
    EXPECT_TRUE(frame->peekAssets(19).empty());
    EXPECT_FALSE(product->frame());
    EXPECT_FALSE(frame->isModified());
    frame->storeAsset(19, 3, nullptr);  // removing under such a key is no error
}

TEST(FrameAssets, ChunkActiveTypesCreateTheirEntryOnFirstSet) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    EXPECT_FALSE(frame->hasDenseCloud());
    EXPECT_FALSE(frame->denseCloud());
    frame->dropDenseCloud();
    EXPECT_TRUE(chunk->assetKeys(19).empty()) << "dropping nothing creates no entry";
    auto cloud = std::make_shared<TestAsset>(19, nullptr);
    frame->setDenseCloud(cloud);
    EXPECT_EQ(chunk->activeAssetKey(19), 0);
    EXPECT_EQ(frame->peekAsset(19, 0), cloud);
    EXPECT_TRUE(frame->hasDenseCloud());
    EXPECT_FALSE(frame->denseCloud()) << "a product of another class is not a dense cloud";
    EXPECT_EQ(frame->chunkActiveAsset(19), cloud);

    auto model = std::make_shared<MeshModel>();
    frame->setModel(model);
    EXPECT_EQ(frame->model(), model);
    EXPECT_EQ(frame->models(), std::vector<std::shared_ptr<MeshModel>>{model});
    frame->dropModel();
    EXPECT_FALSE(frame->hasModel());
    EXPECT_EQ(chunk->assetKeys(20), KeySet{0}) << "the chunk-level entry stays";
}

TEST(FrameAssets, LoadingGettersReadPeekFormsDoNot) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto masks = std::make_shared<LazyAsset>(24, 5);
    frame->setMasks(masks);
    EXPECT_EQ(frame->peekAsset(24), masks);
    EXPECT_TRUE(frame->hasMasks());
    EXPECT_FALSE(frame->peekMasks()) << "a product of another class is no masks asset";
    EXPECT_EQ(masks->loads, 0);
    EXPECT_EQ(frame->asset(24), masks);
    EXPECT_EQ(frame->asset(24), masks);
    EXPECT_EQ(masks->loads, 1) << "a loaded product is not read again";

    auto cloud = std::make_shared<LazyAsset>(19, 7);
    chunk->addAsset(19, 4);
    frame->storeAsset(19, 4, cloud);
    EXPECT_EQ(frame->peekAllAssets().size(), 2u);
    EXPECT_EQ(frame->dataSize(), 1u + 5u + 7u);
    EXPECT_EQ(cloud->loads, 1);
}

TEST(FrameAssets, SizesOfAFrameWithoutProducts) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    ASSERT_TRUE(frame->peekAllAssets().empty());
    EXPECT_EQ(frame->dataSize(), 1u);
    frame->setModified(false);
    EXPECT_EQ(frame->unsavedDataSize(), 0u);
    frame->setModified(true);
    EXPECT_EQ(frame->unsavedDataSize(), 1u);
}

TEST(FrameAssets, ReplacedProductFoldersAreQueued) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto old_masks = std::make_shared<TestAsset>(24, nullptr);
    old_masks->setPath("/p.files/0/0/masks/masks.zip");
    frame->setMasks(old_masks);
    EXPECT_EQ(frame->unsavedAssetFolders(), std::vector<std::string>{"/p.files/0/0/masks"});
    frame->setMasks(std::make_shared<TestAsset>(24, nullptr));
    EXPECT_EQ(frame->obsoleteAssetFolders(), std::vector<std::string>{"/p.files/0/0/masks"});
    EXPECT_FALSE(old_masks->frame());
}

TEST(FrameAssets, ChangeFlagsPerType) {
    const std::vector<std::pair<int, int>> table = {{16, 0x120000},
                                                    {18, 0x100400},
                                                    {19, 0x101000},
                                                    {20, 0x102000},
                                                    {21, 0x104000},
                                                    {22, 0x108000},
                                                    {23, 0x110000},
                                                    {24, 0x100100},
                                                    {25, 0x100800},
                                                    {26, 0x100200},
                                                    {27, 0x140000},
                                                    {30, 0x180000},
                                                    {17, 0x100000},
                                                    {29, 0x100000},
                                                    {3, 0x100000}};
    for (const auto& entry : table)
        EXPECT_EQ(Frame::assetChangeFlag(entry.first), entry.second) << entry.first;
}

// A product whose copy reports the start and the end of its progress range.
class ReportingAsset : public TestAsset {
public:
    ReportingAsset(int type, uint64_t size) : TestAsset(type, nullptr, size) {}
    std::shared_ptr<Asset> clone(const std::shared_ptr<Frame>& target,
                                 int key,
                                 const ProgressCallback& progress) override {
        progress.progress(0);
        progress.progress(100);
        return TestAsset::clone(target, key, progress);
    }
};

TEST(FrameAssets, CopiesShareTheProgressRangeByDataSize) {
    struct Case {
        uint64_t first;
        uint64_t second;
        std::vector<double> reported;
    };
    for (const Case& c : {Case{1, 3, {0, 25, 25, 100}}, Case{0, 0, {0, 0, 0, 0}}}) {
        auto source = Chunk::create();
        source->addAsset(19, 0);
        source->addAsset(20, 0);
        auto from = source->addFrame();
        from->storeAsset(19, 0, std::make_shared<ReportingAsset>(19, c.first));
        from->storeAsset(20, 0, std::make_shared<ReportingAsset>(20, c.second));
        auto target_chunk = Chunk::create();
        target_chunk->addAsset(19, 0);
        target_chunk->addAsset(20, 0);
        auto to = target_chunk->addFrame();
        test::RecordingProgress progress;
        from->copyAssetsTo("/p.files/1/0/frame.zip", to, progress);
        EXPECT_EQ(progress.values, c.reported);
        EXPECT_EQ(to->path(), "/p.files/1/0/frame.zip");
        EXPECT_TRUE(to->peekAsset(19, 0));
        EXPECT_TRUE(to->peekAsset(20, 0));
    }
    auto lonely = Chunk::create()->addFrame();
    EXPECT_THROW(lonely->copyAssetsTo("", nullptr, ProgressCallback()), null_frame);
}

TEST(FrameAssets, AFrameWithoutChunkStoresNothing) {
    std::shared_ptr<Frame> frame;
    {
        auto chunk = Chunk::create();
        frame = chunk->addFrame();
    }
    auto product = std::make_shared<TestAsset>(18, nullptr);
    frame->setPointCloud(product);
    frame->storeAsset(18, 0, product);
    EXPECT_FALSE(product->frame());
    EXPECT_FALSE(frame->hasDenseCloud());
}

}  // namespace
}  // namespace quarvel
