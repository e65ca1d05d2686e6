// One project holding every kind of object and product the project files store, saved, reopened,
// saved in place, copied into another folder and reopened there after the first folder is gone.
// Each kind is one entry of kKinds: a builder that puts a sample of it into the project and a
// comparison that checks every field and sample of it between two documents. A kind whose
// storage is added later joins with one entry; kinds not stored yet are not listed (their loss
// is not asserted). The test sits with the program because it needs every product's storage, as
// the program installs it: tie point keypoints through the alignment library, meshes through
// the formats library, everything through the project files.

#include "align/keypoint_archives.h"
#include "align/keypoints.h"
#include "core/file_utils.h"
#include "core/progress.h"
#include "core/version.h"
#include "core/xml_document.h"
#include "crs/coordinate_system.h"
#include "document/asset.h"
#include "document/asset_makers.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/dense/dense_cloud.h"
#include "document/dense_cloud_fixture.h"
#include "document/frame.h"
#include "document/group.h"
#include "document/marker.h"
#include "document/mesh/mesh_model.h"
#include "document/meta_data.h"
#include "document/pointcloud/keypoint_block.h"
#include "document/pointcloud/point_cloud.h"
#include "document/raster/depth_maps.h"
#include "document/raster/elevation.h"
#include "document/raster/encoded_images.h"
#include "document/raster/masks.h"
#include "document/raster/orthomosaic.h"
#include "document/raster/thumbnails.h"
#include "document/scalebar.h"
#include "document/sensor.h"
#include "document/shapes/shapes.h"
#include "document/shapes/shapes_document.h"
#include "document/workspace.h"
#include "formats/mesh/mesh_formats.h"
#include "formats/textured_model.h"
#include "image/formats/image_format.h"
#include "image/typed_image.h"
#include "project/project_file.h"
#include "project/project_io.h"
#include "project/workspace_store.h"
#include "support/raster_tiles.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quarvel {
namespace {

const ProgressCallback silent;

// The project writer's XML of one part of a chunk or frame, as text. Comparing the texts of two
// documents compares every field the project stores for that part: whatever a reader lost, the
// text lacks.
std::string storedXml(const std::function<void(WorkspaceStore&, XML::Node*)>& write) {
    XML::Document document("part");
    WorkspaceStore store;
    write(store, document.root.get());
    return document.toString();
}

std::string chunkSettingsXml(const std::shared_ptr<Chunk>& chunk) {
    return storedXml([&](WorkspaceStore& store, XML::Node* node) {
        store.writeChunkSettings(node, chunk, Version());
    });
}

std::string sensorsXml(const std::shared_ptr<Chunk>& chunk) {
    return storedXml(
        [&](WorkspaceStore& store, XML::Node* node) { store.writeSensors(node, chunk); });
}

std::string camerasXml(const std::shared_ptr<Chunk>& chunk) {
    return storedXml(
        [&](WorkspaceStore& store, XML::Node* node) { store.writeCameras(node, chunk); });
}

std::string markersXml(const std::shared_ptr<Chunk>& chunk) {
    return storedXml(
        [&](WorkspaceStore& store, XML::Node* node) { store.writeMarkers(node, chunk); });
}

std::string scalebarsXml(const std::shared_ptr<Chunk>& chunk) {
    return storedXml(
        [&](WorkspaceStore& store, XML::Node* node) { store.writeScalebars(node, chunk); });
}

std::string frameMarkersXml(const std::shared_ptr<Frame>& frame) {
    return storedXml(
        [&](WorkspaceStore& store, XML::Node* node) { store.writeFrameMarkers(node, frame); });
}

// Where the builders put what lives outside the project: the photos, as users keep them beside
// their projects, and nothing else.
struct Outside {
    std::string photos;
};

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

void buildChunk(const std::shared_ptr<Chunk>& chunk, const Outside&) {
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
    EXPECT_EQ(chunkSettingsXml(actual), chunkSettingsXml(expected));
}

// --- Sensors with calibrations, and a rig of two planes ---

void buildSensors(const std::shared_ptr<Chunk>& chunk, const Outside&) {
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
    EXPECT_EQ(sensorsXml(actual), sensorsXml(expected));
}

// --- Cameras, camera groups and a camera rig ---

void buildCameras(const std::shared_ptr<Chunk>& chunk, const Outside&) {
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
    EXPECT_EQ(camerasXml(actual), camerasXml(expected));
}

// --- Masks of the first frame ---

std::shared_ptr<Masks> framesMasks(const std::shared_ptr<Chunk>& chunk) {
    return std::dynamic_pointer_cast<Masks>(chunk->frames().at(0)->activeAsset(AssetType::Masks));
}

void buildMasks(const std::shared_ptr<Chunk>& chunk, const Outside&) {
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

void buildDepthMaps(const std::shared_ptr<Chunk>& chunk, const Outside&) {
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

void buildShapes(const std::shared_ptr<Chunk>& chunk, const Outside&) {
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

// --- Photos of the cameras in both frames, real JPEG files outside the project folder ---

std::string writePhoto(const std::string& path, int seed) {
    any_image image;
    image.allocate(24, 16, 3, kDataTypeUInt8);
    for (size_t y = 0; y < image.height; ++y)
        for (size_t x = 0; x < image.width * 3; ++x)
            image.row(y)[x] = static_cast<uint8_t>((x * 7 + y * 3 + seed * 41) % 251);
    image.setChannelLayout(ChannelLayout(ChannelLayout::RGB));
    MetadataMap tags;
    tags[MetaTag::Make] = Variant("Quarvel");
    tags[MetaTag::Model] = Variant("Body " + std::to_string(seed));
    tags[MetaTag::FocalLength] = Variant(24.0);
    EXPECT_TRUE(saveImage(path, image, tags)) << path;
    return path;
}

void buildPhotos(const std::shared_ptr<Chunk>& chunk, const Outside& outside) {
    for (uint64_t f = 0; f < chunk->frames().size(); ++f) {
        auto frame = chunk->frameAt(f);
        for (int key = 0; key < 5; ++key) {
            // The station camera of the second frame has no photo there.
            if (f == 1 && key == 2) continue;
            const std::string name = "IMG_" + std::to_string(f) + std::to_string(key) + ".jpg";
            const std::string path = writePhoto(outside.photos + "/" + name, key + 10 * int(f));
            ASSERT_TRUE(frame->camera(key)->open(path, 0)) << path;
        }
    }
}

void comparePhotos(const std::shared_ptr<Chunk>& expected, const std::shared_ptr<Chunk>& actual) {
    for (uint64_t f = 0; f < expected->frames().size(); ++f) {
        for (int key = 0; key < 5; ++key) {
            SCOPED_TRACE("frame " + std::to_string(f) + " camera " + std::to_string(key));
            auto want = expected->frameAt(f)->camera(key)->photo();
            auto got = actual->frameAt(f)->camera(key)->photo();
            ASSERT_EQ(got != nullptr, want != nullptr);
            if (!want) continue;
            EXPECT_EQ(got->path, want->path);
            EXPECT_TRUE(fileExists(got->path));
            EXPECT_EQ(got->layer_index, want->layer_index);
            EXPECT_EQ(got->metaData().values(), want->metaData().values());
            EXPECT_EQ(got->metaData().value("Exif/Model"), "Body " + std::to_string(key + 10 * f));
        }
    }
}

// --- Markers with groups, references and projections; scale bars between markers and cameras ---

void buildMarkers(const std::shared_ptr<Chunk>& chunk, const Outside&) {
    // The stored form lists the markers outside groups before those in groups, and reopening
    // keeps that order; the markers are made in it so that the lists compare in order.
    auto check = chunk->addMarker();
    check->setLabel("Check 2");
    MarkerBase::Reference reference;
    reference.location = vector3<double>(512350, 4212340, 99.5);
    reference.location_set = true;
    reference.enabled = false;
    check->setReference(reference);
    auto fiducial = chunk->addMarker();
    fiducial->setLabel("Fiducial");
    fiducial->setType(MarkerBase::kFiducial);
    fiducial->setSensor(chunk->sensor(0));
    auto group = chunk->addMarkerGroup();
    group->setLabel("Control");
    auto control = chunk->addMarker();
    control->setLabel("GCP 1");
    control->setGroup(group);
    reference.location = vector3<double>(512345.125, 4212345.5, 101.25);
    reference.accuracy = vector3<double>(0.01, 0.01, 0.02);
    reference.accuracy_set = true;
    reference.enabled = true;
    control->setReference(reference);
    auto meta = std::make_shared<MetaData>();
    meta->setValue("Info/Target", "Checkerboard");
    control->setMeta(meta);

    // Pinned and valid, placed but not valid, a line, on both frames.
    auto put = [&](uint64_t frame, int marker, uint32_t camera, Marker::Projection p) {
        chunk->frameAt(frame)->marker(marker)->setProjection(camera, p);
    };
    put(0, control->key(), 0, {101.5f, 202.25f, 0, 0, true, true});
    put(0, control->key(), 1, {98.75f, 190.5f, 0, 0, false, true});
    put(0, control->key(), 2, {10, 20, 0, 0, true, false});
    put(0, check->key(), 1, {400, 300, 0.6f, 0.8f, false, true});
    put(1, control->key(), 0, {105.25f, 199.0f, 0, 0, true, true});
    put(1, fiducial->key(), 3, {3, 4, 0, 0, true, true});

    auto bars = chunk->addScalebarGroup();
    bars->setLabel("Tapes");
    auto tape = chunk->addMarkerScalebar(control, check);
    tape->setLabel("Tape A");
    tape->setGroup(bars);
    ScalebarBase::Reference length;
    length.distance = 12.345;
    length.accuracy = 0.002;
    length.distance_set = length.accuracy_set = true;
    tape->setReference(length);
    auto baseline = chunk->addCameraScalebar(chunk->camera(0), chunk->camera(1));
    baseline->setLabel("Baseline");
    length.distance = 10.5;
    length.accuracy_set = false;
    length.enabled = false;
    baseline->setReference(length);
}

void compareMarkers(const std::shared_ptr<Chunk>& expected, const std::shared_ptr<Chunk>& actual) {
    ASSERT_EQ(actual->markers(0).size(), 3u);
    ASSERT_EQ(actual->scalebars(0).size(), 2u);
    EXPECT_EQ(actual->marker(1)->markerType(), MarkerBase::kFiducial);
    EXPECT_EQ(actual->marker(2)->meta()->value("Info/Target"), "Checkerboard");
    const Marker::Projection line = actual->frameAt(0)->marker(0)->projection(1);
    EXPECT_EQ(line.dx, 0.6f);
    EXPECT_TRUE(line.valid);
    EXPECT_FALSE(line.pinned);
    const Marker::Projection placed = actual->frameAt(0)->marker(2)->projection(2);
    EXPECT_TRUE(placed.pinned);
    EXPECT_FALSE(placed.valid);
    EXPECT_EQ(actual->scalebar(0)->reference().distance, 12.345);
    EXPECT_EQ(actual->scalebar(1)->camera2()->key(), 1);
    EXPECT_EQ(markersXml(actual), markersXml(expected));
    EXPECT_EQ(scalebarsXml(actual), scalebarsXml(expected));
    for (uint64_t f = 0; f < expected->frames().size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        EXPECT_EQ(frameMarkersXml(actual->frameAt(f)), frameMarkersXml(expected->frameAt(f)));
    }
}

// --- Tie points of the first frame, with keypoint blocks, colours and projections ---

std::shared_ptr<Keypoints> keypointsOf(uint32_t seed, uint32_t n) {
    auto k = std::make_shared<Keypoints>();
    k->width = 640 + seed;
    k->height = 480;
    k->descriptorSize = 8;
    k->descriptorKind = Keypoints::kBinaryDescriptors;
    for (uint32_t i = 0; i < n; ++i)
        k->points.push_back({i + 0.5f * seed, 2.0f * i, 1.5f + i, 10.0f * seed + i});
    for (uint32_t i = 0; i < n * 8; ++i) k->descriptors.push_back(uint8_t(i * 7 + seed));
    k->groupCounts = {n};
    return k;
}

std::string bytesOf(const Keypoints& k) {
    std::ostringstream out(std::ios::binary);
    EXPECT_TRUE(k.write(out));
    return out.str();
}

void buildTiePoints(const std::shared_ptr<Chunk>& chunk, const Outside&) {
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->colors.resize(30, ChannelLayout(ChannelLayout::RGB), 2);
    for (uint64_t t = 0; t < 30; ++t)
        for (int c = 0; c < 3; ++c) tracks->colors.setValue(t, c, (t * 5 + c * 70) % 256);
    cloud->setTracks(tracks);
    // Every point valid: a save drops invalid ones, which is covered where points are edited.
    auto points = std::make_shared<PointCloud::Points>();
    for (uint32_t t = 0; t < 30; ++t)
        points->data.push_back({0.25f * t, -0.5f * t, 10.0f + t, t == 17 ? 0.0f : 1.0f, 1u, t});
    cloud->setPoints(points);
    for (uint32_t key = 0; key < 3; ++key) {
        auto list = std::make_shared<PointCloud::Projections>();
        for (int32_t t = 0; t < 30; ++t)
            if ((t + static_cast<int32_t>(key)) % 2 == 0)
                list->data.push_back({3.0f * t + key, 2.0f * t, key == 1 ? 0.0f : 1.25f, t, t / 2});
        cloud->setProjections(key, list);
    }
    auto first = std::make_shared<KeypointBlock>();
    auto second = std::make_shared<KeypointBlock>();
    first->setKeypoints(0, 0, keypointsOf(1, 21));
    first->setKeypoints(1, 0, keypointsOf(2, 22));
    second->setKeypoints(2, 0, keypointsOf(3, 23));
    second->setKeypoints(0, 1, keypointsOf(4, 24));
    cloud->keypointBlocks().add(first);
    cloud->keypointBlocks().add(second);
    chunk->frameAt(0)->setPointCloud(cloud);
}

void compareTiePoints(const std::shared_ptr<Chunk>& expected,
                      const std::shared_ptr<Chunk>& actual) {
    auto want = expected->frameAt(0)->pointCloud();
    auto got = actual->frameAt(0)->pointCloud();
    ASSERT_TRUE(want && got);
    EXPECT_EQ(got->tracks()->colors.bytes(), want->tracks()->colors.bytes());
    const auto& points = got->points()->data;
    const auto& reference = want->points()->data;
    ASSERT_EQ(points.size(), reference.size());
    for (size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE("point " + std::to_string(i));
        EXPECT_EQ(points[i].x, reference[i].x);
        EXPECT_EQ(points[i].y, reference[i].y);
        EXPECT_EQ(points[i].z, reference[i].z);
        EXPECT_EQ(points[i].w, reference[i].w);
        EXPECT_EQ(points[i].flags, reference[i].flags);
        EXPECT_EQ(points[i].track, reference[i].track);
    }
    EXPECT_EQ(got->cameraKeys(), want->cameraKeys());
    for (uint32_t key : want->cameraKeys()) {
        const auto list = got->projectionsByKey(key, false);
        const auto wanted = want->projectionsByKey(key, false);
        ASSERT_TRUE(list && wanted);
        ASSERT_EQ(list->data.size(), wanted->data.size());
        for (size_t i = 0; i < list->data.size(); ++i) {
            SCOPED_TRACE("camera " + std::to_string(key) + " projection " + std::to_string(i));
            EXPECT_EQ(list->data[i].x, wanted->data[i].x);
            EXPECT_EQ(list->data[i].y, wanted->data[i].y);
            EXPECT_EQ(list->data[i].size, wanted->data[i].size);
            EXPECT_EQ(list->data[i].track, wanted->data[i].track);
            EXPECT_EQ(list->data[i].keypoint, wanted->data[i].keypoint);
        }
    }
    EXPECT_EQ(got->keypointBlocks().blocks().size(), 2u);
    const std::pair<uint32_t, uint8_t> stored[] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}};
    for (const auto& [camera, kind] : stored) {
        SCOPED_TRACE("keypoints of camera " + std::to_string(camera));
        const auto k = got->keypointBlocks().keypoints(camera, kind);
        const auto reference_keypoints = want->keypointBlocks().keypoints(camera, kind);
        ASSERT_TRUE(k && reference_keypoints);
        EXPECT_EQ(bytesOf(*k), bytesOf(*reference_keypoints));
    }
}

// --- Thumbnails of both frames ---

std::string thumbnailOf(int seed) {
    typed_image<unsigned char> image(12, 8, 1);
    for (size_t y = 0; y < 8; ++y)
        for (size_t x = 0; x < 12; ++x)
            image.row(y)[x] = static_cast<unsigned char>((seed * 29 + x * 13 + y * 31) & 0xFF);
    std::string bytes;
    encodeThumbnail(bytes, any_image::fromTypedImage(image));
    return bytes;
}

void buildThumbnails(const std::shared_ptr<Chunk>& chunk, const Outside&) {
    for (uint64_t f = 0; f < chunk->frames().size(); ++f) {
        auto thumbnails = std::make_shared<Thumbnails>();
        for (unsigned int key : {0u, 1u, 3u})
            thumbnails->setThumbnail(
                key, std::make_shared<Thumbnail>(thumbnailOf(static_cast<int>(key + 7 * f))));
        chunk->frameAt(f)->setThumbnails(thumbnails);
    }
}

void compareThumbnails(const std::shared_ptr<Chunk>& expected,
                       const std::shared_ptr<Chunk>& actual) {
    for (uint64_t f = 0; f < expected->frames().size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        auto want = std::dynamic_pointer_cast<Thumbnails>(expected->frameAt(f)->thumbnails());
        auto got = std::dynamic_pointer_cast<Thumbnails>(actual->frameAt(f)->thumbnails());
        ASSERT_TRUE(want && got);
        EXPECT_EQ(got->cameraKeys(), (std::set<unsigned int>{0, 1, 3}));
        for (unsigned int key : want->cameraKeys()) {
            auto thumbnail = got->thumbnail(key, false);
            ASSERT_NE(thumbnail, nullptr);
            EXPECT_EQ(thumbnail->data, want->thumbnail(key, false)->data);
        }
    }
}

// --- Elevation model and orthomosaic, made the way their builders make them: tile files in a
// new folder of a saved frame, the product installed in the frame, the archives written by the
// next project save ---

void buildRasterEntries(const std::shared_ptr<Chunk>& chunk, const Outside&) {
    chunk->addAsset(AssetType::Elevation, 0)->setLabel("DEM, 0.5 m");
    chunk->addAsset(AssetType::Orthomosaic, 0)->setLabel("Ortho");
}

void installRasterProducts(const std::shared_ptr<Frame>& frame) {
    const std::string dem_folder = frame->createFolder("elevation");
    auto dem = test::pyramidElevation(dem_folder, 75, 53, 32, 4, 3);
    CoordinateSystem utm;
    ASSERT_TRUE(utm.init("EPSG::32633"));
    dem->setProjection(OrthoProjection(utm, matrix4x4<double>::identityMatrix()));
    Palette palette(1);
    palette.absoluteValues = true;
    dem->setPalette(palette);
    auto dem_meta = std::make_shared<MetaData>();
    dem_meta->setValue("Info/Source", "Dense cloud");
    dem->setMeta(dem_meta);
    dem->setPath(dem_folder + "/elevation.zip");
    frame->setElevation(0, dem);

    const std::string ortho_folder = frame->createFolder("orthomosaic");
    auto mosaic = test::pyramidOrthomosaic(ortho_folder, 70, 45, 32, 3, 2);
    mosaic->setPath(ortho_folder + "/orthomosaic.zip");
    auto patch = std::make_shared<Orthomosaic::Patch>();
    patch->image_keys = {3, 7, 1000};
    patch->excluded = true;
    mosaic->setPatch(12, patch);
    auto meta = std::make_shared<MetaData>();
    meta->setValue("Info/Mode", "Mosaic");
    mosaic->setMeta(meta);
    frame->setAsset(AssetType::Orthomosaic, 0, mosaic);
}

void compareRasterProducts(const std::shared_ptr<Chunk>&, const std::shared_ptr<Chunk>& actual) {
    EXPECT_EQ(actual->assetEntry(AssetType::Elevation, 0)->label(), "DEM, 0.5 m");
    EXPECT_EQ(actual->assetEntry(AssetType::Orthomosaic, 0)->label(), "Ortho");
    auto frame = actual->frameAt(0);
    auto dem = frame->elevation(0);
    ASSERT_NE(dem, nullptr);
    EXPECT_EQ(dem->width(0), 75u);
    EXPECT_EQ(dem->height(0), 53u);
    EXPECT_EQ(dem->levelCount(), 4);
    EXPECT_EQ(dem->tileLevelCount(), 3);
    EXPECT_EQ(dem->minCorner(0), (vector2<double>(500000.0, 4200000.0)));
    EXPECT_EQ(dem->crs().authority(), "EPSG::32633");
    Palette palette(1);
    palette.absoluteValues = true;
    EXPECT_EQ(dem->palette(), palette);
    EXPECT_EQ(dem->nodataValue(), -32767.0f);
    EXPECT_EQ(dem->minValue(), 0.25f);
    EXPECT_EQ(dem->maxValue(), 400000.0f);
    ASSERT_NE(dem->meta(), nullptr);
    EXPECT_EQ(dem->meta()->value("Info/Source"), "Dense cloud");
    // Every sample of every level, in blocks that cross tile borders.
    EXPECT_GT(test::expectElevationMatches(*dem, 20), 0u);

    auto mosaic = frame->orthomosaic(0);
    ASSERT_NE(mosaic, nullptr);
    EXPECT_EQ(mosaic->width(0), 70u);
    EXPECT_EQ(mosaic->height(0), 45u);
    EXPECT_EQ(mosaic->levelCount(), 3);
    EXPECT_EQ(mosaic->tileLevelCount(), 2);
    EXPECT_EQ(mosaic->channelLayout().count, 3);
    EXPECT_EQ(mosaic->dataType(), 2);
    EXPECT_GT(test::expectOrthomosaicMatches(*mosaic, 24), 0u);
    ASSERT_TRUE(mosaic->hasPatch(12));
    EXPECT_EQ(mosaic->patch(12)->image_keys, (std::set<uint32_t>{3, 7, 1000}));
    EXPECT_TRUE(mosaic->patch(12)->excluded);
    ASSERT_NE(mosaic->meta(), nullptr);
    EXPECT_EQ(mosaic->meta()->value("Info/Mode"), "Mosaic");
}

// --- Dense cloud and textured mesh model of the first frame ---

void buildDenseCloud(const std::shared_ptr<Chunk>& chunk, const Outside&) {
    chunk->addAsset(AssetType::DenseCloud, 2)->setLabel("Dense, high");
    auto cloud = std::make_shared<DenseCloud>();
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = test::denseBlock(5000, 99);
    cloud->addTile(tile);
    cloud->setStatistics(test::denseStatistics(*tile->points), true);
    cloud->setStatistics(test::denseStatistics(*tile->points), false);
    chunk->frameAt(0)->setDenseCloud(2, cloud);
}

void compareDenseCloud(const std::shared_ptr<Chunk>& expected,
                       const std::shared_ptr<Chunk>& actual) {
    EXPECT_EQ(actual->assetEntry(AssetType::DenseCloud, 2)->label(), "Dense, high");
    auto want = expected->frameAt(0)->denseCloud(2);
    auto got = actual->frameAt(0)->denseCloud(2);
    ASSERT_TRUE(want && got);
    EXPECT_EQ(got->pointCount(), want->pointCount());
    EXPECT_EQ(got->storedStatistics().pointCount, want->storedStatistics().pointCount);
    test::expectSamePoints(want, got);
}

void buildModel(const std::shared_ptr<Chunk>& chunk, const Outside&) {
    chunk->addAsset(AssetType::Model, 4)->setLabel("Mesh, textured");
    chunk->frameAt(0)->setModel(4, test::texturedModel(6));
}

void compareModel(const std::shared_ptr<Chunk>& expected, const std::shared_ptr<Chunk>& actual) {
    EXPECT_EQ(actual->assetEntry(AssetType::Model, 4)->label(), "Mesh, textured");
    auto want = expected->frameAt(0)->model(4);
    auto got = actual->frameAt(0)->model(4);
    ASSERT_TRUE(want && got);
    test::expectSameModel(*want, *got);
    ASSERT_NE(got->meta(), nullptr);
    EXPECT_EQ(got->meta()->values(), want->meta()->values());
}

struct StoredKind {
    const char* name;
    void (*build)(const std::shared_ptr<Chunk>&, const Outside&);
    void (*compare)(const std::shared_ptr<Chunk>& expected, const std::shared_ptr<Chunk>& actual);
};

// In building order: cameras need the sensors, photos, masks, markers and tie points name
// camera keys.
const StoredKind kKinds[] = {
    {"chunk", buildChunk, compareChunk},
    {"sensors", buildSensors, compareSensors},
    {"cameras", buildCameras, compareCameras},
    {"photos", buildPhotos, comparePhotos},
    {"markers and scale bars", buildMarkers, compareMarkers},
    {"masks", buildMasks, compareMasks},
    {"depth maps", buildDepthMaps, compareDepthMaps},
    {"shapes", buildShapes, compareShapes},
    {"tie points", buildTiePoints, compareTiePoints},
    {"thumbnails", buildThumbnails, compareThumbnails},
    {"dense cloud", buildDenseCloud, compareDenseCloud},
    {"textured mesh", buildModel, compareModel},
    {"elevation model and orthomosaic", buildRasterEntries, compareRasterProducts},
};

// Chunk 0 holds every kind (in a second frame too, so frame lists are exercised); chunk 1 is
// empty; chunk 5 is active.
std::shared_ptr<Workspace> buildProject(const Outside& outside) {
    auto document = std::make_shared<Workspace>();
    auto full = document->addChunk();
    full->addFrame();
    for (const StoredKind& kind : kKinds) kind.build(full, outside);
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
        installKeypointArchives();
        installMeshFormats();
    }
    test::TempDir dir;
};

TEST_F(ProjectRoundTrip, EveryStoredKindSurvivesSaveReopenAndCopy) {
    Outside outside;
    outside.photos = dir.file("photos");
    createDirectory(outside.photos);
    const std::shared_ptr<Workspace> source = buildProject(outside);
    createDirectory(dir.file("first"));
    const std::string first = dir.file("first/site.qvx");
    ASSERT_NE(saveProjectCopy(*source, first, silent), nullptr);
    {
        // Raster products are built into a saved frame's folder and archived by the next save.
        auto document = opened(first);
        ASSERT_TRUE(document->lock(false));
        installRasterProducts(document->chunk(0)->frameAt(0));
        document->save(silent);
        document->unlock();
    }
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
    {
        SCOPED_TRACE("saved in place and reopened");
        expectSameProject(*source, *opened(first));
    }

    // The copy is made from a project just opened, nothing of it read yet, and takes every
    // archive and tile file it needs: the first folder can go. The photos stay where they are,
    // outside both projects.
    const std::shared_ptr<Workspace> unread = opened(first);
    createDirectory(dir.file("second"));
    const std::string second = dir.file("second/copy.qvx");
    ASSERT_NE(saveProjectCopy(*unread, second, silent), nullptr);
    ASSERT_TRUE(removeDirectoryRecursive(dir.file("first")));
    ASSERT_FALSE(fileExists(first));
    {
        SCOPED_TRACE("copied, original deleted, reopened");
        expectSameProject(*source, *opened(second));
    }
}

}  // namespace
}  // namespace quarvel
