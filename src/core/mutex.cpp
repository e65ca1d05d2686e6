#include "core/mutex.h"

#include <cstdint>

namespace quarvel {

Mutex::Mutex() {
    pthread_mutex_init(&mutex_, nullptr);
}

Mutex::~Mutex() {
    pthread_mutex_destroy(&mutex_);
}

void Mutex::lock() {
    pthread_mutex_lock(&mutex_);
}

void Mutex::unlock() {
    pthread_mutex_unlock(&mutex_);
}

bool Mutex::tryLock() {
    return pthread_mutex_trylock(&mutex_) == 0;
}

MutexLock::MutexLock(Mutex& m) : mutex(&m), locked(true) {
    mutex->lock();
}

MutexLock::MutexLock(Mutex* m) : mutex(m), locked(m != nullptr) {
    if (mutex) mutex->lock();
}

MutexLock::~MutexLock() {
    if (locked) mutex->unlock();
}

void MutexLock::unlock() {
    if (locked) {
        mutex->unlock();
        locked = false;
    }
}

MutexPool::MutexPool() {
    for (auto& slot : slots_) slot = nullptr;
}

MutexPool::~MutexPool() {
    for (auto& slot : slots_) {
        delete slot;
        slot = nullptr;
    }
}

MutexPool& MutexPool::instance() {
    static MutexPool pool;
    return pool;
}

Mutex& MutexPool::mutexFor(const void* address) {
    // Objects are at least 16-byte aligned on the heap, so the low four bits carry nothing.
    const std::uintptr_t slot = (reinterpret_cast<std::uintptr_t>(address) / 16) % slot_count_;
    MutexLock guard(lock_);
    if (!slots_[slot]) slots_[slot] = new Mutex;
    return *slots_[slot];
}

}  // namespace quarvel
