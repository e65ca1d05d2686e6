#include "project/xml/antenna_xml.h"

#include "core/variant.h"
#include "core/xml_document.h"
#include "project/xml/reference_xml.h"

namespace quarvel {

namespace {

vector3<double> attributes(const XML::Node* element, const char* a, const char* b, const char* c) {
    return vector3<double>(element->property(a, Variant()).toDouble(),
                           element->property(b, Variant()).toDouble(),
                           element->property(c, Variant()).toDouble());
}

void setAttributes(
    XML::Node* element, const char* a, const char* b, const char* c, const vector3<double>& v) {
    element->setProperty(a, Variant(v[0]));
    element->setProperty(b, Variant(v[1]));
    element->setProperty(c, Variant(v[2]));
}

bool isDefault(const Sensor::Antenna& antenna) {
    for (int i = 0; i < 3; ++i) {
        if (antenna.reference_location[i] != 0 || antenna.reference_rotation[i] != 0) return false;
    }
    return antenna.fixed;
}

}  // namespace

Sensor::Antenna readAntenna(const XML::Node* element) {
    Sensor::Antenna antenna;
    if (!element) return antenna;
    for (size_t i = 0; i < element->childCount(); ++i) {
        const XML::Node* child = element->child(i);
        if (child->name == "property") {
            if (child->property("name", "") == "fixed") {
                antenna.fixed = Variant(child->property("value", "")).toBool();
            }
        } else if (child->name == "location") {
            antenna.location = attributes(child, "x", "y", "z");
            antenna.has_location = true;
        } else if (child->name == "rotation") {
            antenna.rotation = attributes(child, "yaw", "pitch", "roll");
            antenna.has_rotation = true;
        } else if (child->name == "reference") {
            readAntennaReference(child, antenna);
        }
    }
    return antenna;
}

XML::Node* writeAntenna(XML::Node* parent, const Sensor::Antenna& antenna) {
    if (!parent || isDefault(antenna)) return nullptr;
    XML::Node* element = parent->addChild("antenna");
    if (antenna.has_location) {
        setAttributes(element->addChild("location"), "x", "y", "z", antenna.location);
    }
    if (antenna.has_rotation) {
        setAttributes(element->addChild("rotation"), "yaw", "pitch", "roll", antenna.rotation);
    }
    writeAntennaReference(element, antenna);
    XML::Node* property = element->addChild("property");
    property->setProperty("name", "fixed");
    property->setProperty("value", antenna.fixed ? "1" : "0");
    return element;
}

}  // namespace quarvel
