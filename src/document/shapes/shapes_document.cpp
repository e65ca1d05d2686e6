#include "document/shapes/shapes_document.h"

#include "core/text_format.h"
#include "core/xml_document.h"
#include "document/meta_data.h"
#include "document/shapes/shapes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <stdexcept>

namespace quarvel {

namespace {

constexpr const char* kDocumentVersion = "1.2.0";
// The newest document version this program reads.
constexpr int kReadableVersion[3] = {1, 4, 5};

// The start of a token after blanks and a '+' sign, which from_chars does not take.
const char* numberStart(const char* first, const char* last) {
    while (first != last && (*first == ' ' || *first == '\t' || *first == '\n' || *first == '\r'))
        ++first;
    if (first != last && *first == '+') ++first;
    return first;
}

// The leading integer of a text, or fallback when the text does not start with one that fits.
int64_t leadingInteger(const std::string& text, int64_t fallback) {
    const char* last = text.data() + text.size();
    const char* first = numberStart(text.data(), last);
    int64_t value = 0;
    const auto result = std::from_chars(first, last, value);
    return result.ec == std::errc() ? value : fallback;
}

// The leading number of a text; 0 when there is none or it is not finite, so nothing read from a
// document ever stores an infinity or NaN.
double leadingReal(const char* first, const char* last) {
    first = numberStart(first, last);
    double value = 0;
    const auto result = std::from_chars(first, last, value);
    if (result.ec != std::errc() || !std::isfinite(value)) return 0.0;
    return value;
}

double leadingReal(const std::string& text) {
    return leadingReal(text.data(), text.data() + text.size());
}

// Scientific notation with 16 digits after the point (17 significant digits), so every finite
// value reads back bit for bit; independent of the process locale.
std::string scientific(double value) {
    char buffer[40];
    const auto result =
        std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific, 16);
    return std::string(buffer, result.ptr);
}

std::string matrixText(const matrix4x4<double>& m) {
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i) text += ' ';
        text += scientific(m.m[i]);
    }
    return text;
}

// Sixteen numbers, row by row; false when fewer are there.
bool parseMatrix(const std::string& text, matrix4x4<double>& m) {
    const char* first = text.data();
    const char* last = first + text.size();
    for (int i = 0; i < 16; ++i) {
        first = numberStart(first, last);
        const auto result = std::from_chars(first, last, m.m[i]);
        if (result.ec != std::errc() || !std::isfinite(m.m[i])) return false;
        first = result.ptr;
    }
    return true;
}

const char* boolText(bool value) {
    return value ? "1" : "0";
}

bool readBool(const std::string& text) {
    return text == "yes" || text == "true" || text == "1";
}

// An attribute read as an integer, fallback when absent.
int64_t integerProperty(const XML::Node& node, const char* name, int64_t fallback) {
    if (!node.hasProperty(name)) return fallback;
    return leadingInteger(node.property(name, ""), 0);
}

bool boolProperty(const XML::Node& node, const char* name, bool fallback) {
    if (!node.hasProperty(name)) return fallback;
    return readBool(node.property(name, ""));
}

// The text cut at every blank: two blanks in a row give an empty token, a trailing blank none.
template <typename F>
size_t forEachToken(const std::string& text, F&& f) {
    size_t count = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        f(text.data() + start, text.data() + end);
        ++count;
        start = end + 1;
    }
    return count;
}

// Refuses a document written by a newer program, as every project document does.
void checkVersion(const std::string& version) {
    if (version.empty()) return;
    int parts[3];
    std::string rest = version;
    for (int& part : parts) {
        const int64_t v = leadingInteger(rest, 0);
        part = static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
        const size_t dot = rest.find('.');
        if (dot != std::string::npos) rest.erase(0, dot + 1);
    }
    for (int i = 0; i < 3; ++i) {
        if (parts[i] < kReadableVersion[i]) return;
        if (parts[i] > kReadableVersion[i]) {
            std::cout << "Software version " << version
                      << " or later is required to open this file." << std::endl;
            throw std::runtime_error("Unsupported project version");
        }
    }
}

void writeMetaElement(XML::Node& parent, const std::shared_ptr<MetaData>& meta) {
    if (!meta) return;
    const std::map<std::string, std::string> values = meta->values();
    if (values.empty()) return;
    XML::Node* element = parent.addChild("meta");
    for (const auto& [name, value] : values) {
        XML::Node* property = element->addChild("property");
        property->setProperty("name", name);
        property->setProperty("value", value);
    }
}

std::shared_ptr<MetaData> readMetaElement(const XML::Node& element) {
    auto meta = std::make_shared<MetaData>();
    for (const XML::Node* property : element.children("property")) {
        const std::string name = property->property("name", "");
        const std::string value = property->property("value", "");
        if (!name.empty() && !value.empty()) meta->setValue(name, value);
    }
    return meta;
}

bool isIdentity(const matrix4x4<double>& m) {
    return m == matrix4x4<double>::identityMatrix();
}

void writeProjection(XML::Node& params, const OrthoProjection& projection) {
    if (isIdentity(projection.matrix) && projection.type == OrthoProjection::Planar) {
        if (projection.crs.isValid()) params.addChild("crs", projection.crs.wkt(false));
        return;
    }
    XML::Node* element = params.addChild("projection");
    if (projection.crs.isValid()) element->addChild("crs", projection.crs.wkt(false));
    if (!isIdentity(projection.matrix))
        element->addChild("transform", matrixText(projection.matrix));
    if (projection.type == OrthoProjection::Cylindrical) {
        element->addChild("surface", std::string("cylinder"));
        element->addChild("radius", formatDouble(projection.radius));
    }
}

void readProjection(const XML::Node& element, OrthoProjection& projection) {
    if (const XML::Node* crs = element.findChild("crs")) {
        CoordinateSystem system;
        system.init(crs->value);
        projection.crs = system;
    }
    if (const XML::Node* transform = element.findChild("transform")) {
        matrix4x4<double> m;
        if (parseMatrix(transform->value, m)) projection.matrix = m;
    }
    if (const XML::Node* surface = element.findChild("surface")) {
        if (surface->value == "cylinder") projection.type = OrthoProjection::Cylindrical;
    }
    if (const XML::Node* radius = element.findChild("radius")) {
        projection.radius = leadingReal(radius->value);
    }
}

const char* typeName(Shape::ShapeType type) {
    switch (type) {
        case Shape::Point:
            return "point";
        case Shape::Polyline:
            return "polyline";
        case Shape::Polygon:
            return "polygon";
    }
    return nullptr;
}

std::string vertexText(const std::vector<vector3<double>>& vertices, bool has_z) {
    std::string text;
    text.reserve(vertices.size() * (has_z ? 72 : 48));
    for (const auto& v : vertices) {
        if (!text.empty()) text += ' ';
        text += scientific(v.x());
        text += ' ';
        text += scientific(v.y());
        if (has_z) {
            text += ' ';
            text += scientific(v.z());
        }
    }
    return text;
}

std::string idText(const std::vector<uint32_t>& ids) {
    std::string text;
    for (uint32_t id : ids) {
        if (!text.empty()) text += ' ';
        text += std::to_string(id);
    }
    return text;
}

}  // namespace

std::unique_ptr<XML::Document> writeShapesDocument(Shapes& shapes) {
    auto document = std::make_unique<XML::Document>("shapes");
    XML::Node& root = *document->root;
    root.setProperty("version", kDocumentVersion);
    const std::vector<std::shared_ptr<Shape>> shape_list = shapes.shapes();

    writeProjection(*root.addChild("params"), shapes.projection());
    writeMetaElement(root, shapes.meta());

    XML::Node* groups = root.addChild("groups");
    groups->setProperty("next_id", std::to_string(shapes.nextGroupKey()));
    const ShapeGroup::Style default_style;
    for (const auto& layer : shapes.groups()) {
        XML::Node* element = groups->addChild("group");
        element->setProperty("id", std::to_string(static_cast<uint32_t>(layer->key())));
        element->setProperty("label", layer->label());
        element->setProperty("enabled", boolText(layer->enabled()));
        element->setProperty("labels_enabled", boolText(layer->labelsEnabled()));
        const ShapeGroup::Style style = layer->style();
        if (style.color != default_style.color)
            element->setProperty("line_color", formatColor(style.color.data(), 3));
        if (style.alpha != default_style.alpha)
            element->setProperty("alpha", formatDouble(style.alpha));
    }

    if (!shape_list.empty()) {
        XML::Node* list = root.addChild("shapes");
        list->setProperty("next_id", std::to_string(shapes.nextShapeKey()));
        for (const auto& shape : shape_list) {
            XML::Node* element = list->addChild("shape");
            element->setProperty("id", std::to_string(shape->key()));
            if (std::shared_ptr<ShapeGroup> layer = shape->group())
                element->setProperty("group_id",
                                     std::to_string(static_cast<uint32_t>(layer->key())));
            if (const char* type = typeName(shape->type())) element->setProperty("type", type);
            if (shape->boundary() == Shape::InnerBoundary)
                element->setProperty("boundary", "inner");
            if (shape->boundary() == Shape::OuterBoundary)
                element->setProperty("boundary", "outer");
            const std::string label = shape->label();
            if (!label.empty()) element->setProperty("label", label);
            const bool has_z = shape->hasZ();
            if (has_z) element->setProperty("has_z", "1");
            const std::vector<vector3<double>> vertices = shape->vertices();
            if (!vertices.empty()) element->addChild("vertices", vertexText(vertices, has_z));
            const std::vector<uint32_t> ids = shape->vertexIds();
            if (!ids.empty()) element->addChild("vertex_ids", idText(ids));
            writeMetaElement(*element, shape->meta());
        }
    }
    return document;
}

void readShapesDocument(Shapes& shapes, const XML::Document& document) {
    const XML::Node* root = document.root.get();
    if (!root || root->name != "shapes") throw std::runtime_error("Invalid shapes document");
    checkVersion(root->property("version", ""));

    const XML::Node* params = root->findChild("params");
    if (!params) throw std::runtime_error("Missing shapes parameters");
    OrthoProjection projection = shapes.projection();
    for (const XML::Node* child : params->allChildren()) {
        if (child->name == "crs") {
            CoordinateSystem system;
            system.init(child->value);
            projection.crs = system;
        } else if (child->name == "projection") {
            readProjection(*child, projection);
        }
    }
    shapes.setProjection(projection);

    if (const XML::Node* meta = root->findChild("meta")) shapes.setMeta(readMetaElement(*meta));

    shapes.clearLists();

    if (const XML::Node* groups = root->findChild("groups")) {
        const int64_t next = integerProperty(*groups, "next_id", -1);
        if (next == -1) throw std::runtime_error("Missing shape group id");
        for (const XML::Node* child : groups->children("group")) shapes.readGroup(*child);
        shapes.setNextGroupKey(static_cast<uint32_t>(next));
    }
    if (const XML::Node* list = root->findChild("shapes")) {
        const int64_t next = integerProperty(*list, "next_id", -1);
        if (next == -1) throw std::runtime_error("Missing shape id");
        for (const XML::Node* child : list->children("shape")) shapes.readShape(*child);
        shapes.setNextShapeKey(static_cast<uint32_t>(next));
    }
}

void Shapes::readGroup(const XML::Node& node) {
    if (node.name != "group") throw std::runtime_error("Invalid node name");
    const int64_t id = integerProperty(node, "id", -1);
    if (id == -1) throw std::runtime_error("Missing shape group id");
    std::shared_ptr<ShapeGroup> layer = addGroupWithKey(static_cast<uint32_t>(id));
    if (node.hasProperty("label")) layer->setLabel(node.property("label", ""));
    layer->setEnabled(boolProperty(node, "enabled", true));
    layer->setLabelsEnabled(boolProperty(node, "labels_enabled", true));
    ShapeGroup::Style style;
    if (node.hasProperty("line_color")) {
        const uint32_t packed = parseColor(node.property("line_color", ""));
        for (int k = 0; k < 4; ++k) style.color[k] = static_cast<uint8_t>(packed >> (8 * k));
    }
    if (node.hasProperty("alpha"))
        style.alpha = std::clamp(leadingReal(node.property("alpha", "")), 0.0, 1.0);
    layer->setStyle(style);
}

void Shapes::readShape(const XML::Node& node) {
    if (node.name != "shape") throw std::runtime_error("Invalid node name");
    const int64_t id = integerProperty(node, "id", -1);
    if (id == -1) throw std::runtime_error("Missing shape id");
    std::shared_ptr<Shape> shape = addShapeWithKey(static_cast<uint32_t>(id));

    const int64_t group_id = integerProperty(node, "group_id", -1);
    if (group_id != -1) {
        // The reference is checked against the layers actually read before anything uses it.
        std::shared_ptr<ShapeGroup> layer = group_id < 0 || group_id > UINT32_MAX
                                                ? nullptr
                                                : groupByKey(static_cast<uint32_t>(group_id));
        if (!layer) throw std::runtime_error("Invalid shape group id");
        shape->setGroup(layer);
    }

    const std::string type = node.property("type", "");
    if (type == "point")
        shape->setType(Shape::Point);
    else if (type == "polygon")
        shape->setType(Shape::Polygon);
    else
        shape->setType(Shape::Polyline);

    const std::string boundary = node.property("boundary", "");
    if (boundary == "outer" || boundary == "true")
        shape->setBoundary(Shape::OuterBoundary);
    else if (boundary == "inner")
        shape->setBoundary(Shape::InnerBoundary);

    shape->setLabel(node.property("label", ""));
    const bool has_z = boolProperty(node, "has_z", false);
    shape->setHasZ(has_z);

    if (const XML::Node* element = node.findChild("vertices")) {
        std::vector<double> values;
        forEachToken(element->value, [&](const char* first, const char* last) {
            values.push_back(leadingReal(first, last));
        });
        const size_t dims = has_z ? 3 : 2;
        const size_t count = values.size() / dims;
        std::vector<vector3<double>> vertices(count);
        for (size_t i = 0; i < count; ++i) {
            const double* v = values.data() + i * dims;
            vertices[i] = vector3<double>(v[0], v[1], has_z ? v[2] : 0.0);
        }
        shape->setVertices(vertices);
    }
    if (const XML::Node* element = node.findChild("vertex_ids")) {
        std::vector<uint32_t> ids;
        forEachToken(element->value, [&](const char* first, const char* last) {
            first = numberStart(first, last);
            uint32_t value = 0;
            if (std::from_chars(first, last, value).ec != std::errc()) value = 0;
            ids.push_back(value);
        });
        shape->setVertexIds(ids);
    }
    if (const XML::Node* meta = node.findChild("meta")) shape->setMeta(readMetaElement(*meta));
}

}  // namespace quarvel
