#include "project/xml/version_check.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

namespace quarvel {

namespace {

int leadingNumber(const std::string& text) {
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // Out-of-range numbers saturate instead of wrapping, so a huge version still compares as
    // newer than every real one.
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

void skipPastDot(std::string& text) {
    const size_t dot = text.find('.');
    if (dot != std::string::npos) text.erase(0, dot + 1);
}

}  // namespace

void parseVersionTriple(const std::string& text, int& major, int& minor, int& patch) {
    std::string rest = text;
    major = leadingNumber(rest);
    skipPastDot(rest);
    minor = leadingNumber(rest);
    skipPastDot(rest);
    patch = leadingNumber(rest);
}

void checkVersion(const std::string& documentVersion, const std::string& supportedVersion) {
    if (documentVersion.empty()) return;
    int supported[3];
    int document[3];
    parseVersionTriple(supportedVersion, supported[0], supported[1], supported[2]);
    parseVersionTriple(documentVersion, document[0], document[1], document[2]);
    for (int i = 0; i < 3; ++i) {
        if (document[i] < supported[i]) return;
        if (document[i] > supported[i]) {
            std::cout << "Software version " << documentVersion
                      << " or later is required to open this file." << std::endl;
            throw std::runtime_error("Unsupported project version");
        }
    }
}

void checkProjectVersion(const std::string& documentVersion) {
    checkVersion(documentVersion, kReadableProjectVersion);
}

}  // namespace quarvel
