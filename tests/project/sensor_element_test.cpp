#include "core/xml_document.h"
#include "document/chunk.h"
#include "document/sensor.h"
#include "project/workspace_store.h"
#include "project/xml/calibration_xml.h"
#include "xml_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace quarvel {
namespace {

using test::parse;

// A calibration as its element text, which holds every stored term.
std::string calibrationText(const Calibration& calibration) {
    XML::Document document("x");
    writeCalibration(document.root.get(), calibration, Version{1, 4, 0, 0});
    return document.toString();
}

Calibration calibration(int type, double f, double k1) {
    Calibration c(type, 6000, 4000);
    c.f = f;
    c.cx = 12.5;
    c.cy = -3.25;
    c.b1 = 0.5;
    c.brown.k1 = k1;
    c.brown.p2 = 1e-7;
    return c;
}

// A master with everything set, a slave plane of it, and an all-around sensor.
std::shared_ptr<Chunk> sampleChunk() {
    auto chunk = Chunk::create();
    auto master = chunk->addSensor(2, nullptr);
    master->setLabel("Acme X100 (24mm)");
    master->setType(2);
    master->setResolution(6000, 4000);
    master->setPixelSize(0.0039, 0.004);
    master->setFocalLength(24);
    master->setFixedCalibration(true);
    master->setFilm(true);
    master->setRollingShutterEnabled(true);
    master->setNormalizeSensitivity(true);
    master->setNormalizeToFloat(true);
    master->setBands({{"Red"}, {""}, {"NIR"}});
    master->setUserCalibration(calibration(2, 6100, 0.01));
    master->setCalibration(calibration(2, 6150.75, -0.02));
    Calibration::Covariance covariance;
    covariance.params = {0, 5};
    covariance.coeffs = {1, 0.5, 0.5, 2};
    master->setCovariance(covariance);
    Vignetting vignetting;
    vignetting.channels.resize(2);
    vignetting.channels[0].c0 = 0.25f;
    vignetting.channels[1].cxy = -1.5f;
    master->setVignetting(vignetting);
    master->setBlackLevel({64, 64.5, 63});
    master->setSensitivity({1, 0.75, 1.25});
    Sensor::Antenna antenna;
    antenna.reference_location = {0.1, -0.2, 0.3};
    antenna.reference_rotation = {1, 2, 3};
    antenna.location = {0.11, -0.19, 0.31};
    antenna.has_location = true;
    antenna.fixed = false;
    master->setAntenna(antenna);

    auto slave = chunk->addSensor(0, nullptr);  // precedes its master in the list
    slave->setLabel("Acme X100 (24mm)");
    slave->setMaster(master);
    slave->setLayerIndex(1);
    slave->setPlaneRotation(matrix3x3<double>(0, -1, 0, 1, 0, 0, 0, 0, 1));
    slave->setPlaneRotationFixed(false);
    slave->setPlaneLocation({0.05, 0, -0.01});
    slave->setPlaneLocationFixed(true);

    auto sphere = chunk->addSensor(7, nullptr);
    sphere->setLabel("");
    sphere->setType(4);
    sphere->setResolution(8000, 4000);
    sphere->setFocalLength(5);  // not written for an all-around sensor
    sphere->resetPlaneLocation();
    chunk->setNextElementKey(Sensor::kType, 11);
    return chunk;
}

void expectSameSensor(const Sensor& e, const Sensor& g) {
    SCOPED_TRACE(e.key());
    EXPECT_EQ(g.label(), e.label());
    EXPECT_EQ(g.sensorType(), e.sensorType());
    EXPECT_EQ(g.width(), e.width());
    EXPECT_EQ(g.height(), e.height());
    EXPECT_EQ(g.film(), e.film());
    EXPECT_EQ(g.layerIndex(), e.layerIndex());
    EXPECT_EQ(g.bands(), e.bands());
    EXPECT_EQ(g.masterKey(), e.masterKey());
    EXPECT_EQ(g.fixedCalibration(), e.fixedCalibration());
    EXPECT_EQ(g.rollingShutterEnabled(), e.rollingShutterEnabled());
    EXPECT_EQ(g.normalizeSensitivity(), e.normalizeSensitivity());
    EXPECT_EQ(g.normalizeToFloat(), e.normalizeToFloat());
    EXPECT_EQ(g.hasUserCalibration(), e.hasUserCalibration());
    if (e.hasUserCalibration()) {
        EXPECT_EQ(calibrationText(g.userCalibration()), calibrationText(e.userCalibration()));
    }
    EXPECT_EQ(g.hasCalibration(), e.hasCalibration());
    if (e.hasCalibration()) {
        EXPECT_EQ(calibrationText(g.calibration()), calibrationText(e.calibration()));
    }
    EXPECT_EQ(g.hasCovariance(), e.hasCovariance());
    EXPECT_EQ(g.covariance().params, e.covariance().params);
    EXPECT_EQ(g.covariance().coeffs, e.covariance().coeffs);
    ASSERT_EQ(g.vignetting().channels.size(), e.vignetting().channels.size());
    for (size_t i = 0; i < e.vignetting().channels.size(); ++i) {
        EXPECT_EQ(g.vignetting().channels[i].c0, e.vignetting().channels[i].c0);
        EXPECT_EQ(g.vignetting().channels[i].cxy, e.vignetting().channels[i].cxy);
    }
    EXPECT_EQ(g.blackLevel(), e.blackLevel());
    EXPECT_EQ(g.sensitivity(), e.sensitivity());
    EXPECT_EQ(g.hasPlaneRotation(), e.hasPlaneRotation());
    if (e.hasPlaneRotation()) {
        EXPECT_EQ(g.planeRotation(), e.planeRotation());
    }
    EXPECT_EQ(g.planeRotationFixed(), e.planeRotationFixed());
    EXPECT_EQ(g.hasPlaneLocation(), e.hasPlaneLocation());
    if (e.hasPlaneLocation()) {
        EXPECT_EQ(g.planeLocation(), e.planeLocation());
    }
    EXPECT_EQ(g.planeLocationFixed(), e.planeLocationFixed());
    const Sensor::Antenna ea = e.antenna();
    const Sensor::Antenna ga = g.antenna();
    EXPECT_EQ(ga.reference_location, ea.reference_location);
    EXPECT_EQ(ga.reference_rotation, ea.reference_rotation);
    EXPECT_EQ(ga.location, ea.location);
    EXPECT_EQ(ga.has_location, ea.has_location);
    EXPECT_EQ(ga.has_rotation, ea.has_rotation);
    EXPECT_EQ(ga.fixed, ea.fixed);
}

TEST(SensorElement, RoundTripsEveryField) {
    auto source = sampleChunk();
    XML::Document written("chunk");
    WorkspaceStore store;
    ASSERT_NE(store.writeSensors(written.root.get(), source), nullptr);
    auto document = parse(written.toString());

    auto target = Chunk::create();
    WorkspaceStore reader;
    const auto sensors = reader.readSensors(document->root->findChild("sensors"), target);
    ASSERT_EQ(sensors.size(), 3u);
    EXPECT_EQ(target->sensorKeys(0), (KeySet{0, 2, 7}));
    EXPECT_EQ(reader.sensor_keys, (KeySet{0, 2, 7}));
    EXPECT_EQ(target->nextElementKey(Sensor::kType), 11);
    for (const auto& expected : source->sensors(0))
        expectSameSensor(*expected, *target->sensor(expected->key()));
    // Pixel size and focal length are only stored for frame and fisheye sensors.
    EXPECT_EQ(target->sensor(2)->pixelWidth(), 0.0039);
    EXPECT_EQ(target->sensor(2)->pixelHeight(), 0.004);
    EXPECT_EQ(target->sensor(2)->focalLength(), 24);
    EXPECT_EQ(target->sensor(7)->focalLength(), 0);
}

std::string propertyNames(const XML::Node* sensor) {
    std::string out;
    for (const XML::Node* p : sensor->children("property")) out += p->property("name", "") + " ";
    return out;
}

TEST(SensorElement, WritesDefaultsOnlyWhereTheLayoutAsksForThem) {
    auto chunk = Chunk::create();
    auto frame = chunk->addSensor(0, nullptr);  // focal length 0
    auto sphere = chunk->addSensor(1, nullptr);
    sphere->setType(4);
    auto loose = chunk->addSensor(2, nullptr);
    loose->setPlaneRotationFixed(false);
    auto odd = chunk->addSensor(3, nullptr);
    odd->setType(3);  // a code without a name

    XML::Node parent("chunk");
    WorkspaceStore store;
    const XML::Node* sensors = store.writeSensors(&parent, chunk);
    ASSERT_NE(sensors, nullptr);
    EXPECT_EQ(sensors->property("next_id", ""), "4");
    const auto elements = sensors->children("sensor");
    ASSERT_EQ(elements.size(), 4u);

    EXPECT_EQ(propertyNames(elements[0]), "fixed layer_index ");
    EXPECT_EQ(elements[0]->property("type", ""), "frame");
    EXPECT_EQ(elements[0]->findChild("resolution"), nullptr);
    EXPECT_EQ(elements[0]->findChild("rotation"), nullptr);  // a new master: identity, fixed
    EXPECT_EQ(elements[0]->findChild("location"), nullptr);
    EXPECT_EQ(elements[0]->findChild("antenna"), nullptr);
    EXPECT_TRUE(elements[0]->hasProperty("label"));

    EXPECT_EQ(propertyNames(elements[1]), "layer_index ");
    EXPECT_EQ(elements[1]->property("type", ""), "spherical");

    const XML::Node* rotation = elements[2]->findChild("rotation");
    ASSERT_NE(rotation, nullptr);
    EXPECT_FALSE(rotation->hasProperty("fixed"));
    EXPECT_EQ(rotation->value.empty(), false);

    EXPECT_FALSE(elements[3]->hasProperty("type"));
}

TEST(SensorElement, ASlaveWritesItsMasterAndPlaneOffset) {
    auto chunk = sampleChunk();
    XML::Node parent("chunk");
    WorkspaceStore store;
    const XML::Node* element = store.writeSensor(&parent, chunk->sensor(0));
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->property("master_id", ""), "2");
    ASSERT_NE(element->findChild("rotation"), nullptr);
    EXPECT_FALSE(element->findChild("rotation")->hasProperty("fixed"));
    ASSERT_NE(element->findChild("location"), nullptr);
    EXPECT_EQ(element->findChild("location")->property("fixed", ""), "1");
    // An unset plane location is written as an empty element.
    const XML::Node* sphere = store.writeSensor(&parent, chunk->sensor(7));
    ASSERT_NE(sphere->findChild("location"), nullptr);
    EXPECT_TRUE(sphere->findChild("location")->value.empty());
}

TEST(SensorElement, NextKeyComesFromTheDocumentOrTheLargestId) {
    struct Case {
        const char* name;
        const char* text;
        int next;
    };
    const Case cases[] = {
        {"given", "<sensors next_id=\"9\"><sensor id=\"0\"/></sensors>", 9},
        {"derived", "<sensors><sensor id=\"0\"/><sensor id=\"5\"/></sensors>", 6},
        {"none", "<sensors/>", 0},
        {"negative", "<sensors next_id=\"-8\"><sensor id=\"3\"/></sensors>", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto chunk = Chunk::create();
        auto document = parse(c.text);
        WorkspaceStore store;
        store.readSensors(document->root.get(), chunk);
        EXPECT_EQ(chunk->nextElementKey(Sensor::kType), c.next);
    }
}

TEST(SensorElement, ReadsTheDocumentFormsTheProgramWrote) {
    auto chunk = Chunk::create();
    auto existing = chunk->addSensor(4, nullptr);
    existing->setUserCalibration(calibration(1, 1000, 0));
    existing->setFocalLength(35);
    existing->setPixelSize(0.005, 0.005);
    auto stale = chunk->addSensor(9, nullptr);
    auto document = parse(R"(<sensors next_id="12">
  <sensor id="3" label="slave" master_id="4"/>
  <sensor id="4" label="cam" type="fisheye">
    <resolution width="5472" height="3648"/>
    <property name="pixel_height" value="0.0024"/>
    <property name="fixed" value="true"/>
    <property name="unknown" value="x"/>
    <calibration type="fisheye" class="initial"><f>3650</f><k1>0.1</k1></calibration>
    <calibration class="other"><f>1</f></calibration>
    <black_level>10 11 x 12</black_level>
    <sensitivity></sensitivity>
    <fiducials><fiducial label="1" x="-106" y="106.5"/><fiducial x="3"/><other/></fiducials>
    <antenna><reference x="0.5" y="0" z="0" yaw="0" pitch="0" roll="0"/></antenna>
  </sensor>
</sensors>)");
    WorkspaceStore store;
    store.readSensors(document->root.get(), chunk);
    EXPECT_EQ(chunk->sensorKeys(0), (KeySet{3, 4}));
    EXPECT_EQ(chunk->sensor(4), existing);        // updated in place
    EXPECT_EQ(chunk->sensor(3)->masterKey(), 4);  // the master came later
    EXPECT_EQ(existing->label(), "cam");
    EXPECT_EQ(existing->sensorType(), 2);
    EXPECT_EQ(existing->width(), 5472u);
    // The type changed, dropping the old initial calibration before the element's was read.
    ASSERT_TRUE(existing->hasUserCalibration());
    EXPECT_EQ(existing->userCalibration().f, 3650);
    EXPECT_FALSE(existing->hasCalibration());
    EXPECT_TRUE(existing->fixedCalibration());
    EXPECT_EQ(existing->pixelWidth(), 0);  // absent: reset
    EXPECT_EQ(existing->pixelHeight(), 0.0024);
    EXPECT_EQ(existing->focalLength(), 35);  // absent: kept
    EXPECT_EQ(existing->blackLevel(), (std::vector<double>{10, 11}));
    EXPECT_TRUE(existing->sensitivity().empty());
    EXPECT_EQ(existing->antenna().reference_location, vector3<double>(0.5, 0, 0));
    ASSERT_EQ(store.fiducials.count(4), 1u);
    const auto& marks = store.fiducials[4];
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].label, "1");
    EXPECT_EQ(marks[0].x, -106);
    EXPECT_EQ(marks[0].y, 106.5);
    EXPECT_EQ(marks[1].label, "");
    EXPECT_EQ(marks[1].x, 3);
    // A slave's plane offset is not fixed unless the element says so.
    EXPECT_FALSE(chunk->sensor(3)->planeRotationFixed());
    EXPECT_FALSE(chunk->sensor(3)->hasPlaneRotation());
    EXPECT_EQ(chunk->nextElementKey(Sensor::kType), 12);
    (void)stale;
}

TEST(SensorElement, ReadsTheOlderRigForm) {
    auto chunk = Chunk::create();
    auto document = parse(R"(<sensors>
  <sensor id="0" label="MicaSense">
    <plane><property name="layer_index" value="0"/><bands><band label="Blue"/></bands></plane>
    <plane><bands><band label="Green"/></bands></plane>
    <plane id="6"><property name="layer_index" value="5"/>
      <location fixed="0">0.01 0.02 0</location></plane>
  </sensor>
</sensors>)");
    WorkspaceStore store;
    store.readSensors(document->root.get(), chunk);
    EXPECT_EQ(chunk->sensorKeys(0), (KeySet{0, 1, 6}));
    auto master = chunk->sensor(0);
    auto second = chunk->sensor(1);  // the next free key
    auto third = chunk->sensor(6);
    EXPECT_TRUE(master->isMaster());
    EXPECT_EQ(second->masterKey(), 0);
    EXPECT_EQ(third->masterKey(), 0);
    EXPECT_EQ(second->label(), "MicaSense");
    EXPECT_EQ(third->label(), "MicaSense");
    EXPECT_EQ(second->layerIndex(), 1);
    EXPECT_EQ(third->layerIndex(), 5);
    EXPECT_EQ(second->bands(), (std::vector<Band>{{"Green"}}));
    EXPECT_FALSE(second->hasPlaneRotation());
    EXPECT_EQ(third->planeLocation(), vector3<double>(0.01, 0.02, 0));
    EXPECT_FALSE(third->planeLocationFixed());
}

TEST(SensorElement, AnEmptyFiducialListLeavesTheStoredOnes) {
    auto chunk = Chunk::create();
    WorkspaceStore store;
    store.fiducials[0] = {{"a", 1, 2}};
    auto document = parse("<sensors><sensor id=\"0\"><fiducials/></sensor></sensors>");
    store.readSensors(document->root.get(), chunk);
    ASSERT_EQ(store.fiducials[0].size(), 1u);
    EXPECT_EQ(store.fiducials[0][0].label, "a");
}

TEST(SensorElement, ListsAreMadeEqualToTheDocument) {
    auto chunk = sampleChunk();
    WorkspaceStore store;
    store.readSensors(nullptr, chunk);
    EXPECT_TRUE(chunk->sensorKeys(0).empty());

    // A filter without sensors writes and changes nothing.
    auto other = sampleChunk();
    store.setItems({WorkspaceStore::ItemCameras});
    XML::Node parent("chunk");
    EXPECT_EQ(store.writeSensors(&parent, other), nullptr);
    EXPECT_EQ(store.writeSensor(&parent, other->sensor(2)), nullptr);
    EXPECT_FALSE(store.writeSensorBody(&parent, other->sensor(2)));
    EXPECT_EQ(parent.childCount(), 0u);
    store.readSensors(nullptr, other);
    EXPECT_EQ(other->sensorKeys(0).size(), 3u);
}

TEST(SensorElement, UnusableLengthsAreNotSet) {
    auto chunk = Chunk::create();
    auto document = parse(R"(<sensors><sensor id="0">
      <property name="pixel_width" value="-0.004"/>
      <property name="pixel_height" value="nan"/>
      <property name="focal_length" value="inf"/>
    </sensor><sensor id="1">
      <property name="pixel_width" value="1e-320"/>
      <property name="pixel_height" value="1e-320"/>
      <property name="focal_length" value="1e300"/>
    </sensor></sensors>)");
    WorkspaceStore store;
    store.readSensors(document->root.get(), chunk);
    auto sensor = chunk->sensor(0);
    EXPECT_EQ(sensor->pixelWidth(), 0);
    EXPECT_EQ(sensor->pixelHeight(), 0);
    EXPECT_EQ(sensor->focalLength(), 0);
    // Whatever is kept, the starting calibration stays a finite number.
    for (int key : {0, 1}) {
        const Calibration c = chunk->sensor(key)->initialCalibration();
        EXPECT_TRUE(std::isfinite(c.f));
        EXPECT_TRUE(std::isfinite(c.b1));
        EXPECT_NE(c.f, 0);
    }
}

TEST(SensorElement, MalformedElementsRaiseTheirMessages) {
    struct Case {
        const char* name;
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"no id", "<sensors><sensor label=\"a\"/></sensors>", "Missing sensor id"},
        {"negative id", "<sensors><sensor id=\"-2\"/></sensors>", "Missing sensor id"},
        {"unknown master",
         "<sensors><sensor id=\"0\" master_id=\"4\"/></sensors>",
         "Invalid sensor id"},
        {"slave as master",
         "<sensors><sensor id=\"0\"/><sensor id=\"1\" master_id=\"0\"/>"
         "<sensor id=\"2\" master_id=\"1\"/></sensors>",
         "Can't set slave sensor as master"},
        {"plane names its rig",
         "<sensors><sensor id=\"0\"><plane/><plane id=\"0\"/></sensor></sensors>",
         "Can't load sensor plane"},
        {"negative layer",
         "<sensors><sensor id=\"0\"><property name=\"layer_index\" value=\"-1\"/>"
         "</sensor></sensors>",
         "Can't load sensor plane"},
        {"negative width",
         "<sensors><sensor id=\"0\"><resolution width=\"-5\" height=\"10\"/></sensor></sensors>",
         "Can't load sensor plane"},
        {"huge height",
         "<sensors><sensor id=\"0\"><resolution width=\"5\" height=\"99999999999\"/>"
         "</sensor></sensors>",
         "Can't load sensor plane"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto chunk = Chunk::create();
        auto document = parse(c.text);
        WorkspaceStore store;
        try {
            store.readSensors(document->root.get(), chunk);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace quarvel
