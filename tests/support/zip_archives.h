#pragma once

#include "project/archive_access.h"

namespace quarvel::test {

// Products below the project layer reach their zip archives through the interface the project
// layer installs; tests of such products call this first (and link quarvel_project).
inline void useZipArchives() {
    installArchiveAccess();
}

}  // namespace quarvel::test
