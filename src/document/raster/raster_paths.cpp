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
                                const std::string& what) {
    const auto invalid = [&]() {
        return project_io_error("Invalid " + what + " path: " + relative);
    };
    if (relative.empty() || relative[0] == '/' || relative[0] == '\\') throw invalid();
    if (relative.size() >= 2 && relative[1] == ':') throw invalid();
    // Lexical walk from the folder above the archive's folder: ".." may climb back to it but
    // never past it.
    const std::string root = parentPath(archive_folder);
    const std::string own = fileName(archive_folder);
    if (own.empty() || own == "." || own == "..") throw invalid();
    std::vector<std::string> parts{own};
    std::string piece;
    for (size_t i = 0; i <= relative.size(); ++i) {
        const char c = i < relative.size() ? relative[i] : '/';
        if (c != '/' && c != '\\') {
            piece += c;
            continue;
        }
        if (piece == "..") {
            if (parts.empty()) throw invalid();
            parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
            parts.push_back(piece);
        }
        piece.clear();
    }
    if (parts.empty()) throw invalid();
    std::string joined = root;
    for (const std::string& p : parts) joined += "/" + p;
    return joined;
}

}  // namespace quarvel
