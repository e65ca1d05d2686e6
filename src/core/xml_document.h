#pragma once

#include "core/variant.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace quarvel {

namespace XML {

// An attribute: a plain value copied with its node.
struct Property {
    Property() = default;
    Property(const std::string& name, const std::string& value, const std::string& ns = "")
        : name(name), value(value), ns(ns) {}

    std::string name;   // without namespace prefix
    std::string value;  // plain text, never escaped
    std::string ns;     // namespace URI, empty when none
};

// One element of the system's own XML tree. Texts are UTF-8 and plain (escaping happens only
// when text is parsed or encoded). Names are not unique: lookups take the first match. A node
// owns its children; a tree is used by one thread at a time.
class Node {
public:
    Node(const char* name, const char* value, const char* ns);
    explicit Node(const std::string& name = "",
                  const std::string& value = "",
                  const std::string& ns = "");
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    ~Node();

    size_t childCount() const { return childNodes.size(); }
    // The child at index; null when index is not below the count.
    Node* child(size_t index) const;
    Node* findChild(const std::string& name) const;
    bool hasChild(const std::string& name) const;
    // Every child of that name in document order; they stay owned by this node.
    std::vector<Node*> children(const std::string& name) const;
    std::vector<Node*> allChildren() const;
    // Appends a new child whose value is the text form of value, and returns it.
    Node* addChild(const std::string& name, const Variant& value = Variant());
    // Appends an existing node and takes ownership; a null node is ignored.
    Node* appendChild(std::unique_ptr<Node> node);

    // The first property of that name as a text Variant, or the default.
    Variant property(const std::string& name, const Variant& defaultValue) const;
    std::string property(const std::string& name, const std::string& defaultValue) const;
    std::string property(const std::string& name, const char* defaultValue) const;
    bool hasProperty(const std::string& name) const;
    // Changes the first property of that name in place (keeping its position and namespace), or
    // appends a new one.
    void setProperty(const std::string& name, const std::string& value, const std::string& ns = "");
    void setProperty(const std::string& name, const char* value, const std::string& ns = "");
    void setProperty(const std::string& name, const Variant& value, const std::string& ns = "");
    // Removes every property of that name.
    void removeProperty(const std::string& name);
    std::vector<Property>& propertyList() { return properties; }
    const std::vector<Property>& propertyList() const { return properties; }

    void setName(const std::string& name) { this->name = name; }
    void setValue(const Variant& value) { this->value = value.toString(); }

    std::string name;
    // The element's text: the content of its first child node when that is text, CDATA, a
    // comment or a processing instruction.
    std::string value;
    std::string ns;  // filled by parsing, never written
    std::vector<Property> properties;
    std::vector<std::unique_ptr<Node>> childNodes;
};

// An XML document: the root of a node tree, parsed from and encoded to text through libxml2.
// All libxml2 work of the process is serialised by one lock, so documents may be parsed and
// encoded on any thread; a document itself is used by one thread at a time.
class Document {
public:
    explicit Document(const std::string& rootName = "");
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    ~Document();

    // Replaces the tree by the one read from text. Throws std::runtime_error "Empty XML data"
    // for an empty text and "XML syntax error" when the text holds no well-formed document
    // with a root element (libxml2's own messages go to the standard error stream when
    // reportErrors is set). No DTD is loaded and no entity other than the predefined ones and
    // character references is expanded.
    void parse(const std::string& text, bool reportErrors = true);
    // Parses the whole file; file errors pass as file_io_error.
    void load(const std::string& path);
    // The tree as formatted UTF-8 text with an XML declaration.
    std::string toString() const;
    // Writes toString() to the file through a temporary file moved into place.
    void save(const std::string& path) const;

    // The tree as JSON: attributes as "@name" members, the value as "#text", children as
    // members named after them (an array when a name repeats).
    std::string toJson() const;
    // Replaces the tree by the one read from JSON text of that form. Throws std::runtime_error
    // with jsoncpp's messages for malformed JSON and "Invalid syntax" unless the top level holds
    // exactly one member; the document is unchanged after a failure.
    void parseJson(const std::string& text);

    // Null only after parsing a text without root element.
    std::unique_ptr<Node> root;
};

// Replaces every control byte other than TAB, LF and CR by '?', since XML 1.0 cannot carry
// them; applied to values and attribute values when encoding.
void sanitizeXmlText(std::string& text);

}  // namespace XML

}  // namespace quarvel
