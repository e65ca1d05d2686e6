#pragma once

#include <memory>

namespace quarvel {

class Mutex;

// The base of every document element: a type code fixed at construction, a key within the list
// that holds it, a per-object switch that blocks its change notifications, and a lock shared by
// all objects of one type code. Objects are owned through std::shared_ptr made for their own
// class; listeners take owning pointers through shared_from_this.
class Object : public std::enable_shared_from_this<Object> {
public:
    explicit Object(int type) : type_(type) {}
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    int type() const { return type_; }
    // -1 while the object is in no list.
    int key() const { return key_; }
    void setKey(int key) { key_ = key; }

    // Returns the previous value. While blocked, the object's own notifications are not sent;
    // modified flags are still set.
    bool blockSignals(bool block);
    bool signalsBlocked() const { return signals_blocked_; }

    // The lock of the object's type code; every code above 30, or negative, shares one lock.
    virtual Mutex& mutex() const;
    // Marks the object modified for a change of its own properties.
    virtual void markModified() {}

    // The lock of a type code, as mutex() picks it.
    static Mutex& typeLock(int type);

private:
    const int type_;
    int key_ = -1;
    bool signals_blocked_ = false;
};

}  // namespace quarvel
