#include "project/xml/color_transform_xml.h"

#include "core/variant.h"
#include "core/xml_document.h"
#include "document/raster/raster_forms.h"

#include <cmath>
#include <string>

namespace quarvel {

namespace {

constexpr const char* kFormulaSeparator = "; ";

bool boolAttribute(const XML::Node* element, const char* name, bool fallback) {
    if (!element->hasProperty(name)) return fallback;
    return parseBool(element->property(name, ""));
}

int intAttribute(const XML::Node* element, const char* name, int fallback) {
    if (!element->hasProperty(name)) return fallback;
    return Variant(element->property(name, "")).toInt();
}

// A level is a formula value that the ramp divides by the level range; a value that is no
// finite number would turn every pixel into NaN, so it keeps the default.
double levelAttribute(const XML::Node* element, const char* name, double fallback) {
    if (!element->hasProperty(name)) return fallback;
    const double value = Variant(element->property(name, "")).toDouble();
    return std::isfinite(value) ? value : fallback;
}

std::vector<std::string> splitFormulas(const std::string& text) {
    std::vector<std::string> parts;
    const std::string separator = kFormulaSeparator;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type at = text.find(separator, start);
        if (at == std::string::npos) break;
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    parts.push_back(text.substr(start));
    return parts;
}

}  // namespace

std::string formatColor(const vector3<unsigned char>& color) {
    return formatColorHex(color[0], color[1], color[2]);
}

vector3<unsigned char> parseColorRgb(const std::string& text) {
    vector3<unsigned char> color(0, 0, 0);
    parseColorHex(text, color[0], color[1], color[2]);
    return color;
}

XML::Node* writeColorTransform(XML::Node* parent, const ColorTransform& transform) {
    if (!parent) return nullptr;
    XML::Node* element = parent->addChild("color_transform");
    element->setProperty("enabled", transform.enabled ? "1" : "0");
    std::string formulas;
    for (size_t i = 0; i < transform.formula.size(); ++i) {
        if (i != 0) formulas += kFormulaSeparator;
        formulas += transform.formula[i];
    }
    XML::Node* formula = element->addChild("formula", Variant(formulas));
    formula->setProperty("level_min", Variant(transform.level_min));
    formula->setProperty("level_max", Variant(transform.level_max));
    if (transform.false_color) {
        XML::Node* channels = element->addChild("false_color");
        channels->setProperty("channel_red", Variant(transform.channel_red));
        channels->setProperty("channel_green", Variant(transform.channel_green));
        channels->setProperty("channel_blue", Variant(transform.channel_blue));
    } else {
        XML::Node* ramp = element->addChild("color_ramp");
        ramp->setProperty("interpolate", transform.interpolate ? "1" : "0");
        ramp->setProperty("formula_index", Variant(transform.formula_index));
        writePaletteEntries(ramp, transform.color_ramp.entries);
    }
    return element;
}

std::shared_ptr<ColorTransform> readColorTransform(const XML::Node* element) {
    auto transform = std::make_shared<ColorTransform>();
    if (!element) return transform;
    transform->enabled = boolAttribute(element, "enabled", true);
    if (const XML::Node* formula = element->findChild("formula")) {
        transform->formula = splitFormulas(formula->value);
        transform->level_min = levelAttribute(formula, "level_min", 0.0);
        transform->level_max = levelAttribute(formula, "level_max", 1.0);
    }
    if (const XML::Node* ramp = element->findChild("color_ramp")) {
        transform->color_ramp.entries.clear();
        transform->interpolate = boolAttribute(ramp, "interpolate", true);
        transform->formula_index = intAttribute(ramp, "formula_index", 0);
        readPaletteEntries(*ramp, transform->color_ramp.entries);
    }
    if (const XML::Node* channels = element->findChild("false_color")) {
        transform->false_color = true;
        transform->channel_red = intAttribute(channels, "channel_red", 0);
        transform->channel_green = intAttribute(channels, "channel_green", 0);
        transform->channel_blue = intAttribute(channels, "channel_blue", 0);
    }
    return transform;
}

XML::Node* writePalette(XML::Node* parent, const Palette& palette) {
    return writePaletteForm(parent, palette);
}

Palette readPalette(const XML::Node* element) {
    return readPaletteForm(element);
}

}  // namespace quarvel
