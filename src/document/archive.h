#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quarvel {

// The archives of a project folder (one per chunk, frame and product) are zip files whose engine
// lives in the project layer. Products in the document read and write them through these two
// interfaces, which the project layer installs at start-up (installArchiveAccess); until then
// opening or creating an archive raises project_io_error.

// One archive opened for reading. Entry names are matched as the archive folds them (case
// insensitive). Belongs to one thread at a time.
class ArchiveInput {
public:
    virtual ~ArchiveInput() = default;

    virtual const std::string& path() const = 0;
    // Entry names in archive order.
    virtual std::vector<std::string> entryNames() const = 0;
    virtual bool hasEntry(const std::string& name) const = 0;
    // Uncompressed size; 0 when there is no such entry.
    virtual uint64_t entrySize(const std::string& name) const = 0;
    // Where a stored entry lies in the archive file, for readers that seek into it directly:
    // its uncompressed size and the offset of its local file header. False when there is no
    // such entry or the archive cannot tell.
    virtual bool entryLocation(const std::string& /*name*/,
                               uint64_t& /*size*/,
                               uint64_t& /*header_offset*/) const {
        return false;
    }
    // The entry as a stream, valid until the next entry is opened or the archive is destroyed.
    // A missing entry raises file_io_error "Can't unpack file: <name>"; damage inside the entry
    // sets the stream's failbit.
    virtual std::istream& openEntry(const std::string& name) = 0;
    // The whole entry; file_io_error "Can't unpack file: <name>" when missing or damaged.
    virtual std::string readEntry(const std::string& name) = 0;
};

// One archive being written. Nothing appears at the path until commit() succeeds: the archive is
// written under a temporary name and moved into place, so an interrupted save keeps the old file.
// Destroying it without commit() discards what was written.
class ArchiveOutput {
public:
    virtual ~ArchiveOutput() = default;

    virtual const std::string& path() const = 0;
    // Starts an entry (the previous one ends); its bytes go to the returned stream until the
    // next entry or commit. compress = false stores the bytes as they are (already compressed
    // images, point blocks read by offset).
    virtual std::ostream& beginEntry(const std::string& name, bool compress) = 0;
    // Writes a whole entry.
    virtual void writeEntry(const std::string& name, const std::string& bytes, bool compress) = 0;
    // Finishes the archive and moves it into place; raises file_io_error when anything failed.
    virtual void commit() = 0;
};

using ArchiveOpener = std::function<std::unique_ptr<ArchiveInput>(const std::string& path)>;
using ArchiveCreator = std::function<std::unique_ptr<ArchiveOutput>(const std::string& path)>;

// Installed once at start-up by the layer that owns the zip engine; may be called again (tests).
void setArchiveAccess(ArchiveOpener opener, ArchiveCreator creator);
bool archiveAccessInstalled();

// Opens an existing archive: the installed opener's errors, or project_io_error
// "Can't open archive: no archive access installed".
std::unique_ptr<ArchiveInput> openArchive(const std::string& path);
// Starts a new archive that replaces path on commit.
std::unique_ptr<ArchiveOutput> createArchive(const std::string& path);

}  // namespace quarvel
