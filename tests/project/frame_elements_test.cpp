#include "core/exceptions.h"
#include "core/xml_document.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/marker.h"
#include "document/meta_data.h"
#include "document/sensor.h"
#include "project/workspace_store.h"
#include "xml_test_util.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quarvel {
namespace {

using test::attributes;
using test::parse;

const char* kFrameArchive = "/data/p.files/0/0/frame.zip";

// Restores the process-wide switch however a test ends.
class AbsolutePaths {
public:
    explicit AbsolutePaths(bool on) : kept_(absolutePathsSwitch()) { setAbsolutePathsSwitch(on); }
    ~AbsolutePaths() { setAbsolutePathsSwitch(kept_); }
    AbsolutePaths(const AbsolutePaths&) = delete;
    AbsolutePaths& operator=(const AbsolutePaths&) = delete;

private:
    bool kept_;
};

std::shared_ptr<Photo> photoAt(const std::string& path, int layer) {
    auto photo = std::make_shared<Photo>();
    photo->setPath(path);
    photo->layer_index = layer;
    return photo;
}

// Cameras 0, 1 and 4 and markers 2 and 5 in one frame whose archive lies at kFrameArchive.
struct Scene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame;

    Scene() {
        for (int key : {0, 1, 4}) chunk->addCamera(key, nullptr);
        chunk->addMarker(2, nullptr);
        chunk->addMarker(5, nullptr);
        frame = chunk->addFrame();
        frame->setPath(kFrameArchive);
    }
};

TEST(FrameCameras, WritesPhotosRelativeToTheFrameArchive) {
    AbsolutePaths relative(false);
    Scene scene;
    auto photo = photoAt("/data/img/a.jpg", 0);
    MetaData tags;
    tags.setValue("Exif/Model", "X100");
    tags.setValue("File/ImageWidth", "6000");
    photo->setMeta(tags);
    scene.frame->camera(0)->setPhoto(photo);
    scene.frame->camera(1)->setPhoto(photoAt("/data/img/stack.tif", 2));
    Vignetting vignetting;
    vignetting.channels.resize(1);
    vignetting.channels[0].cxx = 0.25f;
    scene.frame->camera(1)->setVignetting(vignetting);
    auto own = std::make_shared<MetaData>();
    own->setValue("Info/Note", "retake");
    scene.frame->camera(1)->setMeta(own);

    WorkspaceStore store;
    XML::Node root("frame");
    const XML::Node* cameras = store.writeFrameCameras(&root, scene.frame, kFrameArchive);
    ASSERT_NE(cameras, nullptr);
    ASSERT_EQ(cameras->childCount(), 3u);
    const XML::Node* first = cameras->child(0);
    EXPECT_EQ(attributes(first), "camera_id=0 ");
    ASSERT_EQ(first->childCount(), 1u);
    EXPECT_EQ(attributes(first->child(0)), "path=../../../img/a.jpg ");
    ASSERT_NE(first->child(0)->findChild("meta"), nullptr);
    EXPECT_EQ(first->child(0)->findChild("meta")->childCount(), 2u);
    const XML::Node* second = cameras->child(1);
    ASSERT_EQ(second->childCount(), 3u);
    EXPECT_EQ(attributes(second->child(0)), "path=../../../img/stack.tif layer=2 ");
    EXPECT_EQ(second->child(1)->name, "vignetting");
    EXPECT_EQ(second->child(2)->name, "meta");
    // A camera without photo, vignetting and metadata is its key alone.
    EXPECT_EQ(attributes(cameras->child(2)), "camera_id=4 ");
    EXPECT_EQ(cameras->child(2)->childCount(), 0u);

    AbsolutePaths absolute(true);
    XML::Node again("frame");
    const XML::Node* kept = store.writeFrameCameras(&again, scene.frame, kFrameArchive);
    EXPECT_EQ(kept->child(0)->child(0)->property("path", ""), "/data/img/a.jpg");
}

TEST(FrameCameras, RoundTripFollowsTheArchiveToItsNewFolder) {
    AbsolutePaths relative(false);
    Scene scene;
    auto photo = photoAt("/data/img/a.jpg", 1);
    MetaData tags;
    tags.setValue("Exif/Make", "Acme");
    photo->setMeta(tags);
    scene.frame->camera(4)->setPhoto(photo);
    Vignetting vignetting;
    vignetting.channels.resize(2);
    vignetting.channels[1].c0 = 0.5f;
    scene.frame->camera(4)->setVignetting(vignetting);
    WorkspaceStore store;
    XML::Node root("frame");
    store.writeFrameCameras(&root, scene.frame, kFrameArchive);
    auto document = test::reparse(*root.child(0));

    // The whole data folder moved from /data to /moved.
    Scene target;
    target.frame->setPath("/moved/p.files/0/0/frame.zip");
    const auto read = store.readFrameCameras(document->root.get(), target.frame);
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[2], target.frame->camera(4));
    auto moved = target.frame->camera(4)->photo();
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->path, "/moved/img/a.jpg");
    EXPECT_EQ(moved->layer_index, 1);
    EXPECT_EQ(moved->metaData().values(), tags.values());
    const Vignetting read_vignetting = target.frame->camera(4)->vignetting();
    ASSERT_EQ(read_vignetting.channels.size(), 2u);
    EXPECT_EQ(read_vignetting.channels[1].c0, 0.5f);
    EXPECT_EQ(target.frame->camera(0)->photo(), nullptr);
}

TEST(FrameCameras, ReadsPathsLayersAndOlderForms) {
    Scene scene;
    auto document = parse(R"(<cameras>
  <camera camera_id="0"><photo path="C:\photos\b.jpg" layer="-1"/></camera>
  <camera camera_id="1"><photo path="..\..\..\img\c.jpg" layer="3"/><meta/></camera>
  <other camera_id="9"/>
</cameras>)");
    auto before = std::make_shared<MetaData>();
    before->setValue("Info/Keep", "yes");
    scene.frame->camera(1)->setMeta(before);
    WorkspaceStore store;
    store.readFrameCameras(document->root.get(), scene.frame);
    // A drive path is not absolute here, so it is taken relative to the archive's folder.
    EXPECT_EQ(scene.frame->camera(0)->photo()->path, "/data/p.files/0/0/C:/photos/b.jpg");
    EXPECT_EQ(scene.frame->camera(0)->photo()->layer_index, 0);
    EXPECT_EQ(scene.frame->camera(1)->photo()->path, "/data/img/c.jpg");
    EXPECT_EQ(scene.frame->camera(1)->photo()->layer_index, 3);
    // An empty "meta" leaves the camera's own metadata.
    EXPECT_EQ(scene.frame->camera(1)->meta()->values(), before->values());
}

TEST(FrameCameras, PlanesOfOlderRigElementsReachTheirCameras) {
    auto chunk = Chunk::create();
    auto master_sensor = chunk->addSensor(0, nullptr);
    auto slave_sensor = chunk->addSensor(1, nullptr);
    slave_sensor->setMaster(master_sensor);
    auto master = chunk->addCamera(0, nullptr);
    master->setSensor(master_sensor);
    auto slave = chunk->addCamera(1, nullptr);
    slave->setSensor(slave_sensor);
    slave->setMaster(master);
    auto frame = chunk->addFrame();
    frame->setPath(kFrameArchive);
    auto document = parse(
        "<cameras><camera camera_id=\"0\"><photo path=\"/img/band1.tif\" plane=\"0\"/>"
        "<photo path=\"/img/band2.tif\" plane=\"1\"/></camera></cameras>");
    WorkspaceStore store;
    store.readFrameCameras(document->root.get(), frame);
    EXPECT_EQ(frame->camera(0)->photo()->path, "/img/band1.tif");
    EXPECT_EQ(frame->camera(1)->photo()->path, "/img/band2.tif");

    auto beyond = parse(
        "<cameras><camera camera_id=\"0\"><photo path=\"/img/x.tif\" plane=\"2\"/></camera>"
        "</cameras>");
    EXPECT_THROW(store.readFrameCameras(beyond->root.get(), frame), std::runtime_error);
}

TEST(FrameCameras, OlderFiducialsPlaceTheSensorsFiducialMarkers) {
    auto chunk = Chunk::create();
    auto sensor = chunk->addSensor(0, nullptr);
    auto camera = chunk->addCamera(0, nullptr);
    camera->setSensor(sensor);
    for (int key : {4, 7, 9}) {
        auto marker = chunk->addMarker(key, nullptr);
        marker->setType(MarkerBase::kFiducial);
        marker->setSensor(sensor);
    }
    auto frame = chunk->addFrame();
    auto document = parse(
        "<cameras><camera camera_id=\"0\"><fiducials>"
        "<fiducial fiducial_id=\"1\" x=\"120.5\" y=\"-7\"/>"
        "<fiducial fiducial_id=\"3\" x=\"1\" y=\"1\"/><fiducial x=\"1\" y=\"1\"/>"
        "</fiducials></camera></cameras>");
    WorkspaceStore store;
    store.readFrameCameras(document->root.get(), frame);
    EXPECT_FALSE(frame->marker(4)->hasProjection(0));
    EXPECT_FALSE(frame->marker(9)->hasProjection(0));
    ASSERT_TRUE(frame->marker(7)->hasProjection(0));
    const Marker::Projection p = frame->marker(7)->projection(0);
    EXPECT_EQ(p.x, 120.5f);
    EXPECT_EQ(p.y, -7.0f);
    EXPECT_TRUE(p.pinned);
    EXPECT_TRUE(p.valid);

    camera->setSensor(nullptr);
    EXPECT_THROW(store.readFrameCameras(document->root.get(), frame), null_sensor);
}

TEST(FrameCameras, DamagedKeysGiveTheirMessages) {
    struct Case {
        const char* xml;
        const char* message;
    };
    for (const Case& c :
         {Case{"<camera><photo path=\"/a.jpg\"/></camera>", "Missing camera id"},
          Case{"<camera camera_id=\"abc\"/>", "Invalid camera id"},
          Case{"<camera camera_id=\"8\"><photo path=\"/a.jpg\"/></camera>", "Invalid camera id"},
          Case{"<camera camera_id=\"8\"><meta/></camera>", "Invalid camera id"}}) {
        SCOPED_TRACE(c.xml);
        Scene scene;
        auto document = parse(std::string("<cameras>") + c.xml + "</cameras>");
        WorkspaceStore store;
        try {
            store.readFrameCameras(document->root.get(), scene.frame);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(FrameCameras, FilterWithoutCamerasWritesAndReadsNothing) {
    Scene scene;
    WorkspaceStore store;
    store.setItems({WorkspaceStore::ItemFrameContents, WorkspaceStore::ItemMarkers});
    XML::Node root("frame");
    EXPECT_EQ(store.writeFrameCameras(&root, scene.frame, kFrameArchive), nullptr);
    auto document = parse(
        "<cameras><camera camera_id=\"0\"><photo path=\"/a.jpg\"/></camera>"
        "</cameras>");
    EXPECT_TRUE(store.readFrameCameras(document->root.get(), scene.frame).empty());
    EXPECT_EQ(scene.frame->camera(0)->photo(), nullptr);
}

Marker::Projection projection(float x, float y, bool pinned, bool valid) {
    Marker::Projection p;
    p.x = x;
    p.y = y;
    p.pinned = pinned;
    p.valid = valid;
    return p;
}

TEST(FrameMarkers, WritesProjectionsInCameraKeyOrder) {
    Scene scene;
    auto marker = scene.frame->marker(2);
    marker->setProjection(4, projection(100.25f, 200.5f, true, true));
    marker->setProjection(0, projection(1234.5678f, 5.0f, false, true));
    Marker::Projection line = projection(10, 20, true, true);
    line.dx = 0.5f;
    marker->setProjection(1, line);
    marker->setProjection(9, projection(1, 1, true, true));  // no such camera: not written
    scene.frame->marker(5)->setProjection(1, projection(3, 4, true, false));
    auto meta = std::make_shared<MetaData>();
    meta->setValue("Info/Detected", "1");
    scene.frame->marker(5)->setMeta(meta);

    WorkspaceStore store;
    XML::Node root("frame");
    const XML::Node* markers = store.writeFrameMarkers(&root, scene.frame);
    ASSERT_NE(markers, nullptr);
    ASSERT_EQ(markers->childCount(), 2u);
    const XML::Node* first = markers->child(0);
    EXPECT_EQ(attributes(first), "marker_id=2 ");
    ASSERT_EQ(first->childCount(), 3u);
    EXPECT_EQ(attributes(first->child(0)), "camera_id=0 pinned=0 x=1234.57 y=5 ");
    EXPECT_EQ(attributes(first->child(1)), "camera_id=1 pinned=1 x=10 y=20 dx=0.5 dy=0 ");
    EXPECT_EQ(attributes(first->child(2)), "camera_id=4 pinned=1 x=100.25 y=200.5 ");
    const XML::Node* blocked = markers->child(1);
    ASSERT_EQ(blocked->childCount(), 2u);
    EXPECT_EQ(attributes(blocked->child(0)), "camera_id=1 pinned=1 valid=0 ");
    EXPECT_EQ(blocked->child(1)->name, "meta");

    auto document = test::reparse(*markers);
    Scene target;
    const auto read = store.readFrameMarkers(document->root.get(), target.frame);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(target.frame->marker(2)->projectionKeys(), (KeySet{0, 1, 4}));
    const Marker::Projection p = target.frame->marker(2)->projection(1);
    EXPECT_EQ(p.x, 10.0f);
    EXPECT_EQ(p.dx, 0.5f);
    EXPECT_TRUE(p.pinned && p.valid);
    const Marker::Projection b = target.frame->marker(5)->projection(1);
    EXPECT_FALSE(b.valid);
    EXPECT_TRUE(b.pinned);
    EXPECT_EQ(b.x, 0.0f);
    EXPECT_EQ(target.frame->marker(5)->meta()->values(), meta->values());
}

TEST(FrameMarkers, ReadsLooseAndOlderLocations) {
    Scene scene;
    scene.frame->marker(2)->setProjection(0, projection(9, 9, true, true));
    auto keep = std::make_shared<MetaData>();
    keep->setValue("Info/Keep", "1");
    scene.frame->marker(2)->setMeta(keep);
    scene.frame->marker(5)->setMeta(keep);
    auto document = parse(R"(<markers>
  <marker marker_id="2">
    <location camera_id="1"/>
    <location camera_id="4" photo_id="1" pinned="true" x="5" y="6"/>
    <location camera_id="4" pinned="2" x="nan" y="1"/>
    <location camera_id="4" pinned="yes" valid="no"/>
  </marker>
  <marker marker_id="5"><meta/></marker>
</markers>)");
    WorkspaceStore store;
    store.readFrameMarkers(document->root.get(), scene.frame);
    auto marker = scene.frame->marker(2);
    // Reading never removes a projection.
    EXPECT_EQ(marker->projectionKeys(), (KeySet{0, 1, 4}));
    // photo_id wins over camera_id; the second location on camera 1 replaces the first.
    const Marker::Projection on1 = marker->projection(1);
    EXPECT_EQ(on1.x, 5.0f);
    EXPECT_TRUE(on1.pinned);
    EXPECT_TRUE(on1.valid);
    // The location at NaN was left out; the blocked one after it stands.
    const Marker::Projection on4 = marker->projection(4);
    EXPECT_TRUE(on4.pinned);
    EXPECT_FALSE(on4.valid);
    // Without "meta" the metadata stays; an empty one clears it.
    EXPECT_EQ(marker->meta()->values(), keep->values());
    EXPECT_EQ(scene.frame->marker(5)->meta()->size(), 0u);

    auto plain = parse(
        "<markers><marker marker_id=\"5\"><location camera_id=\"0\" "
        "pinned=\"2\"/></marker></markers>");
    store.readFrameMarkers(plain->root.get(), scene.frame);
    const Marker::Projection p = scene.frame->marker(5)->projection(0);
    EXPECT_FALSE(p.pinned);
    EXPECT_TRUE(p.valid);
    EXPECT_EQ(p.x, 0.0f);
}

TEST(FrameMarkers, DamagedKeysGiveTheirMessages) {
    struct Case {
        const char* xml;
        const char* message;
    };
    for (const Case& c :
         {Case{"<marker/>", "Missing marker id"},
          Case{"<marker marker_id=\"6\"/>", "Invalid marker id"},
          Case{"<marker marker_id=\"two\"/>", "Invalid marker id"},
          Case{"<marker marker_id=\"2\"><location x=\"1\"/></marker>", "Missing camera id"},
          Case{"<marker marker_id=\"2\"><location camera_id=\"3\"/></marker>", "Invalid camera id"},
          Case{"<marker marker_id=\"2\"><location camera_id=\"1e3\"/></marker>",
               "Invalid camera id"}}) {
        SCOPED_TRACE(c.xml);
        Scene scene;
        auto document = parse(std::string("<markers>") + c.xml + "</markers>");
        WorkspaceStore store;
        try {
            store.readFrameMarkers(document->root.get(), scene.frame);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(FrameMarkers, MarkersWithoutProjectionsAreTheirKeysAlone) {
    Scene scene;
    WorkspaceStore store;
    XML::Node root("frame");
    const XML::Node* markers = store.writeFrameMarkers(&root, scene.frame);
    ASSERT_NE(markers, nullptr);
    ASSERT_EQ(markers->childCount(), 2u);
    EXPECT_EQ(markers->child(0)->childCount(), 0u);
    store.setItems({WorkspaceStore::ItemCameras});
    XML::Node filtered("frame");
    EXPECT_EQ(store.writeFrameMarkers(&filtered, scene.frame), nullptr);
}

}  // namespace
}  // namespace quarvel
