#include "document/archive.h"

#include "core/exceptions.h"

#include <mutex>
#include <utility>

namespace quarvel {

namespace {

struct ArchiveAccess {
    std::mutex mutex;
    ArchiveOpener opener;
    ArchiveCreator creator;
};

ArchiveAccess& access() {
    static ArchiveAccess instance;
    return instance;
}

}  // namespace

void setArchiveAccess(ArchiveOpener opener, ArchiveCreator creator) {
    ArchiveAccess& a = access();
    std::lock_guard<std::mutex> lock(a.mutex);
    a.opener = std::move(opener);
    a.creator = std::move(creator);
}

bool archiveAccessInstalled() {
    ArchiveAccess& a = access();
    std::lock_guard<std::mutex> lock(a.mutex);
    return a.opener && a.creator;
}

std::unique_ptr<ArchiveInput> openArchive(const std::string& path) {
    ArchiveOpener opener;
    {
        ArchiveAccess& a = access();
        std::lock_guard<std::mutex> lock(a.mutex);
        opener = a.opener;
    }
    if (!opener) throw project_io_error("Can't open archive: no archive access installed");
    return opener(path);
}

std::unique_ptr<ArchiveOutput> createArchive(const std::string& path) {
    ArchiveCreator creator;
    {
        ArchiveAccess& a = access();
        std::lock_guard<std::mutex> lock(a.mutex);
        creator = a.creator;
    }
    if (!creator) throw project_io_error("Can't create archive: no archive access installed");
    return creator(path);
}

}  // namespace quarvel
