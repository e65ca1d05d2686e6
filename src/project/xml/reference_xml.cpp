#include "project/xml/reference_xml.h"

#include "core/variant.h"
#include "core/xml_document.h"
#include "core/xml_value_forms.h"

#include <cmath>

namespace quarvel {

namespace {

// Comparisons with NaN count as different, so a NaN is never folded into a shorter form.
bool differs(double a, double b) {
    return !(a == b);
}

double attribute(const XML::Node* element, const char* name) {
    return element->property(name, Variant()).toDouble();
}

void setNumber(XML::Node* element, const char* name, double value) {
    element->setProperty(name, Variant(value));
}

bool readTriple(const XML::Node* element,
                const char* a,
                const char* b,
                const char* c,
                const char* whole,
                vector3<double>& out) {
    out = vector3<double>();
    bool found = false;
    const char* names[] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        if (element->hasProperty(names[i])) {
            out[i] = attribute(element, names[i]);
            found = true;
        }
    }
    if (element->hasProperty(whole)) {
        vector3<double> v;
        found = parseVector3(element->property(whole, ""), v);
        if (found) out = v;
    }
    return found;
}

bool readEnabled(const XML::Node* element) {
    if (!element->hasProperty("enabled")) return true;
    return Variant(element->property("enabled", "")).toBool();
}

void writeEnabled(XML::Node* element, bool enabled) {
    element->setProperty("enabled", enabled ? "1" : "0");
}

}  // namespace

bool parseAccuracyVector(const std::string& text, vector3<double>& out) {
    return parseVector3Compact(text, out);
}

std::string formatAccuracyVector(const vector3<double>& values) {
    return formatVector3Compact(values);
}

bool readLocation(const XML::Node* element, vector3<double>& out) {
    return readTriple(element, "x", "y", "z", "location", out);
}

bool readRotation(const XML::Node* element, vector3<double>& out) {
    return readTriple(element, "yaw", "pitch", "roll", "rotation", out);
}

bool readLocationAccuracy(const XML::Node* element, vector3<double>& out) {
    out = vector3<double>();
    bool found = false;
    for (const char* name : {"accuracy", "sxyz"}) {
        if (element->hasProperty(name))
            found = parseAccuracyVector(element->property(name, ""), out);
    }
    if (element->hasProperty("sxy")) {
        out[0] = out[1] = attribute(element, "sxy");
        found = true;
    }
    const char* names[] = {"sx", "sy", "sz"};
    for (int i = 0; i < 3; ++i) {
        if (element->hasProperty(names[i])) {
            out[i] = attribute(element, names[i]);
            found = true;
        }
    }
    return found;
}

bool readRotationAccuracy(const XML::Node* element, vector3<double>& out) {
    out = vector3<double>();
    bool found = false;
    if (element->hasProperty("sypr"))
        found = parseAccuracyVector(element->property("sypr", ""), out);
    if (element->hasProperty("spr")) {
        out[1] = out[2] = attribute(element, "spr");
        found = true;
    }
    const char* names[] = {"syaw", "spitch", "sroll"};
    for (int i = 0; i < 3; ++i) {
        if (element->hasProperty(names[i])) {
            out[i] = attribute(element, names[i]);
            found = true;
        }
    }
    return found;
}

void writeLocation(XML::Node* element, const vector3<double>& location) {
    setNumber(element, "x", location[0]);
    setNumber(element, "y", location[1]);
    setNumber(element, "z", location[2]);
}

void writeRotation(XML::Node* element, const vector3<double>& angles, int angleMode) {
    if (angleMode == 1) {
        setNumber(element, "yaw", angles[0]);
        setNumber(element, "pitch", angles[1]);
        setNumber(element, "roll", angles[2]);
    } else {
        element->setProperty("rotation", formatVector3(angles));
    }
}

void writeLocationAccuracy(XML::Node* element, const vector3<double>& a) {
    if (differs(a[0], a[1])) {
        setNumber(element, "sx", a[0]);
        setNumber(element, "sy", a[1]);
        setNumber(element, "sz", a[2]);
    } else if (!differs(a[1], a[2])) {
        setNumber(element, "sxyz", a[0]);
    } else {
        setNumber(element, "sxy", a[0]);
        setNumber(element, "sz", a[2]);
    }
}

void writeRotationAccuracy(XML::Node* element, const vector3<double>& a, int angleMode) {
    if (angleMode != 1) {
        element->setProperty("sypr", formatAccuracyVector(a));
    } else if (differs(a[1], a[2])) {
        setNumber(element, "syaw", a[0]);
        setNumber(element, "spitch", a[1]);
        setNumber(element, "sroll", a[2]);
    } else if (!differs(a[0], a[1])) {
        setNumber(element, "sypr", a[0]);
    } else {
        setNumber(element, "syaw", a[0]);
        setNumber(element, "spr", a[2]);
    }
}

CameraBase::Reference readCameraReference(const XML::Node* element) {
    CameraBase::Reference r;
    vector3<double> v;
    if (readLocation(element, v)) {
        r.location = v;
        r.location_set = true;
    }
    if (readRotation(element, v)) {
        r.rotation = v;
        r.rotation_set = true;
    }
    if (readLocationAccuracy(element, v)) {
        r.location_accuracy = v;
        r.location_accuracy_set = true;
    }
    if (readRotationAccuracy(element, v)) {
        r.rotation_accuracy = v;
        r.rotation_accuracy_set = true;
    }
    r.enabled = readEnabled(element);
    return r;
}

XML::Node* writeCameraReference(XML::Node* parent, const CameraBase::Reference& r, int angleMode) {
    XML::Node* element = parent->addChild("reference");
    if (r.location_set) writeLocation(element, r.location);
    if (r.rotation_set) writeRotation(element, r.rotation, angleMode);
    if (r.location_accuracy_set) writeLocationAccuracy(element, r.location_accuracy);
    if (r.rotation_accuracy_set) writeRotationAccuracy(element, r.rotation_accuracy, angleMode);
    writeEnabled(element, r.enabled);
    return element;
}

MarkerBase::Reference readMarkerReference(const XML::Node* element) {
    MarkerBase::Reference r;
    vector3<double> v;
    if (readLocation(element, v)) {
        r.location = v;
        r.location_set = true;
    }
    if (readLocationAccuracy(element, v)) {
        r.accuracy = v;
        r.accuracy_set = true;
    }
    r.enabled = readEnabled(element);
    return r;
}

XML::Node* writeMarkerReference(XML::Node* parent, const MarkerBase::Reference& r) {
    XML::Node* element = parent->addChild("reference");
    writeLocation(element, r.location);
    if (r.accuracy_set) writeLocationAccuracy(element, r.accuracy);
    writeEnabled(element, r.enabled);
    return element;
}

ScalebarBase::Reference readScalebarReference(const XML::Node* element) {
    ScalebarBase::Reference r;
    if (element->hasProperty("d")) {
        r.distance = attribute(element, "d");
        r.distance_set = true;
    }
    if (element->hasProperty("accuracy")) {
        r.accuracy = attribute(element, "accuracy");
        r.accuracy_set = true;
    }
    r.enabled = readEnabled(element);
    return r;
}

XML::Node* writeScalebarReference(XML::Node* parent, const ScalebarBase::Reference& r) {
    XML::Node* element = parent->addChild("reference");
    setNumber(element, "d", r.distance);
    if (r.accuracy_set) setNumber(element, "accuracy", r.accuracy);
    writeEnabled(element, r.enabled);
    return element;
}

void readAntennaReference(const XML::Node* element, Sensor::Antenna& antenna) {
    vector3<double> v;
    if (readLocation(element, v)) antenna.reference_location = v;
    if (readRotation(element, v)) antenna.reference_rotation = v;
    if (readLocationAccuracy(element, v)) antenna.location_accuracy = v;
    if (readRotationAccuracy(element, v)) antenna.rotation_accuracy = v;
}

XML::Node* writeAntennaReference(XML::Node* parent, const Sensor::Antenna& antenna) {
    XML::Node* element = parent->addChild("reference");
    writeLocation(element, antenna.reference_location);
    writeRotation(element, antenna.reference_rotation, 1);
    writeLocationAccuracy(element, antenna.location_accuracy);
    writeRotationAccuracy(element, antenna.rotation_accuracy, 1);
    return element;
}

}  // namespace quarvel
