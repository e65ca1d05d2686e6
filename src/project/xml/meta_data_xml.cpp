#include "project/xml/meta_data_xml.h"

#include "core/xml_document.h"

namespace quarvel {

MetaData readMeta(const XML::Node* element) {
    MetaData meta;
    if (!element) return meta;
    for (size_t i = 0; i < element->childCount(); ++i) {
        const XML::Node* child = element->child(i);
        if (child->name != "property") continue;
        const std::string name = child->property("name", "");
        const std::string value = child->property("value", "");
        if (!name.empty() && !value.empty()) meta.setValue(name, value);
    }
    return meta;
}

XML::Node* writeMeta(XML::Node* parent, const MetaData& meta) {
    if (!parent) return nullptr;
    const std::map<std::string, std::string> values = meta.values();
    if (values.empty()) return nullptr;
    XML::Node* element = parent->addChild("meta");
    for (const auto& [key, value] : values) {
        XML::Node* property = element->addChild("property");
        property->setProperty("name", key);
        property->setProperty("value", value);
    }
    return element;
}

void readPropertyMap(const XML::Node* element, std::map<std::string, Variant>& map) {
    for (size_t i = 0; i < element->childCount(); ++i) {
        const XML::Node* child = element->child(i);
        if (child->name != "meta" && child->name != "param" && child->name != "property") {
            continue;
        }
        const std::string name = child->property("name", "");
        const Variant value = child->property("value", Variant());
        if (!name.empty() && !value.toString().empty()) map[name] = value;
    }
}

void writeNumberProperty(XML::Node* parent, const std::string& name, double value) {
    XML::Node* property = parent->addChild("property");
    property->setProperty("name", name);
    property->setProperty("value", Variant(value));
}

}  // namespace quarvel
