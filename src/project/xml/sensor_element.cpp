#include "core/document_values.h"
#include "core/variant.h"
#include "core/xml_document.h"
#include "core/xml_value_forms.h"
#include "document/chunk.h"
#include "document/sensor.h"
#include "project/workspace_store.h"
#include "project/xml/antenna_xml.h"
#include "project/xml/calibration_xml.h"
#include "project/xml/vignetting_xml.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <stdexcept>

namespace quarvel {

namespace {

// Every document this program writes declares its calibrations in the current layout.
const Version kCurrentFormat{1, 4, 0, 0};

const char* typeName(int type) {
    switch (type) {
        case 1:
            return "frame";
        case 2:
            return "fisheye";
        case 4:
            return "spherical";
        case 5:
            return "transverse_spherical";
        case 6:
            return "cylindrical";
        case 7:
            return "transverse_cylindrical";
        default:
            return nullptr;
    }
}

int typeCode(const std::string& name) {
    for (int type = 1; type <= 7; ++type) {
        const char* known = typeName(type);
        if (known && name == known) return type;
    }
    return -1;
}

int intAttribute(const XML::Node* node, const char* name, int fallback) {
    if (!node->hasProperty(name)) return fallback;
    return Variant(node->property(name, "")).toInt();
}

bool boolAttribute(const XML::Node* node, const char* name, bool fallback) {
    if (!node->hasProperty(name)) return fallback;
    return Variant(node->property(name, "")).toBool();
}

// A pixel size or focal length from a document: anything that is no positive finite number is
// "not set", so nothing later divides by it.
double lengthValue(const std::string& text) {
    double value = 0;
    if (!parseDoubleChecked(text, value) || !(value > 0) || !std::isfinite(value)) return 0;
    return value;
}

// An image dimension: a non-negative integer that fits the 32-bit range photos use.
bool readDimension(const XML::Node* node, const char* name, uint64_t& out) {
    out = 0;
    if (!node->hasProperty(name)) return true;
    const std::string text = node->property(name, "");
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str()) return true;  // no number reads as 0
    if (errno == ERANGE || value < 0 || value > std::numeric_limits<int32_t>::max()) return false;
    out = static_cast<uint64_t>(value);
    return true;
}

bool isIdentity(const matrix3x3<double>& m) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (m(r, c) != (r == c ? 1.0 : 0.0)) return false;
    return true;
}

}  // namespace

XML::Node* WorkspaceStore::writeSensors(XML::Node* node, const std::shared_ptr<Chunk>& chunk) {
    if (!node || !chunk || !allows(ItemSensors)) return nullptr;
    XML::Node* sensors = node->addChild("sensors");
    sensors->setProperty("next_id", Variant(chunk->nextElementKey(Sensor::kType)));
    for (const auto& sensor : chunk->sensors(0)) writeSensor(sensors, sensor);
    return sensors;
}

XML::Node* WorkspaceStore::writeSensor(XML::Node* node, const std::shared_ptr<Sensor>& sensor) {
    if (!node || !sensor || !allows(ItemSensors)) return nullptr;
    XML::Node* element = node->addChild("sensor");
    element->setProperty("id", Variant(sensor->key()));
    element->setProperty("label", sensor->label());
    writeSensorBody(element, sensor);
    if (sensor->isSlave()) element->setProperty("master_id", Variant(sensor->masterKey()));
    writeAntenna(element, sensor->antenna());
    return element;
}

bool WorkspaceStore::writeSensorBody(XML::Node* node, const std::shared_ptr<Sensor>& sensor) {
    if (!node || !sensor || !allows(ItemSensors)) return false;
    const Sensor::Record record = sensor->record();
    node->setProperty("id", Variant(sensor->key()));
    node->setProperty("label", sensor->label());
    if (const char* name = typeName(record.type)) node->setProperty("type", name);

    if (record.width != 0 && record.height != 0) {
        XML::Node* resolution = node->addChild("resolution");
        resolution->setProperty("width", Variant(static_cast<long long>(record.width)));
        resolution->setProperty("height", Variant(static_cast<long long>(record.height)));
    }
    if (record.type == 1 || record.type == 2) {
        if (record.pixel_width != 0) writeDoubleProperty(node, "pixel_width", record.pixel_width);
        if (record.pixel_height != 0)
            writeDoubleProperty(node, "pixel_height", record.pixel_height);
        if (record.focal_length != 0)
            writeDoubleProperty(node, "focal_length", record.focal_length);
        writeBoolProperty(node, "fixed", sensor->fixedCalibration());
    }
    const Sensor::Radiometry radiometry = sensor->radiometry();
    if (record.film) writeBoolProperty(node, "film", true);
    if (radiometry.rolling_shutter) writeBoolProperty(node, "rolling_shutter", true);
    if (radiometry.normalize_sensitivity) writeBoolProperty(node, "normalize_sensitivity", true);
    if (radiometry.normalize_to_float) writeBoolProperty(node, "normalize_to_float", true);
    {
        XML::Node* property = node->addChild("property");
        property->setProperty("name", "layer_index");
        property->setProperty("value", Variant(record.layer_index));
    }
    if (!record.bands.empty()) writeBands(record.bands, *node->addChild("bands"));

    if (sensor->hasUserCalibration()) {
        XML::Node* calibration = writeCalibration(node, sensor->userCalibration(), kCurrentFormat);
        calibration->setProperty("class", "initial");
    }
    if (sensor->hasCalibration()) {
        XML::Node* calibration = writeCalibration(node, sensor->calibration(), kCurrentFormat);
        calibration->setProperty("class", "adjusted");
    }

    const bool has_rotation = sensor->hasPlaneRotation();
    const bool rotation_fixed = sensor->planeRotationFixed();
    const matrix3x3<double> rotation = sensor->planeRotation();
    if (!(has_rotation && rotation_fixed && isIdentity(rotation))) {
        XML::Node* element = node->addChild(
            "rotation", has_rotation ? Variant(formatMatrix3x3(rotation)) : Variant());
        if (rotation_fixed) element->setProperty("fixed", "1");
    }
    const bool has_location = sensor->hasPlaneLocation();
    const bool location_fixed = sensor->planeLocationFixed();
    const vector3<double> location = sensor->planeLocation();
    if (!(has_location && location_fixed && location[0] == 0 && location[1] == 0 &&
          location[2] == 0)) {
        XML::Node* element =
            node->addChild("location", has_location ? Variant(formatVector3(location)) : Variant());
        if (location_fixed) element->setProperty("fixed", "1");
    }

    if (sensor->hasCovariance()) writeCovariance(node, sensor->covariance());
    if (!radiometry.vignetting.channels.empty())
        writeVignetting(node, radiometry.vignetting.channels);
    if (!radiometry.black_level.empty())
        node->addChild("black_level", Variant(formatDoubleList(radiometry.black_level)));
    if (!radiometry.sensitivity.empty())
        node->addChild("sensitivity", Variant(formatDoubleList(radiometry.sensitivity)));
    return true;
}

std::vector<std::shared_ptr<Sensor>> WorkspaceStore::readSensors(
    const XML::Node* node, const std::shared_ptr<Chunk>& chunk) {
    std::vector<std::shared_ptr<Sensor>> result;
    if (!chunk || !allows(ItemSensors)) return result;
    if (!node) {
        const KeySet keys = chunk->sensorKeys(0);
        if (!keys.empty()) chunk->removeSensors(keys);
        return result;
    }
    sensor_keys.clear();
    const std::vector<XML::Node*> elements = node->children("sensor");

    // A missing (or negative, which no key is) next key follows the largest id read.
    int next_key = intAttribute(node, "next_id", -1);
    if (next_key < 0) {
        int64_t largest = -1;
        for (const XML::Node* element : elements)
            largest =
                std::max<int64_t>(largest, readKeyAttribute(*element, "id", "Invalid sensor id"));
        next_key =
            static_cast<int>(std::min<int64_t>(largest + 1, std::numeric_limits<int>::max()));
    }
    chunk->setNextElementKey(Sensor::kType, next_key);

    std::map<uint32_t, int> masters;
    for (const XML::Node* element : elements) {
        std::shared_ptr<Sensor> sensor = readSensor(element, chunk);
        if (!sensor) throw std::runtime_error("Can't load sensor");
        const int master = intAttribute(element, "master_id", -1);
        if (master != -1) masters[static_cast<uint32_t>(sensor->key())] = master;
        result.push_back(sensor);
    }
    for (const auto& link : masters) {
        const std::shared_ptr<Sensor> sensor = chunk->sensor(static_cast<int>(link.first));
        const std::shared_ptr<Sensor> master = chunk->sensor(link.second);
        if (!sensor || !master) throw std::runtime_error("Invalid sensor id");
        sensor->setMaster(master);
    }
    const KeySet stale = keyDifference(chunk->sensorKeys(0), sensor_keys);
    if (!stale.empty()) chunk->removeSensors(stale);
    // Again now that stale sensors are gone, so that their keys no longer hold the value up.
    chunk->setNextElementKey(Sensor::kType, next_key);
    return result;
}

std::shared_ptr<Sensor> WorkspaceStore::readSensor(const XML::Node* node,
                                                   const std::shared_ptr<Chunk>& chunk) {
    if (!node || !chunk || !allows(ItemSensors)) return nullptr;
    const int key = readKeyAttribute(*node, "id", "Invalid sensor id");
    // Keys are never negative: -1 means "none" throughout the document.
    if (key < 0) throw std::runtime_error("Missing sensor id");
    // A second sensor with the key would overwrite the first one's values.
    if (sensor_keys.count(static_cast<uint32_t>(key)) != 0)
        throw std::runtime_error("Invalid sensor id");
    std::shared_ptr<Sensor> sensor = chunk->sensor(key);
    if (!sensor) sensor = chunk->addSensor(key, nullptr);
    const std::string label = node->property("label", "");
    sensor->setLabel(label);

    std::vector<const XML::Node*> planes;
    for (const XML::Node* plane : node->children("plane")) planes.push_back(plane);
    if (planes.empty()) planes.push_back(node);

    for (size_t i = 0; i < planes.size(); ++i) {
        std::shared_ptr<Sensor> plane_sensor = sensor;
        if (i > 0) {
            const int plane_key = readKeyAttribute(*planes[i], "id", "Invalid sensor id");
            // A plane naming its own rig's master would make the master its own slave.
            if (plane_key == key) throw std::runtime_error("Can't load sensor plane");
            if (plane_key < 0) {
                plane_sensor = chunk->addSensor(nullptr);
            } else {
                plane_sensor = chunk->sensor(plane_key);
                if (!plane_sensor) plane_sensor = chunk->addSensor(plane_key, nullptr);
            }
            plane_sensor->setLayerIndex(static_cast<int>(i));
            plane_sensor->setMaster(sensor);
            plane_sensor->setPlaneRotationFixed(false);
            plane_sensor->resetPlaneRotation();
            plane_sensor->setLabel(label);
        }
        if (!readSensorBody(planes[i], plane_sensor))
            throw std::runtime_error("Can't load sensor plane");
        sensor_keys.insert(static_cast<uint32_t>(plane_sensor->key()));
    }
    if (const XML::Node* antenna = node->findChild("antenna")) {
        const bool blocked = sensor->blockSignals(true);
        sensor->setAntenna(readAntenna(antenna));
        sensor->blockSignals(blocked);
    }
    return sensor;
}

bool WorkspaceStore::readSensorBody(const XML::Node* node, const std::shared_ptr<Sensor>& sensor) {
    if (!node || !sensor || !allows(ItemSensors)) return false;
    sensor->setLabel(node->property("label", sensor->label()));

    bool plane_fixed_default = true;
    if (sensor->isSlave() || node->hasProperty("master_id")) {
        plane_fixed_default = false;
        sensor->setPlaneRotationFixed(false);
        sensor->resetPlaneRotation();
    }

    const int type = typeCode(node->property("type", ""));
    if (type != -1) sensor->setType(type);

    if (const XML::Node* resolution = node->findChild("resolution")) {
        uint64_t width = 0;
        uint64_t height = 0;
        if (!readDimension(resolution, "width", width) ||
            !readDimension(resolution, "height", height))
            return false;
        sensor->setResolution(width, height);
    }
    if (const XML::Node* bands = node->findChild("bands")) {
        std::vector<Band> list;
        readBands(list, *bands);
        sensor->setBands(list);
    }
    if (const XML::Node* marks = node->findChild("fiducials")) {
        std::vector<Fiducial> list = readFiducials(marks);
        if (!list.empty()) fiducials[sensor->key()] = std::move(list);
    }

    double pixel_width = 0;
    double pixel_height = 0;
    for (size_t i = 0; i < node->childCount(); ++i) {
        const XML::Node* child = node->child(i);
        if (child->name == "property") {
            const std::string name = child->property("name", "");
            const std::string value = child->property("value", "");
            if (name == "pixel_width") {
                pixel_width = lengthValue(value);
            } else if (name == "pixel_height") {
                pixel_height = lengthValue(value);
            } else if (name == "focal_length") {
                sensor->setFocalLength(lengthValue(value));
            } else if (name == "fixed") {
                sensor->setFixedCalibration(Variant(value).toBool());
            } else if (name == "film") {
                sensor->setFilm(Variant(value).toBool());
            } else if (name == "rolling_shutter") {
                sensor->setRollingShutterEnabled(Variant(value).toBool());
            } else if (name == "normalize_sensitivity") {
                sensor->setNormalizeSensitivity(Variant(value).toBool());
            } else if (name == "normalize_to_float") {
                sensor->setNormalizeToFloat(Variant(value).toBool());
            } else if (name == "layer_index") {
                // A photo's layers are counted from 0; a negative index names none of them.
                const int layer = Variant(value).toInt();
                if (layer < 0) return false;
                sensor->setLayerIndex(layer);
            }
        } else if (child->name == "calibration") {
            const std::string kind = child->property("class", "initial");
            const Calibration calibration = readCalibration(child);
            if (kind == "initial") {
                sensor->setUserCalibration(calibration);
            } else if (kind == "adjusted") {
                sensor->setCalibration(calibration);
            }
        } else if (child->name == "rotation") {
            matrix3x3<double> rotation;
            if (parseMatrix3x3(child->value, rotation)) {
                sensor->setPlaneRotation(rotation);
            } else {
                sensor->resetPlaneRotation();
            }
            sensor->setPlaneRotationFixed(boolAttribute(child, "fixed", plane_fixed_default));
        } else if (child->name == "location") {
            vector3<double> location;
            if (parseVector3(child->value, location)) {
                sensor->setPlaneLocation(location);
            } else {
                sensor->resetPlaneLocation();
            }
            sensor->setPlaneLocationFixed(boolAttribute(child, "fixed", plane_fixed_default));
        } else if (child->name == "covariance") {
            sensor->setCovariance(readCovariance(child));
        } else if (child->name == "vignetting") {
            std::vector<Vignetting::ChannelTransform> channels = readVignetting(child);
            if (!channels.empty()) {
                Vignetting vignetting = sensor->vignetting();
                vignetting.channels = std::move(channels);
                sensor->setVignetting(vignetting);
            }
        } else if (child->name == "black_level" || child->name == "sensitivity") {
            std::vector<double> values;
            parseDoubleList(child->value, values);
            // Only finite numbers: these are subtracted from and divided into pixel values.
            for (size_t k = 0; k < values.size(); ++k) {
                if (!std::isfinite(values[k])) {
                    values.resize(k);
                    break;
                }
            }
            if (child->name == "black_level") {
                sensor->setBlackLevel(values);
            } else {
                sensor->setSensitivity(values);
            }
        }
    }
    sensor->setPixelSize(pixel_width, pixel_height);
    return true;
}

std::vector<WorkspaceStore::Fiducial> WorkspaceStore::readFiducials(const XML::Node* node) {
    std::vector<Fiducial> list;
    if (!node) return list;
    for (const XML::Node* child : node->children("fiducial")) {
        Fiducial fiducial;
        fiducial.label = child->property("label", "");
        fiducial.x = Variant(child->property("x", "")).toDouble();
        fiducial.y = Variant(child->property("y", "")).toDouble();
        list.push_back(fiducial);
    }
    return list;
}

}  // namespace quarvel
