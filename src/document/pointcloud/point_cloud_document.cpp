#include "document/pointcloud/point_cloud_document.h"

#include "core/variant.h"
#include "core/xml_document.h"
#include "core/xml_value_forms.h"

#include <memory>
#include <stdexcept>

namespace quarvel {

namespace {

void addPart(XML::Node& root, const char* name, const PointCloudDocument::Part& part) {
    if (part.path.empty()) return;
    XML::Node* node = root.addChild(name);
    node->setProperty("path", part.path);
    node->setProperty("count", Variant(static_cast<unsigned long long>(part.count)));
}

PointCloudDocument::Part readPart(const XML::Node& node) {
    PointCloudDocument::Part part;
    part.path = node.property("path", std::string());
    part.count = node.property("count", Variant(0)).toULongLong();
    return part;
}

}  // namespace

void writePointCloudDocument(const PointCloudDocument& content, XML::Document& doc) {
    doc.root = std::make_unique<XML::Node>("point_cloud");
    XML::Node& root = *doc.root;
    root.setProperty("version", content.version);
    XML::Node* params = root.addChild("params");
    params->addChild("dataType", Variant(dataTypeString(content.dataType)));
    writeBands(content.bands, *params->addChild("bands"));
    addPart(root, "tracks", content.tracks);
    addPart(root, "points", content.points);
    for (const PointCloudDocument::ProjectionPart& p : content.projections) {
        XML::Node* node = root.addChild("projections");
        node->setProperty("camera_id", Variant(static_cast<unsigned int>(p.camera)));
        if (p.plane >= 0) node->setProperty("plane", Variant(p.plane));
        node->setProperty("path", p.path);
        node->setProperty("count", Variant(static_cast<unsigned long long>(p.count)));
    }
    if (!content.blocks.empty()) {
        XML::Node* keypoints = root.addChild("keypoints");
        for (const std::string& path : content.blocks)
            keypoints->addChild("block")->setProperty("path", path);
    }
}

PointCloudDocument readPointCloudDocument(const XML::Document& doc) {
    const XML::Node* root = doc.root.get();
    if (root == nullptr || root->name != "point_cloud")
        throw std::runtime_error("Invalid document");
    PointCloudDocument content;
    content.version = root->property("version", std::string());
    for (size_t i = 0; i < root->childCount(); ++i) {
        const XML::Node& child = *root->child(i);
        if (child.name == "params") {
            if (const XML::Node* type = child.findChild("dataType"))
                content.hasDataType = parseDataType(type->value, content.dataType);
            if (const XML::Node* bands = child.findChild("bands")) {
                content.hasBands = true;
                readBands(content.bands, *bands);
            }
        } else if (child.name == "tracks") {
            content.tracks = readPart(child);
        } else if (child.name == "points") {
            if (!child.hasProperty("group_id")) content.points = readPart(child);
        } else if (child.name == "projections") {
            const PointCloudDocument::Part part = readPart(child);
            const int camera = child.property("camera_id", Variant(-1)).toInt();
            if (part.path.empty() || camera < 0) continue;
            PointCloudDocument::ProjectionPart p;
            p.camera = static_cast<uint32_t>(camera);
            p.path = part.path;
            p.count = part.count;
            p.plane = child.property("plane", Variant(-1)).toInt();
            content.projections.push_back(p);
        } else if (child.name == "keypoints") {
            for (const XML::Node* block : child.children("block"))
                content.blocks.push_back(block->property("path", std::string()));
        }
    }
    return content;
}

}  // namespace quarvel
