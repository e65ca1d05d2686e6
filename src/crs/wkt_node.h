#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace quarvel {
namespace WKT {

// One element of a Well-Known Text definition: KEYWORD[child,child,...] or a leaf. A plain value:
// copying copies the whole subtree. Parsed trees hold only text nodes (numbers stay text until a
// reader asks for them); real and integer nodes exist only in trees built for writing.
class Node {
public:
    enum Kind { Text = 0, Real = 1, Integer = 2 };

    Node() = default;
    Node(const std::string& text, bool quoted);

    int kind() const { return kind_; }
    bool quoted() const { return quoted_; }
    void setText(const std::string& text, bool quoted);
    // The text of a text node; empty for numbers.
    std::string text() const;
    const std::string& keyword() const { return kind_ == Text ? text_ : emptyText(); }
    double toDouble() const;
    int toInt() const;

    const std::vector<Node>& children() const { return children_; }
    std::vector<Node>& children() { return children_; }
    std::size_t size() const { return children_.size(); }
    const Node& operator[](std::size_t i) const { return children_[i]; }
    Node& operator[](std::size_t i) { return children_[i]; }

    bool hasChild(const std::string& keyword) const;
    // The first child with that keyword, or a shared empty node that lives for the whole run.
    const Node& child(const std::string& keyword) const;
    Node* findChild(const std::string& keyword);
    void addChild(const Node& node);
    void addText(const std::string& text, bool quoted);
    void addReal(double value);
    void addInteger(int value);
    // Inserts a copy before the child at index (0 to size()).
    void insertChild(std::size_t index, const Node& node);

    // Compact form with the stream's own number formatting.
    void write(std::ostream& out) const;
    // Compact form on one line, classic locale, 16 significant digits.
    std::string toString() const;

private:
    static const std::string& emptyText();

    int kind_ = Text;
    bool quoted_ = false;
    std::string text_;
    double real_ = 0;
    int integer_ = 0;
    std::vector<Node> children_;
};

std::string toString(const Node& node);
// The tree of a text; never fails: unbalanced brackets give the default node and other malformed
// text gives a tree the readers refuse.
Node parse(const std::string& text);

}  // namespace WKT
}  // namespace quarvel
