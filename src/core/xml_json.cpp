#include "core/xml_document.h"

#include <json/json.h>

#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace quarvel {

namespace XML {

namespace {

Json::Value nodeToJson(const Node& node) {
    Json::Value result;
    if (!node.value.empty()) result["#text"] = node.value;
    for (const Property& property : node.properties) result["@" + property.name] = property.value;
    std::map<std::string, int> counts;
    for (const auto& child : node.childNodes) ++counts[child->name];
    for (const auto& child : node.childNodes) {
        if (counts[child->name] == 1) {
            result[child->name] = nodeToJson(*child);
        } else {
            result[child->name].append(nodeToJson(*child));
        }
    }
    return result;
}

// jsoncpp bounds the nesting depth while reading, which bounds this recursion.
std::unique_ptr<Node> nodeFromJson(const Json::Value& value) {
    auto node = std::make_unique<Node>();
    for (const std::string& name : value.getMemberNames()) {
        const Json::Value& member = value[name];
        if (name == "#text") {
            node->setValue(Variant(member.asString()));
        } else if (!name.empty() && name[0] == '@') {
            node->setProperty(name.substr(1), member.asString(), std::string());
        } else if (member.isArray()) {
            for (Json::ArrayIndex i = 0; i < member.size(); ++i) {
                std::unique_ptr<Node> child = nodeFromJson(member[i]);
                child->setName(name);
                node->appendChild(std::move(child));
            }
        } else {
            std::unique_ptr<Node> child = nodeFromJson(member);
            child->setName(name);
            node->appendChild(std::move(child));
        }
    }
    return node;
}

}  // namespace

std::string Document::toJson() const {
    Json::Value document(Json::objectValue);
    if (root) document[root->name] = nodeToJson(*root);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "   ";
    return Json::writeString(builder, document) + "\n";
}

void Document::parseJson(const std::string& text) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
        throw std::runtime_error(errors);
    }
    std::unique_ptr<Node> tree;
    try {
        const std::vector<std::string> names = value.getMemberNames();
        if (names.size() != 1) throw std::runtime_error("Invalid syntax");
        tree = nodeFromJson(value[names.front()]);
        tree->setName(names.front());
    } catch (const Json::Exception& e) {
        // jsoncpp's own logic errors are no std::runtime_error; callers expect one.
        throw std::runtime_error(e.what());
    }
    root = std::move(tree);
}

}  // namespace XML

}  // namespace quarvel
