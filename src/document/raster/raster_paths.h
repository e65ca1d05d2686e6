#pragma once

#include <string>

namespace quarvel {

class Frame;

// Creates the first free folder among name, name.1, name.2, ... in the frame's folder and
// returns its path; empty when the frame has no folder yet (a project never saved).
std::string newAssetFolder(const Frame& frame, const std::string& name);

// Resolves a path read from a product document against the folder of the product's archive.
// Products keep their side files (depth map blocks, tiles) in their own folder or in a sibling
// folder of the same frame, so the result must stay inside the folder that holds the archive's
// folder: absolute paths, drive letters and ".." steps that climb out of it raise
// project_io_error "Invalid <what> path: <text>", since the files named are rewritten and removed
// on save.
std::string resolveDocumentPath(const std::string& relative,
                                const std::string& archive_folder,
                                const std::string& what);

}  // namespace quarvel
