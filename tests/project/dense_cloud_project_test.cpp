#include "core/file_utils.h"
#include "core/progress.h"
#include "document/asset_makers.h"
#include "document/chunk.h"
#include "document/dense/dense_cloud.h"
#include "document/dense_cloud_fixture.h"
#include "document/frame.h"
#include "document/workspace.h"
#include "project/project_file.h"
#include "project/project_io.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quarvel {
namespace {

const ProgressCallback silent;

class DenseCloudProject : public ::testing::Test {
protected:
    void SetUp() override {
        installProjectIo();
        registerAssetMakers();
        createDirectory(dir.file("a"));
        createDirectory(dir.file("b"));
    }

    // A project whose one frame holds a freshly built cloud of a few hundred thousand points.
    std::shared_ptr<Workspace> project() {
        auto document = std::make_shared<Workspace>();
        auto chunk = document->addChunk();
        chunk->addFrame();
        chunk->addAsset(AssetType::DenseCloud, 2);
        source = std::make_shared<DenseCloud>();
        auto tile = std::make_shared<DenseCloud::Tile>();
        tile->points = test::denseBlock(300000, 99);
        source->addTile(tile);
        source->setStatistics(test::denseStatistics(*tile->points), true);
        source->setStatistics(test::denseStatistics(*tile->points), false);
        chunk->frames()[0]->setDenseCloud(2, source);
        return document;
    }

    static std::shared_ptr<DenseCloud> cloudOf(Workspace& document) {
        return document.chunk(0)->frames()[0]->denseCloud(2);
    }

    std::shared_ptr<DenseCloud> source;
    test::TempDir dir;
};

TEST_F(DenseCloudProject, SurvivesSaveReopenAndSaveAsWithTheOriginalDeleted) {
    ASSERT_NE(saveProjectCopy(*project(), dir.file("a/site.qvx"), silent), nullptr);

    auto opened = std::make_shared<Workspace>();
    ASSERT_TRUE(openProject(*opened, dir.file("a/site.qvx")));
    // The frame names the cloud's archive; the cloud's document is read on first use only.
    auto peeked = opened->chunk(0)->frames()[0]->peekDenseCloud(2);
    ASSERT_NE(peeked, nullptr);
    EXPECT_FALSE(peeked->isLoaded());
    EXPECT_TRUE(peeked->tiles().empty());
    std::shared_ptr<DenseCloud> reopened = cloudOf(*opened);
    EXPECT_EQ(reopened, peeked);
    ASSERT_NE(reopened, nullptr);
    EXPECT_TRUE(reopened->isLoaded());
    EXPECT_EQ(reopened->pointCount(), source->pointCount());
    EXPECT_EQ(reopened->storedStatistics().pointCount, source->storedStatistics().pointCount);
    ASSERT_EQ(reopened->tiles().size(), 1u);
    EXPECT_EQ(fileName(reopened->tiles()[0]->path), "dense_cloud.oc3");
    EXPECT_EQ(parentPath(reopened->tiles()[0]->path), reopened->folder());
    test::expectSamePoints(source, reopened);

    ASSERT_NE(saveProjectCopy(*opened, dir.file("b/copy.qvx"), silent), nullptr);
    opened.reset();
    reopened.reset();
    ASSERT_TRUE(removeDirectoryRecursive(dir.file("a")));
    auto copy = std::make_shared<Workspace>();
    ASSERT_TRUE(openProject(*copy, dir.file("b/copy.qvx")));
    std::shared_ptr<DenseCloud> copied = cloudOf(*copy);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->tiles()[0]->path.rfind(dir.file("b/"), 0), 0u);
    test::expectSamePoints(source, copied);
}

TEST_F(DenseCloudProject, CloneIntoAnotherFrameOfAnotherFolder) {
    auto saved = saveProjectCopy(*project(), dir.file("a/site.qvx"), silent);
    ASSERT_NE(saved, nullptr);
    std::shared_ptr<DenseCloud> cloud = cloudOf(*saved);
    auto other = saved->chunk(0)->addFrame();
    createDirectory(dir.file("a/site.files/0/5"));
    other->setPath(dir.file("a/site.files/0/5/frame.zip"));
    auto cloned = std::dynamic_pointer_cast<DenseCloud>(cloud->clone(other, 2, silent));
    ASSERT_NE(cloned, nullptr);
    EXPECT_EQ(other->denseCloud(2), cloned);
    EXPECT_EQ(cloned->path(), dir.file("a/site.files/0/5/dense_cloud/dense_cloud.zip"));
    EXPECT_EQ(cloned->tiles()[0]->path, dir.file("a/site.files/0/5/dense_cloud/dense_cloud.oc3"));
    EXPECT_TRUE(cloned->isModified());
    test::expectSamePoints(source, cloned);
    // The copy is written whole by the frame's next store.
    cloned->store();
    auto stored = std::make_shared<DenseCloud>(cloned->path(), nullptr);
    stored->load();
    test::expectSamePoints(source, stored);
}

TEST_F(DenseCloudProject, StoreFindsTheFirstFreeFolder) {
    auto saved = saveProjectCopy(*project(), dir.file("a/site.qvx"), silent);
    ASSERT_NE(saved, nullptr);
    auto frame = saved->chunk(0)->frames()[0];
    const std::string folder = frame->folder();
    createDirectory(folder + "/dense_cloud.1");
    saved->chunk(0)->addAsset(AssetType::DenseCloud, 3);
    auto second = std::make_shared<DenseCloud>();
    frame->setDenseCloud(3, second);
    second->store();
    EXPECT_EQ(second->path(), folder + "/dense_cloud.2/dense_cloud.zip");
    EXPECT_TRUE(fileExists(second->path()));
}

}  // namespace
}  // namespace quarvel
