#pragma once

#include "core/xml_document.h"

#include <memory>
#include <string>

namespace quarvel::test {

// A document parsed from text, for tests that read what a writer produced or feed a reader.
inline std::unique_ptr<XML::Document> parse(const std::string& text) {
    auto document = std::make_unique<XML::Document>();
    document->parse(text);
    return document;
}

// A node's attributes as "name=value " pairs in document order, so one comparison checks both
// the values and that nothing else was written.
inline std::string attributes(const XML::Node* node) {
    std::string out;
    for (const auto& p : node->propertyList()) out += p.name + "=" + p.value + " ";
    return out;
}

// A copy of node (name, text, attributes, children) for a document of its own.
inline std::unique_ptr<XML::Node> copyNode(const XML::Node& node) {
    auto copy = std::make_unique<XML::Node>(node.name);
    copy->value = node.value;
    copy->properties = node.properties;
    for (const auto& child : node.childNodes) copy->childNodes.push_back(copyNode(*child));
    return copy;
}

// node encoded as the root of a document and parsed again, so every value passes through the
// text a file holds.
inline std::unique_ptr<XML::Document> reparse(const XML::Node& node) {
    XML::Document document;
    document.root = copyNode(node);
    return parse(document.toString());
}

}  // namespace quarvel::test
