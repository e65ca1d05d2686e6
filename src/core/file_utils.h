#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace quarvel {

class ProgressCallback;

// Paths are UTF-8 with '/' as separator; the functions that take a path apart also accept '\\'.
// None of these functions keeps shared state; they run on any thread.

// The folder part: everything before the last separator; empty when there is none.
std::string parentPath(const std::string& path);
// The text after the last separator.
std::string fileName(const std::string& path);
// The file name's extension from its last '.' on (".gz" of "a.tar.gz"); empty without a '.'.
std::string fileExtension(const std::string& path);
// The file name up to its last '.'; the whole name without a '.'.
std::string fileBaseName(const std::string& path);
std::string fileExtensionLower(const std::string& path);
std::string fileBaseNameLower(const std::string& path);
// Lower-cases the ASCII letters A-Z only; every other byte, UTF-8 included, stays.
std::string asciiToLower(const std::string& text);
// The pieces between '/' characters, empty pieces dropped.
std::vector<std::string> splitPath(const std::string& path);

// realpath of the path, or the path unchanged when that fails (a missing file, say).
std::string canonicalPath(const std::string& path);
// The working folder; empty when it cannot be determined.
std::string currentDirectory();
// path resolved against base: base is a folder when baseIsDir is 1, else the folder holding the
// file base. An absolute path is returned unchanged.
std::string absolutePath(const std::string& path, const std::string& base, int baseIsDir);
// path relative to the base folder chosen as in absolutePath ("../" steps where needed); empty
// when both name the same folder.
std::string relativePath(const std::string& path, const std::string& base, int baseIsDir);

// True when the path opens for reading (a readable folder counts); never throws.
bool fileExists(const std::string& path);
// The size in bytes; 0 when the size cannot be found; file_io_error when it cannot be opened.
uint64_t fileSize(const std::string& path);
// Reads the first size bytes into data in 10 MiB blocks with one progress report per block.
// False for size 0 or a file shorter than size; file_io_error for open and read failures.
bool readFile(const std::string& path, char* data, size_t size, const ProgressCallback& progress);
// Reads the whole file into data (resized to the file size); false for an empty file.
bool readFile(const std::string& path, std::vector<char>& data, const ProgressCallback& progress);
// Copies in 10 MiB blocks with one progress report per block. The copy is written beside the
// destination as "<destination>.tmp" and moved into place when complete, so a failed copy
// never leaves a partial destination (a device, pipe or symbolic link destination is written in
// place). False when a stream stops being good; file_io_error for
// open, read and write failures.
bool copyFile(const std::string& source,
              const std::string& destination,
              const ProgressCallback& progress);
// Removes a file or an empty folder; true on success.
bool removeFile(const std::string& path);
// Moves source onto destination, replacing it; "Can't replace file or directory".
void replaceFile(const std::string& destination, const std::string& source);
// Renames; "Can't rename file or directory".
void renameFile(const std::string& from, const std::string& to);
// Creates one folder level; false when the name exists; "Can't create directory" otherwise.
bool createDirectory(const std::string& path);
// Creates base, or base.1, base.2, ... the first that does not exist yet, and returns it.
std::string createUniqueDirectory(const std::string& base);
// Removes a folder tree without following symbolic links; true when everything went.
bool removeDirectoryRecursive(const std::string& path);
// Removes folder and its contents after checking that it lies directly inside parent, so a
// damaged or hostile path never deletes elsewhere; std::runtime_error when it does not.
bool removeFolder(const std::string& folder, const std::string& parent);

// A calendar time; millisecond is 0 when filled from a file time.
struct DateTime {
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    int32_t millisecond = 0;
};

struct FileInfo {
    uint64_t size = 0;
    DateTime changed;   // status change
    DateTime accessed;  // last access
    DateTime modified;  // last modification
};

// stat of the path (links followed), dates in local time; false when it fails.
bool fileInfo(const std::string& path, FileInfo& info);
void toLocalDateTime(const time_t& time, DateTime& out);
// "YYYY:MM:DD hh:mm:ss", the form of photo metadata dates.
std::string formatDateTime(const DateTime& time);

// The temporary files of one operation: whatever is still listed when the list is destroyed is
// removed, so files of an operation that failed half-way do not stay behind. The operation calls
// clear() once it has moved its files into place. Not shared between threads.
class TemporaryFiles {
public:
    TemporaryFiles() = default;
    ~TemporaryFiles();
    TemporaryFiles(const TemporaryFiles&) = delete;
    TemporaryFiles& operator=(const TemporaryFiles&) = delete;

    // An empty path is ignored.
    void add(const std::string& path);
    // Removes every listed file (all are attempted) and empties the list; true when all went.
    bool removeAll();
    // Forgets the listed files; they stay on disk.
    void clear();
    const std::vector<std::string>& paths() const { return paths_; }

private:
    std::vector<std::string> paths_;
};

}  // namespace quarvel
