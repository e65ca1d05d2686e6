#include "project/project_io.h"

#include "core/progress.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/workspace.h"
#include "project/archive_access.h"
#include "project/project_lock.h"
#include "project/workspace_store.h"

namespace quarvel {

void installProjectIo() {
    installArchiveAccess();
    installProjectLock();
    // Every operation gets a store of its own: a store belongs to one save or load.
    Workspace::setProjectReader(
        [](Workspace& workspace, const std::string& path, const ProgressCallback&) {
            WorkspaceStore store;
            store.loadProject(workspace, path);
        });
    Workspace::setProjectWriter(
        [](Workspace& workspace, const std::string& path, const ProgressCallback& progress) {
            WorkspaceStore store;
            store.saveProject(workspace, path, progress);
        });
    Chunk::setDocumentReader([](const std::shared_ptr<Chunk>& chunk,
                                const std::string& path,
                                const ProgressCallback& progress) {
        WorkspaceStore store;
        store.loadChunk(chunk, path, progress);
    });
    Chunk::setFramesWriter([](const std::shared_ptr<Chunk>& chunk,
                              const std::string& path,
                              const ProgressCallback& progress) {
        WorkspaceStore store;
        store.saveFrames(chunk, path, progress);
    });
    Frame::setWriter(
        [](const std::shared_ptr<Frame>& frame, const std::string& path, const ProgressCallback&) {
            WorkspaceStore store;
            store.saveFrame(frame, path);
        });
    Frame::setReader([](Frame& frame, const ProgressCallback&) {
        WorkspaceStore store;
        auto self = std::static_pointer_cast<Frame>(frame.shared_from_this());
        store.loadFrame(self, frame.path());
    });
}

}  // namespace quarvel
