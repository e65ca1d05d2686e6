#pragma once

namespace quarvel {

// Installs the project lock files (an advisory write lock on "lock" in a project's data folder,
// shared by the documents of one process) as the document's lock service. installProjectIo
// calls it.
void installProjectLock();

}  // namespace quarvel
