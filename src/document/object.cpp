#include "document/object.h"

#include "core/mutex.h"

namespace quarvel {

namespace {

constexpr unsigned kTypeLockCount = 32;

// Built on first use; the static storage outlives every document object.
Mutex* typeLocks() {
    static Mutex locks[kTypeLockCount];
    return locks;
}

}  // namespace

bool Object::blockSignals(bool block) {
    const bool previous = signals_blocked_;
    signals_blocked_ = block;
    return previous;
}

Mutex& Object::mutex() const {
    return typeLock(type_);
}

Mutex& Object::typeLock(int type) {
    const unsigned code = static_cast<unsigned>(type);
    return typeLocks()[code <= 30 ? code : 31];
}

}  // namespace quarvel
