#include "core/xml_document.h"
#include "document/asset.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/group.h"
#include "document/workspace.h"
#include "project/workspace_store.h"

#include <gtest/gtest.h>

#include <memory>

namespace quarvel {
namespace {

std::unique_ptr<XML::Document> parse(const std::string& xml) {
    auto document = std::make_unique<XML::Document>();
    document->parse(xml);
    return document;
}

// A chunk of a document with frames 0, 1, 2, dense cloud entries 0 (labelled) and 1, model 0.
struct Sample {
    Sample() {
        chunk = document->addChunk();  // with frame 0
        chunk->addFrame();
        chunk->addFrame();
        chunk->addAsset(AssetType::DenseCloud, 0)->setLabel("Old label");
        chunk->addAsset(AssetType::DenseCloud, 1);
        chunk->addAsset(AssetType::Model, 0);
    }
    std::shared_ptr<Workspace> document = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> chunk;
};

TEST(ChunkLists, ReadingMakesTheListsEqualToTheDocument) {
    Sample sample;
    auto chunk = sample.chunk;
    auto doc = parse(R"(<chunk>
        <dense_clouds next_id="1" active_id="9">
          <dense_cloud id="0"/><dense_cloud id="4" label="Fine"/>
        </dense_clouds>
        <frames next_id="1"><frame id="0"/><frame id="2"/></frames>
      </chunk>)");
    WorkspaceStore store;
    ASSERT_TRUE(store.readChunk(doc->root.get(), chunk));

    EXPECT_EQ(chunk->frameKeyList(), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(store.frame_keys, (KeySet{0, 2}));
    // A next key below a key in use is raised past it, so a new frame cannot collide.
    EXPECT_EQ(chunk->nextFrameKey(), 3);

    EXPECT_EQ(chunk->assetKeys(AssetType::DenseCloud), (KeySet{0, 4}));
    EXPECT_EQ(chunk->assetEntry(AssetType::DenseCloud, 0)->label(), "");
    EXPECT_EQ(chunk->assetEntry(AssetType::DenseCloud, 4)->label(), "Fine");
    EXPECT_EQ(chunk->nextAssetKey(AssetType::DenseCloud), 5);
    // An active key naming no entry is not kept.
    EXPECT_EQ(chunk->activeAssetKey(AssetType::DenseCloud), -1);
    // A kind without its list element loses every entry.
    EXPECT_TRUE(chunk->assetKeys(AssetType::Model).empty());
}

TEST(ChunkLists, FilterLeavesOtherPartsUntouched) {
    Sample sample;
    auto chunk = sample.chunk;
    auto doc = parse("<chunk label=\"x\"/>");
    WorkspaceStore store;
    store.setItems({WorkspaceStore::ItemCameras});
    ASSERT_TRUE(store.readChunk(doc->root.get(), chunk));
    EXPECT_EQ(chunk->label(), "x");
    EXPECT_EQ(chunk->frameCount(), 3u);
    EXPECT_EQ(chunk->assetKeys(AssetType::DenseCloud), (KeySet{0, 1}));
    EXPECT_EQ(chunk->assetKeys(AssetType::Model), (KeySet{0}));
}

TEST(ChunkLists, ListWritersOmitWhatIsEmptyOrDefault) {
    Sample sample;
    auto chunk = sample.chunk;
    chunk->setActiveAssetKey(AssetType::Model, -1);
    WorkspaceStore store;
    XML::Node node("chunk");
    ASSERT_TRUE(store.writeChunk(&node, chunk, std::string()));
    EXPECT_EQ(node.findChild("depth_map_sets"), nullptr);
    const XML::Node* models = node.findChild("models");
    ASSERT_NE(models, nullptr);
    EXPECT_FALSE(models->hasProperty("active_id"));
    EXPECT_FALSE(models->child(0)->hasProperty("label"));
    const XML::Node* frames = node.findChild("frames");
    ASSERT_NE(frames, nullptr);
    ASSERT_EQ(frames->childCount(), 3u);
    // Without a base path no archive paths are written.
    EXPECT_FALSE(frames->child(0)->hasProperty("path"));
}

TEST(ChunkLists, LooseIdsAreRefused) {
    struct Case {
        const char* xml;
        const char* message;
    };
    for (const Case& c : {
             Case{R"(<chunk><models><model label="a"/></models></chunk>)", "Missing asset id"},
             Case{R"(<chunk><models><model id="-2"/></models></chunk>)", "Missing asset id"},
             Case{R"(<chunk><models><model id="99999999999"/></models></chunk>)",
                  "Missing asset id"},
             Case{R"(<chunk><frames><frame/></frames></chunk>)", "Missing frame id"},
         }) {
        SCOPED_TRACE(c.xml);
        Sample sample;
        auto chunk = sample.chunk;
        auto doc = parse(c.xml);
        WorkspaceStore store;
        try {
            store.readChunk(doc->root.get(), chunk);
            FAIL() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace quarvel
