#include "camera/camera_transform.h"
#include "core/progress.h"
#include "core/rotation.h"
#include "core/xml_document.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/group.h"
#include "document/meta_data.h"
#include "document/sensor.h"
#include "project/workspace_store.h"
#include "xml_test_util.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quarvel {
namespace {

matrix4x4<double> pose(const vector3<double>& ypr, const vector3<double>& center) {
    const matrix3x3<double> r = rotationFromYpr(ypr);
    matrix4x4<double> m = matrix4x4<double>::identityMatrix();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m(i, j) = r(i, j);
        m(i, 3) = center[i];
    }
    return m;
}

// Two sensors (keys 0 and 4) in a chunk; the cameras' documents refer to them.
std::shared_ptr<Chunk> chunkWithSensors() {
    auto chunk = Chunk::create();
    chunk->addSensor(0, nullptr);
    chunk->addSensor(4, nullptr);
    return chunk;
}

// Encoded and parsed again, so every value passes through the text a file holds.
std::unique_ptr<XML::Document> throughText(const XML::Document& document) {
    auto parsed = std::make_unique<XML::Document>();
    parsed->parse(document.toString());
    return parsed;
}

using test::parse;

std::shared_ptr<Chunk> sampleChunk() {
    auto chunk = chunkWithSensors();
    chunk->sensor(4)->setRollingShutterEnabled(true);
    auto station = chunk->addCameraGroup(2, nullptr);
    station->setLabel("tripod");
    station->setType(CameraGroup::kStation);
    auto folder = chunk->addCameraGroup(5, nullptr);
    folder->setLabel("");

    auto a = chunk->addCamera(3, nullptr);
    a->setLabel("IMG_0003.JPG");
    a->setSensor(chunk->sensor(0));
    a->setTransform(pose({10, 20, 30}, {1.5, -2.25, 100}));
    a->setOrientation(6);
    MetaData meta;
    meta.setValue("Exif/Make", "Acme");
    meta.setValue("Xmp/Note", "a <b> & \"c\"");
    a->setMeta(std::make_shared<MetaData>(meta));
    CameraBase::Reference reference;
    reference.location = {37.5, 55.25, 210.125};
    reference.rotation = {90, 1, -2};
    reference.location_accuracy = {2, 2, 5};
    reference.rotation_accuracy = {1, 3, 3};
    reference.location_set = reference.rotation_set = true;
    reference.location_accuracy_set = reference.rotation_accuracy_set = true;
    reference.enabled = false;
    a->setReference(reference);

    auto b = chunk->addCamera(1, nullptr);
    b->setLabel("");
    b->setSensor(chunk->sensor(4));
    b->setEnabled(false);
    b->setGroup(station);
    b->setRollingShutter(
        RollingShutter(rotationFromVector({1e-3, -2e-3, 5e-4}), vector3<double>(0.25, 0, -1)));

    auto c = chunk->addCamera(7, nullptr);  // no sensor, grouped in a folder
    c->setLabel("scan");
    c->setGroup(folder);

    auto d = chunk->addCamera(8, nullptr);  // a slave of a
    d->setSensor(chunk->sensor(4));
    d->setLabel("IMG_0003.JPG");
    d->setMaster(a);
    chunk->setNextElementKey(CameraBase::kType, 20);
    chunk->setNextElementKey(CameraGroup::kType, 9);
    return chunk;
}

void expectSameCameras(const std::shared_ptr<Chunk>& expected, const std::shared_ptr<Chunk>& got) {
    EXPECT_EQ(got->nextElementKey(CameraBase::kType), expected->nextElementKey(CameraBase::kType));
    EXPECT_EQ(got->nextElementKey(CameraGroup::kType),
              expected->nextElementKey(CameraGroup::kType));
    ASSERT_EQ(got->cameraGroupKeys(), expected->cameraGroupKeys());
    for (const auto& e : expected->cameraGroups()) {
        auto g = got->cameraGroup(e->key());
        EXPECT_EQ(g->label(), e->label());
        EXPECT_EQ(g->groupType(), e->groupType());
    }
    ASSERT_EQ(got->cameraKeys(0), expected->cameraKeys(0));
    for (const auto& e : expected->cameras(0)) {
        SCOPED_TRACE(e->key());
        auto g = got->camera(e->key());
        EXPECT_EQ(g->label(), e->label());
        EXPECT_EQ(g->enabled(), e->enabled());
        EXPECT_EQ(g->hasSensor(), e->hasSensor());
        if (e->hasSensor()) {
            EXPECT_EQ(g->sensor()->key(), e->sensor()->key());
        }
        EXPECT_EQ(g->group() != nullptr, e->group() != nullptr);
        if (e->group()) {
            EXPECT_EQ(g->group()->key(), e->group()->key());
        }
        EXPECT_EQ(g->masterKey(), e->masterKey());
        EXPECT_EQ(g->hasOwnTransform(), e->hasOwnTransform());
        if (e->hasOwnTransform()) {
            // Storing a pose re-orthonormalises it, which may move the last bit.
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    EXPECT_NEAR(g->storedTransform()(i, j), e->storedTransform()(i, j), 1e-13);
        }
        EXPECT_EQ(g->orientation(), e->orientation());
        const RollingShutter rs = g->rollingShutter();
        const RollingShutter re = e->rollingShutter();
        EXPECT_EQ(rs.R, re.R);
        EXPECT_EQ(rs.O, re.O);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(rs.r[k], re.r[k], 1e-15);
        const auto gm = g->meta() ? g->meta()->values() : std::map<std::string, std::string>();
        const auto em = e->meta() ? e->meta()->values() : std::map<std::string, std::string>();
        EXPECT_EQ(gm, em);
        const auto gr = g->reference();
        const auto er = e->reference();
        EXPECT_EQ(gr.location_set, er.location_set);
        EXPECT_EQ(gr.rotation_set, er.rotation_set);
        EXPECT_EQ(gr.location_accuracy_set, er.location_accuracy_set);
        EXPECT_EQ(gr.rotation_accuracy_set, er.rotation_accuracy_set);
        EXPECT_EQ(gr.location, er.location);
        EXPECT_EQ(gr.rotation, er.rotation);
        EXPECT_EQ(gr.location_accuracy, er.location_accuracy);
        EXPECT_EQ(gr.rotation_accuracy, er.rotation_accuracy);
        EXPECT_EQ(gr.enabled, er.enabled);
    }
}

TEST(CameraElement, RoundTripsCamerasAndGroupsWithEveryField) {
    for (int angles : {1, 2}) {
        SCOPED_TRACE(angles);
        auto source = sampleChunk();
        source->setReferenceAngles(angles);
        XML::Document document("chunk");
        WorkspaceStore store;
        ASSERT_NE(store.writeCameras(document.root.get(), source), nullptr);
        auto parsed = throughText(document);

        auto target = chunkWithSensors();
        target->setReferenceAngles(angles);
        WorkspaceStore reader;
        const auto cameras = reader.readCameras(parsed->root->findChild("cameras"), target);
        ASSERT_EQ(cameras.size(), 4u);
        expectSameCameras(source, target);
        EXPECT_TRUE(target->sensor(4)->rollingShutterEnabled());
    }
}

TEST(CameraElement, WritesTheLayoutOfTheDocument) {
    auto chunk = sampleChunk();
    XML::Node parent("chunk");
    WorkspaceStore store;
    const XML::Node* cameras = store.writeCameras(&parent, chunk);
    ASSERT_NE(cameras, nullptr);
    EXPECT_EQ(cameras->property("next_id", ""), "20");
    EXPECT_EQ(cameras->property("next_group_id", ""), "9");
    // Groups first, each holding its cameras; then the ungrouped cameras in list order.
    ASSERT_EQ(cameras->childCount(), 4u);
    const XML::Node* station = cameras->child(0);
    EXPECT_EQ(station->name, "group");
    EXPECT_EQ(station->property("type", ""), "station");
    EXPECT_EQ(station->property("label", ""), "tripod");
    EXPECT_EQ(cameras->child(1)->property("type", ""), "folder");
    EXPECT_TRUE(cameras->child(1)->hasProperty("label"));
    EXPECT_EQ(cameras->child(2)->property("id", ""), "3");
    EXPECT_EQ(cameras->child(3)->property("id", ""), "8");

    const XML::Node* a = cameras->child(2);
    std::string order;
    for (const auto& p : a->propertyList()) order += p.name + " ";
    EXPECT_EQ(order, "id sensor_id label enabled ");
    std::string children;
    for (size_t i = 0; i < a->childCount(); ++i) children += a->child(i)->name + " ";
    EXPECT_EQ(children, "meta transform orientation reference ");
    EXPECT_EQ(a->findChild("orientation")->value, "6");

    // The slave: master_id and no transform.
    const XML::Node* d = cameras->child(3);
    EXPECT_EQ(d->property("master_id", ""), "3");
    EXPECT_EQ(d->findChild("transform"), nullptr);
    // The camera without sensor has no sensor_id; the disabled one "0".
    const XML::Node* c = cameras->child(1)->child(0);
    EXPECT_FALSE(c->hasProperty("sensor_id"));
    const XML::Node* b = station->child(0);
    EXPECT_EQ(b->property("enabled", ""), "0");
    ASSERT_NE(b->findChild("rolling_shutter"), nullptr);
    EXPECT_NE(b->findChild("rolling_shutter")->findChild("rotation"), nullptr);
    EXPECT_NE(b->findChild("rolling_shutter")->findChild("translation"), nullptr);
}

TEST(CameraElement, ReferenceAccuracyFormsFollowTheAngleConvention) {
    struct Case {
        const char* name;
        int angles;
        vector3<double> rotation_accuracy;
        const char* expected;  // attribute names after the location
    };
    const Case cases[] = {
        {"ypr equal", 1, {2, 2, 2}, "x y z yaw pitch roll sxy sz sypr enabled "},
        {"ypr yaw apart", 1, {1, 3, 3}, "x y z yaw pitch roll sxy sz syaw spr enabled "},
        {"ypr all apart", 1, {1, 1, 3}, "x y z yaw pitch roll sxy sz syaw spitch sroll enabled "},
        {"opk", 2, {1, 1, 3}, "x y z rotation sxy sz sypr enabled "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto chunk = Chunk::create();
        chunk->setReferenceAngles(c.angles);
        auto camera = chunk->addCamera(0, nullptr);
        CameraBase::Reference r;
        r.location = {1, 2, 3};
        r.rotation = {10, 20, 30};
        r.location_accuracy = {2, 2, 5};
        r.rotation_accuracy = c.rotation_accuracy;
        r.location_set = r.rotation_set = r.location_accuracy_set = r.rotation_accuracy_set = true;
        camera->setReference(r);
        XML::Node parent("cameras");
        WorkspaceStore store;
        const XML::Node* element = store.writeCamera(&parent, camera);
        ASSERT_NE(element, nullptr);
        const XML::Node* reference = element->findChild("reference");
        ASSERT_NE(reference, nullptr);
        std::string names;
        for (const auto& p : reference->propertyList()) names += p.name + " ";
        EXPECT_EQ(names, c.expected);
        if (c.angles == 2) {
            EXPECT_NE(reference->property("sypr", "").find("//"), std::string::npos);
        }
    }
}

TEST(CameraElement, OmitsDefaultsAndAReferenceWithOnlyAccuracies) {
    auto chunk = chunkWithSensors();
    auto camera = chunk->addCamera(0, nullptr);
    camera->setSensor(chunk->sensor(0));
    camera->setOrientation(0);
    // Motion stored while the sensor does not correct rolling shutter is not written.
    camera->setRollingShutter(RollingShutter(vector3<double>(0.1, 0, 0), vector3<double>(1, 0, 0)));
    CameraBase::Reference r;
    r.location_accuracy = {1, 1, 1};
    r.location_accuracy_set = true;
    camera->setReference(r);
    XML::Node parent("cameras");
    WorkspaceStore store;
    const XML::Node* element = store.writeCamera(&parent, camera);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->childCount(), 0u);

    // Reading it back gives the default reference: enabled, nothing set.
    auto target = chunkWithSensors();
    XML::Node cameras("cameras");
    store.writeCameras(&cameras, chunk);
    WorkspaceStore reader;
    reader.readCameras(cameras.findChild("cameras"), target);
    EXPECT_FALSE(target->camera(0)->reference().location_accuracy_set);
    EXPECT_TRUE(target->camera(0)->reference().enabled);
}

TEST(CameraElement, ReadsTheDocumentFormsTheProgramWrote) {
    // An older rig: the slave cameras as "plane" children of their master; a group given by
    // type text; a camera listed inside its group; a slave whose master comes later.
    auto chunk = chunkWithSensors();
    chunk->sensor(4)->setMaster(chunk->sensor(0));
    auto document = parse(R"(<chunk>
  <cameras next_id="12" next_group_id="3">
    <group id="1" label="day one" type="station">
      <camera id="2" sensor_id="0" label="left" enabled="true">
        <transform>1 0 0 5 0 1 0 6 0 0 1 7 0 0 0 1</transform>
        <plane id="2" sensor_id="0"/>
        <plane id="9" sensor_id="4"/>
      </camera>
    </group>
    <camera id="5" master_id="6" sensor_id="4" label="s" enabled="no"/>
    <camera id="6" sensor_id="0" label="m">
      <rolling_shutter><translation>0 0.5 0</translation></rolling_shutter>
      <orientation>3</orientation>
      <reference x="1" y="2" location="4 5 6" yaw="7" sxyz="0.5" enabled="0"/>
    </camera>
  </cameras>
</chunk>)");
    WorkspaceStore store;
    const auto cameras = store.readCameras(document->root->findChild("cameras"), chunk);
    ASSERT_EQ(cameras.size(), 3u);
    EXPECT_EQ(chunk->cameraKeys(0), (KeySet{2, 5, 6, 9}));
    EXPECT_EQ(chunk->nextElementKey(CameraBase::kType), 12);
    EXPECT_EQ(chunk->nextElementKey(CameraGroup::kType), 3);
    EXPECT_EQ(chunk->cameraGroup(1)->groupType(), CameraGroup::kStation);
    EXPECT_EQ(chunk->cameraGroup(1)->label(), "day one");

    auto left = chunk->camera(2);
    EXPECT_TRUE(left->enabled());
    EXPECT_EQ(left->group()->key(), 1);
    EXPECT_TRUE(left->hasOwnTransform());
    EXPECT_EQ(left->storedTransform()(1, 3), 6);
    auto plane = chunk->camera(9);
    EXPECT_EQ(plane->masterKey(), 2);
    EXPECT_EQ(plane->sensor()->key(), 4);
    EXPECT_EQ(plane->label(), "left");

    auto s = chunk->camera(5);
    EXPECT_EQ(s->masterKey(), 6);
    EXPECT_FALSE(s->enabled());
    EXPECT_EQ(s->group(), nullptr);

    auto m = chunk->camera(6);
    EXPECT_EQ(m->orientation(), 3);
    EXPECT_TRUE(chunk->sensor(0)->rollingShutterEnabled());
    EXPECT_EQ(m->rollingShutter().R, matrix3x3<double>::identityMatrix());
    EXPECT_EQ(m->rollingShutter().r, vector3<double>(0, 0, 0));
    EXPECT_EQ(m->rollingShutter().O, vector3<double>(0, 0.5, 0));
    const auto reference = m->reference();
    EXPECT_TRUE(reference.location_set);
    EXPECT_EQ(reference.location, vector3<double>(4, 5, 6));  // the one attribute wins
    EXPECT_TRUE(reference.rotation_set);
    EXPECT_EQ(reference.rotation, vector3<double>(7, 0, 0));
    EXPECT_EQ(reference.location_accuracy, vector3<double>(0.5, 0.5, 0.5));
    EXPECT_FALSE(reference.enabled);
}

TEST(CameraElement, ListsAreMadeEqualToTheDocument) {
    auto chunk = sampleChunk();
    // Keeps camera 3 in place (same object), drops the others and group 5.
    auto kept = chunk->camera(3);
    auto document = parse(
        "<cameras next_id=\"4\" next_group_id=\"3\"><group id=\"2\" label=\"x\" type=\"other\">"
        "</group><camera id=\"3\" label=\"renamed\"/></cameras>");
    WorkspaceStore store;
    store.readCameras(document->root.get(), chunk);
    EXPECT_EQ(chunk->cameraKeys(0), (KeySet{3}));
    EXPECT_EQ(chunk->cameraGroupKeys(), (KeySet{2}));
    EXPECT_EQ(chunk->camera(3), kept);
    EXPECT_EQ(kept->label(), "renamed");
    EXPECT_FALSE(kept->hasSensor());       // no sensor_id: the sensor is cleared
    EXPECT_TRUE(kept->hasOwnTransform());  // no transform child: the pose stays
    EXPECT_EQ(kept->orientation(), 6);
    EXPECT_EQ(chunk->cameraGroup(2)->groupType(), CameraGroup::kStation);  // unknown type text
    EXPECT_EQ(chunk->nextElementKey(CameraBase::kType), 4);

    // Without the element every camera goes, the groups stay.
    store.readCameras(nullptr, chunk);
    EXPECT_TRUE(chunk->cameraKeys(0).empty());
    EXPECT_EQ(chunk->cameraGroupKeys(), (KeySet{2}));

    // An empty chunk writes both next keys and nothing else; reading that empties the target.
    auto empty = Chunk::create();
    XML::Node parent("chunk");
    const XML::Node* cameras = store.writeCameras(&parent, empty);
    ASSERT_NE(cameras, nullptr);
    EXPECT_EQ(cameras->childCount(), 0u);
    EXPECT_EQ(cameras->propertyList().size(), 2u);
    auto target = sampleChunk();
    store.readCameras(cameras, target);
    EXPECT_TRUE(target->cameraKeys(0).empty());
    EXPECT_TRUE(target->cameraGroupKeys().empty());
}

TEST(CameraElement, AFilterWithoutCamerasTouchesNothing) {
    auto chunk = sampleChunk();
    WorkspaceStore store;
    store.setItems({WorkspaceStore::ItemSensors});
    XML::Node parent("chunk");
    EXPECT_EQ(store.writeCameras(&parent, chunk), nullptr);
    EXPECT_EQ(parent.childCount(), 0u);
    EXPECT_TRUE(store.readCameras(nullptr, chunk).empty());
    EXPECT_EQ(chunk->cameraKeys(0).size(), 4u);
}

TEST(CameraElement, MissingRigPlanesGetCameras) {
    auto chunk = chunkWithSensors();
    auto third = chunk->addSensor(6, nullptr);
    chunk->sensor(4)->setMaster(chunk->sensor(0));
    third->setMaster(chunk->sensor(0));
    auto document = parse(
        "<cameras><camera id=\"0\" sensor_id=\"0\" label=\"rig\"/>"
        "<camera id=\"1\" sensor_id=\"4\" master_id=\"0\" label=\"rig\"/></cameras>");
    WorkspaceStore store;
    store.readCameras(document->root.get(), chunk);
    ASSERT_EQ(chunk->cameraKeys(0), (KeySet{0, 1, 2}));
    auto added = chunk->camera(2);
    EXPECT_EQ(added->masterKey(), 0);
    EXPECT_EQ(added->sensor(), third);
    EXPECT_EQ(added->label(), "rig");
}

TEST(CameraElement, MalformedElementsRaiseTheirMessages) {
    struct Case {
        const char* name;
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"camera without id", "<cameras><camera label=\"a\"/></cameras>", "Missing camera id"},
        {"negative camera id", "<cameras><camera id=\"-4\"/></cameras>", "Missing camera id"},
        {"group without id", "<cameras><group label=\"g\"/></cameras>", "Missing camera group id"},
        {"unknown sensor",
         "<cameras><camera id=\"1\" sensor_id=\"3\"/></cameras>",
         "Invalid sensor id"},
        {"unknown plane sensor",
         "<cameras><camera id=\"1\"><plane id=\"2\" sensor_id=\"9\"/></camera></cameras>",
         "Invalid sensor id"},
        {"unknown master",
         "<cameras><camera id=\"1\" master_id=\"8\"/></cameras>",
         "Invalid camera id"},
        {"negative master",
         "<cameras><camera id=\"1\" master_id=\"-3\"/></cameras>",
         "Invalid camera id"},
        {"plane key taken",
         "<cameras><camera id=\"1\"/><camera id=\"2\"><plane id=\"1\"/></camera></cameras>",
         "Duplicate element keys not allowed"},
        {"master of a slave",
         "<cameras><camera id=\"1\" master_id=\"2\"/><camera id=\"2\" master_id=\"3\"/>"
         "<camera id=\"3\"/></cameras>",
         "Can't set master camera as slave"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto chunk = chunkWithSensors();
        auto document = parse(c.text);
        WorkspaceStore store;
        try {
            store.readCameras(document->root.get(), chunk);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(CameraElement, UnusableNumbersNeverBecomeAPoseOrMotion) {
    auto chunk = chunkWithSensors();
    auto aligned = chunk->addCamera(1, nullptr);
    aligned->setTransform(pose({0, 0, 0}, {1, 2, 3}));
    auto document = parse(
        "<cameras>"
        "<camera id=\"1\"><transform>1 2 3</transform></camera>"
        "<camera id=\"2\"><transform>0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0</transform></camera>"
        "<camera id=\"3\"><transform>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 0</transform></camera>"
        "<camera id=\"4\" sensor_id=\"0\"><rolling_shutter><rotation>1e308 1e308 1e308 1e308 "
        "1e308 1e308 1e308 1e308 1e308</rotation></rolling_shutter></camera>"
        "</cameras>");
    WorkspaceStore store;
    store.readCameras(document->root.get(), chunk);
    for (int key : {1, 2, 3}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(chunk->camera(key)->hasOwnTransform());
    }
    const RollingShutter rs = chunk->camera(4)->rollingShutter();
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(std::isfinite(rs.r[k]));
        EXPECT_TRUE(std::isfinite(rs.O[k]));
    }
}

}  // namespace
}  // namespace quarvel
