#pragma once

#include <string>

namespace quarvel {

class Frame;

// Creates the first free folder among name, name.1, name.2, ... in the frame's folder and
// returns its path; empty when the frame has no folder yet (a project never saved).
std::string newAssetFolder(const Frame& frame, const std::string& name);

// Where a product stores itself: its own archive path, or "<new folder>/<name>.zip" in a new
// folder of the frame (the frame is then marked modified). Raises file_io_error
// "Can't create <label> folder" when the frame has no folder.
std::string storeTarget(const std::string& current_path,
                        Frame& frame,
                        const std::string& name,
                        const std::string& label);

// A product's archive lies in "<project>.files/<chunk>/<frame>/<product folder>/"; its side
// files may lie anywhere in the project's data folder, three levels above the product's folder.
constexpr int kProjectDataLevels = 3;

// Resolves a path read from a product document against the folder of the product's archive.
// Since the files named are rewritten and removed on save, the result must stay inside the
// folder levels_up levels above the archive's folder (the project's data folder for
// kProjectDataLevels): absolute paths, drive letters and ".." steps that climb out of it raise
// project_io_error "Invalid <what> path: <text>".
std::string resolveDocumentPath(const std::string& relative,
                                const std::string& archive_folder,
                                const std::string& what,
                                int levels_up = kProjectDataLevels);

}  // namespace quarvel
