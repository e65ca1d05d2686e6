#include "core/exceptions.h"
#include "core/xml_document.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/group.h"
#include "document/marker.h"
#include "document/meta_data.h"
#include "document/scalebar.h"
#include "document/sensor.h"
#include "project/workspace_store.h"
#include "xml_test_util.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace quarvel {
namespace {

using test::attributes;
using test::parse;

std::unique_ptr<XML::Document> throughText(const XML::Node& node) {
    return test::reparse(node);
}

std::shared_ptr<MetaData> metaOf(const std::string& key, const std::string& value) {
    auto meta = std::make_shared<MetaData>();
    meta->setValue(key, value);
    return meta;
}

// Sensor 2; markers 3 (grouped, with reference and accuracy), 7 (fiducial of the sensor) and 9
// (internal, no reference); groups 1 and 4 (empty).
std::shared_ptr<Chunk> markerChunk() {
    auto chunk = Chunk::create();
    auto sensor = chunk->addSensor(2, nullptr);
    auto gcp = chunk->addMarkerGroup(1, nullptr);
    gcp->setLabel("GCP");
    chunk->addMarkerGroup(4, nullptr)->setLabel("");
    auto a = chunk->addMarker(3, nullptr);
    a->setLabel("point 1");
    a->setGroup(gcp);
    MarkerBase::Reference reference;
    reference.location = {410234.125, 5612345.5, 212.25};
    reference.accuracy = {0.5, 0.5, 2};
    reference.location_set = reference.accuracy_set = true;
    reference.enabled = false;
    a->setReference(reference);
    a->setMeta(metaOf("Info/Note", "north corner"));
    auto b = chunk->addMarker(7, nullptr);
    b->setLabel("1");
    b->setType(MarkerBase::kFiducial);
    b->setSensor(sensor);
    auto c = chunk->addMarker(9, nullptr);
    c->setLabel("");
    c->setType(MarkerBase::kInternal);
    chunk->setNextElementKey(MarkerBase::kType, 12);
    return chunk;
}

TEST(MarkerElement, WritesGroupsThenMarkersInTheirGroups) {
    auto chunk = markerChunk();
    WorkspaceStore store;
    XML::Node root("chunk");
    const XML::Node* markers = store.writeMarkers(&root, chunk);
    ASSERT_NE(markers, nullptr);
    EXPECT_EQ(attributes(markers), "next_id=12 next_group_id=5 ");
    ASSERT_EQ(markers->childCount(), 4u);
    EXPECT_EQ(attributes(markers->child(0)), "id=1 label=GCP ");
    EXPECT_EQ(attributes(markers->child(1)), "id=4 label= ");
    EXPECT_EQ(attributes(markers->child(2)), "id=7 sensor_id=2 label=1 type=fiducial ");
    EXPECT_EQ(attributes(markers->child(3)), "id=9 label= type=internal ");
    EXPECT_EQ(markers->child(3)->childCount(), 0u);
    const XML::Node* grouped = markers->child(0)->findChild("marker");
    ASSERT_NE(grouped, nullptr);
    EXPECT_EQ(attributes(grouped), "id=3 label=point 1 ");
    ASSERT_EQ(grouped->childCount(), 2u);
    EXPECT_EQ(grouped->child(0)->name, "meta");
    EXPECT_EQ(attributes(grouped->child(1)),
              "x=410234.125 y=5612345.5 z=212.25 sxy=0.5 sz=2 enabled=0 ");
}

TEST(MarkerElement, ReferenceAccuracyTakesItsShortestForm) {
    struct Case {
        vector3<double> accuracy;
        bool set;
        const char* attributes;
    };
    for (const Case& c : {Case{{0.5, 0.5, 0.5}, true, "x=1 y=2 z=3 sxyz=0.5 enabled=1 "},
                          Case{{0.5, 0.5, 2}, true, "x=1 y=2 z=3 sxy=0.5 sz=2 enabled=1 "},
                          Case{{0.5, 1, 2}, true, "x=1 y=2 z=3 sx=0.5 sy=1 sz=2 enabled=1 "},
                          Case{{0.5, 1, 2}, false, "x=1 y=2 z=3 enabled=1 "}}) {
        SCOPED_TRACE(c.attributes);
        auto chunk = Chunk::create();
        MarkerBase::Reference reference;
        reference.location = {1, 2, 3};
        reference.location_set = true;
        reference.accuracy = c.accuracy;
        reference.accuracy_set = c.set;
        chunk->addMarker(0, nullptr)->setReference(reference);
        WorkspaceStore store;
        XML::Node root("chunk");
        const XML::Node* marker = store.writeMarkers(&root, chunk)->child(0);
        EXPECT_EQ(attributes(marker->findChild("reference")), c.attributes);
    }
}

TEST(MarkerElement, RoundTripMakesTheChunkEqualToTheDocument) {
    auto source = markerChunk();
    WorkspaceStore writer;
    XML::Node root("chunk");
    writer.writeMarkers(&root, source);
    auto document = throughText(*root.child(0));

    // The target has a marker 3 with another sensor and group, a marker 5 and a group 8 that
    // the document does not name.
    auto target = Chunk::create();
    target->addSensor(2, nullptr);
    auto stale_group = target->addMarkerGroup(8, nullptr);
    auto existing = target->addMarker(3, nullptr);
    existing->setSensor(target->sensor(2));
    existing->setGroup(stale_group);
    target->addMarker(5, nullptr);
    WorkspaceStore reader;
    const auto read = reader.readMarkers(document->root.get(), target);
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0]->key(), 7);  // markers directly inside come first
    EXPECT_EQ(read[2]->key(), 3);
    EXPECT_EQ(read[2], existing);  // updated in place

    EXPECT_EQ(target->markerKeys(0), (KeySet{3, 7, 9}));
    EXPECT_EQ(target->markerGroupKeys(), (KeySet{1, 4}));
    EXPECT_EQ(target->nextElementKey(MarkerBase::kType), 12);
    EXPECT_EQ(target->nextElementKey(MarkerGroup::kType), 5);
    for (const auto& marker : source->markers(0)) {
        SCOPED_TRACE(marker->key());
        auto other = target->marker(marker->key());
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(other->label(), marker->label());
        EXPECT_EQ(other->markerType(), marker->markerType());
        EXPECT_EQ(other->sensor() ? other->sensor()->key() : -1,
                  marker->sensor() ? marker->sensor()->key() : -1);
        EXPECT_EQ(other->group() ? other->group()->key() : -1,
                  marker->group() ? marker->group()->key() : -1);
        const auto a = marker->reference();
        const auto b = other->reference();
        EXPECT_EQ(a.location_set, b.location_set);
        EXPECT_EQ(a.accuracy_set, b.accuracy_set);
        EXPECT_EQ(a.enabled, b.enabled);
        if (a.location_set) {
            EXPECT_EQ(a.location, b.location);
            EXPECT_EQ(a.accuracy, b.accuracy);
        }
        const auto meta = marker->meta();
        if (meta && meta->size() != 0) {
            ASSERT_NE(other->meta(), nullptr);
            EXPECT_EQ(other->meta()->values(), meta->values());
        }
    }
    EXPECT_EQ(target->markerGroup(1)->label(), "GCP");
    // A marker without sensor in the document loses the one it had.
    EXPECT_EQ(target->marker(3)->sensor(), nullptr);
}

TEST(MarkerElement, TypeFollowsTypeThenTheOlderInternalFlag) {
    struct Case {
        const char* attributes;
        int type;
    };
    for (const Case& c : {Case{"type=\"fiducial\"", MarkerBase::kFiducial},
                          Case{"type=\"internal\"", MarkerBase::kInternal},
                          Case{"type=\"other\" internal=\"1\"", MarkerBase::kInternal},
                          Case{"internal=\"true\"", MarkerBase::kInternal},
                          Case{"internal=\"2\"", MarkerBase::kOrdinary},
                          Case{"", MarkerBase::kOrdinary}}) {
        SCOPED_TRACE(c.attributes);
        auto chunk = Chunk::create();
        chunk->addMarker(0, nullptr)->setType(MarkerBase::kFiducial);
        auto document = parse(std::string("<marker id=\"0\" ") + c.attributes + "/>");
        WorkspaceStore store;
        store.readMarker(document->root.get(), chunk);
        EXPECT_EQ(chunk->marker(0)->markerType(), c.type);
    }
}

TEST(MarkerElement, OlderReferenceFormsRead) {
    struct Case {
        const char* reference;
        vector3<double> location;
        vector3<double> accuracy;
        bool accuracy_set;
    };
    const Case cases[] = {
        {"<reference x=\"1\" y=\"2\" z=\"3\" accuracy=\"0.1/0.2/0.3\"/>",
         {1, 2, 3},
         {0.1, 0.2, 0.3},
         true},
        {"<reference location=\"4 5 6\" accuracy=\"0.25\"/>", {4, 5, 6}, {0.25, 0.25, 0.25}, true},
        {"<reference x=\"7\"/>", {7, 0, 0}, {0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        auto chunk = Chunk::create();
        auto document = parse(std::string("<marker id=\"2\">") + c.reference + "</marker>");
        WorkspaceStore store;
        auto marker = store.readMarker(document->root.get(), chunk);
        ASSERT_NE(marker, nullptr);
        const auto reference = marker->reference();
        EXPECT_TRUE(reference.location_set);
        EXPECT_EQ(reference.location, c.location);
        EXPECT_EQ(reference.accuracy_set, c.accuracy_set);
        if (c.accuracy_set) {
            EXPECT_EQ(reference.accuracy, c.accuracy);
        }
        EXPECT_TRUE(reference.enabled);
    }
}

TEST(MarkerElement, NonFiniteReferenceValuesReadAsAbsent) {
    auto chunk = Chunk::create();
    auto document = parse(
        "<markers><marker id=\"0\"><reference x=\"nan\" y=\"1\" z=\"2\" sxyz=\"0.5\"/></marker>"
        "<marker id=\"1\"><reference x=\"1\" y=\"2\" z=\"3\" sxyz=\"inf\"/></marker></markers>");
    WorkspaceStore store;
    store.readMarkers(document->root.get(), chunk);
    EXPECT_FALSE(chunk->marker(0)->reference().location_set);
    EXPECT_TRUE(chunk->marker(1)->reference().location_set);
    EXPECT_FALSE(chunk->marker(1)->reference().accuracy_set);
}

TEST(MarkerElement, DamagedDocumentsGiveTheirMessages) {
    struct Case {
        const char* name;
        const char* xml;
        const char* message;
    };
    const Case cases[] = {
        {"marker without id", "<markers><marker label=\"a\"/></markers>", "Missing marker id"},
        {"marker id -1", "<markers><marker id=\"-1\"/></markers>", "Missing marker id"},
        {"marker id text", "<markers><marker id=\"first\"/></markers>", "Invalid marker id"},
        {"marker id with trailing text",
         "<markers><marker id=\"3x\"/></markers>",
         "Invalid marker id"},
        {"marker id out of range",
         "<markers><marker id=\"99999999999\"/></markers>",
         "Invalid marker id"},
        {"negative marker id", "<markers><marker id=\"-4\"/></markers>", "Invalid marker id"},
        {"group without id", "<markers><group label=\"g\"/></markers>", "Missing marker group id"},
        {"group id text", "<markers><group id=\"g\"/></markers>", "Invalid marker group id"},
        {"unknown sensor",
         "<markers><marker id=\"1\" sensor_id=\"6\"/></markers>",
         "Invalid sensor id"},
        {"sensor id text",
         "<markers><marker id=\"1\" sensor_id=\"two\"/></markers>",
         "Invalid sensor id"},
        {"duplicate key",
         "<markers><marker id=\"1\"/><group id=\"0\"><marker id=\"1\"/></group>"
         "</markers>",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto chunk = Chunk::create();
        auto document = parse(c.xml);
        WorkspaceStore store;
        if (!c.message) {
            // The same key twice is one marker updated twice, not two markers.
            store.readMarkers(document->root.get(), chunk);
            EXPECT_EQ(chunk->markerCount(0), 1u);
            continue;
        }
        try {
            store.readMarkers(document->root.get(), chunk);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(MarkerElement, AbsentElementRemovesMarkersAndKeepsGroups) {
    auto chunk = markerChunk();
    chunk->addMarkerScalebar(0, chunk->marker(3), chunk->marker(9));
    WorkspaceStore store;
    EXPECT_TRUE(store.readMarkers(nullptr, chunk).empty());
    EXPECT_EQ(chunk->markerCount(0), 0u);
    EXPECT_EQ(chunk->scalebarCount(0), 0u);
    EXPECT_EQ(chunk->markerGroupKeys(), (KeySet{1, 4}));

    // Groups alone are not stored.
    XML::Node root("chunk");
    EXPECT_EQ(store.writeMarkers(&root, chunk), nullptr);
    EXPECT_EQ(root.childCount(), 0u);
}

TEST(MarkerElement, FilterWithoutMarkersWritesAndReadsNothingButFiducialsApply) {
    auto chunk = markerChunk();
    WorkspaceStore store;
    store.setItems({WorkspaceStore::ItemCameras, WorkspaceStore::ItemSensors});
    XML::Node root("chunk");
    EXPECT_EQ(store.writeMarkers(&root, chunk), nullptr);
    EXPECT_TRUE(store.readMarkers(nullptr, chunk).empty());
    EXPECT_EQ(chunk->markerCount(0), 3u);

    store.fiducials[2] = {{"A", 10, 20}};
    store.applyPendingFiducials(chunk);
    EXPECT_EQ(chunk->markerCount(0), 4u);
    EXPECT_TRUE(store.fiducials.empty());
}

TEST(MarkerElement, FiducialsOfOlderSensorsBecomeFiducialMarkers) {
    auto chunk = Chunk::create();
    auto sensor = chunk->addSensor(5, nullptr);
    chunk->addMarker(0, nullptr);
    WorkspaceStore store;
    store.fiducials[5] = {{"F1", -110.5, 110.25}, {"F2", 110.5, -110.25}};
    store.fiducials[8] = {{"gone", 1, 1}};  // no such sensor: dropped
    store.applyPendingFiducials(chunk);
    EXPECT_TRUE(store.fiducials.empty());
    EXPECT_EQ(chunk->markerKeys(0), (KeySet{0, 1, 2}));
    struct Expected {
        int key;
        const char* label;
        vector3<double> location;
    };
    for (const Expected& e :
         {Expected{1, "F1", {-110.5, 110.25, 1}}, Expected{2, "F2", {110.5, -110.25, 1}}}) {
        auto marker = chunk->marker(e.key);
        ASSERT_NE(marker, nullptr);
        EXPECT_EQ(marker->label(), e.label);
        EXPECT_EQ(marker->markerType(), MarkerBase::kFiducial);
        EXPECT_EQ(marker->sensor(), sensor);
        const auto reference = marker->reference();
        EXPECT_TRUE(reference.location_set);
        EXPECT_FALSE(reference.accuracy_set);
        EXPECT_TRUE(reference.enabled);
        EXPECT_EQ(reference.location, e.location);
    }
    EXPECT_EQ(sensor->fiducials(), (KeySet{1, 2}));

    // A sensor outside any chunk has nowhere to put its marks.
    auto loose = std::make_shared<Sensor>(std::shared_ptr<Chunk>(), 0);
    EXPECT_THROW(store.addSensorFiducials(loose, {{"x", 0, 0}}), null_chunk);
}

TEST(MarkerElement, ChunkReaderTurnsOlderSensorFiducialsIntoMarkersThatStay) {
    auto document = parse(R"(<chunk>
  <sensors next_id="1"><sensor id="0" label="film" type="frame">
    <fiducials><fiducial label="1" x="-106" y="106.5"/><fiducial label="2" x="106" y="-106"/>
    </fiducials></sensor></sensors>
  <markers next_id="1"><marker id="0" label="gcp"/></markers>
</chunk>)");
    auto chunk = Chunk::create();
    WorkspaceStore store;
    ASSERT_TRUE(store.readChunk(document->root.get(), chunk));
    EXPECT_EQ(chunk->markerKeys(0), (KeySet{0, 1, 2}));
    EXPECT_EQ(chunk->sensor(0)->fiducials(), (KeySet{1, 2}));
    EXPECT_EQ(chunk->marker(2)->reference().location, vector3<double>(106, -106, 1));
    EXPECT_TRUE(store.fiducials.empty());
}

// Cameras 0 and 1, markers 3 and 7; a marker bar (grouped, with distance and accuracy) and a
// camera bar without reference.
std::shared_ptr<Chunk> scalebarChunk() {
    auto chunk = Chunk::create();
    chunk->addCamera(0, nullptr)->setLabel("a");
    chunk->addCamera(1, nullptr)->setLabel("b");
    chunk->addMarker(3, nullptr);
    chunk->addMarker(7, nullptr);
    auto group = chunk->addScalebarGroup(2, nullptr);
    group->setLabel("Bars");
    auto bar = chunk->addMarkerScalebar(4, chunk->marker(3), chunk->marker(7));
    bar->setLabel("point 1_point 2");
    bar->setGroup(group);
    ScalebarBase::Reference reference;
    reference.distance = 12.3456789012345;
    reference.accuracy = 0.001;
    reference.distance_set = reference.accuracy_set = true;
    bar->setReference(reference);
    bar->setMeta(metaOf("Info/Tape", "steel"));
    chunk->addCameraScalebar(6, chunk->camera(1), chunk->camera(0))->setLabel("b_a");
    return chunk;
}

TEST(ScalebarElement, WritesEndpointsFirstEndFirst) {
    auto chunk = scalebarChunk();
    WorkspaceStore store;
    XML::Node root("chunk");
    const XML::Node* bars = store.writeScalebars(&root, chunk);
    ASSERT_NE(bars, nullptr);
    EXPECT_EQ(attributes(bars), "next_id=7 next_group_id=3 ");
    ASSERT_EQ(bars->childCount(), 2u);
    const XML::Node* group = bars->child(0);
    EXPECT_EQ(attributes(group), "id=2 label=Bars ");
    const XML::Node* bar = group->child(0);
    EXPECT_EQ(attributes(bar), "id=4 label=point 1_point 2 ");
    ASSERT_EQ(bar->childCount(), 4u);
    EXPECT_EQ(attributes(bar->child(0)), "marker_id=3 ");
    EXPECT_EQ(attributes(bar->child(1)), "marker_id=7 ");
    EXPECT_EQ(bar->child(2)->name, "meta");
    EXPECT_EQ(attributes(bar->child(3)), "d=12.3456789012345 accuracy=0.001 enabled=1 ");
    const XML::Node* cameras = bars->child(1);
    EXPECT_EQ(attributes(cameras), "id=6 label=b_a ");
    ASSERT_EQ(cameras->childCount(), 2u);
    EXPECT_EQ(attributes(cameras->child(0)), "camera_id=1 ");
    EXPECT_EQ(attributes(cameras->child(1)), "camera_id=0 ");
}

TEST(ScalebarElement, RoundTripCreatesBarsBetweenTheNamedEnds) {
    auto source = scalebarChunk();
    WorkspaceStore writer;
    XML::Node root("chunk");
    writer.writeScalebars(&root, source);
    auto document = throughText(*root.child(0));

    auto target = Chunk::create();
    target->addCamera(0, nullptr);
    target->addCamera(1, nullptr);
    target->addMarker(3, nullptr);
    target->addMarker(7, nullptr);
    target->addMarkerScalebar(9, target->marker(7), target->marker(3));  // not in the document
    target->addScalebarGroup(5, nullptr);                                // not in the document
    WorkspaceStore reader;
    const auto read = reader.readScalebars(document->root.get(), target);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(target->scalebarKeys(0), (KeySet{4, 6}));
    EXPECT_EQ(target->scalebarGroupKeys(), KeySet{2});
    EXPECT_EQ(target->nextElementKey(ScalebarBase::kType), 7);

    auto bar = target->scalebar(4);
    EXPECT_EQ(bar->marker1(), target->marker(3));
    EXPECT_EQ(bar->marker2(), target->marker(7));
    EXPECT_EQ(bar->camera1(), nullptr);
    EXPECT_EQ(bar->group(), target->scalebarGroup(2));
    EXPECT_EQ(bar->label(), "point 1_point 2");
    const auto reference = bar->reference();
    EXPECT_TRUE(reference.distance_set);
    EXPECT_EQ(reference.distance, 12.3456789012345);
    EXPECT_TRUE(reference.accuracy_set);
    EXPECT_EQ(reference.accuracy, 0.001);
    ASSERT_NE(bar->meta(), nullptr);
    EXPECT_EQ(bar->meta()->values(), source->scalebar(4)->meta()->values());
    auto cameras = target->scalebar(6);
    EXPECT_EQ(cameras->camera1(), target->camera(1));
    EXPECT_EQ(cameras->camera2(), target->camera(0));
    EXPECT_EQ(cameras->group(), nullptr);
    EXPECT_FALSE(cameras->reference().distance_set);

    // The bars reach every frame made afterwards.
    auto frame = target->addFrame();
    EXPECT_EQ(frame->scalebarCount(0), 2u);
}

TEST(ScalebarElement, ExistingBarLosesMetadataAndReferenceTheDocumentLacks) {
    auto chunk = scalebarChunk();
    auto document = parse(
        "<scalebars><scalebar id=\"4\" label=\"x\"><endpoint marker_id=\"3\"/>"
        "<endpoint marker_id=\"7\"/></scalebar></scalebars>");
    WorkspaceStore store;
    store.readScalebars(document->root.get(), chunk);
    auto bar = chunk->scalebar(4);
    EXPECT_FALSE(bar->reference().distance_set);
    EXPECT_TRUE(!bar->meta() || bar->meta()->size() == 0);
    EXPECT_EQ(bar->group(), nullptr);
    EXPECT_EQ(chunk->scalebarCount(0), 1u);
}

TEST(ScalebarElement, EndpointCountsDecideTheKind) {
    struct Case {
        const char* name;
        const char* endpoints;
        const char* message;  // null: a camera bar is made
    };
    const Case cases[] = {
        {"marker and camera",
         "<endpoint marker_id=\"3\"/><endpoint camera_id=\"0\"/>",
         "Wrong scalebar endpoints"},
        {"three markers",
         "<endpoint marker_id=\"3\"/><endpoint marker_id=\"7\"/><endpoint marker_id=\"3\"/>",
         "Wrong scalebar endpoints"},
        {"none", "", "Wrong scalebar endpoints"},
        {"negative keys ignored",
         "<endpoint marker_id=\"-1\"/><endpoint marker_id=\"3\"/>",
         "Wrong scalebar endpoints"},
        {"three markers and two cameras",
         "<endpoint marker_id=\"3\"/><endpoint marker_id=\"7\"/><endpoint marker_id=\"3\"/>"
         "<endpoint camera_id=\"0\"/><endpoint camera_id=\"1\"/>",
         nullptr},
        {"dangling marker",
         "<endpoint marker_id=\"3\"/><endpoint marker_id=\"8\"/>",
         "Invalid marker id"},
        {"dangling camera",
         "<endpoint camera_id=\"0\"/><endpoint camera_id=\"5\"/>",
         "Invalid camera id"},
        {"marker key text",
         "<endpoint marker_id=\"three\"/><endpoint marker_id=\"7\"/>",
         "Invalid marker id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto chunk = Chunk::create();
        chunk->addCamera(0, nullptr);
        chunk->addCamera(1, nullptr);
        chunk->addMarker(3, nullptr);
        chunk->addMarker(7, nullptr);
        auto document = parse(std::string("<scalebar id=\"0\">") + c.endpoints + "</scalebar>");
        WorkspaceStore store;
        if (!c.message) {
            auto bar = store.readScalebar(document->root.get(), chunk);
            ASSERT_NE(bar, nullptr);
            EXPECT_EQ(bar->camera1(), chunk->camera(0));
            EXPECT_EQ(bar->marker1(), nullptr);
            continue;
        }
        try {
            store.readScalebar(document->root.get(), chunk);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(chunk->scalebarCount(0), 0u);
    }
}

TEST(ScalebarElement, DamagedDocumentsGiveTheirMessages) {
    struct Case {
        const char* xml;
        const char* message;
    };
    for (const Case& c :
         {Case{"<scalebars><scalebar label=\"a\"/></scalebars>", "Missing scalebar id"},
          Case{"<scalebars><scalebar id=\"1.5\"/></scalebars>", "Invalid scalebar id"},
          Case{"<scalebars><group/></scalebars>", "Missing scalebar group id"}}) {
        SCOPED_TRACE(c.xml);
        auto chunk = Chunk::create();
        auto document = parse(c.xml);
        WorkspaceStore store;
        try {
            store.readScalebars(document->root.get(), chunk);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // A distance that is no number reads as none.
    auto chunk = scalebarChunk();
    auto document = parse(
        "<scalebar id=\"4\"><endpoint marker_id=\"3\"/><endpoint marker_id=\"7\"/>"
        "<reference d=\"inf\" accuracy=\"0.1\"/></scalebar>");
    WorkspaceStore store;
    auto bar = store.readScalebar(document->root.get(), chunk);
    EXPECT_FALSE(bar->reference().distance_set);
    EXPECT_TRUE(bar->reference().accuracy_set);
}

TEST(ScalebarElement, FilterAndEmptyListWriteNothing) {
    auto chunk = scalebarChunk();
    WorkspaceStore store;
    store.setItems({WorkspaceStore::ItemMarkers});
    XML::Node root("chunk");
    EXPECT_EQ(store.writeScalebars(&root, chunk), nullptr);
    EXPECT_TRUE(store.readScalebars(nullptr, chunk).empty());
    EXPECT_EQ(chunk->scalebarCount(0), 2u);

    store.setItems({});
    EXPECT_TRUE(store.readScalebars(nullptr, chunk).empty());
    EXPECT_EQ(chunk->scalebarCount(0), 0u);
    EXPECT_EQ(chunk->scalebarGroupKeys(), KeySet{2});
    EXPECT_EQ(store.writeScalebars(&root, chunk), nullptr);
}

}  // namespace
}  // namespace quarvel
