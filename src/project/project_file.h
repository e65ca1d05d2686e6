#pragma once

#include "document/element_list.h"

#include <memory>
#include <string>

namespace quarvel {

// The version written into every project file; older and equal versions up to the newest
// readable document version open.
constexpr const char* kProjectFileVersion = "1.2.0";
// The project document archive's path as a project file names it; "{projectname}" stands for
// the project file's base name, so a project file and its data folder can be renamed together.
constexpr const char* kProjectFileDataPath = "{projectname}.files/project.zip";

// The data folder of a project file: its folder, "/", its base name, ".files".
std::string projectDataFolder(const std::string& projectPath);

// Writes the project file (root "document" with "version" and "path") through a temporary file
// moved into place. It never changes once the project exists.
void writeProjectFile(const std::string& projectPath);

// What a project file says, resolved against its own location.
struct ProjectFileInfo {
    std::string projectPath;  // canonical, with "/" separators
    std::string dataPath;     // absolute path of the project document archive
};

// Reads a project file. False, with info untouched, when the root is not "document" or the
// "version" or "path" attribute is missing or empty. Malformed XML and file errors throw as the
// XML reader raises them; a newer version throws "Unsupported project version". A path that does
// not name a file inside a folder right beside the project file (absolute, climbing with "..",
// or naming a file or folder elsewhere) throws project_io_error "Error reading project": the
// data folder decides where locks are taken and folders deleted, so an outside file must not
// steer it.
bool readProjectFile(const std::string& projectPath, ProjectFileInfo& info);

class ProgressCallback;
class Workspace;

// Opens a project file into document: false, with the document untouched, when the file is no
// project file; errors of the file itself (see readProjectFile) throw before the document is
// touched. Otherwise the document is cleared, bound to the project file and its data folder
// and loaded; errors of the project document reader propagate after that. No lock is taken:
// the document stays read-only until its caller locks it.
bool openProject(Workspace& document, const std::string& projectPath);

// Saves the chunks of source with keys in chunkKeys (ascending; keys without a chunk skipped) as
// a new project at projectPath and returns the new document bound to it, or empty when a chunk
// copy fails. Writes go in this order: the data folder beside the project file, per chunk its
// key folder and frame folders, the archives through the installed project writer, and the
// project file last, so a project file exists only for a complete save. The new document
// shares the source's metadata and next chunk key, is unmodified and read-only (no lock taken);
// the source is unchanged. Errors of folders, copies and writers propagate.
std::shared_ptr<Workspace> saveProjectCopy(const Workspace& source,
                                           const std::string& projectPath,
                                           const KeySet& chunkKeys,
                                           const ProgressCallback& progress);
// The same for every chunk of source.
std::shared_ptr<Workspace> saveProjectCopy(const Workspace& source,
                                           const std::string& projectPath,
                                           const ProgressCallback& progress);

// Copies chunks of source (those with keys in chunkKeys, ascending; every chunk when the set is
// empty) into target and appends them under target's next chunk keys. A target bound to a data
// folder gets one folder per new chunk, named by the key the chunk receives, with the copy's
// frame folders inside; a target never saved keeps the copies in memory. Throws null_document
// for an empty source and null_chunk when a copy fails; chunks appended before a failure stay.
void appendProject(Workspace& target,
                   const std::shared_ptr<Workspace>& source,
                   const KeySet& chunkKeys,
                   const ProgressCallback& progress);

}  // namespace quarvel
