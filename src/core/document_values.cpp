#include "core/document_values.h"

#include "core/file_utils.h"
#include "core/xml_document.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace quarvel {

namespace {

std::vector<std::string> foldedPieces(const std::string& path) {
    std::string slashed = path;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    if (slashed.empty() || slashed[0] != '/') {
        const std::string cwd = currentDirectory();
        slashed = cwd + "/" + slashed;
    }
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= slashed.size()) {
        size_t end = slashed.find('/', start);
        if (end == std::string::npos) end = slashed.size();
        const std::string piece = slashed.substr(start, end - start);
        start = end + 1;
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            // Above the root there is only the root.
            if (!pieces.empty()) pieces.pop_back();
            continue;
        }
        pieces.push_back(piece);
    }
    return pieces;
}

}  // namespace

bool parseDecimalInt(const std::string& text, int& value) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    if (i == text.size()) return false;
    for (size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9') return false;
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || parsed > INT_MAX || parsed < INT_MIN) return false;
    value = static_cast<int>(parsed);
    return true;
}

int readKeyAttribute(const XML::Node& node, const char* name, const char* invalid_message) {
    if (!node.hasProperty(name)) return -1;
    int value = 0;
    if (!parseDecimalInt(node.property(name, std::string()), value) || value == INT_MAX)
        throw std::runtime_error(invalid_message);
    return value < 0 ? -1 : value;
}

void reportSkippedEntry(const std::string& archive,
                        const std::string& entry,
                        const std::string& reason) {
    std::cerr << "Warning: skipped entry \"" << entry << "\" of " << archive << ": " << reason
              << std::endl;
}

std::string lexicalAbsolutePath(const std::string& path) {
    std::string out;
    for (const std::string& piece : foldedPieces(path)) out += "/" + piece;
    return out.empty() ? std::string("/") : out;
}

std::string lexicalRelativePath(const std::string& target, const std::string& base_folder) {
    const std::vector<std::string> to = foldedPieces(target);
    const std::vector<std::string> from = foldedPieces(base_folder);
    size_t common = 0;
    while (common < to.size() && common < from.size() && to[common] == from[common]) ++common;
    std::string result;
    for (size_t i = common; i < from.size(); ++i) result += "../";
    for (size_t i = common; i < to.size(); ++i) {
        if (i > common) result += '/';
        result += to[i];
    }
    return result;
}

}  // namespace quarvel
