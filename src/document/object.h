#pragma once

#include <atomic>
#include <memory>

namespace quarvel {

class Mutex;
class MetaData;

// The base of every document element: a type code fixed at construction, a key within the list
// that holds it, the object's metadata, a per-object switch that blocks its change
// notifications, and a lock shared by all objects of one type code. Objects are owned through
// std::shared_ptr made for their own class; listeners take owning pointers through
// shared_from_this. The metadata pointer is guarded by the type lock; key and the blocked switch
// are plain values written whole.
class Object : public std::enable_shared_from_this<Object> {
public:
    explicit Object(int type, int key = -1) : type_(type), key_(key) {}
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    int type() const { return type_; }
    // -1 while the object is in no list.
    int key() const { return key_.load(std::memory_order_relaxed); }
    void setKey(int key) { key_.store(key, std::memory_order_relaxed); }

    // Returns the previous value. While blocked, the object's own notifications are not sent;
    // modified flags are still set.
    bool blockSignals(bool block);
    bool signalsBlocked() const { return signals_blocked_.load(std::memory_order_relaxed); }

    // The lock of the object's type code; every code above 30, or negative, shares one lock.
    virtual Mutex& mutex() const;
    // Marks the object modified for a change of its own properties.
    virtual void markModified() {}

    // A copy of the metadata pointer; empty when the object has none.
    std::shared_ptr<MetaData> meta() const;
    // Replaces the metadata, then marks the object modified (markModified) after the lock is
    // released.
    void setMeta(const std::shared_ptr<MetaData>& meta);
    // Makes this object share other's metadata object; no mark, no notification.
    void copyMeta(const Object& other);

    // The lock of a type code, as mutex() picks it.
    static Mutex& typeLock(int type);

private:
    const int type_;
    std::atomic<int> key_;
    std::shared_ptr<MetaData> meta_;
    std::atomic<bool> signals_blocked_{false};
};

// Blocks an object's notifications for a scope (a document being read sets many properties) and
// restores the previous switch however the scope ends.
class SignalGuard {
public:
    explicit SignalGuard(Object& object) : object_(object), previous_(object.blockSignals(true)) {}
    ~SignalGuard() { object_.blockSignals(previous_); }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

private:
    Object& object_;
    bool previous_;
};

}  // namespace quarvel
