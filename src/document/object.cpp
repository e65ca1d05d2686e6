#include "document/object.h"

#include "core/mutex.h"
#include "document/meta_data.h"

namespace quarvel {

namespace {

constexpr unsigned kTypeLockCount = 32;

// Built on first use; the static storage outlives every document object.
Mutex* typeLocks() {
    static Mutex locks[kTypeLockCount];
    return locks;
}

}  // namespace

Object::~Object() = default;

bool Object::blockSignals(bool block) {
    return signals_blocked_.exchange(block, std::memory_order_relaxed);
}

Mutex& Object::mutex() const {
    return typeLock(type_);
}

Mutex& Object::typeLock(int type) {
    const unsigned code = static_cast<unsigned>(type);
    return typeLocks()[code <= 30 ? code : 31];
}

std::shared_ptr<MetaData> Object::meta() const {
    MutexLock lock(mutex());
    return meta_;
}

void Object::setMeta(const std::shared_ptr<MetaData>& meta) {
    std::shared_ptr<MetaData> previous;
    {
        MutexLock lock(mutex());
        previous = std::move(meta_);
        meta_ = meta;
    }
    // The old metadata is released outside the lock; its destructor takes no document lock,
    // but nothing is gained by running it under one.
    previous.reset();
    markModified();
}

void Object::copyMeta(const Object& other) {
    if (&other == this) return;
    // The other object's metadata is read under its own type lock first, so two type locks are
    // never held at once.
    std::shared_ptr<MetaData> shared = other.meta();
    MutexLock lock(mutex());
    meta_ = std::move(shared);
}

}  // namespace quarvel
