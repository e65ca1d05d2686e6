#include "core/xml_document.h"
#include "document/asset.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/group.h"
#include "document/sensor.h"
#include "document/shapes/shapes.h"
#include "document/workspace.h"
#include "project/workspace_store.h"
#include "xml_test_util.h"

#include <gtest/gtest.h>

#include <memory>

namespace quarvel {
namespace {

using test::parse;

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
                  "Invalid asset id"},
             Case{R"(<chunk><models><model id="abc"/></models></chunk>)", "Invalid asset id"},
             Case{R"(<chunk><models><model id="1.5"/></models></chunk>)", "Invalid asset id"},
             Case{R"(<chunk><models><model id="1"/><model id="1"/></models></chunk>)",
                  "Invalid asset id"},
             Case{R"(<chunk><frames><frame/></frames></chunk>)", "Missing frame id"},
             Case{R"(<chunk><frames><frame id="x"/></frames></chunk>)", "Invalid frame id"},
             Case{R"(<chunk><frames><frame id="0"/><frame id="0"/></frames></chunk>)",
                  "Invalid frame id"},
             Case{R"(<chunk><cameras><camera id="abc"/></cameras></chunk>)", "Invalid camera id"},
             Case{R"(<chunk><cameras><camera id="2"/><camera id="2"/></cameras></chunk>)",
                  "Invalid camera id"},
             Case{R"(<chunk><sensors><sensor id="s"/></sensors></chunk>)", "Invalid sensor id"},
             Case{R"(<chunk><sensors><sensor id="0"/><sensor id="0"/></sensors></chunk>)",
                  "Invalid sensor id"},
             Case{R"(<chunk><cameras><group id="g"/></cameras></chunk>)",
                  "Invalid camera group id"},
             Case{R"(<chunk><cameras><group id="1"/><group id="1"/></cameras></chunk>)",
                  "Invalid camera group id"},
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

TEST(ChunkDocument, VersionsUpToTheNewestReadableOneLoad) {
    struct Case {
        const char* version;
        bool loads;
    };
    for (const Case& c : {Case{"", true},
                          Case{"1.2.0", true},
                          Case{"1.4.5", true},
                          Case{"1.4.6", false},
                          Case{"1.5.0", false}}) {
        SCOPED_TRACE(c.version);
        Sample sample;
        auto doc = parse(std::string("<chunk label=\"v\"") +
                         (*c.version ? std::string(" version=\"") + c.version + "\"" : "") + "/>");
        WorkspaceStore store;
        if (c.loads) {
            store.readChunkDocument(sample.chunk, *doc->root);
            EXPECT_EQ(sample.chunk->label(), "v");
        } else {
            try {
                store.readChunkDocument(sample.chunk, *doc->root);
                FAIL() << "loaded";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Unsupported project version");
            }
        }
    }
}

TEST(ChunkDocument, RigChunksAreWrittenInTheNewerLayout) {
    Sample sample;
    WorkspaceStore store;
    XML::Document plain;
    store.writeChunkDocument(sample.chunk, plain, std::string());
    EXPECT_EQ(plain.root->property("version", ""), "1.2.0");
    auto master = sample.chunk->addSensor();
    sample.chunk->addSensor()->setMaster(master);
    XML::Document rig;
    store.writeChunkDocument(sample.chunk, rig, std::string());
    EXPECT_EQ(rig.root->property("version", ""), "1.4.0");
}

TEST(ChunkDocument, CompleteTransformWithoutSystemReadsAsLocal) {
    for (bool complete : {true, false}) {
        SCOPED_TRACE(complete ? "complete" : "without scale");
        Sample sample;
        ChunkTransform transform;
        transform.setTranslation(vector3<double>(1, 2, 3));
        transform.setRotation(matrix3x3<double>::identityMatrix());
        if (complete) transform.setScale(2);
        sample.chunk->setTransform(transform);
        sample.chunk->setCrs(CoordinateSystem());
        ASSERT_FALSE(sample.chunk->crs().isValid());
        auto doc = parse("<chunk/>");
        WorkspaceStore store;
        store.readChunk(doc->root.get(), sample.chunk);
        EXPECT_EQ(sample.chunk->crs().isLocal(), complete);
    }
}

TEST(ProjectDocument, ChunkListBindsChunksAndKeepsKeysUnique) {
    struct Case {
        const char* xml;
        std::vector<uint32_t> keys;
        int next_key;
    };
    for (
        const Case& c : {
            Case{
                R"(<chunks next_id="7"><chunk id="0" path="0/chunk.zip"/><chunk id="1"/></chunks>)",
                {0, 1},
                7},
            Case{R"(<chunks next_id="1"><chunk id="4" path="4/chunk.zip"/></chunks>)", {4}, 5},
            Case{R"(<chunks next_id="2"><chunk path="9/chunk.zip"/></chunks>)", {2}, 3},
        }) {
        SCOPED_TRACE(c.xml);
        auto document = std::make_shared<Workspace>();
        document->setDataPath("/q/y.files/project.zip");
        auto doc = parse(std::string("<document version=\"1.2.0\">") + c.xml + "</document>");
        WorkspaceStore store;
        store.readProjectDocument(*document, *doc->root);
        std::vector<uint32_t> keys;
        for (const auto& chunk : document->peekChunks()) keys.push_back(chunk->key());
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(document->nextChunkKey(), c.next_key);
    }
    auto document = std::make_shared<Workspace>();
    document->setDataPath("/q/y.files/project.zip");
    auto doc = parse(R"(<document><chunks><chunk id="2" path="2/chunk.zip"/></chunks></document>)");
    WorkspaceStore store;
    store.readProjectDocument(*document, *doc->root);
    auto chunk = document->peekChunks().at(0);
    EXPECT_EQ(chunk->path(), "/q/y.files/2/chunk.zip");
    EXPECT_FALSE(chunk->isLoaded());
    EXPECT_FALSE(chunk->isModified(false));
}

TEST(ProjectDocument, ReadingMakesTheChunkListEqualToTheDocument) {
    auto document = std::make_shared<Workspace>();
    for (int i = 0; i < 3; ++i) document->addChunk();
    auto doc = parse(R"(<document><chunks next_id="3" active_id="2">
        <chunk id="0"/><chunk id="2"/></chunks></document>)");
    WorkspaceStore store;
    store.readProjectDocument(*document, *doc->root);
    EXPECT_EQ(keysOf(document->peekChunks()), (KeySet{0, 2}));
    EXPECT_EQ(document->activeChunkKey(), 2);

    // A document without a chunk list leaves the chunks as they are.
    auto bare = parse("<document/>");
    store.readProjectDocument(*document, *bare->root);
    EXPECT_EQ(document->chunkCount(), 2u);
}

TEST(ProjectDocument, OutOfRangeChunkIdIsRefused) {
    for (const char* id : {"2147483647", "99999999999", "nan"}) {
        SCOPED_TRACE(id);
        auto document = std::make_shared<Workspace>();
        auto doc = parse(std::string(R"(<document><chunks><chunk id=")") + id +
                         R"("/></chunks></document>)");
        WorkspaceStore store;
        try {
            store.readProjectDocument(*document, *doc->root);
            FAIL() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Invalid chunk id");
        }
    }
}

TEST(FrameBody, ProductElementsBindArchivesBesideTheFrame) {
    Sample sample;
    sample.document->setDataPath("/p/x.files/project.zip");
    sample.chunk->setPath("/p/x.files/0/chunk.zip");
    auto frame = sample.chunk->frameNoLoad(1);
    auto doc = parse(R"(<frame version="1.2.0">
        <dense_cloud id="3" path="dense_cloud/dense_cloud.zip"/>
        <dense_cloud path="dense_cloud.1/dense_cloud.zip"/>
        <model id="0"/>
        <photo path="elsewhere.zip"/>
        <contours path="contours/contours.zip"/>
      </frame>)");
    WorkspaceStore store;
    ASSERT_TRUE(store.readFrame(doc->root.get(), frame, "/p/x.files/0/1/frame.zip"));

    // A keyed product without id lies under key 0; a missing entry is created for key 3.
    EXPECT_EQ(sample.chunk->assetKeys(AssetType::DenseCloud), (KeySet{0, 1, 3}));
    auto three = frame->peekAsset(AssetType::DenseCloud, 3);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->path(), "/p/x.files/0/1/dense_cloud/dense_cloud.zip");
    EXPECT_FALSE(three->isLoaded());
    ASSERT_NE(frame->peekAsset(AssetType::DenseCloud, 0), nullptr);
    EXPECT_EQ(frame->peekAsset(AssetType::DenseCloud, 0)->path(),
              "/p/x.files/0/1/dense_cloud.1/dense_cloud.zip");
    // An element without a path binds nothing.
    EXPECT_EQ(frame->peekAsset(AssetType::Model, 0), nullptr);
    // Contour lines without shapes give a shapes asset that takes them in when loaded.
    auto shapes = std::dynamic_pointer_cast<Shapes>(frame->peekAsset(AssetType::Shapes));
    ASSERT_NE(shapes, nullptr);
    EXPECT_EQ(shapes->path(), "");
    EXPECT_EQ(shapes->contoursPath(), "/p/x.files/0/1/contours/contours.zip");

    // Written back, the frame names the same archives relative to its own; the shapes, never
    // stored, have no archive to name yet.
    XML::Node written("frame");
    ASSERT_TRUE(store.writeFrame(&written, frame, "/p/x.files/0/1/frame.zip"));
    std::vector<std::string> elements;
    for (const auto& child : written.childNodes)
        elements.push_back(child->name + ":" + child->property("id", "-") + ":" +
                           child->property("path", ""));
    EXPECT_EQ(elements,
              (std::vector<std::string>{"dense_cloud:0:dense_cloud.1/dense_cloud.zip",
                                        "dense_cloud:3:dense_cloud/dense_cloud.zip",
                                        "shapes:-:"}));
}

}  // namespace
}  // namespace quarvel
