#include "core/rotation.h"
#include "core/xml_document.h"
#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/meta_data.h"
#include "document/sensor.h"
#include "document/view_animation.h"
#include "project/workspace_store.h"
#include "xml_test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace quarvel {
namespace {

using test::parse;

std::string childNames(const XML::Node* node) {
    std::string out;
    for (size_t i = 0; i < node->childCount(); ++i) out += node->child(i)->name + " ";
    return out;
}

std::shared_ptr<Chunk> sampleChunk() {
    auto chunk = Chunk::create();
    ChunkTransform transform;
    transform.setRotation(rotationFromYpr({30, 2, -1}));
    transform.setTranslation({4.0e6, 3.0e5, 4.7e6});
    transform.setScale(0.125);
    transform.rotation_locked = true;
    chunk->setTransform(transform);
    chunk->setCrs(CoordinateSystem(std::string("EPSG::32633")));
    chunk->setCameraCrs(CoordinateSystem(std::string("EPSG::4326")));
    chunk->setMarkerCrs(CoordinateSystem(std::string("LOCAL")));
    chunk->setReferenceAngles(2);
    oriented_bbox3<double> region;
    region.center = {1, 2, 3};
    region.size = {10, 20, 5};
    region.rotation = rotationFromYpr({45, 0, 0});
    chunk->setRegion(region);
    chunk->setPrimaryChannel(1);
    chunk->setImageBrightness(1.25);
    MetaData meta;
    meta.setValue("Info/Note", "survey 7");
    chunk->setMeta(std::make_shared<MetaData>(meta));
    auto animation = std::make_shared<ViewAnimation>();
    animation->label = "Horizontal";
    animation->loop = true;
    animation->points.push_back({0, {1, 2, 3}, {0, 0, 0, 1}});
    animation->points.push_back({10, {1, 2, 4}, {0, 0, 1, 0}});
    chunk->setAnimation(animation);
    return chunk;
}

TEST(ChunkSettingsElement, RoundTripsEverySetting) {
    auto source = sampleChunk();
    ASSERT_TRUE(source->crs().isValid());
    ASSERT_TRUE(source->cameraCrs().isValid());
    XML::Document written("chunk");
    WorkspaceStore store;
    store.writeChunkSettings(written.root.get(), source, Version{});
    EXPECT_EQ(childNames(written.root.get()),
              "transform reference camera_reference marker_reference referenceAngles region "
              "settings meta view ");
    auto document = parse(written.toString());

    auto target = Chunk::create();
    WorkspaceStore reader;
    reader.readChunkSettings(document->root.get(), target);
    const ChunkTransform expected = source->transform();
    const ChunkTransform got = target->transform();
    EXPECT_EQ(got.has_rotation, true);
    EXPECT_EQ(got.rotation_value, expected.rotation_value);
    EXPECT_EQ(got.translation_value, expected.translation_value);
    EXPECT_EQ(got.scale_value, expected.scale_value);
    EXPECT_TRUE(got.rotation_locked);
    EXPECT_FALSE(got.scale_locked);
    EXPECT_EQ(target->crs(), source->crs());
    EXPECT_TRUE(target->hasCameraCrs());
    EXPECT_EQ(target->cameraCrs(), source->cameraCrs());
    EXPECT_TRUE(target->hasMarkerCrs());
    EXPECT_TRUE(target->markerCrs().isLocal());
    EXPECT_EQ(target->referenceAngles(), 2);
    EXPECT_EQ(target->region().center, source->region().center);
    EXPECT_EQ(target->region().size, source->region().size);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(target->region().rotation(i, j), source->region().rotation(i, j), 1e-15);
    EXPECT_EQ(target->primaryChannel(), 1);
    EXPECT_EQ(target->imageBrightness(), 1.25);
    ASSERT_NE(target->meta(), nullptr);
    EXPECT_EQ(target->meta()->values(), source->meta()->values());
    ASSERT_NE(target->animation(), nullptr);
    EXPECT_EQ(target->animation()->label, "Horizontal");
    EXPECT_TRUE(target->animation()->loop);
    EXPECT_EQ(target->animation()->points, source->animation()->points);
}

TEST(ChunkSettingsElement, ANewChunkWritesOnlyItsSystemAndSettings) {
    auto chunk = Chunk::create();
    chunk->setPrimaryChannel(2);
    auto empty_track = std::make_shared<ViewAnimation>();
    empty_track->label = "no points";
    chunk->setAnimation(empty_track);
    XML::Node node("chunk");
    WorkspaceStore store;
    store.writeChunkSettings(&node, chunk, Version{});
    // A new chunk works in a local system, which is written like any other; the transform,
    // region, default angles, empty metadata and the track without points are not.
    EXPECT_EQ(childNames(&node), "reference settings ");
    // A chunk document keeps the older name of the primary channel.
    const XML::Node* settings = node.findChild("settings");
    bool found = false;
    for (const XML::Node* p : settings->children("property"))
        found = found ||
                (p->property("name", "") == "master_channel" && p->property("value", "") == "2");
    EXPECT_TRUE(found);
}

TEST(ChunkSettingsElement, ReadsOnlyWhatTheDocumentHolds) {
    auto chunk = sampleChunk();
    const CoordinateSystem crs = chunk->crs();
    auto document = parse(
        "<chunk><referenceAngles>YPR</referenceAngles><reference>not a system</reference>"
        "<camera_reference></camera_reference><referenceAngles>HPR</referenceAngles></chunk>");
    WorkspaceStore store;
    store.readChunkSettings(document->root.get(), chunk);
    EXPECT_EQ(chunk->referenceAngles(), 1);  // "HPR" later changes nothing
    EXPECT_EQ(chunk->crs(), crs);
    EXPECT_EQ(chunk->region().size, vector3<double>(10, 20, 5));
    EXPECT_NE(chunk->animation(), nullptr);
    EXPECT_TRUE(chunk->transform().has_scale);
}

TEST(ChunkSettingsElement, OlderFormatStoresTheInverseAntennaOffset) {
    auto chunk = Chunk::create();
    auto sensor = chunk->addSensor(0, nullptr);
    XML::Node zero("chunk");
    WorkspaceStore store;
    store.writeChunkSettings(&zero, chunk, Version{1, 1, 0, 0});
    EXPECT_EQ(zero.findChild("settings")->findChild("camera_shift"), nullptr);

    Sensor::Antenna antenna;
    antenna.reference_location = {1, 0, 0};
    sensor->setAntenna(antenna);
    XML::Node shifted("chunk");
    store.writeChunkSettings(&shifted, chunk, Version{1, 1, 0, 0});
    const XML::Node* shift = shifted.findChild("settings")->findChild("camera_shift");
    ASSERT_NE(shift, nullptr);
    EXPECT_EQ(shift->property("x", ""), "-1");
    // Only that format carries it.
    XML::Node current("chunk");
    store.writeChunkSettings(&current, chunk, Version{1, 4, 0, 0});
    EXPECT_EQ(current.findChild("settings")->findChild("camera_shift"), nullptr);

    // Reading gives every sensor the inverse, fixed.
    auto target = Chunk::create();
    auto a = target->addSensor(0, nullptr);
    auto b = target->addSensor(1, nullptr);
    Sensor::Antenna loose;
    loose.fixed = false;
    a->setAntenna(loose);
    auto document = parse(
        "<chunk><settings><camera_shift x=\"1\" y=\"0\" z=\"0\" yaw=\"0\" pitch=\"0\" "
        "roll=\"0\"/></settings></chunk>");
    store.readChunkSettings(document->root.get(), target);
    for (const auto& s : {a, b}) {
        SCOPED_TRACE(s->key());
        EXPECT_EQ(s->antenna().reference_location, vector3<double>(-1, 0, 0));
        EXPECT_TRUE(s->antenna().fixed);
    }

    // A shift that is no number changes nothing.
    auto bad = parse("<chunk><settings><camera_shift x=\"nan\" yaw=\"inf\"/></settings></chunk>");
    store.readChunkSettings(bad->root.get(), target);
    EXPECT_EQ(a->antenna().reference_location, vector3<double>(-1, 0, 0));

    // With angles the inversion undoes itself.
    antenna.reference_location = {0.5, -0.25, 1};
    antenna.reference_rotation = {10, 5, -3};
    sensor->setAntenna(antenna);
    XML::Node rotated("chunk");
    store.writeChunkSettings(&rotated, chunk, Version{1, 1, 0, 0});
    store.readChunkSettings(&rotated, target);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(a->antenna().reference_location[i], antenna.reference_location[i], 1e-12);
        EXPECT_NEAR(a->antenna().reference_rotation[i], antenna.reference_rotation[i], 1e-9);
    }
}

}  // namespace
}  // namespace quarvel
