#pragma once

#include "project/project_file.h"
#include "project/project_io.h"

#include <memory>
#include <string>

namespace quarvel::test {

// Tests of products above the project layer that go through whole project files (save, reopen,
// save as) call these; their programs link quarvel_project.
inline void useProjectIo() {
    installProjectIo();
}

inline std::shared_ptr<Workspace> saveProjectAs(const Workspace& source,
                                                const std::string& project_path,
                                                const ProgressCallback& progress) {
    return saveProjectCopy(source, project_path, progress);
}

inline bool openProjectFile(Workspace& document, const std::string& project_path) {
    return openProject(document, project_path);
}

}  // namespace quarvel::test
