#include "document/raster/raster_forms.h"

#include "core/variant.h"
#include "core/xml_document.h"
#include "core/xml_value_forms.h"
#include "crs/ortho_projection.h"
#include "image/palette.h"

namespace quarvel {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool needsProjectionForm(const OrthoProjection& projection) {
    return !(projection.matrix == matrix4x4<double>::identityMatrix()) ||
           projection.type != OrthoProjection::Planar;
}

void writeProjectionForm(XML::Node* parent, const OrthoProjection& projection) {
    XML::Node* element = parent->addChild("projection");
    if (projection.crs.isValid()) element->addChild("crs", projection.crs.wkt());
    if (!(projection.matrix == matrix4x4<double>::identityMatrix()))
        element->addChild("transform", formatMatrix4x4(projection.matrix));
    if (projection.type == OrthoProjection::Cylindrical) {
        element->addChild("surface", std::string("cylinder"));
        element->addChild("radius", Variant(projection.radius));
    }
}

void readProjectionForm(const XML::Node& element, OrthoProjection& projection) {
    for (const auto& child : element.childNodes) {
        if (child->name == "crs") {
            projection.crs.init(child->value);
        } else if (child->name == "transform") {
            matrix4x4<double> m;
            if (parseMatrix4x4(child->value, m)) projection.matrix = m;
        } else if (child->name == "surface") {
            if (child->value == "cylinder") projection.type = OrthoProjection::Cylindrical;
        } else if (child->name == "radius") {
            double radius = 0;
            if (parseDoubleChecked(child->value, radius)) projection.radius = radius;
        }
    }
}

std::string formatColorHex(unsigned char r, unsigned char g, unsigned char b) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text = "#";
    for (unsigned char c : {r, g, b}) {
        text += kDigits[c >> 4];
        text += kDigits[c & 15];
    }
    return text;
}

void parseColorHex(const std::string& text, unsigned char& r, unsigned char& g, unsigned char& b) {
    r = g = b = 0;
    if (text.empty() || text[0] != '#' || (text.size() != 7 && text.size() != 9)) return;
    unsigned char bytes[4] = {0, 0, 0, 0};
    const size_t count = (text.size() - 1) / 2;
    for (size_t i = 0; i < count; ++i) {
        const int high = hexDigit(text[1 + 2 * i]);
        const int low = hexDigit(text[2 + 2 * i]);
        if (high < 0 || low < 0) return;
        bytes[i] = static_cast<unsigned char>(high * 16 + low);
    }
    const size_t first = count == 4 ? 1 : 0;
    r = bytes[first];
    g = bytes[first + 1];
    b = bytes[first + 2];
}

void writePaletteForm(XML::Node* parent, const Palette& palette) {
    if (palette.entries.empty()) return;
    XML::Node* element = parent->addChild("palette");
    element->setProperty("absolute_values", Variant(palette.absoluteValues));
    for (const Palette::Entry& entry : palette.entries) {
        XML::Node* stop = element->addChild("entry");
        stop->setProperty("value", Variant(entry.value));
        stop->setProperty("color", formatColorHex(entry.color[0], entry.color[1], entry.color[2]));
    }
}

Palette readPaletteForm(const XML::Node* element) {
    Palette palette;
    if (element == nullptr) return palette;
    palette.absoluteValues = element->property("absolute_values", Variant(false)).toBool();
    for (const XML::Node* stop : element->children("entry")) {
        Palette::Entry entry;
        entry.value = stop->property("value", Variant(0.0f)).toFloat();
        unsigned char r = 0, g = 0, b = 0;
        parseColorHex(stop->property("color", std::string()), r, g, b);
        entry.color = vector3<unsigned char>(r, g, b);
        palette.entries.push_back(entry);
    }
    return palette;
}

}  // namespace quarvel
