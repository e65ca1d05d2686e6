#pragma once

#include <string>

namespace quarvel {

namespace XML {
class Node;
}  // namespace XML

// Values that project documents store for their own bookkeeping (element keys and the paths
// between archives), read and written the same strict way by every document reader and writer.

// The key attribute name of node: -1 when absent or negative (no key is negative), the value
// when it is a plain decimal integer (an optional sign, then digits only) below the largest int
// (so that the key after it still fits). Anything else, such as "abc", "1.5", "" or a number too
// large, throws std::runtime_error with invalid_message: a key that silently read as 0 would
// merge its element into another one.
int readKeyAttribute(const XML::Node& node, const char* name, const char* invalid_message);

// The same test on a bare text: true with value set for a plain decimal integer that fits an int.
bool parseDecimalInt(const std::string& text, int& value);

// The path of target relative to the folder base_folder, computed from the paths as written
// ("." and ".." steps folded, relative paths taken against the working folder) and never from
// what symbolic links resolve to: a document must name its archives by the paths the project
// reads them through, or a link inside the project would turn them into "../.." paths that the
// confinement check of the next open refuses.
std::string lexicalRelativePath(const std::string& target, const std::string& base_folder);

// Tells the console that a reader passed over one entry of an archive (an entry whose path or
// key it cannot use), so that the loss a following save makes permanent is not silent.
void reportSkippedEntry(const std::string& archive,
                        const std::string& entry,
                        const std::string& reason);

// path made absolute against the working folder and folded lexically; "/" for the root.
std::string lexicalAbsolutePath(const std::string& path);

}  // namespace quarvel
