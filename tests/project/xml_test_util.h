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

}  // namespace quarvel::test
