#pragma once

#include "core/variant.h"
#include "document/meta_data.h"

#include <map>
#include <string>

namespace quarvel {

namespace XML {
class Node;
}

// The "meta" element of a document object: one "property" child (attributes "name", "value")
// per entry, in key order. Readers never throw: missing attributes read as empty, other children
// are skipped, and pairs with an empty name or value are dropped.

// Empty metadata for a null element.
MetaData readMeta(const XML::Node* element);
// Appends "meta" to parent and returns it; null and nothing written for a null parent or empty
// metadata.
XML::Node* writeMeta(XML::Node* parent, const MetaData& meta);

// Adds the "meta", "param" and "property" children of element (not null) to map, each value
// the attribute text as a string Variant; later children replace earlier ones.
void readPropertyMap(const XML::Node* element, std::map<std::string, Variant>& map);
// Appends a "property" child whose value is the number as Variant text (15 significant digits).
void writeNumberProperty(XML::Node* parent, const std::string& name, double value);

}  // namespace quarvel
