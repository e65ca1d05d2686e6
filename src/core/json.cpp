#include "core/json.h"

namespace quarvel {

namespace {

bool isStructural(char c) {
    return c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}';
}

bool isBlank(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

char unescaped(char c) {
    switch (c) {
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            return c;
    }
}

}  // namespace

std::vector<std::string> JSON::tokenize(const std::string& text) {
    std::vector<std::string> tokens;
    std::string pending;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\' && i + 1 < text.size()) {
                pending += unescaped(text[++i]);
                continue;
            }
            pending += c;
            if (c == '"') inString = false;
            continue;
        }
        if (isBlank(c)) continue;
        if (isStructural(c)) {
            if (!pending.empty()) tokens.push_back(pending);
            pending.clear();
            tokens.emplace_back(1, c);
            continue;
        }
        pending += c;
        if (c == '"') inString = true;
    }
    if (!pending.empty()) tokens.push_back(pending);
    return tokens;
}

std::string JSON::unquote(const std::string& token) {
    if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
        return token.substr(1, token.size() - 2);
    }
    return token;
}

void JSON::setValue(const std::vector<std::string>& names, const std::string& text) {
    std::string path;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) path += '/';
        path += names[i];
    }
    values_[path] = text;
}

bool JSON::parse(const std::string& text) {
    const std::vector<std::string> tokens = tokenize(text);
    if (tokens.empty() || tokens.front() != "{") return false;
    std::vector<std::string> names;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        if (token == "}" || token == "]") {
            if (!names.empty()) names.pop_back();
        } else if (token == ":" && i > 0) {
            if (i + 1 >= tokens.size()) break;
            names.push_back(unquote(tokens[i - 1]));
            const std::string& next = tokens[i + 1];
            if (next != "{" && next != "[") {
                setValue(names, unquote(next));
                names.pop_back();
            }
        }
    }
    return true;
}

std::vector<JSON> JSON::parseArray(const std::string& text) {
    std::vector<JSON> list;
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return list;
    const size_t none = std::string::npos;
    size_t mark = none;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        const char c = text[i];
        if (c == '{') {
            mark = i;
        } else if (c == '}') {
            if (mark == none) return {};
            JSON object;
            object.parse(text.substr(mark, i - mark + 1));
            list.push_back(std::move(object));
            mark = none;
        } else if (mark == none && !isBlank(c) && c != ',') {
            return {};
        }
    }
    return list;
}

std::string JSON::value(const std::string& path) const {
    const auto it = values_.find(path);
    return it == values_.end() ? std::string() : it->second;
}

bool JSON::contains(const std::string& path) const {
    return values_.count(path) != 0;
}

std::vector<std::string> JSON::keysWithPrefix(const std::string& prefix) const {
    std::vector<std::string> keys;
    for (auto it = values_.lower_bound(prefix); it != values_.end(); ++it) {
        if (it->first.compare(0, prefix.size(), prefix) != 0) break;
        keys.push_back(it->first);
    }
    return keys;
}

}  // namespace quarvel
