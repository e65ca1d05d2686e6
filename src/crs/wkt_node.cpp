#include "crs/wkt_node.h"

#include "core/string_utils.h"

#include <cctype>
#include <locale>
#include <sstream>

namespace quarvel {
namespace WKT {

Node::Node(const std::string& text, bool quoted) : quoted_(quoted), text_(text) {}

const std::string& Node::emptyText() {
    static const std::string empty;
    return empty;
}

void Node::setText(const std::string& text, bool quoted) {
    kind_ = Text;
    text_ = text;
    quoted_ = quoted;
}

std::string Node::text() const {
    return kind_ == Text ? text_ : std::string();
}

double Node::toDouble() const {
    if (kind_ == Real) return real_;
    if (kind_ == Integer) return integer_;
    return stringToDouble(text_);
}

int Node::toInt() const {
    if (kind_ == Real) return static_cast<int>(real_);
    if (kind_ == Integer) return integer_;
    return stringToInt(text_);
}

bool Node::hasChild(const std::string& keyword) const {
    for (const Node& c : children_)
        if (c.kind_ == Text && c.text_ == keyword) return true;
    return false;
}

const Node& Node::child(const std::string& keyword) const {
    for (const Node& c : children_)
        if (c.kind_ == Text && c.text_ == keyword) return c;
    static const Node empty;
    return empty;
}

Node* Node::findChild(const std::string& keyword) {
    for (Node& c : children_)
        if (c.kind_ == Text && c.text_ == keyword) return &c;
    return nullptr;
}

void Node::addChild(const Node& node) {
    children_.push_back(node);
}

void Node::addText(const std::string& text, bool quoted) {
    children_.emplace_back(text, quoted);
}

void Node::addReal(double value) {
    Node n;
    n.kind_ = Real;
    n.real_ = value;
    children_.push_back(std::move(n));
}

void Node::addInteger(int value) {
    Node n;
    n.kind_ = Integer;
    n.integer_ = value;
    children_.push_back(std::move(n));
}

void Node::insertChild(std::size_t index, const Node& node) {
    if (index > children_.size()) index = children_.size();
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), node);
}

void Node::write(std::ostream& out) const {
    if (quoted_) out << '"';
    if (kind_ == Real)
        out << real_;
    else if (kind_ == Integer)
        out << integer_;
    else
        out << text_;
    if (quoted_) out << '"';
    if (!children_.empty()) {
        out << '[';
        for (std::size_t i = 0; i < children_.size(); ++i) {
            if (i) out << ',';
            children_[i].write(out);
        }
        out << ']';
    }
}

std::string Node::toString() const {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(16);
    write(out);
    return out.str();
}

std::string toString(const Node& node) {
    return node.toString();
}

namespace {

std::string normalise(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool in_quotes = false;
    for (char ch : text) {
        const auto u = static_cast<unsigned char>(ch);
        if (in_quotes) {
            out.push_back(ch);
        } else if (std::isspace(u)) {
            continue;
        } else if (ch == '(') {
            out.push_back('[');
        } else if (ch == ')') {
            out.push_back(']');
        } else {
            out.push_back(static_cast<char>(std::toupper(u)));
        }
        if (ch == '"') in_quotes = !in_quotes;
    }
    return out;
}

// Parses text that is already normalised. Recursion depth follows the bracket nesting of the
// text; definitions nest a handful of levels, and the depth is capped so hostile input cannot
// exhaust the stack.
Node parseNormalised(const std::string& text, int depth_left) {
    if (depth_left <= 0) return Node();
    bool in_quotes = false;
    int depth = 0;
    std::string keyword;
    std::vector<std::string> parts;
    std::size_t start = 0;
    bool split = false;
    bool closed = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '"') {
            in_quotes = !in_quotes;
            continue;
        }
        if (in_quotes) continue;
        if (ch == '[') {
            if (depth == 0) {
                keyword = text.substr(0, i);
                start = i + 1;
                split = true;
            }
            ++depth;
        } else if (ch == ',' && depth == 1) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        } else if (ch == ']') {
            if (depth == 1) {
                parts.push_back(text.substr(start, i - start));
                depth = 0;
                closed = true;
                break;
            }
            --depth;
        }
    }
    if (!closed && depth != 0) return Node();
    if (split) {
        Node node(keyword, false);
        for (const std::string& part : parts) node.addChild(parseNormalised(part, depth_left - 1));
        return node;
    }
    if (text.size() >= 2 && text[0] == '"') return Node(text.substr(1, text.size() - 2), true);
    return Node(text, false);
}

}  // namespace

Node parse(const std::string& text) {
    return parseNormalised(normalise(text), 256);
}

}  // namespace WKT
}  // namespace quarvel
