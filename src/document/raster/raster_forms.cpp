#include "document/raster/raster_forms.h"

#include "core/variant.h"
#include "core/xml_document.h"
#include "core/xml_value_forms.h"
#include "crs/ortho_projection.h"
#include "image/palette.h"

#include <cmath>
#include <sstream>
#include <string>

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

XML::Node* writeProjectionForm(XML::Node* parent, const OrthoProjection& projection) {
    if (!parent) return nullptr;
    XML::Node* element = parent->addChild("projection");
    if (projection.crs.isValid()) element->addChild("crs", projection.crs.wkt(false));
    if (!(projection.matrix == matrix4x4<double>::identityMatrix()))
        element->addChild("transform", formatMatrix4x4(projection.matrix));
    if (projection.type == OrthoProjection::Cylindrical) {
        element->addChild("surface", std::string("cylinder"));
        element->addChild("radius", Variant(projection.radius));
    }
    return element;
}

void readProjectionForm(const XML::Node& element, OrthoProjection& projection) {
    if (const XML::Node* crs = element.findChild("crs")) {
        CoordinateSystem system;
        if (system.init(crs->value)) projection.crs = system;
    }
    if (const XML::Node* transform = element.findChild("transform")) {
        // Every product coordinate passes through this matrix, so one holding NaN or an
        // infinity is refused whole; a piece that is no number reads as 0.
        std::istringstream pieces(transform->value);
        matrix4x4<double> m;  // zeroed
        bool finite = true;
        std::string piece;
        for (int i = 0; i < 16 && pieces >> piece; ++i) {
            const double value = Variant(piece).toDouble();
            m(i / 4, i % 4) = value;
            finite = finite && std::isfinite(value);
        }
        if (finite) projection.matrix = m;
    }
    if (const XML::Node* surface = element.findChild("surface")) {
        if (surface->value == "cylinder") projection.type = OrthoProjection::Cylindrical;
    }
    if (const XML::Node* radius = element.findChild("radius")) {
        const double value = Variant(radius->value).toDouble();
        if (std::isfinite(value)) projection.radius = value;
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

XML::Node* writePaletteForm(XML::Node* parent, const Palette& palette) {
    if (!parent || palette.entries.empty()) return nullptr;
    XML::Node* element = parent->addChild("palette");
    element->setProperty("absolute_values", palette.absoluteValues ? "1" : "0");
    writePaletteEntries(element, palette.entries);
    return element;
}

Palette readPaletteForm(const XML::Node* element) {
    Palette palette;
    if (element == nullptr) return palette;
    palette.absoluteValues = element->hasProperty("absolute_values") &&
                             parseBool(element->property("absolute_values", ""));
    readPaletteEntries(*element, palette.entries);
    return palette;
}

void writePaletteEntries(XML::Node* parent, const std::vector<Palette::Entry>& entries) {
    for (const Palette::Entry& entry : entries) {
        XML::Node* stop = parent->addChild("entry");
        stop->setProperty("value", Variant(entry.value));
        stop->setProperty("color", formatColorHex(entry.color[0], entry.color[1], entry.color[2]));
    }
}

void readPaletteEntries(const XML::Node& element, std::vector<Palette::Entry>& entries) {
    for (const XML::Node* stop : element.children("entry")) {
        Palette::Entry entry;
        entry.value = Variant(stop->property("value", "")).toFloat();
        if (!std::isfinite(entry.value)) continue;
        unsigned char r = 0, g = 0, b = 0;
        parseColorHex(stop->property("color", ""), r, g, b);
        entry.color = vector3<unsigned char>(r, g, b);
        entries.push_back(entry);
    }
}

}  // namespace quarvel
