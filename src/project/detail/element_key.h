#pragma once

#include "core/document_values.h"
#include "core/variant.h"
#include "core/xml_document.h"

#include <stdexcept>
#include <string>

namespace quarvel::detail {

// An integer key attribute of a document element: -1 when the attribute is absent. The text
// must be a whole decimal number in the range of int, nothing else (parseDecimalInt, shared with
// the document archives): a damaged or crafted value that an ordinary number reader would take
// as 0 (or as the digits before the damage) would silently name, and overwrite, another
// element. Raises std::runtime_error(invalid) otherwise. Negative values are returned as they
// stand, for requiredKey to tell -1 from the others.
inline int keyAttribute(const XML::Node* node, const char* name, const char* invalid) {
    if (!node->hasProperty(name)) return -1;
    int value = 0;
    if (!parseDecimalInt(node->property(name, ""), value)) throw std::runtime_error(invalid);
    return value;
}

// A key that must name an element: "missing" for an absent attribute or -1, "invalid" for any
// other negative value or a text that is no whole number.
inline int requiredKey(const XML::Node* node,
                       const char* name,
                       const char* missing,
                       const char* invalid) {
    const int key = keyAttribute(node, name, invalid);
    if (key == -1) throw std::runtime_error(missing);
    if (key < 0) throw std::runtime_error(invalid);
    return key;
}

// A next-free-key attribute: -1 when absent; text that is no number reads as 0, which the lists
// raise past every key in use, so a damaged value costs nothing.
inline int countAttribute(const XML::Node* node, const char* name) {
    if (!node->hasProperty(name)) return -1;
    return node->property(name, Variant()).toInt();
}

}  // namespace quarvel::detail
