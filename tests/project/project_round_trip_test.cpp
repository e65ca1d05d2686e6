// One project holding every kind of object and product the project files store, saved, reopened,
// saved in place, copied into another folder and reopened there after the first folder is gone.
// Each kind is one entry of kKinds: a builder that puts a sample of it into the project and a
// comparison that checks every field of it between two documents. A kind whose storage is added
// later joins with one entry; kinds not stored yet are not listed (their loss is not asserted).

#include "core/file_utils.h"
#include "core/progress.h"
#include "core/version.h"
#include "core/xml_document.h"
#include "crs/coordinate_system.h"
#include "document/asset.h"
#include "document/asset_makers.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/group.h"
#include "document/meta_data.h"
#include "document/raster/depth_maps.h"
#include "document/raster/encoded_images.h"
#include "document/raster/masks.h"
#include "document/sensor.h"
#include "document/shapes/shapes.h"
#include "document/shapes/shapes_document.h"
#include "document/workspace.h"
#include "image/typed_image.h"
#include "project/project_file.h"
#include "project/project_io.h"
#include "project/workspace_store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quarvel {
namespace {

const ProgressCallback silent;

// The writer's XML of one part of a chunk, as text. Comparing the texts of two chunks compares
// every field the project stores for that part: whatever a reader lost, the text lacks.
std::string chunkXml(const std::function<void(WorkspaceStore&, XML::Node*)>& write) {
    XML::Document document("part");
    WorkspaceStore store;
    write(store, document.root.get());
    return document.toString();
}

typed_image<unsigned char> maskImage(int seed) {
    typed_image<unsigned char> image(9, 7, 1);
    for (size_t y = 0; y < image.height; ++y)
        for (size_t x = 0; x < image.width; ++x)
            image.row(y)[x] = static_cast<unsigned char>((x * 31 + y * 17 + seed * 5) % 256);
    return image;
}

typed_image<float> depthImage(float base) {
    typed_image<float> image(8, 6, 1);
    for (size_t y = 0; y < image.height; ++y)
        for (size_t x = 0; x < image.width; ++x) image.row(y)[x] = base + 0.125f * x + 0.5f * y;
    return image;
}

// --- Chunk: label, flags, placement, region, metadata ---

void buildChunk(const std::shared_ptr<Chunk>& chunk) {
    chunk->setLabel("Survey \"north\" & <east>");
    chunk->setEnabled(false);
    ChunkTransform placement;
    placement.setTranslation(vector3<double>(4.1e6, 2.9e5, 4.8e6));
    placement.setRotation(matrix3x3<double>::identityMatrix());
    placement.setScale(1.5);
    chunk->setTransform(placement);
    chunk->setCrs(CoordinateSystem("LOCAL"));
    oriented_bbox3<double> region;
    region.center = vector3<double>(1, 2, 3);
    region.size = vector3<double>(10, 20, 5);
    chunk->setRegion(region);
    auto meta = std::make_shared<MetaData>();
    meta->setValue("Info/Site", "Quarry");
    chunk->setMeta(meta);
}

void compareChunk(const std::shared_ptr<Chunk>& expected, const std::shared_ptr<Chunk>& actual) {
    EXPECT_EQ(actual->label(), expected->label());
    EXPECT_EQ(actual->enabled(), expected->enabled());
    EXPECT_TRUE(actual->crs().isValid());
    ASSERT_TRUE(actual->meta());
    EXPECT_EQ(actual->meta()->values(), expected->meta()->values());
    const auto settings = [](const std::shared_ptr<Chunk>& chunk) {
        return chunkXml([&](WorkspaceStore& store, XML::Node* node) {
            store.writeChunkSettings(node, chunk, Version());
        });
    };
    EXPECT_EQ(settings(actual), settings(expected));
}

// --- Sensors with calibrations, and a rig of two planes ---

void buildSensors(const std::shared_ptr<Chunk>& chunk) {
    auto body = chunk->addSensor();
    body->setLabel("Body 24mm");
    body->setResolution(6000, 4000);
    body->setPixelSize(0.0039, 0.0039);
    body->setFocalLength(24);
    Calibration calibration(1, 6000, 4000);
    calibration.f = 6153.8;
    calibration.cx = 12.25;
    calibration.cy = -7.5;
    calibration.brown.k1 = -0.031;
    body->setUserCalibration(calibration);
    calibration.f = 6160.25;
    calibration.cx = 11.75;
    body->setCalibration(calibration);

    auto master = chunk->addSensor();
    master->setLabel("Rig RGB");
    master->setResolution(1280, 960);
    auto slave = chunk->addSensor();
    slave->setLabel("Rig NIR");
    slave->setResolution(1280, 960);
    slave->setLayerIndex(1);
    slave->setMaster(master);
    slave->setPlaneLocation(vector3<double>(0.05, -0.01, 0));
    matrix3x3<double> turn = matrix3x3<double>::identityMatrix();
    turn(0, 0) = turn(1, 1) = 0.0;
    turn(0, 1) = -1.0;
    turn(1, 0) = 1.0;
    slave->setPlaneRotation(turn);
    slave->setPlaneRotationFixed(false);
}

void compareSensors(const std::shared_ptr<Chunk>& expected, const std::shared_ptr<Chunk>& actual) {
    ASSERT_EQ(actual->sensors(0).size(), 3u);
    auto body = actual->sensor(0);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->userCalibration().f, 6153.8);
    EXPECT_EQ(body->calibration().f, 6160.25);
    EXPECT_EQ(body->calibration().cx, 11.75);
    auto slave = actual->sensor(2);
    ASSERT_NE(slave, nullptr);
    EXPECT_TRUE(slave->isSlave());
    EXPECT_EQ(slave->masterKey(), 1);
    const auto sensors = [](const std::shared_ptr<Chunk>& chunk) {
        return chunkXml(
            [&](WorkspaceStore& store, XML::Node* node) { store.writeSensors(node, chunk); });
    };
    EXPECT_EQ(sensors(actual), sensors(expected));
}

// --- Cameras, camera groups and a camera rig ---

void buildCameras(const std::shared_ptr<Chunk>& chunk) {
    auto flight = chunk->addCameraGroup();
    flight->setLabel("Flight 1");
    auto station = chunk->addCameraGroup();
    station->setLabel("Station");
    station->setType(CameraGroup::kStation);
    for (int i = 0; i < 3; ++i) {
        auto camera = chunk->addCamera();
        camera->setLabel("IMG_000" + std::to_string(i));
        camera->setSensor(chunk->sensor(0));
        if (i == 1) camera->setGroup(flight);
        if (i == 2) {
            camera->setGroup(station);
            camera->setEnabled(false);
            camera->setOrientation(6);
        }
        matrix4x4<double> pose = matrix4x4<double>::identityMatrix();
        pose(0, 3) = 10.5 * i;
        pose(2, 3) = -3.25;
        if (i != 0) camera->setTransform(pose);
        CameraBase::Reference reference;
        reference.location = vector3<double>(100 + i, 200, 30.5);
        reference.location_set = true;
        reference.location_accuracy = vector3<double>(0.02, 0.02, 0.05);
        reference.location_accuracy_set = true;
        camera->setReference(reference);
        auto meta = std::make_shared<MetaData>();
        meta->setValue("Exif/Model", "Body");
        camera->setMeta(meta);
    }
    auto rgb = chunk->addCamera();
    rgb->setLabel("RIG_RGB");
    rgb->setSensor(chunk->sensor(1));
    auto nir = chunk->addCamera();
    nir->setLabel("RIG_NIR");
    nir->setSensor(chunk->sensor(2));
    nir->setMaster(rgb);
}

void compareCameras(const std::shared_ptr<Chunk>& expected, const std::shared_ptr<Chunk>& actual) {
    ASSERT_EQ(actual->cameras(0).size(), 5u);
    EXPECT_EQ(actual->cameraGroups().size(), 2u);
    auto nir = actual->camera(4);
    ASSERT_NE(nir, nullptr);
    EXPECT_EQ(nir->masterKey(), 3);
    const auto cameras = [](const std::shared_ptr<Chunk>& chunk) {
        return chunkXml(
            [&](WorkspaceStore& store, XML::Node* node) { store.writeCameras(node, chunk); });
    };
    EXPECT_EQ(cameras(actual), cameras(expected));
}

// --- Masks of the first frame ---

std::shared_ptr<Masks> framesMasks(const std::shared_ptr<Chunk>& chunk) {
    return std::dynamic_pointer_cast<Masks>(chunk->frames().at(0)->activeAsset(AssetType::Masks));
}

void buildMasks(const std::shared_ptr<Chunk>& chunk) {
    auto masks = std::make_shared<Masks>();
    chunk->frames().at(0)->setMasks(masks);
    for (int key : {0, 2, 4}) {
        std::string bytes;
        encodeImageU8(bytes, maskImage(key));
        masks->setMask(static_cast<unsigned int>(key), std::make_shared<Mask>(bytes));
    }
}

void compareMasks(const std::shared_ptr<Chunk>& expected, const std::shared_ptr<Chunk>& actual) {
    auto want = framesMasks(expected);
    auto got = framesMasks(actual);
    ASSERT_TRUE(want && got);
    got->load();
    EXPECT_EQ(got->cameraKeys(), (std::set<unsigned int>{0, 2, 4}));
    for (unsigned int key : want->cameraKeys()) {
        SCOPED_TRACE("mask " + std::to_string(key));
        auto mask = got->mask(key, false);
        ASSERT_NE(mask, nullptr);
        EXPECT_EQ(mask->data, want->mask(key, false)->data);
    }
}

// --- Depth maps of the first frame, with their calibrations ---

std::shared_ptr<DepthMaps> framesDepthMaps(const std::shared_ptr<Chunk>& chunk) {
    return std::dynamic_pointer_cast<DepthMaps>(
        chunk->frames().at(0)->asset(AssetType::DepthMaps, 0));
}

void buildDepthMaps(const std::shared_ptr<Chunk>& chunk) {
    chunk->addAsset(AssetType::DepthMaps, 0)->setLabel("Depth, ultra");
    chunk->setActiveAssetKey(AssetType::DepthMaps, 0);
    auto maps = std::make_shared<DepthMaps>();
    chunk->frames().at(0)->setAsset(AssetType::DepthMaps, 0, maps);
    for (int key : {0, 1}) {
        auto map = std::make_shared<DepthMap>();
        encodeImageF32(map->data, depthImage(2.0f + key));
        map->calibration = Calibration(1, 8, 6);
        map->calibration.f = 9.5 + key;
        map->calibration.cx = 0.25;
        map->calibration.brown.k1 = 0.01 * key;
        maps->setDepthMap(static_cast<unsigned int>(key), map);
    }
    auto meta = std::make_shared<MetaData>();
    meta->setValue("depth/depth_downscale", "4");
    maps->setMeta(meta);
}

void compareDepthMaps(const std::shared_ptr<Chunk>& expected,
                      const std::shared_ptr<Chunk>& actual) {
    EXPECT_EQ(actual->assetEntry(AssetType::DepthMaps, 0)->label(), "Depth, ultra");
    auto want = framesDepthMaps(expected);
    auto got = framesDepthMaps(actual);
    ASSERT_TRUE(want && got);
    EXPECT_EQ(got->cameraKeys(), (std::set<unsigned int>{0, 1}));
    for (unsigned int key : want->cameraKeys()) {
        SCOPED_TRACE("depth map " + std::to_string(key));
        auto map = got->depthMap(key, false);
        auto reference = want->depthMap(key, false);
        ASSERT_TRUE(map && reference);
        EXPECT_EQ(map->data, reference->data);
        EXPECT_EQ(map->calibration.f, reference->calibration.f);
        EXPECT_EQ(map->calibration.cx, reference->calibration.cx);
        EXPECT_EQ(map->calibration.brown.k1, reference->calibration.brown.k1);
        EXPECT_EQ(map->calibration.width, reference->calibration.width);
    }
    ASSERT_TRUE(got->meta());
    EXPECT_EQ(got->meta()->values(), want->meta()->values());
}

// --- Shapes with layers ---

std::shared_ptr<Shapes> framesShapes(const std::shared_ptr<Chunk>& chunk) {
    return std::dynamic_pointer_cast<Shapes>(chunk->frames().at(0)->activeAsset(AssetType::Shapes));
}

void buildShapes(const std::shared_ptr<Chunk>& chunk) {
    auto shapes = std::make_shared<Shapes>();
    chunk->frames().at(0)->setShapes(shapes);
    auto layer = shapes->addGroup();
    layer->setLabel("trees");
    ShapeGroup::Style style;
    style.color = {{0, 128, 0, 255}};
    style.alpha = 0.5;
    layer->setStyle(style);
    shapes->setDefaultGroup(layer);
    auto point = shapes->addShape();
    point->setType(Shape::Point);
    point->setVertices({{3.25, -1.5, 7}}, true);
    point->setLabel("oak");
    auto outline = shapes->addShape();
    outline->setType(Shape::Polygon);
    outline->setVertices2D({{0, 0}, {4, 0}, {4, 3}});
    outline->setLabel("field");
}

void compareShapes(const std::shared_ptr<Chunk>& expected, const std::shared_ptr<Chunk>& actual) {
    auto want = framesShapes(expected);
    auto got = framesShapes(actual);
    ASSERT_TRUE(want && got);
    got->load();
    EXPECT_EQ(got->shapeCount(), 2u);
    ASSERT_NE(got->findGroupByLabel("trees"), nullptr);
    EXPECT_EQ(writeShapesDocument(*got)->toString(), writeShapesDocument(*want)->toString());
}

struct StoredKind {
    const char* name;
    void (*build)(const std::shared_ptr<Chunk>&);
    void (*compare)(const std::shared_ptr<Chunk>& expected, const std::shared_ptr<Chunk>& actual);
};

// In building order: cameras need the sensors, masks name camera keys.
const StoredKind kKinds[] = {
    {"chunk", buildChunk, compareChunk},
    {"sensors", buildSensors, compareSensors},
    {"cameras", buildCameras, compareCameras},
    {"masks", buildMasks, compareMasks},
    {"depth maps", buildDepthMaps, compareDepthMaps},
    {"shapes", buildShapes, compareShapes},
};

// Chunk 0 holds every kind (in a second frame too, so frame lists are exercised); chunk 1 is
// empty; chunk 5 is active.
std::shared_ptr<Workspace> buildProject() {
    auto document = std::make_shared<Workspace>();
    auto full = document->addChunk();
    full->addFrame();
    for (const StoredKind& kind : kKinds) kind.build(full);
    document->addChunk()->setLabel("Empty");
    auto five = document->createChunk(5);
    five->setLabel("Five");
    document->setActiveChunk(five);
    auto meta = std::make_shared<MetaData>();
    meta->setValue("Info/Author", "Ann");
    document->setMeta(meta);
    return document;
}

void expectSameProject(const Workspace& expected, const Workspace& actual) {
    EXPECT_EQ(actual.nextChunkKey(), expected.nextChunkKey());
    EXPECT_EQ(actual.activeChunkKey(), expected.activeChunkKey());
    ASSERT_TRUE(actual.meta());
    EXPECT_EQ(actual.meta()->values(), expected.meta()->values());
    ASSERT_EQ(actual.chunkCount(), expected.chunkCount());
    for (const auto& chunk : expected.peekChunks()) {
        SCOPED_TRACE("chunk " + std::to_string(chunk->key()));
        auto other = actual.chunk(chunk->key());
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(other->label(), chunk->label());
        EXPECT_EQ(other->frameKeyList(), chunk->frameKeyList());
    }
    auto full = expected.chunk(0);
    auto other = actual.chunk(0);
    ASSERT_TRUE(full && other);
    for (const StoredKind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        kind.compare(full, other);
    }
}

std::shared_ptr<Workspace> opened(const std::string& project) {
    auto document = std::make_shared<Workspace>();
    EXPECT_TRUE(openProject(*document, project));
    return document;
}

class ProjectRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        installProjectIo();
        registerAssetMakers();
    }
    test::TempDir dir;
};

TEST_F(ProjectRoundTrip, EveryStoredKindSurvivesSaveReopenAndCopy) {
    const std::shared_ptr<Workspace> source = buildProject();
    createDirectory(dir.file("first"));
    const std::string first = dir.file("first/site.qvx");
    ASSERT_NE(saveProjectCopy(*source, first, silent), nullptr);
    {
        SCOPED_TRACE("saved and reopened");
        expectSameProject(*source, *opened(first));
    }

    {
        // A save in place after the whole document was marked changed rewrites every document.
        auto document = opened(first);
        ASSERT_TRUE(document->lock(false));
        for (const auto& chunk : document->chunks()) {
            chunk->setModified(true, true);
            for (const auto& frame : chunk->frames()) frame->setModified(true);
        }
        document->setModified(true, 0);
        document->save(silent);
        document->unlock();
    }
    const std::shared_ptr<Workspace> again = opened(first);
    {
        SCOPED_TRACE("saved in place and reopened");
        expectSameProject(*source, *again);
    }

    // The copy takes every archive it needs: the first folder can go.
    createDirectory(dir.file("second"));
    const std::string second = dir.file("second/copy.qvx");
    ASSERT_NE(saveProjectCopy(*again, second, silent), nullptr);
    ASSERT_TRUE(removeDirectoryRecursive(dir.file("first")));
    ASSERT_FALSE(fileExists(first));
    {
        SCOPED_TRACE("copied, original deleted, reopened");
        expectSameProject(*source, *opened(second));
    }
}

}  // namespace
}  // namespace quarvel
