#include "document/raster/raster_forms.h"

#include "core/text_format.h"
#include "core/variant.h"
#include "core/xml_document.h"
#include "core/xml_value_forms.h"
#include "crs/ortho_projection.h"
#include "document/raster/raster_pyramid.h"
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

void writePyramidParams(XML::Node* params,
                        const RasterPyramid& raster,
                        const OrthoProjection& projection) {
    if (needsProjectionForm(projection)) {
        writeProjectionForm(params, projection);
    } else if (projection.crs.isValid()) {
        params->addChild("crs", projection.crs.wkt());
    }
    XML::Node* extent = params->addChild("extent");
    extent->addChild("left", Variant(raster.left()));
    extent->addChild("top", Variant(raster.top()));
    extent->addChild("right", Variant(raster.right()));
    extent->addChild("bottom", Variant(raster.bottom()));
    XML::Node* dimensions = params->addChild("dimensions");
    const auto size = [&](const char* name, uint64_t value) {
        dimensions->addChild(name, Variant(static_cast<unsigned long long>(value)));
    };
    size("width", raster.width(0));
    size("height", raster.height(0));
    size("tileWidth", raster.tileWidth());
    size("tileHeight", raster.tileHeight());
    params->addChild("levelCount", Variant(raster.levelCount()));
    if (raster.tileLevelCount() != raster.levelCount())
        params->addChild("tileLevelCount", Variant(raster.tileLevelCount()));
}

bool readPyramidParam(const XML::Node& child, RasterPyramid& raster, OrthoProjection& projection) {
    const std::string& name = child.name;
    if (name == "crs") {
        projection.crs.init(child.value);
    } else if (name == "projection") {
        readProjectionForm(child, projection);
    } else if (name == "extent") {
        vector2<double> lo = raster.minCorner(0);
        vector2<double> hi = raster.maxCorner(0);
        for (const auto& side : child.childNodes) {
            const double value = Variant(side->value).toDouble();
            if (side->name == "left") lo[0] = value;
            if (side->name == "top") lo[1] = value;
            if (side->name == "right") hi[0] = value;
            if (side->name == "bottom") hi[1] = value;
        }
        raster.setExtent(lo, hi);
    } else if (name == "dimensions") {
        uint64_t w = raster.width(0), h = raster.height(0);
        uint64_t tw = raster.tileWidth(), th = raster.tileHeight();
        for (const auto& size : child.childNodes) {
            // Text that is no number reads as 0.
            const uint64_t value = Variant(size->value).toULongLong();
            if (size->name == "width") w = value;
            if (size->name == "height") h = value;
            if (size->name == "tileWidth") tw = value;
            if (size->name == "tileHeight") th = value;
        }
        raster.setSize(w, h);
        raster.setTileSize(tw, th);
    } else if (name == "levelCount") {
        const int n = Variant(child.value).toInt();
        raster.setLevelCount(n);
        raster.setTileLevelCount(n);
    } else if (name == "tileLevelCount") {
        raster.setTileLevelCount(Variant(child.value).toInt());
    } else {
        return false;
    }
    return true;
}

XML::Node* writeTilePlacement(XML::Node* list, uint64_t x, uint64_t y, int level) {
    XML::Node* node = list->addChild("tile");
    node->setProperty("x", Variant(static_cast<unsigned long long>(x)));
    node->setProperty("y", Variant(static_cast<unsigned long long>(y)));
    if (level > 0) node->setProperty("level", Variant(level));
    return node;
}

void readTilePlacement(const XML::Node& tile, uint64_t& x, uint64_t& y, int& level) {
    x = tile.property("x", Variant(0)).toULongLong();
    y = tile.property("y", Variant(0)).toULongLong();
    level = tile.property("level", Variant(0)).toInt();
}

std::string formatColorHex(unsigned char r, unsigned char g, unsigned char b) {
    const unsigned char bytes[3] = {r, g, b};
    return formatColor(bytes, 3);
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
