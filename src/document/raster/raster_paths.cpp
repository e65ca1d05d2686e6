#include "document/raster/raster_paths.h"

#include "core/exceptions.h"
#include "core/file_utils.h"
#include "document/frame.h"

#include <vector>

namespace quarvel {

std::string newAssetFolder(const Frame& frame, const std::string& name) {
    const std::string base = frame.folder();
    if (base.empty()) return std::string();
    try {
        return createUniqueDirectory(base + "/" + name);
    } catch (const file_io_error&) {
        throw file_io_error("Can't create folder: " + name);
    }
}

std::string resolveDocumentPath(const std::string& relative,
                                const std::string& archive_folder,
                                const std::string& what,
                                int levels_up) {
    const auto invalid = [&]() {
        return project_io_error("Invalid " + what + " path: " + relative);
    };
    if (relative.empty() || relative[0] == '/' || relative[0] == '\\') throw invalid();
    if (relative.size() >= 2 && relative[1] == ':') throw invalid();
    // Lexical walk from the allowed root: ".." may climb back to it but never past it. A folder
    // too shallow to have levels_up parents allows only the levels it has.
    std::string root = archive_folder;
    std::vector<std::string> parts;
    for (int level = 0; level <= levels_up; ++level) {
        const std::string name = fileName(root);
        if (name.empty() || name == "." || name == "..") break;
        parts.insert(parts.begin(), name);
        root = parentPath(root);
    }
    if (parts.empty()) throw invalid();
    // parts[0] is the allowed folder itself: it must never be popped.
    std::string piece;
    for (size_t i = 0; i <= relative.size(); ++i) {
        const char c = i < relative.size() ? relative[i] : '/';
        if (c != '/' && c != '\\') {
            piece += c;
            continue;
        }
        if (piece == "..") {
            if (parts.size() <= 1) throw invalid();
            parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
            parts.push_back(piece);
        }
        piece.clear();
    }
    if (parts.size() <= 1) throw invalid();
    std::string joined = root;
    for (const std::string& p : parts) joined += "/" + p;
    return joined;
}

std::string storeTarget(const std::string& current_path,
                        Frame& frame,
                        const std::string& name,
                        const std::string& label) {
    if (!current_path.empty()) return current_path;
    const std::string folder = newAssetFolder(frame, name);
    if (folder.empty()) throw file_io_error("Can't create " + label + " folder");
    frame.setModified(true);
    return folder + "/" + name + ".zip";
}

}  // namespace quarvel
