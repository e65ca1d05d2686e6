#pragma once

#include <string>
#include <vector>

namespace quarvel {

// Deleting folders whose paths were read from a project's documents. A damaged or crafted
// project can name any path (absolute, with ".." steps, or through a symbolic link leading
// out), so every such folder is resolved to its real path first and deleted only when it lies
// where the project keeps that kind of folder.

// The real path of an existing file or folder; empty when it cannot be resolved.
std::string realPathOrEmpty(const std::string& path);
// True when real (a resolved path) lies strictly below the resolved folder root.
bool liesStrictlyInside(const std::string& real, const std::string& root);
// Deletes each listed folder whose real path lies strictly inside root (itself resolved),
// depth-first without following links; anything else stays. An empty root deletes nothing.
void removeFoldersInside(const std::vector<std::string>& folders, const std::string& root);

}  // namespace quarvel
