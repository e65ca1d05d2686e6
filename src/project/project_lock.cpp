// The project lock: an advisory write lock on the file "lock" in a project's data folder, held
// while a document is bound to that folder. Open-file-description locks are used instead of
// classic record locks because a classic lock is dropped by the process as soon as any
// descriptor of the file is closed, so merely reading the holder's name or checking the lock
// would silently give it up.

#include "project/project_lock.h"

#include "core/environment.h"
#include "core/mutex.h"
#include "core/utf8_codec.h"
#include "document/workspace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <map>

namespace quarvel {

struct Workspace::FileLock {
    int fd = -1;
    int uses = 0;
};

namespace {

// Every lock file this process holds, by path; guarded by registryMutex().
// Never destroyed: documents that outlive static destruction still release through it.
std::map<std::string, std::shared_ptr<Workspace::FileLock>>& lockRegistry() {
    static auto* registry = new std::map<std::string, std::shared_ptr<Workspace::FileLock>>();
    return *registry;
}

// The registry's own lock: documents call into the service while holding their type lock.
Mutex& registryMutex() {
    static Mutex mutex;
    return mutex;
}

// Failures that mean the file system keeps no record locks: the folder is then treated as
// locked, since nothing better can be had there.
bool noRecordLocks(int error) {
    return error == EINTR || error == EINVAL || error == ENOLCK || error == ENOSYS ||
           error == EOPNOTSUPP;
}

std::string ownerText() {
    const std::string host = hostName();
    const std::string user = userName();
    if (host.empty()) return user;
    if (user.empty()) return host;
    return host + "/" + user;
}

struct flock wholeFileWriteLock() {
    struct flock request = {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    request.l_start = 0;
    request.l_len = 0;
    request.l_pid = 0;  // must be 0 for open-file-description locks
    return request;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Opens, locks and fills the lock file; the open descriptor, or -1 when the lock is not taken.
// The file is never followed through a symbolic link, and it is emptied only once the lock is
// held, so a live holder's file is never touched.
int acquireLockFile(const std::string& path, bool force) {
    const std::string local = toLocalEncoding(path);
    int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    if (!force) {
        // Any entry of that name, even a dangling link, means someone may hold the folder.
        struct stat existing;
        if (::lstat(local.c_str(), &existing) == 0) return -1;
        flags |= O_EXCL;
    }
    const int fd = ::open(local.c_str(), flags, 0666);
    if (fd < 0) return -1;
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        std::cerr << "Can't lock project (incorrect lock file)" << std::endl;
        ::close(fd);
        return -1;
    }
    struct flock request = wholeFileWriteLock();
    if (::fcntl(fd, F_OFD_SETLK, &request) != 0 && !noRecordLocks(errno)) {
        // Another process holds the lock: it is alive, so even a forced lock leaves it be.
        ::close(fd);
        return -1;
    }
    // A holder that was releasing may have deleted the file between our open and our lock;
    // the lock is only worth something on the file the path still names.
    struct stat named;
    if (::lstat(local.c_str(), &named) != 0 || !sameFile(named, opened)) {
        ::close(fd);
        return -1;
    }
    if (::ftruncate(fd, 0) != 0 || !writeAll(fd, ownerText())) {
        // The lock is held all the same; only the holder's name for display is missing.
        std::cerr << "Can't write project lock owner" << std::endl;
    }
    return fd;
}

// Ends one document's use of the lock at path; the last use deletes the file and closes it.
void releaseUse(const std::string& path) {
    MutexLock guard(registryMutex());
    auto& registry = lockRegistry();
    auto found = registry.find(path);
    if (found == registry.end()) return;
    Workspace::FileLock& held = *found->second;
    if (held.uses > 1) {
        --held.uses;
        return;
    }
    // The file is deleted while the lock is still held, so no other process can take the lock
    // on it and then lose its file to this deletion. Only our own file is deleted.
    const std::string local = toLocalEncoding(path);
    struct stat named;
    struct stat opened;
    if (::fstat(held.fd, &opened) == 0 && ::lstat(local.c_str(), &named) == 0 &&
        sameFile(named, opened)) {
        if (::unlink(local.c_str()) != 0) std::cerr << "Can't remove lock file" << std::endl;
    }
    if (::close(held.fd) != 0) std::cerr << "Can't close lock file (" << errno << ")" << std::endl;
    registry.erase(found);
}

struct LockUse {
    std::string path;
};

std::shared_ptr<void> makeUse(const std::string& path) {
    return std::shared_ptr<void>(new LockUse{path}, [](LockUse* use) {
        releaseUse(use->path);
        delete use;
    });
}

// One more use of the lock file at path, taken by this process when it does not hold it yet;
// null when the lock is not taken.
std::shared_ptr<void> acquireUse(const std::string& path, bool force) {
    MutexLock guard(registryMutex());
    auto& registry = lockRegistry();
    auto found = registry.find(path);
    if (found != registry.end()) {
        ++found->second->uses;
        return makeUse(path);
    }
    const int fd = acquireLockFile(path, force);
    if (fd < 0) return nullptr;
    auto held = std::make_shared<Workspace::FileLock>();
    held->fd = fd;
    held->uses = 1;
    registry.emplace(path, std::move(held));
    return makeUse(path);
}

bool lockIsFree(const std::string& path) {
    {
        MutexLock guard(registryMutex());
        if (lockRegistry().count(path) != 0) return true;
    }
    const std::string local = toLocalEncoding(path);
    struct stat existing;
    if (::lstat(local.c_str(), &existing) != 0 && errno == ENOENT) return true;
    // A second description of the file: checking through it never drops a lock held by this
    // process, which a classic record lock would lose on close.
    const int fd = ::open(local.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        std::cerr << "Can't check project lock (incorrect lock file)" << std::endl;
        ::close(fd);
        return false;
    }
    struct flock request = wholeFileWriteLock();
    bool free;
    if (::fcntl(fd, F_OFD_GETLK, &request) != 0) {
        const int error = errno;
        free = noRecordLocks(error);
        if (!free) std::cout << "Can't check project lock (" << error << ")" << std::endl;
    } else {
        free = request.l_type == F_UNLCK;
    }
    ::close(fd);
    return free;
}

std::string lockFileOwner(const std::string& path) {
    MutexLock guard(registryMutex());
    const int fd =
        ::open(toLocalEncoding(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::string();
    struct stat opened;
    std::string line;
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
        // Host and user names are short; a longer first line is cut, never read whole.
        constexpr size_t kMaxOwner = 4096;
        char buffer[kMaxOwner];
        size_t got = 0;
        while (got < kMaxOwner) {
            const ssize_t n = ::read(fd, buffer + got, kMaxOwner - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        line.assign(buffer, got);
        const size_t end = line.find('\n');
        if (end != std::string::npos) line.resize(end);
    }
    ::close(fd);
    return line;
}

}  // namespace

void installProjectLock() {
    Workspace::LockService service;
    service.acquire = acquireUse;
    service.isFree = lockIsFree;
    service.owner = lockFileOwner;
    Workspace::setLockService(std::move(service));
}

}  // namespace quarvel
