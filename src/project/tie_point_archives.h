#pragma once

namespace quarvel {

// Installs the zip services that tie-point archives read by entry position: the index of an
// archive with its "doc.xml", and a stream that starts at an entry's local header without the
// central directory being read. Called by installArchiveAccess.
void installTiePointArchives();

}  // namespace quarvel
