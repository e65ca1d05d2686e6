#include "document/folder_guard.h"

#include "core/file_utils.h"

#include <cstdlib>

namespace quarvel {

std::string realPathOrEmpty(const std::string& path) {
    if (path.empty()) return std::string();
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::string();
    std::string result(resolved);
    std::free(resolved);
    return result;
}

bool liesStrictlyInside(const std::string& real, const std::string& root) {
    if (root.empty() || real.size() <= root.size() + 1) return false;
    if (real.compare(0, root.size(), root) != 0) return false;
    // The root "/" ends with the separator itself.
    return root.back() == '/' || real[root.size()] == '/';
}

void removeFoldersInside(const std::vector<std::string>& folders, const std::string& root) {
    const std::string real_root = realPathOrEmpty(root);
    if (real_root.empty()) return;
    for (const std::string& folder : folders) {
        const std::string real = realPathOrEmpty(folder);
        if (!liesStrictlyInside(real, real_root)) continue;
        removeDirectoryRecursive(real);
    }
}

}  // namespace quarvel
