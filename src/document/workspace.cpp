#include "document/workspace.h"

#include "core/mutex.h"

namespace quarvel {

Workspace::Workspace() : Object(kType) {}

std::string Workspace::path() const {
    MutexLock lock(mutex());
    return path_;
}

void Workspace::setPath(const std::string& path) {
    MutexLock lock(mutex());
    path_ = path;
}

void Workspace::setModified(bool modified, int flags) {
    modified_ = modified;
    if (flags != 0 && !signalsBlocked()) modifiedSignal().emit(this, flags);
}

void Workspace::setModifiedFlag(bool modified, bool /*recursive*/) {
    modified_ = modified;
}

bool Workspace::isModified(bool /*recursive*/) const {
    return modified_;
}

void Workspace::markModified() {
    setModified(true, 4);
}

sigslot::signal_list2<Workspace*, int>& Workspace::modifiedSignal() {
    static sigslot::signal_list2<Workspace*, int> signal;
    return signal;
}

}  // namespace quarvel
