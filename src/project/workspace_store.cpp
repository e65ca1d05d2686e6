#include "project/workspace_store.h"

#include "core/variant.h"
#include "core/xml_document.h"

#include <algorithm>
#include <iterator>

namespace quarvel {

void WorkspaceStore::setItems(const std::set<int>& items) {
    if (&items == &items_) return;
    items_ = items;
}

KeySet keyDifference(const KeySet& a, const KeySet& b) {
    KeySet out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
    return out;
}

void writeDoubleProperty(XML::Node* node, const std::string& name, double value) {
    if (!node) return;
    XML::Node* property = node->addChild("property");
    property->setProperty("name", name);
    property->setProperty("value", Variant(value));
}

void writeBoolProperty(XML::Node* node, const std::string& name, bool value) {
    if (!node) return;
    XML::Node* property = node->addChild("property");
    property->setProperty("name", name);
    property->setProperty("value", value ? "1" : "0");
}

}  // namespace quarvel
