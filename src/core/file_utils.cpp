#include "core/file_utils.h"

#include "core/detail/file_target.h"
#include "core/exceptions.h"
#include "core/progress.h"
#include "core/utf8_codec.h"
#include "core/utf8_fstream.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace quarvel {

namespace {

std::string withForwardSlashes(const std::string& path) {
    std::string result = path;
    for (char& c : result) {
        if (c == '\\') c = '/';
    }
    return result;
}

// Appends a path piece with one separator between.
void appendPiece(std::string& result, const std::string& piece) {
    if (!result.empty() && result.back() != '/') result += '/';
    result += piece;
}

int removeTreeEntry(const char* path, const struct stat*, int, struct FTW*) {
    const int result = ::remove(path);
    if (result != 0) std::perror(path);
    return result;
}

}  // namespace

namespace detail {

bool replaceableByRename(const std::string& path) {
    struct stat status;
    if (::lstat(toLocalEncoding(path).c_str(), &status) != 0) return errno == ENOENT;
    return S_ISREG(status.st_mode);
}

}  // namespace detail

std::string parentPath(const std::string& path) {
    const std::string normal = withForwardSlashes(path);
    const size_t slash = normal.rfind('/');
    return slash == std::string::npos ? std::string() : normal.substr(0, slash);
}

std::string fileName(const std::string& path) {
    const std::string normal = withForwardSlashes(path);
    const size_t slash = normal.rfind('/');
    return slash == std::string::npos ? normal : normal.substr(slash + 1);
}

std::string fileExtension(const std::string& path) {
    const std::string name = fileName(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string fileBaseName(const std::string& path) {
    const std::string name = fileName(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string fileExtensionLower(const std::string& path) {
    return asciiToLower(fileExtension(path));
}

std::string fileBaseNameLower(const std::string& path) {
    return asciiToLower(fileBaseName(path));
}

// The C library's tolower is undefined for the negative chars of UTF-8 bytes and could change
// them in a single-byte locale, so only A-Z are mapped.
std::string asciiToLower(const std::string& text) {
    std::string result = text;
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) pieces.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return pieces;
}

std::string canonicalPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

std::string currentDirectory() {
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) return std::string();
    std::string result(cwd);
    std::free(cwd);
    return result;
}

std::string absolutePath(const std::string& path, const std::string& base, int baseIsDir) {
    if (utf8::Utf8Codec* codec = utf8Codec()) return codec->absolutePath(path, base, baseIsDir);
    if (!path.empty() && path[0] == '/') return path;
    const std::string piece = withForwardSlashes(path);
    std::string folder = withForwardSlashes(base);
    if (baseIsDir == 0) {
        const size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
    }
    std::string result = (!folder.empty() && folder[0] == '/') ? std::string() : currentDirectory();
    if (!folder.empty() && folder != ".") appendPiece(result, folder);
    if (!piece.empty()) appendPiece(result, piece);
    return canonicalPath(result);
}

std::string relativePath(const std::string& path, const std::string& base, int baseIsDir) {
    if (utf8::Utf8Codec* codec = utf8Codec()) return codec->relativePath(path, base, baseIsDir);
    const std::string target = withForwardSlashes(canonicalPath(path));
    std::string folder = withForwardSlashes(canonicalPath(base));
    if (baseIsDir == 0) {
        const size_t slash = folder.rfind('/');
        if (slash != std::string::npos) folder = folder.substr(0, slash);
    }
    const std::vector<std::string> targetPieces = splitPath(target);
    const std::vector<std::string> folderPieces = splitPath(folder);
    size_t common = 0;
    while (common < targetPieces.size() && common < folderPieces.size() &&
           targetPieces[common] == folderPieces[common]) {
        ++common;
    }
    std::string result;
    for (size_t i = common; i < folderPieces.size(); ++i) result += "../";
    for (size_t i = common; i < targetPieces.size(); ++i) {
        if (i > common) result += '/';
        result += targetPieces[i];
    }
    return result;
}

bool fileExists(const std::string& path) {
    try {
        utf8::ifstream in(path, std::ios_base::in);
        return in.good();
    } catch (const std::exception&) {
        return false;
    }
}

uint64_t fileSize(const std::string& path) {
    utf8::ifstream in(path.c_str(), std::ios_base::in | std::ios_base::binary);
    if (!in.good()) return 0;
    in.seekg(0, std::ios_base::end);
    if (!in.good()) return 0;
    const std::streamoff end = in.tellg();
    return end < 0 ? 0 : static_cast<uint64_t>(end);
}

bool readFile(const std::string& path, char* data, size_t size, const ProgressCallback& progress) {
    utf8::ifstream in(path.c_str(), std::ios_base::in | std::ios_base::binary);
    if (!in.good() || size == 0) return false;
    size_t done = 0;
    for (;;) {
        const size_t chunk = std::min(size - done, kFileBufferSize);
        in.read(data + done, static_cast<std::streamsize>(chunk));
        if (!in.good()) return false;
        done += chunk;
        progress.progress(static_cast<double>(done) * 100.0 / static_cast<double>(size));
        if (done == size) return true;
    }
}

bool readFile(const std::string& path, std::vector<char>& data, const ProgressCallback& progress) {
    const uint64_t size = fileSize(path);
    if (size > data.max_size()) throw std::bad_alloc();
    data.assign(static_cast<size_t>(size), '\0');
    return readFile(path, data.data(), data.size(), progress);
}

bool copyFile(const std::string& source,
              const std::string& destination,
              const ProgressCallback& progress) {
    utf8::ifstream in(source.c_str(), std::ios_base::in | std::ios_base::binary);
    const bool viaTemporary = detail::replaceableByRename(destination);
    const std::string target = viaTemporary ? destination + ".tmp" : destination;
    TemporaryFiles cleanup;
    {
        utf8::ofstream out(target.c_str(),
                           std::ios_base::out | std::ios_base::binary | std::ios_base::trunc,
                           kFileBufferSize);
        if (viaTemporary) cleanup.add(target);
        if (!in.good() || !out.good()) return false;
        in.seekg(0, std::ios_base::end);
        const std::streamoff end = in.tellg();
        if (!in.good() || end < 0) return false;
        in.seekg(0, std::ios_base::beg);
        if (!in.good()) return false;
        const uint64_t size = static_cast<uint64_t>(end);
        std::vector<char> buffer(kFileBufferSize, '\0');
        uint64_t done = 0;
        while (done < size) {
            const size_t chunk =
                static_cast<size_t>(std::min<uint64_t>(size - done, kFileBufferSize));
            in.read(buffer.data(), static_cast<std::streamsize>(chunk));
            if (!in.good()) return false;
            out.write(buffer.data(), static_cast<std::streamsize>(chunk));
            if (!out.good()) return false;
            done += chunk;
            progress.progress(static_cast<double>(done) * 100.0 / static_cast<double>(size));
        }
        in.close();
        out.close();
        if (!out.good()) return false;
    }
    if (viaTemporary) replaceFile(destination, target);
    cleanup.clear();
    return true;
}

bool removeFile(const std::string& path) {
    return ::remove(toLocalEncoding(path).c_str()) == 0;
}

void replaceFile(const std::string& destination, const std::string& source) {
    if (::rename(toLocalEncoding(source).c_str(), toLocalEncoding(destination).c_str()) != 0) {
        throwFileError("Can't replace file or directory", errno, destination);
    }
}

void renameFile(const std::string& from, const std::string& to) {
    if (::rename(toLocalEncoding(from).c_str(), toLocalEncoding(to).c_str()) != 0) {
        throwFileError("Can't rename file or directory", errno, to);
    }
}

bool createDirectory(const std::string& path) {
    if (::mkdir(toLocalEncoding(path).c_str(), 0777) == 0) return true;
    const int error = errno;
    if (error == EEXIST) return false;
    throwFileError("Can't create directory", error, path);
}

std::string createUniqueDirectory(const std::string& base) {
    // Ends: each name tried either is created or exists, and a folder holds finitely many.
    for (unsigned long long i = 0;; ++i) {
        std::string candidate = base;
        if (i > 0) {
            std::ostringstream suffix;
            suffix.imbue(std::locale::classic());
            suffix << '.' << i;
            candidate += suffix.str();
        }
        if (createDirectory(candidate)) return candidate;
    }
}

bool removeDirectoryRecursive(const std::string& path) {
    return ::nftw(path.c_str(), removeTreeEntry, 64, FTW_PHYS | FTW_DEPTH) == 0;
}

bool removeFolder(const std::string& folder, const std::string& parent) {
    if (folder.empty()) return false;
    if (parent.empty()) throw std::runtime_error("Can't remove folder: empty parent folder path");
    // A folder given with a trailing separator, or as the parent itself, has no name of its own
    // and would otherwise match an empty relative path and delete the parent.
    const std::string name = fileName(folder);
    if (name.empty() || name == "." || name == ".." || relativePath(folder, parent, 1) != name) {
        throw std::runtime_error("Can't remove folder: parent folder mismatch");
    }
    return removeDirectoryRecursive(folder);
}

bool fileInfo(const std::string& path, FileInfo& info) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return false;
    info.size = static_cast<uint64_t>(status.st_size);
    toLocalDateTime(status.st_ctime, info.changed);
    toLocalDateTime(status.st_atime, info.accessed);
    toLocalDateTime(status.st_mtime, info.modified);
    return true;
}

void toLocalDateTime(const time_t& time, DateTime& out) {
    struct tm local {};
    if (!::localtime_r(&time, &local)) {
        out = DateTime();
        return;
    }
    out.year = local.tm_year + 1900;
    out.month = local.tm_mon + 1;
    out.day = local.tm_mday;
    out.hour = local.tm_hour;
    out.minute = local.tm_min;
    out.second = local.tm_sec;
    out.millisecond = 0;
}

std::string formatDateTime(const DateTime& time) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::setfill('0') << std::setw(4) << time.year << ':' << std::setw(2) << time.month
         << ':' << std::setw(2) << time.day << ' ' << std::setw(2) << time.hour << ':'
         << std::setw(2) << time.minute << ':' << std::setw(2) << time.second;
    return text.str();
}

TemporaryFiles::~TemporaryFiles() {
    removeAll();
}

void TemporaryFiles::add(const std::string& path) {
    if (!path.empty()) paths_.push_back(path);
}

bool TemporaryFiles::removeAll() {
    bool all = true;
    for (const std::string& path : paths_) {
        if (!removeFile(path)) all = false;
    }
    paths_.clear();
    return all;
}

void TemporaryFiles::clear() {
    paths_.clear();
}

}  // namespace quarvel
