#include "core/exceptions.h"
#include "core/progress.h"
#include "core/xml_document.h"
#include "document/asset.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/group.h"
#include "document/meta_data.h"
#include "document/sensor.h"
#include "document/workspace.h"
#include "project/project_file.h"
#include "project/project_io.h"
#include "project/workspace_store.h"
#include "project/zip/zip_reader.h"
#include "stored_product.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <tuple>

namespace quarvel {
namespace {

using test::StoredProduct;

const ProgressCallback silent;

std::string docXml(const std::string& archive) {
    ZipReader reader;
    reader.open(archive, true);
    std::string text;
    reader.extractFile("doc.xml", text);
    return text;
}

std::unique_ptr<XML::Document> parsedDoc(const std::string& archive) {
    auto document = std::make_unique<XML::Document>();
    document->parse(docXml(archive));
    return document;
}

std::shared_ptr<StoredProduct> addProduct(const std::shared_ptr<Frame>& frame,
                                          int type,
                                          int key,
                                          const std::string& content) {
    auto product = std::make_shared<StoredProduct>(type, frame);
    product->content = content;
    if (key < 0)
        frame->setActiveAsset(type, product);
    else
        frame->setAsset(type, key, product);
    return product;
}

// Chunks 0, 1 and 5; chunk 0 with two frames, product lists of two kinds and products in
// both frames; document metadata.
std::shared_ptr<Workspace> sampleProject() {
    auto document = std::make_shared<Workspace>();
    auto survey = document->addChunk();
    survey->setLabel("Survey \"north\" & <east>");
    survey->setEnabled(false);
    survey->addFrame();
    survey->addAsset(AssetType::DenseCloud)->setLabel("Dense A");
    survey->addAsset(AssetType::DenseCloud, 3);
    survey->setActiveAssetKey(AssetType::DenseCloud, 3);
    survey->setNextAssetKey(AssetType::DenseCloud, 7);
    survey->addAsset(AssetType::Model, 2)->setLabel("Mesh");
    survey->setActiveAssetKey(AssetType::Model, -1);
    survey->setNextFrameKey(9);
    auto sensor = survey->addSensor();
    sensor->setLabel("Body 24mm");
    sensor->setResolution(6000, 4000);
    sensor->setPixelSize(0.0039, 0.0039);
    sensor->setFocalLength(24);
    Calibration calibration(1, 6000, 4000);
    calibration.f = 6153.8;
    calibration.cx = 12.25;
    calibration.cy = -7.5;
    sensor->setUserCalibration(calibration);
    auto second = survey->addSensor();
    second->setLabel("Second");
    second->setResolution(4000, 3000);
    ChunkTransform placement;
    placement.setTranslation(vector3<double>(4.1e6, 2.9e5, 4.8e6));
    placement.setRotation(matrix3x3<double>::identityMatrix());
    placement.setScale(1.5);
    survey->setTransform(placement);
    survey->setCrs(CoordinateSystem("LOCAL"));
    oriented_bbox3<double> region;
    region.center = vector3<double>(1, 2, 3);
    region.size = vector3<double>(10, 20, 5);
    survey->setRegion(region);
    auto chunk_meta = std::make_shared<MetaData>();
    chunk_meta->setValue("Info/Site", "Quarry");
    survey->setMeta(chunk_meta);
    auto group = survey->addCameraGroup();
    group->setLabel("Flight 1");
    for (int i = 0; i < 3; ++i) {
        auto camera = survey->addCamera();
        camera->setLabel("IMG_000" + std::to_string(i));
        if (i == 1) camera->setGroup(group);
        if (i == 2) camera->setEnabled(false);
        camera->setSensor(i == 2 ? second : sensor);
        matrix4x4<double> pose = matrix4x4<double>::identityMatrix();
        pose(0, 3) = 10.5 * i;
        pose(2, 3) = -3.25;
        if (i != 0) camera->setTransform(pose);
    }
    auto frames = survey->frames();
    addProduct(frames[0], AssetType::DenseCloud, 0, "cloud zero");
    addProduct(frames[0], AssetType::DenseCloud, 3, "cloud three");
    addProduct(frames[0], AssetType::Masks, -1, "masks");
    addProduct(frames[1], AssetType::Model, 2, "mesh two");
    document->addChunk()->setLabel("Empty");
    auto five = document->createChunk(5);
    five->setLabel("Five");
    document->setActiveChunk(five);
    auto meta = std::make_shared<MetaData>();
    meta->setValue("Info/Author", "Ann");
    document->setMeta(meta);
    return document;
}

struct FrameState {
    std::map<std::pair<int, int>, std::string> products;  // (type, key) -> content
};

struct ChunkState {
    std::string label;
    bool enabled = true;
    int next_frame_key = 0;
    std::vector<int32_t> frame_keys;
    std::map<int, std::vector<std::pair<int, std::string>>> entries;  // type -> (key, label)
    std::map<int, int> active_keys;
    std::map<int, int> next_keys;
    std::map<int, FrameState> frames;
    // key -> label, enabled, group key, aligned, transform text
    std::map<int, std::tuple<std::string, bool, int, bool, std::string>> cameras;
    std::vector<std::pair<int, std::string>> camera_groups;
    std::map<int, int> camera_sensors;
    // key -> label, width, height, focal length, initial f, cx, cy
    std::map<int, std::tuple<std::string, uint64_t, uint64_t, double, double, double, double>>
        sensors;
    std::string transform;
    bool crs_valid = false;
    std::string region;
    std::map<std::string, std::string> meta;
};

std::string matrixText(const matrix4x4<double>& m) {
    std::string text;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) text += std::to_string(m(r, c)) + " ";
    return text;
}

ChunkState stateOf(const std::shared_ptr<Chunk>& chunk) {
    ChunkState state;
    state.label = chunk->label();
    state.enabled = chunk->enabled();
    state.next_frame_key = chunk->nextFrameKey();
    state.frame_keys = chunk->frameKeyList();
    for (int type : {19, 20, 21, 22, 23, 25}) {
        for (const auto& entry : chunk->assetEntries(type))
            state.entries[type].emplace_back(entry->key(), entry->label());
        state.active_keys[type] = chunk->activeAssetKey(type);
        if (!chunk->assetEntries(type).empty()) state.next_keys[type] = chunk->nextAssetKey(type);
    }
    for (const auto& camera : chunk->cameras(0)) {
        auto group = camera->group();
        state.cameras[camera->key()] = std::make_tuple(camera->label(),
                                                       camera->enabled(),
                                                       group ? group->key() : -1,
                                                       camera->isAligned(),
                                                       matrixText(camera->storedTransform()));
    }
    for (const auto& camera : chunk->cameras(0))
        state.camera_sensors[camera->key()] = camera->sensor() ? camera->sensor()->key() : -1;
    for (const auto& sensor : chunk->sensors(0)) {
        const Calibration c = sensor->userCalibration();
        state.sensors[sensor->key()] = std::make_tuple(sensor->label(),
                                                       sensor->width(),
                                                       sensor->height(),
                                                       sensor->focalLength(),
                                                       c.f,
                                                       c.cx,
                                                       c.cy);
    }
    state.transform = matrixText(chunk->transform().matrix());
    state.crs_valid = chunk->crs().isValid();
    const oriented_bbox3<double> region = chunk->region();
    for (int k = 0; k < 3; ++k)
        state.region += std::to_string(region.center[k]) + " " + std::to_string(region.size[k]);
    if (chunk->meta()) state.meta = chunk->meta()->values();
    for (const auto& group : chunk->cameraGroups())
        state.camera_groups.emplace_back(group->key(), group->label());
    for (const auto& frame : chunk->frames()) {
        FrameState& f = state.frames[frame->key()];
        for (const auto& asset : frame->peekAllAssets()) {
            auto product = std::dynamic_pointer_cast<StoredProduct>(asset);
            EXPECT_NE(product, nullptr);
            if (!product) continue;
            product->load();
            f.products[{asset->type(), asset->key()}] = product->content;
        }
    }
    return state;
}

void expectSameChunk(const ChunkState& a, const ChunkState& b) {
    EXPECT_EQ(a.label, b.label);
    EXPECT_EQ(a.enabled, b.enabled);
    EXPECT_EQ(a.next_frame_key, b.next_frame_key);
    EXPECT_EQ(a.frame_keys, b.frame_keys);
    EXPECT_EQ(a.entries, b.entries);
    EXPECT_EQ(a.active_keys, b.active_keys);
    EXPECT_EQ(a.next_keys, b.next_keys);
    EXPECT_EQ(a.cameras, b.cameras);
    EXPECT_EQ(a.camera_groups, b.camera_groups);
    EXPECT_EQ(a.camera_sensors, b.camera_sensors);
    EXPECT_EQ(a.sensors, b.sensors);
    EXPECT_EQ(a.transform, b.transform);
    EXPECT_EQ(a.crs_valid, b.crs_valid);
    EXPECT_EQ(a.region, b.region);
    EXPECT_EQ(a.meta, b.meta);
    ASSERT_EQ(a.frames.size(), b.frames.size());
    for (const auto& [key, frame] : a.frames) {
        SCOPED_TRACE("frame " + std::to_string(key));
        EXPECT_EQ(frame.products, b.frames.at(key).products);
    }
}

void expectSameDocument(const Workspace& a, const Workspace& b) {
    EXPECT_EQ(a.nextChunkKey(), b.nextChunkKey());
    EXPECT_EQ(a.activeChunkKey(), b.activeChunkKey());
    ASSERT_TRUE(a.meta() && b.meta());
    EXPECT_EQ(a.meta()->values(), b.meta()->values());
    const auto chunks = a.peekChunks();
    ASSERT_EQ(chunks.size(), b.chunkCount());
    for (const auto& chunk : chunks) {
        SCOPED_TRACE("chunk " + std::to_string(chunk->key()));
        auto other = b.chunk(chunk->key());
        ASSERT_NE(other, nullptr);
        expectSameChunk(stateOf(chunk), stateOf(other));
    }
}

class ProjectDocuments : public ::testing::Test {
protected:
    void SetUp() override { installProjectIo(); }
    StoredProduct::Registration products{AssetType::DenseCloud, AssetType::Model, AssetType::Masks};
    test::TempDir dir;
};

TEST_F(ProjectDocuments, SavedProjectOpensIdentically) {
    auto source = sampleProject();
    const std::string qvx = dir.file("site.qvx");
    auto saved = saveProjectCopy(*source, qvx, silent);
    ASSERT_NE(saved, nullptr);

    auto opened = std::make_shared<Workspace>();
    ASSERT_TRUE(openProject(*opened, qvx));
    EXPECT_EQ(opened->dataPath(), dir.file("site.files/project.zip"));
    EXPECT_TRUE(opened->isReadOnly());
    expectSameDocument(*source, *opened);

    // The opened document guards its folder with the lock file and gives it up again.
    ASSERT_TRUE(opened->lock(false));
    struct stat st;
    EXPECT_EQ(::stat(dir.file("site.files/lock").c_str(), &st), 0);
    opened->unlock();
    EXPECT_NE(::stat(dir.file("site.files/lock").c_str(), &st), 0);
}

TEST_F(ProjectDocuments, ArchivesLieInKeyFoldersWithRelativePaths) {
    auto saved = saveProjectCopy(*sampleProject(), dir.file("site.qvx"), silent);
    ASSERT_NE(saved, nullptr);
    const std::string data = dir.file("site.files");

    auto project = parsedDoc(data + "/project.zip");
    ASSERT_EQ(project->root->name, "document");
    EXPECT_EQ(project->root->property("version", ""), "1.2.0");
    const XML::Node* chunks = project->root->findChild("chunks");
    ASSERT_NE(chunks, nullptr);
    EXPECT_EQ(chunks->property("next_id", ""), "6");
    std::vector<std::string> paths;
    for (const XML::Node* chunk : chunks->children("chunk"))
        paths.push_back(chunk->property("id", "") + ":" + chunk->property("path", ""));
    EXPECT_EQ(paths, (std::vector<std::string>{"0:0/chunk.zip", "1:1/chunk.zip", "5:5/chunk.zip"}));

    auto chunk = parsedDoc(data + "/0/chunk.zip");
    EXPECT_EQ(chunk->root->property("version", ""), "1.2.0");
    EXPECT_EQ(chunk->root->property("enabled", ""), "0");
    const XML::Node* dense = chunk->root->findChild("dense_clouds");
    ASSERT_NE(dense, nullptr);
    EXPECT_EQ(dense->property("next_id", ""), "7");
    EXPECT_EQ(dense->property("active_id", ""), "3");
    const XML::Node* models = chunk->root->findChild("models");
    ASSERT_NE(models, nullptr);
    EXPECT_FALSE(models->hasProperty("active_id"));
    EXPECT_EQ(chunk->root->findChild("depth_map_sets"), nullptr);
    const XML::Node* frames = chunk->root->findChild("frames");
    ASSERT_NE(frames, nullptr);
    EXPECT_EQ(frames->property("next_id", ""), "9");
    ASSERT_EQ(frames->childCount(), 2u);
    EXPECT_EQ(frames->child(1)->property("path", ""), "1/frame.zip");
    // A chunk archive never embeds frame bodies.
    EXPECT_EQ(frames->child(0)->childCount(), 0u);

    auto frame = parsedDoc(data + "/0/0/frame.zip");
    ASSERT_EQ(frame->root->name, "frame");
    std::vector<std::string> elements;
    for (const auto& child : frame->root->childNodes)
        elements.push_back(child->name + ":" + child->property("id", "-") + ":" +
                           child->property("path", ""));
    EXPECT_EQ(elements,
              (std::vector<std::string>{"cameras:-:",
                                        "masks:-:product24_0/product.zip",
                                        "dense_cloud:0:product19_0/product.zip",
                                        "dense_cloud:3:product19_3/product.zip"}));
}

TEST_F(ProjectDocuments, OpeningReadsChunksAndFramesOnlyWhenNeeded) {
    ASSERT_NE(saveProjectCopy(*sampleProject(), dir.file("site.qvx"), silent), nullptr);
    auto opened = std::make_shared<Workspace>();
    ASSERT_TRUE(openProject(*opened, dir.file("site.qvx")));
    for (const auto& chunk : opened->peekChunks()) EXPECT_FALSE(chunk->isLoaded());
    auto chunk = opened->chunk(0);
    EXPECT_TRUE(chunk->isLoaded());
    EXPECT_FALSE(chunk->isModified(false));
    auto frame = chunk->frameNoLoad(1);
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(frame->isLoaded());
    EXPECT_EQ(frame->path(), dir.file("site.files/0/1/frame.zip"));
    frame->load(silent);
    auto model = frame->peekAsset(AssetType::Model, 2);
    ASSERT_NE(model, nullptr);
    EXPECT_FALSE(model->isLoaded());
    EXPECT_EQ(model->path(), dir.file("site.files/0/1/product20_2/product.zip"));
}

TEST_F(ProjectDocuments, InPlaceSaveRewritesOnlyWhatChanged) {
    ASSERT_NE(saveProjectCopy(*sampleProject(), dir.file("site.qvx"), silent), nullptr);
    auto opened = std::make_shared<Workspace>();
    ASSERT_TRUE(openProject(*opened, dir.file("site.qvx")));
    ASSERT_TRUE(opened->lock(false));
    const std::string data = dir.file("site.files");
    struct stat before_chunk0, before_chunk1, before_project, before_frame;
    ASSERT_EQ(::stat((data + "/1/0/frame.zip").c_str(), &before_frame), 0);
    ASSERT_EQ(::stat((data + "/0/chunk.zip").c_str(), &before_chunk0), 0);
    ASSERT_EQ(::stat((data + "/1/chunk.zip").c_str(), &before_chunk1), 0);
    ASSERT_EQ(::stat((data + "/project.zip").c_str(), &before_project), 0);

    auto survey = opened->chunk(0);
    survey->setLabel("Renamed");
    survey->removeFrame(1);
    opened->save(silent);

    // Archives are replaced by a rename, so a rewritten one has a new inode.
    struct stat after;
    ASSERT_EQ(::stat((data + "/0/chunk.zip").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before_chunk0.st_ino);
    ASSERT_EQ(::stat((data + "/1/chunk.zip").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before_chunk1.st_ino);
    ASSERT_EQ(::stat((data + "/project.zip").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before_project.st_ino);
    // An unchanged frame that stays where it was is not rewritten either.
    ASSERT_EQ(::stat((data + "/1/0/frame.zip").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before_frame.st_ino);
    // The removed frame's folder goes once the chunk document no longer names it.
    EXPECT_NE(::stat((data + "/0/1").c_str(), &after), 0);

    auto reopened = std::make_shared<Workspace>();
    ASSERT_TRUE(openProject(*reopened, dir.file("site.qvx")));
    EXPECT_EQ(reopened->chunk(0)->label(), "Renamed");
    EXPECT_EQ(reopened->chunk(0)->frameKeyList(), (std::vector<int32_t>{0}));
    expectSameDocument(*opened, *reopened);
}

TEST_F(ProjectDocuments, FrameSavesItselfThroughTheInstalledWriter) {
    ASSERT_NE(saveProjectCopy(*sampleProject(), dir.file("site.qvx"), silent), nullptr);
    auto opened = std::make_shared<Workspace>();
    ASSERT_TRUE(openProject(*opened, dir.file("site.qvx")));
    auto frame = opened->chunk(0)->frame(1);
    auto product = std::dynamic_pointer_cast<StoredProduct>(frame->asset(AssetType::Model, 2));
    ASSERT_NE(product, nullptr);
    const std::string old_folder = product->folder();
    product->content = "mesh two, edited";
    product->setModified(true, 0);
    frame->setModified(true);
    frame->save(silent);
    EXPECT_FALSE(frame->isModified());
    EXPECT_NE(product->folder(), old_folder);

    auto reopened = std::make_shared<Workspace>();
    ASSERT_TRUE(openProject(*reopened, dir.file("site.qvx")));
    auto again = std::dynamic_pointer_cast<StoredProduct>(
        reopened->chunk(0)->frame(1)->asset(AssetType::Model, 2));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->content, "mesh two, edited");
}

TEST_F(ProjectDocuments, ClearingDropsFoldersNoSavedDocumentNames) {
    ASSERT_NE(saveProjectCopy(*sampleProject(), dir.file("site.qvx"), silent), nullptr);
    auto opened = std::make_shared<Workspace>();
    ASSERT_TRUE(openProject(*opened, dir.file("site.qvx")));
    const std::string unsaved = dir.file("site.files/0/0/unsaved_product");
    ASSERT_EQ(::mkdir(unsaved.c_str(), 0777), 0);
    opened->addUnsavedFolder(unsaved);
    opened->clear();
    struct stat st;
    EXPECT_NE(::stat(unsaved.c_str(), &st), 0);
    EXPECT_EQ(::stat(dir.file("site.files/0/0/frame.zip").c_str(), &st), 0);
}

TEST_F(ProjectDocuments, DocumentWithoutChunksKeepsItsNextKey) {
    auto document = std::make_shared<Workspace>();
    document->setNextChunkKey(4);
    ASSERT_NE(saveProjectCopy(*document, dir.file("empty.qvx"), silent), nullptr);
    auto project = parsedDoc(dir.file("empty.files/project.zip"));
    const XML::Node* chunks = project->root->findChild("chunks");
    ASSERT_NE(chunks, nullptr);
    EXPECT_EQ(chunks->childCount(), 0u);
    EXPECT_EQ(chunks->property("next_id", ""), "4");
    // Empty metadata is not written.
    EXPECT_EQ(project->root->findChild("meta"), nullptr);

    auto opened = std::make_shared<Workspace>();
    ASSERT_TRUE(openProject(*opened, dir.file("empty.qvx")));
    EXPECT_EQ(opened->chunkCount(), 0u);
    EXPECT_EQ(opened->nextChunkKey(), 4);
}

}  // namespace
}  // namespace quarvel
