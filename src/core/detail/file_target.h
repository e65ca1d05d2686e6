#pragma once

#include <string>

namespace quarvel::detail {

// True when path is missing or a regular file, so a new version can be written beside it and
// renamed over it. A device, pipe or symbolic link is written in place instead: renaming over
// it would replace the node itself (a link by a copy, /dev/null by a file).
bool replaceableByRename(const std::string& path);

}  // namespace quarvel::detail
