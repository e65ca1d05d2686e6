#pragma once

#include "document/object.h"

#include <memory>
#include <string>

namespace quarvel {

class Chunk;
class Frame;

namespace XML {
class Document;
}  // namespace XML

// The one entry every project document archive holds.
constexpr const char* kDocumentEntry = "doc.xml";

// Reads "doc.xml" of the archive at path and parses it. The archive reader's errors pass as
// they are ("Can't open archive: ", "Can't unpack file: "); an entry larger than any project
// document can grow is refused before it is unpacked, so a crafted archive cannot make the
// reader inflate gigabytes.
void readDocumentArchive(const std::string& path, XML::Document& document);

// Writes the document as "doc.xml" of a new archive at path. The archive is written under a
// temporary name and moved into place by a clean close, so a save that fails or is killed keeps
// the previous archive.
void writeDocumentArchive(const std::string& path, const XML::Document& document);

// The absolute path a document path names: relative is taken against the folder of the archive
// at base_archive and resolved without touching the disk ("." and ".." steps folded). Raises
// project_io_error when relative is absolute or the result does not lie strictly inside root
// (also after symbolic links of existing folders are followed), so a damaged or crafted document
// cannot make the project read, write or delete anything outside its data folder.
std::string confinedDocumentPath(const std::string& relative,
                                 const std::string& base_archive,
                                 const std::string& root);

// Checks a path a save is about to write (an archive or a folder) the same way: it must lie
// strictly inside root, and no symbolic link along it, the last component included, may lead
// out of root or nowhere. Raises project_io_error "Can't save project: the path ... leads
// outside the project folder" before anything is written.
void confineSaveTarget(const std::string& path, const std::string& root);

// The folder that paths read for a chunk and its frames must stay inside: the data folder of
// the chunk's document, or for a chunk outside any saved document the folder above the chunk's
// own folder. Empty when the chunk has no path and no document folder.
std::string confinementRoot(const Chunk& chunk);

// Blocks an object's change notifications while a document is applied to it and restores the
// previous switch when the reader leaves, also by an exception.
class SignalBlock {
public:
    explicit SignalBlock(Object& object) : object_(object), previous_(object.blockSignals(true)) {}
    ~SignalBlock() { object_.blockSignals(previous_); }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    Object& object_;
    bool previous_;
};

}  // namespace quarvel
