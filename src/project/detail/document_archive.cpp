#include "project/detail/document_archive.h"

#include "core/document_values.h"
#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/xml_document.h"
#include "document/chunk.h"
#include "document/workspace.h"
#include "project/zip/zip_reader.h"
#include "project/zip/zip_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace quarvel {

namespace {

// Far above the document of a chunk with a hundred thousand cameras (some 50 MB), far below
// what a zip bomb would inflate to.
constexpr uint64_t kMaxDocumentSize = uint64_t(1) << 30;

std::string forwardSlashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string joinPieces(const std::vector<std::string>& pieces) {
    std::string out;
    for (const std::string& piece : pieces) out += "/" + piece;
    return out.empty() ? std::string("/") : out;
}

// The pieces of an absolute path with "." dropped and ".." folded; false when ".." climbs above
// the file system root.
bool foldPieces(const std::string& path, std::vector<std::string>& pieces) {
    for (const std::string& piece : splitPath(path)) {
        if (piece == ".") continue;
        if (piece == "..") {
            if (pieces.empty()) return false;
            pieces.pop_back();
            continue;
        }
        pieces.push_back(piece);
    }
    return true;
}

bool strictlyInside(const std::string& path, const std::string& folder) {
    if (folder == "/") return path.size() > 1 && path[0] == '/';
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// A folder inside the project, or an archive itself, may be a symbolic link to elsewhere: every
// component of the path below the root that exists is resolved, the last one included, and what
// it really reaches must stay inside the real root. A link that leads nowhere cannot be checked,
// so it fails too: writing through it could create its target anywhere.
bool linksStayInside(const std::vector<std::string>& pieces,
                     const std::vector<std::string>& root_pieces) {
    const std::string real_root = canonicalPath(joinPieces(root_pieces));
    std::string partial = root_pieces.empty() ? std::string() : joinPieces(root_pieces);
    for (size_t i = root_pieces.size(); i < pieces.size(); ++i) {
        partial += "/" + pieces[i];
        struct stat status;
        if (::lstat(partial.c_str(), &status) != 0) break;
        if (!S_ISLNK(status.st_mode)) continue;
        char* target = ::realpath(partial.c_str(), nullptr);
        if (!target) return false;
        const std::string real(target);
        std::free(target);
        if (!strictlyInside(real, real_root)) return false;
    }
    return true;
}

[[noreturn]] void refusePath(const std::string& relative) {
    throw project_io_error("Error reading project: the path \"" + relative +
                           "\" leads outside the project folder");
}

}  // namespace

void readDocumentArchive(const std::string& path, XML::Document& document) {
    ZipReader reader;
    try {
        reader.open(path, true);
    } catch (const project_io_error&) {
        // A damaged archive says what is wrong with it.
        throw;
    } catch (const file_io_error& e) {
        // A missing or unreadable archive is reported as the archive the document lacks; the
        // system's reason stays in the error code.
        throw file_io_error("Can't open archive: " + path, e.code());
    }
    uint64_t size = 0;
    uint64_t offset = 0;
    if (!reader.fileInfo(kDocumentEntry, size, offset) || size > kMaxDocumentSize)
        throw file_io_error(std::string("Can't unpack file: ") + kDocumentEntry);
    std::string text;
    reader.extractFile(kDocumentEntry, text);
    document.parse(text);
}

void writeDocumentArchive(const std::string& path, const XML::Document& document) {
    const std::string text = document.toString();
    ZipWriter writer;
    writer.create(path);
    try {
        std::ostream& out = writer.openFile(kDocumentEntry, true);
        if (!writeString(out, text))
            throw file_io_error(std::string("Can't write file: ") + kDocumentEntry);
        writer.close();
    } catch (...) {
        writer.abandon();
        throw;
    }
}

std::string confinedDocumentPath(const std::string& relative,
                                 const std::string& base_archive,
                                 const std::string& root) {
    const std::string piece = forwardSlashes(relative);
    // "C:/..." and "//host/..." are absolute on the systems that wrote older projects.
    const bool absolute = piece.empty() || piece[0] == '/' || (piece.size() > 1 && piece[1] == ':');
    if (absolute || root.empty()) refusePath(relative);
    std::vector<std::string> pieces;
    std::vector<std::string> root_pieces;
    const std::string base_folder = forwardSlashes(parentPath(base_archive));
    if (!foldPieces(base_folder, pieces) || !foldPieces(piece, pieces) ||
        !foldPieces(forwardSlashes(root), root_pieces))
        refusePath(relative);
    const std::string resolved = joinPieces(pieces);
    const std::string root_folder = joinPieces(root_pieces);
    if (!strictlyInside(resolved, root_folder)) refusePath(relative);
    if (!linksStayInside(pieces, root_pieces)) refusePath(relative);
    return resolved;
}

void confineSaveTarget(const std::string& path, const std::string& root) {
    std::vector<std::string> pieces;
    std::vector<std::string> root_pieces;
    // Paths are taken as the project reaches them; a relative one against the working folder.
    const bool folded = !path.empty() && !root.empty() &&
                        foldPieces(lexicalAbsolutePath(forwardSlashes(path)), pieces) &&
                        foldPieces(lexicalAbsolutePath(forwardSlashes(root)), root_pieces);
    if (!folded || !strictlyInside(joinPieces(pieces), joinPieces(root_pieces)) ||
        !linksStayInside(pieces, root_pieces))
        throw project_io_error("Can't save project: the path \"" + path +
                               "\" leads outside the project folder");
}

std::string confinementRoot(const Chunk& chunk) {
    if (std::shared_ptr<Workspace> document = chunk.workspace()) {
        const std::string data = document->dataPath();
        if (!data.empty()) return parentPath(forwardSlashes(data));
    }
    const std::string folder = parentPath(forwardSlashes(chunk.path()));
    if (folder.empty()) return std::string();
    const std::string above = parentPath(folder);
    return above.empty() ? folder : above;
}

}  // namespace quarvel
