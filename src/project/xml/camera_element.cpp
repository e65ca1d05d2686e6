#include "camera/camera_transform.h"
#include "core/document_values.h"
#include "core/progress.h"
#include "core/variant.h"
#include "core/xml_document.h"
#include "core/xml_value_forms.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/group.h"
#include "document/meta_data.h"
#include "document/sensor.h"
#include "project/workspace_store.h"
#include "project/xml/meta_data_xml.h"
#include "project/xml/reference_xml.h"
#include "project/xml/transform_xml.h"

#include <cmath>
#include <map>
#include <stdexcept>
#include <string>

namespace quarvel {

namespace {

int intAttribute(const XML::Node* node, const char* name, int fallback) {
    if (!node->hasProperty(name)) return fallback;
    return Variant(node->property(name, "")).toInt();
}

// Restores an object's notification switch however the scope is left.
class SignalBlocker {
public:
    explicit SignalBlocker(const std::shared_ptr<Object>& object)
        : object_(object), previous_(object->blockSignals(true)) {}
    ~SignalBlocker() { object_->blockSignals(previous_); }
    SignalBlocker(const SignalBlocker&) = delete;
    SignalBlocker& operator=(const SignalBlocker&) = delete;

private:
    std::shared_ptr<Object> object_;
    bool previous_;
};

bool isZero(const vector3<double>& v) {
    return v[0] == 0 && v[1] == 0 && v[2] == 0;
}

// Reads up to count numbers of the text into values; those the text lacks keep their value.
void readNumbers(const std::string& text, double* values, size_t count) {
    std::vector<double> read;
    parseDoubleList(text, read);
    for (size_t i = 0; i < read.size() && i < count; ++i) values[i] = read[i];
}

// A camera pose that can be used: projecting divides by the homogeneous corner and inverts the
// rotation block, so neither may vanish.
bool isUsablePose(const matrix4x4<double>& m) {
    if (!(m(3, 3) != 0)) return false;
    const double det = m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) -
                       m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
                       m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
    return det != 0 && std::isfinite(det);
}

}  // namespace

XML::Node* WorkspaceStore::writeCameras(XML::Node* node, const std::shared_ptr<Chunk>& chunk) {
    if (!node || !chunk || !allows(ItemCameras)) return nullptr;
    const std::vector<std::shared_ptr<CameraGroup>> groups = chunk->cameraGroups();
    const std::vector<std::shared_ptr<CameraBase>> cameras = chunk->cameras(0);
    XML::Node* element = node->addChild("cameras");
    element->setProperty("next_id", Variant(chunk->nextElementKey(CameraBase::kType)));
    element->setProperty("next_group_id", Variant(chunk->nextElementKey(CameraGroup::kType)));

    std::map<int, XML::Node*> group_elements;
    for (const auto& group : groups) {
        XML::Node* group_element = writeCameraGroup(element, group);
        if (!group_element) throw std::runtime_error("Can't save camera group");
        group_elements[group->key()] = group_element;
    }
    for (const auto& camera : cameras) {
        XML::Node* parent = element;
        if (const std::shared_ptr<CameraGroup> group = camera->group()) {
            auto found = group_elements.find(group->key());
            parent = found == group_elements.end() ? nullptr : found->second;
        }
        if (!parent || !writeCamera(parent, camera)) throw std::runtime_error("Can't save camera");
    }
    return element;
}

XML::Node* WorkspaceStore::writeCameraGroup(XML::Node* node,
                                            const std::shared_ptr<CameraGroup>& group) {
    if (!node || !group || !allows(ItemCameras)) return nullptr;
    XML::Node* element = node->addChild("group");
    element->setProperty("id", Variant(group->key()));
    element->setProperty("label", group->label());
    element->setProperty("type",
                         group->groupType() == CameraGroup::kStation ? "station" : "folder");
    return element;
}

XML::Node* WorkspaceStore::writeCamera(XML::Node* node, const std::shared_ptr<CameraBase>& camera) {
    if (!node || !camera || !allows(ItemCameras)) return nullptr;
    const std::shared_ptr<Chunk> chunk = camera->chunk();
    if (!chunk) return nullptr;
    const std::shared_ptr<Sensor> sensor = camera->sensor();

    XML::Node* element = node->addChild("camera");
    element->setProperty("id", Variant(camera->key()));
    if (sensor) element->setProperty("sensor_id", Variant(sensor->key()));
    if (camera->isSlave()) element->setProperty("master_id", Variant(camera->masterKey()));
    element->setProperty("label", camera->label());
    element->setProperty("enabled", camera->enabled() ? "1" : "0");

    if (const std::shared_ptr<MetaData> meta = camera->meta()) writeMeta(element, *meta);
    if (camera->isMaster() && camera->hasTransform())
        writeMatrixTransform(element, camera->masterTransform());
    const RollingShutter shutter = camera->rollingShutter();
    // Negated so that a NaN rate, which is motion, is written too.
    if (!(isZero(shutter.O) && isZero(shutter.r))) {
        XML::Node* motion = element->addChild("rolling_shutter");
        motion->addChild("rotation", Variant(formatMatrix3x3(shutter.R)));
        motion->addChild("translation", Variant(formatVector3(shutter.O)));
    }
    if (camera->orientation() != 0)
        element->addChild("orientation", Variant(camera->orientation()));
    const CameraBase::Reference reference = camera->reference();
    if (reference.location_set || reference.rotation_set)
        writeCameraReference(element, reference, chunk->referenceAngles());
    return element;
}

std::vector<std::shared_ptr<CameraBase>> WorkspaceStore::readCameras(
    const XML::Node* node, const std::shared_ptr<Chunk>& chunk) {
    std::vector<std::shared_ptr<CameraBase>> result;
    if (!chunk || !allows(ItemCameras)) return result;
    if (!node) {
        const KeySet keys = chunk->cameraKeys(0);
        if (!keys.empty()) chunk->removeCameras(keys, ProgressCallback());
        return result;
    }
    camera_keys.clear();
    camera_group_keys.clear();

    // A negative next key would hand out keys that mean "none" elsewhere; it counts as absent.
    const int next_key = intAttribute(node, "next_id", -1);
    if (next_key >= 0) chunk->setNextElementKey(CameraBase::kType, next_key);
    const int next_group_key = intAttribute(node, "next_group_id", -1);
    if (next_group_key >= 0) chunk->setNextElementKey(CameraGroup::kType, next_group_key);

    std::vector<const XML::Node*> containers{node};
    for (const XML::Node* group : node->children("group")) containers.push_back(group);

    std::map<uint32_t, int> masters;
    for (const XML::Node* container : containers) {
        std::shared_ptr<CameraGroup> group;
        if (container != node) {
            group = readCameraGroup(container, chunk);
            if (!group) throw std::runtime_error("Can't load camera group");
        }
        for (const XML::Node* element : container->children("camera")) {
            std::shared_ptr<CameraBase> camera = readCamera(element, chunk);
            if (!camera) throw std::runtime_error("Can't load camera");
            const int master = intAttribute(element, "master_id", -1);
            if (master != -1) masters[static_cast<uint32_t>(camera->key())] = master;
            camera->setGroup(group);
            result.push_back(camera);
        }
    }
    for (const auto& link : masters) {
        const std::shared_ptr<CameraBase> camera = chunk->camera(static_cast<int>(link.first));
        const std::shared_ptr<CameraBase> master =
            link.second < 0 ? nullptr : chunk->camera(link.second);
        if (!camera || !master) throw std::runtime_error("Invalid camera id");
        camera->setMaster(master);
    }
    const KeySet stale_cameras = keyDifference(chunk->cameraKeys(0), camera_keys);
    if (!stale_cameras.empty()) chunk->removeCameras(stale_cameras, ProgressCallback());
    const KeySet stale_groups = keyDifference(chunk->cameraGroupKeys(), camera_group_keys);
    if (!stale_groups.empty()) chunk->removeCameraGroups(stale_groups);
    // Again now that stale elements are gone, so that their keys no longer hold the values up.
    if (next_key >= 0) chunk->setNextElementKey(CameraBase::kType, next_key);
    if (next_group_key >= 0) chunk->setNextElementKey(CameraGroup::kType, next_group_key);
    completeCameraPlanes(chunk);
    return result;
}

std::shared_ptr<CameraGroup> WorkspaceStore::readCameraGroup(const XML::Node* node,
                                                             const std::shared_ptr<Chunk>& chunk) {
    if (!node || !chunk || !allows(ItemCameras)) return nullptr;
    const int key = readKeyAttribute(*node, "id", "Invalid camera group id");
    // Keys are never negative: -1 means "none" throughout the document.
    if (key < 0) throw std::runtime_error("Missing camera group id");
    // A second group with the key would merge into the first.
    if (camera_group_keys.count(static_cast<uint32_t>(key)) != 0)
        throw std::runtime_error("Invalid camera group id");
    std::shared_ptr<CameraGroup> group = chunk->cameraGroup(key);
    if (!group) group = chunk->addCameraGroup(key, nullptr);
    group->setLabel(node->property("label", ""));
    const std::string type = node->property("type", "");
    if (type == "folder") {
        group->setType(CameraGroup::kFolder);
    } else if (type == "station") {
        group->setType(CameraGroup::kStation);
    }
    camera_group_keys.insert(static_cast<uint32_t>(key));
    return group;
}

std::shared_ptr<CameraBase> WorkspaceStore::readCamera(const XML::Node* node,
                                                       const std::shared_ptr<Chunk>& chunk) {
    if (!node || !chunk || !allows(ItemCameras)) return nullptr;
    const int key = readKeyAttribute(*node, "id", "Invalid camera id");
    if (key < 0) throw std::runtime_error("Missing camera id");
    // A second camera with the key would overwrite the first one's values.
    if (camera_keys.count(static_cast<uint32_t>(key)) != 0)
        throw std::runtime_error("Invalid camera id");
    const int sensor_key = intAttribute(node, "sensor_id", -1);
    std::shared_ptr<Sensor> sensor;
    if (sensor_key >= 0) {
        sensor = chunk->sensor(sensor_key);
        if (!sensor) throw std::runtime_error("Invalid sensor id");
    }
    std::shared_ptr<CameraBase> camera = chunk->camera(key);
    if (!camera) camera = chunk->addCamera(key, nullptr);

    {
        SignalBlocker blocked(camera);
        camera->setSensor(sensor);
        camera->setLabel(node->property("label", ""));
        camera->setEnabled(!node->hasProperty("enabled") ||
                           Variant(node->property("enabled", "")).toBool());

        for (size_t i = 0; i < node->childCount(); ++i) {
            const XML::Node* child = node->child(i);
            if (child->name == "transform") {
                // Text without sixteen numbers, or a matrix that is no pose, leaves the camera
                // unaligned instead of aligned at a pose that divides by zero.
                const matrix4x4<double> transform = readMatrixTransform(child);
                if (isUsablePose(transform)) {
                    camera->setTransform(transform);
                } else {
                    camera->resetTransform();
                }
            } else if (child->name == "rolling_shutter") {
                double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
                double translation[3] = {0, 0, 0};
                if (const XML::Node* r = child->findChild("rotation"))
                    readNumbers(r->value, rotation, 9);
                if (const XML::Node* t = child->findChild("translation"))
                    readNumbers(t->value, translation, 3);
                if (sensor) sensor->setRollingShutterEnabled(true);
                const matrix3x3<double> m(rotation[0],
                                          rotation[1],
                                          rotation[2],
                                          rotation[3],
                                          rotation[4],
                                          rotation[5],
                                          rotation[6],
                                          rotation[7],
                                          rotation[8]);
                RollingShutter shutter(
                    m, vector3<double>(translation[0], translation[1], translation[2]));
                // Projection iterates on these rates; a matrix too wild to give a finite rotation
                // vector is no motion at all.
                bool finite = true;
                for (int k = 0; k < 3; ++k)
                    finite = finite && std::isfinite(shutter.r[k]) && std::isfinite(shutter.O[k]);
                if (!finite) shutter = RollingShutter();
                camera->setRollingShutter(shutter);
            } else if (child->name == "orientation") {
                camera->setOrientation(Variant(child->value).toInt());
            } else if (child->name == "meta") {
                camera->setMeta(std::make_shared<MetaData>(readMeta(child)));
            } else if (child->name == "reference") {
                camera->setReference(readCameraReference(child));
            }
        }

        const std::shared_ptr<CameraBase> master = camera->master();
        for (const XML::Node* plane : node->children("plane")) {
            const int plane_key = readKeyAttribute(*plane, "id", "Invalid camera id");
            if (plane_key < 0 || plane_key == master->key()) continue;
            const std::string label = plane->property("label", master->label());
            const int plane_sensor_key = intAttribute(plane, "sensor_id", -1);
            std::shared_ptr<Sensor> plane_sensor;
            if (plane_sensor_key >= 0) {
                plane_sensor = chunk->sensor(plane_sensor_key);
                if (!plane_sensor) throw std::runtime_error("Invalid sensor id");
            }
            std::shared_ptr<CameraBase> slave = chunk->addCamera(plane_key, nullptr);
            slave->setMaster(master);
            slave->setLabel(label);
            if (plane_sensor) slave->setSensor(plane_sensor);
            camera_keys.insert(static_cast<uint32_t>(plane_key));
        }
    }
    camera_keys.insert(static_cast<uint32_t>(key));
    return camera;
}

void WorkspaceStore::completeCameraPlanes(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk) return;
    for (const std::shared_ptr<CameraBase>& master : chunk->cameras(8)) {
        const std::shared_ptr<Sensor> sensor = master->sensor();
        if (!sensor) continue;
        KeySet rig = master->slaves();
        rig.insert(static_cast<uint32_t>(master->key()));
        KeySet used;
        for (const auto& camera : chunk->camerasByKeys(rig))
            if (const std::shared_ptr<Sensor> s = camera->sensor())
                used.insert(static_cast<uint32_t>(s->key()));
        for (const std::shared_ptr<Sensor>& plane : sensor->planes()) {
            if (used.count(static_cast<uint32_t>(plane->key()))) continue;
            std::shared_ptr<CameraBase> camera = chunk->addCamera(nullptr);
            camera->setMaster(master);
            camera->setSensor(plane);
            camera->setLabel(master->label());
        }
    }
}

}  // namespace quarvel
