#pragma once

namespace quarvel {

// Installs the zip archives behind the document's openArchive/createArchive. Called once at
// start-up by the program and by tests that read or write product archives.
void installArchiveAccess();

}  // namespace quarvel
