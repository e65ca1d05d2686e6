#include "core/xml_document.h"

#include "core/mutex.h"
#include "core/utf8_fstream.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>

namespace quarvel {

namespace XML {

namespace {

// Serialises every libxml2 call of the process: the parser's error handler and global state
// are shared, and the library is set up once for all callers.
Mutex xml_mutex;

// Sets libxml2 up on first use and releases its global state once, at exit. Releasing it after
// each call, as is sometimes done, frees state that another thread's parser may still use.
class LibXmlSession {
public:
    LibXmlSession() { xmlInitParser(); }
    ~LibXmlSession() { xmlCleanupParser(); }
    LibXmlSession(const LibXmlSession&) = delete;
    LibXmlSession& operator=(const LibXmlSession&) = delete;
};

void ensureLibXml() {
    static LibXmlSession session;
}

// Options: no network access; no DTD loading and no entity substitution (both off by default),
// so a document cannot pull in outside files or expand entity bombs.
constexpr int kParseOptions = XML_PARSE_NONET;

void xmlErrorToStderr(void*, const char* message, ...) {
    char buffer[256];
    va_list args;
    va_start(args, message);
    std::vsnprintf(buffer, sizeof buffer, message, args);
    va_end(args);
    std::fputs(buffer, stderr);
}

void xmlErrorIgnore(void*, const char*, ...) {}

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

std::string fromXmlChar(const xmlChar* text) {
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

const xmlChar* toXmlChar(const std::string& text) {
    return reinterpret_cast<const xmlChar*>(text.c_str());
}

std::unique_ptr<Node> importXmlNode(const xmlNode* element) {
    auto node = std::make_unique<Node>(fromXmlChar(element->name),
                                       std::string(),
                                       element->ns ? fromXmlChar(element->ns->href) : "");
    const xmlNode* first = element->children;
    if (first && (first->type == XML_TEXT_NODE || first->type == XML_CDATA_SECTION_NODE ||
                  first->type == XML_COMMENT_NODE || first->type == XML_PI_NODE)) {
        node->value = fromXmlChar(first->content);
    }
    size_t attributeCount = 0;
    for (const xmlAttr* a = element->properties; a; a = a->next) ++attributeCount;
    node->properties.resize(attributeCount);
    size_t i = 0;
    for (const xmlAttr* a = element->properties; a; a = a->next, ++i) {
        Property& property = node->properties[i];
        property.name = fromXmlChar(a->name);
        property.value = a->children ? fromXmlChar(a->children->content) : std::string();
        property.ns = a->ns ? fromXmlChar(a->ns->href) : std::string();
    }
    size_t elementCount = 0;
    for (const xmlNode* c = element->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) ++elementCount;
    }
    node->childNodes.reserve(elementCount);
    // libxml2 limits the nesting depth while parsing, which bounds this recursion.
    for (const xmlNode* c = element->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) node->childNodes.push_back(importXmlNode(c));
    }
    return node;
}

xmlNode* exportXmlNode(const Node& node) {
    xmlNode* element = xmlNewNode(nullptr, toXmlChar(node.name));
    if (!element) throw std::bad_alloc();
    std::string value = node.value;
    sanitizeXmlText(value);
    if (!value.empty()) xmlAddChild(element, xmlNewText(toXmlChar(value)));
    for (const Property& property : node.properties) {
        std::string text = property.value;
        sanitizeXmlText(text);
        xmlNewProp(element, toXmlChar(property.name), toXmlChar(text));
    }
    for (const auto& child : node.childNodes) {
        if (!child) continue;
        xmlNode* childElement = nullptr;
        try {
            childElement = exportXmlNode(*child);
        } catch (...) {
            xmlFreeNode(element);
            throw;
        }
        xmlAddChild(element, childElement);
    }
    return element;
}

int xmlWriteToStream(void* context, const char* buffer, int length) {
    static_cast<std::string*>(context)->append(buffer, static_cast<size_t>(length));
    return length;
}

int xmlCloseStream(void*) {
    return 0;
}

}  // namespace

void sanitizeXmlText(std::string& text) {
    for (char& c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && byte != 0x09 && byte != 0x0A && byte != 0x0D) c = '?';
    }
}

Node::Node(const char* name, const char* value, const char* ns)
    : name(name ? name : ""), value(value ? value : ""), ns(ns ? ns : "") {}

Node::Node(const std::string& name, const std::string& value, const std::string& ns)
    : name(name), value(value), ns(ns) {}

Node::~Node() = default;

Node* Node::child(size_t index) const {
    return index < childNodes.size() ? childNodes[index].get() : nullptr;
}

Node* Node::findChild(const std::string& name) const {
    for (const auto& c : childNodes) {
        if (c->name == name) return c.get();
    }
    return nullptr;
}

bool Node::hasChild(const std::string& name) const {
    return findChild(name) != nullptr;
}

std::vector<Node*> Node::children(const std::string& name) const {
    std::vector<Node*> result;
    for (const auto& c : childNodes) {
        if (c->name == name) result.push_back(c.get());
    }
    return result;
}

std::vector<Node*> Node::allChildren() const {
    std::vector<Node*> result;
    result.reserve(childNodes.size());
    for (const auto& c : childNodes) result.push_back(c.get());
    return result;
}

Node* Node::addChild(const std::string& name, const Variant& value) {
    childNodes.push_back(std::make_unique<Node>(name, value.toString(), std::string()));
    return childNodes.back().get();
}

Node* Node::appendChild(std::unique_ptr<Node> node) {
    if (!node) return nullptr;
    childNodes.push_back(std::move(node));
    return childNodes.back().get();
}

Variant Node::property(const std::string& name, const Variant& defaultValue) const {
    for (const Property& p : properties) {
        if (p.name == name) return Variant(p.value);
    }
    return defaultValue;
}

std::string Node::property(const std::string& name, const std::string& defaultValue) const {
    for (const Property& p : properties) {
        if (p.name == name) return p.value;
    }
    return defaultValue;
}

std::string Node::property(const std::string& name, const char* defaultValue) const {
    return property(name, std::string(defaultValue ? defaultValue : ""));
}

bool Node::hasProperty(const std::string& name) const {
    for (const Property& p : properties) {
        if (p.name == name) return true;
    }
    return false;
}

void Node::setProperty(const std::string& name, const std::string& value, const std::string& ns) {
    for (Property& p : properties) {
        if (p.name == name) {
            p.value = value;
            return;
        }
    }
    properties.emplace_back(name, value, ns);
}

void Node::setProperty(const std::string& name, const char* value, const std::string& ns) {
    setProperty(name, std::string(value ? value : ""), ns);
}

void Node::setProperty(const std::string& name, const Variant& value, const std::string& ns) {
    setProperty(name, value.toString(), ns);
}

void Node::removeProperty(const std::string& name) {
    std::vector<Property> kept;
    kept.reserve(properties.size());
    for (Property& p : properties) {
        if (p.name != name) kept.push_back(std::move(p));
    }
    properties.swap(kept);
}

Document::Document(const std::string& rootName)
    : root(std::make_unique<Node>(rootName, std::string(), std::string())) {}

Document::~Document() = default;

void Document::parse(const std::string& text, bool reportErrors) {
    if (text.empty()) throw std::runtime_error("Empty XML data");
    // libxml2 takes the length as an int.
    if (text.size() > static_cast<size_t>(INT_MAX)) throw std::runtime_error("XML syntax error");
    bool replaced = false;
    {
        MutexLock lock(xml_mutex);
        ensureLibXml();
        xmlSetGenericErrorFunc(nullptr, reportErrors ? xmlErrorToStderr : xmlErrorIgnore);
        DocPtr doc(
            xmlReadMemory(text.data(), static_cast<int>(text.size()), "", nullptr, kParseOptions));
        if (doc) {
            const xmlNode* element = xmlDocGetRootElement(doc.get());
            std::unique_ptr<Node> tree = element ? importXmlNode(element) : nullptr;
            root = std::move(tree);
            replaced = root != nullptr;
        }
    }
    if (!replaced) throw std::runtime_error("XML syntax error");
}

void Document::load(const std::string& path) {
    parse(readFileToString(path), true);
}

std::string Document::toString() const {
    std::string text;
    std::string failure;
    {
        MutexLock lock(xml_mutex);
        ensureLibXml();
        DocPtr doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
        if (!doc) throw std::bad_alloc();
        if (root) xmlDocSetRootElement(doc.get(), exportXmlNode(*root));
        xmlResetLastError();
        xmlOutputBuffer* output =
            xmlOutputBufferCreateIO(xmlWriteToStream, xmlCloseStream, &text, nullptr);
        if (!output) throw std::bad_alloc();
        if (xmlSaveFormatFileTo(output, doc.get(), "UTF-8", 1) == -1) {
            const xmlError* error = xmlGetLastError();
            failure =
                error && error->message && error->message[0] ? error->message : "XML encoder error";
        }
    }
    if (!failure.empty()) throw std::runtime_error(failure);
    return text;
}

void Document::save(const std::string& path) const {
    writeStringToFile(path, toString());
}

}  // namespace XML

}  // namespace quarvel
