#include "project/xml/reference_settings_xml.h"

#include "core/xml_document.h"
#include "document/chunk.h"
#include "project/xml/meta_data_xml.h"
#include "project/xml/reference_xml.h"

namespace quarvel {

namespace {

bool differs(double a, double b) {
    return !(a == b);
}

void writeLocationAccuracy(XML::Node* parent, const char* prefix, const vector3<double>& a) {
    const std::string base = prefix;
    if (differs(a[0], a[1])) {
        writeNumberProperty(parent, base + "_x", a[0]);
        writeNumberProperty(parent, base + "_y", a[1]);
        writeNumberProperty(parent, base + "_z", a[2]);
    } else if (differs(a[0], a[2])) {
        writeNumberProperty(parent, base + "_xy", a[0]);
        writeNumberProperty(parent, base + "_z", a[2]);
    } else {
        writeNumberProperty(parent, base, a[0]);
    }
}

const Variant* find(const std::map<std::string, Variant>& map, const char* name) {
    const auto it = map.find(name);
    return it == map.end() ? nullptr : &it->second;
}

void readTriple(const std::map<std::string, Variant>& map, const char* name, vector3<double>& v) {
    if (const Variant* value = find(map, name)) parseAccuracyVector(value->toString(), v);
}

void readNumber(const std::map<std::string, Variant>& map, const char* name, double& v) {
    if (const Variant* value = find(map, name)) v = value->toDouble();
}

// Reads name_xy, name_x, name_y, name_z (or the given suffixes) into the components.
void readComponents(const std::map<std::string, Variant>& map,
                    const std::string& base,
                    const char* pair_suffix,
                    int pair_first,
                    const char* const suffixes[3],
                    vector3<double>& v) {
    if (const Variant* value = find(map, (base + pair_suffix).c_str())) {
        v[pair_first] = v[pair_first + 1] = value->toDouble();
    }
    for (int i = 0; i < 3; ++i) {
        if (const Variant* value = find(map, (base + suffixes[i]).c_str()))
            v[i] = value->toDouble();
    }
}

}  // namespace

void writeReferenceSettings(XML::Node* parent, const Chunk& chunk) {
    const Chunk::Accuracy a = chunk.accuracy();
    writeNumberProperty(parent, "accuracy_tiepoints", a.tie_point);
    writeLocationAccuracy(parent, "accuracy_cameras", a.camera_location);
    const vector3<double>& r = a.camera_rotation;
    if (chunk.referenceAngles() == 1) {
        if (differs(r[1], r[2])) {
            writeNumberProperty(parent, "accuracy_cameras_yaw", r[0]);
            writeNumberProperty(parent, "accuracy_cameras_pitch", r[1]);
            writeNumberProperty(parent, "accuracy_cameras_roll", r[2]);
        } else if (differs(r[1], r[0])) {
            writeNumberProperty(parent, "accuracy_cameras_yaw", r[0]);
            writeNumberProperty(parent, "accuracy_cameras_pr", r[2]);
        } else {
            writeNumberProperty(parent, "accuracy_cameras_ypr", r[0]);
        }
    } else {
        XML::Node* property = parent->addChild("property");
        property->setProperty("name", "accuracy_cameras_ypr");
        property->setProperty("value", formatAccuracyVector(r));
    }
    writeLocationAccuracy(parent, "accuracy_markers", a.marker_location);
    writeNumberProperty(parent, "accuracy_scalebars", a.scalebar);
    writeNumberProperty(parent, "accuracy_projections", a.marker_projection);
}

void readReferenceSettings(const std::map<std::string, Variant>& properties, Chunk& chunk) {
    Chunk::Accuracy a = chunk.accuracy();
    readTriple(properties, "camera_location_accuracy", a.camera_location);
    readTriple(properties, "camera_rotation_accuracy", a.camera_rotation);
    readTriple(properties, "marker_location_accuracy", a.marker_location);
    readNumber(properties, "marker_projection_accuracy", a.marker_projection);
    readNumber(properties, "scalebar_accuracy", a.scalebar);
    readNumber(properties, "tiepoints_accuracy", a.tie_point);
    readTriple(properties, "accuracy_cameras", a.camera_location);
    readTriple(properties, "accuracy_cameras_ypr", a.camera_rotation);
    readTriple(properties, "accuracy_markers", a.marker_location);
    readNumber(properties, "accuracy_projections", a.marker_projection);
    readNumber(properties, "accuracy_scalebars", a.scalebar);
    readNumber(properties, "accuracy_tiepoints", a.tie_point);
    const char* const xyz[3] = {"_x", "_y", "_z"};
    const char* const angles[3] = {"_yaw", "_pitch", "_roll"};
    readComponents(properties, "accuracy_cameras", "_xy", 0, xyz, a.camera_location);
    readComponents(properties, "accuracy_cameras", "_pr", 1, angles, a.camera_rotation);
    readComponents(properties, "accuracy_markers", "_xy", 0, xyz, a.marker_location);
    chunk.setAccuracy(a);
}

}  // namespace quarvel
