#pragma once

#include <string>

namespace quarvel {

// The newest document version this program reads; independent of what the writers put into
// new documents.
constexpr const char* kReadableProjectVersion = "1.4.5";

// Refuses a document written by a newer program: prints "Software version <version> or later
// is required to open this file." to the standard output, then throws std::runtime_error
// "Unsupported project version". An empty version passes.
void checkProjectVersion(const std::string& documentVersion);
void checkVersion(const std::string& documentVersion, const std::string& supportedVersion);

// Three numbers from a version text, each read with strtol from the text behind the previous
// dot. A missing dot leaves the text as it was, so the last number repeats: "1" reads as 1.1.1
// and "1.5" as 1.5.5, which is how documents with short versions have always been compared.
void parseVersionTriple(const std::string& text, int& major, int& minor, int& patch);

}  // namespace quarvel
