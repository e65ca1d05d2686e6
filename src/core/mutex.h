#pragma once

#include <pthread.h>

namespace quarvel {

// The lock of the system's own code: one default POSIX mutex, so it is not recursive. A thread
// must never lock a Mutex it already holds.
class Mutex {
public:
    Mutex();
    virtual ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    void unlock();
    // Takes the mutex when it is free; returns false at once when another thread holds it.
    [[nodiscard]] bool tryLock();

private:
    pthread_mutex_t mutex_;
};

// Holds a Mutex for a scope. unlock() releases early (before calling out to a callback or
// emitting a notification); the destructor then does nothing.
class MutexLock {
public:
    explicit MutexLock(Mutex& mutex);
    explicit MutexLock(Mutex* mutex);
    ~MutexLock();
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void unlock();
    bool isLocked() const { return locked; }

    Mutex* mutex;
    bool locked;
};

// Hands out a lock per object address for objects that have none of their own. Addresses that
// fall into one slot share a Mutex, so a thread holding one pool mutex must not lock another.
// Thread-safe; the slots live until the program ends.
class MutexPool {
public:
    static constexpr unsigned kSlotCount = 256;

    static MutexPool& instance();

    // The slot's mutex, created on first use and returned unlocked.
    Mutex& mutexFor(const void* address);

    ~MutexPool();
    MutexPool(const MutexPool&) = delete;
    MutexPool& operator=(const MutexPool&) = delete;

private:
    MutexPool();

    Mutex lock_;
    Mutex* slots_[kSlotCount];
    unsigned slot_count_ = kSlotCount;
};

}  // namespace quarvel
