// The document's side of the project lock: which document holds a use of its folder's lock and
// whether it is read-only. The lock files themselves belong to the project layer, which installs
// them as the lock service.

#include "core/mutex.h"
#include "document/workspace.h"

namespace quarvel {

namespace {

struct LockServiceSlot {
    Mutex lock;
    Workspace::LockService service;
};

LockServiceSlot& serviceSlot() {
    static LockServiceSlot slot;
    return slot;
}

Workspace::LockService lockService() {
    MutexLock guard(serviceSlot().lock);
    return serviceSlot().service;
}

}  // namespace

void Workspace::setLockService(LockService service) {
    MutexLock guard(serviceSlot().lock);
    serviceSlot().service = std::move(service);
}

bool Workspace::lock(bool force) {
    const std::string path = lockPath();
    if (path.empty()) return true;
    const LockService service = lockService();
    MutexLock guard(mutex());
    if (lock_use_) return true;
    if (service.acquire) lock_use_ = service.acquire(path, force);
    read_only_ = !lock_use_;
    return static_cast<bool>(lock_use_);
}

void Workspace::unlock() {
    std::shared_ptr<void> use;
    {
        MutexLock guard(mutex());
        if (!lock_use_) return;
        use = std::move(lock_use_);
        read_only_ = true;
    }
    // Dropping the use releases the lock file; that takes the service's own lock.
    use.reset();
}

bool Workspace::canLock() const {
    const std::string path = lockPath();
    if (path.empty()) return true;
    const LockService service = lockService();
    return service.isFree ? service.isFree(path) : false;
}

std::string Workspace::lockOwner() const {
    const std::string path = lockPath();
    if (path.empty()) return std::string();
    const LockService service = lockService();
    return service.owner ? service.owner(path) : std::string();
}

}  // namespace quarvel
