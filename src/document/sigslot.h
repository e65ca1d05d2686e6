#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace quarvel::sigslot {

// The document's change notifications: ordered lists of connections, each delivering the
// arguments to a member function of one receiver. Emitting calls every connection in order of
// registration, synchronously on the emitting thread.
//
// Loader threads connect and disconnect (a shapes asset connects while it exists) while other
// threads emit, so each list has a lock of its own. It is held only to change the list or to
// take a snapshot of it; the receivers are called from the snapshot with the lock released, so
// a receiver may connect, disconnect (itself included) or emit again without deadlock. A
// connection removed during an emission may still receive that one emission.

template <typename A>
class connection_base1 {
public:
    // Connections are deleted through this base.
    virtual ~connection_base1() = default;
    virtual const void* destination() const = 0;
    virtual void invoke(A a) = 0;
    virtual connection_base1* clone() const = 0;
};

template <typename A, typename B>
class connection_base2 {
public:
    virtual ~connection_base2() = default;
    virtual const void* destination() const = 0;
    virtual void invoke(A a, B b) = 0;
    virtual connection_base2* clone() const = 0;
};

template <typename D, typename A>
class connection_member1 : public connection_base1<A> {
public:
    connection_member1(D* object, void (D::*method)(A)) : object_(object), method_(method) {}
    const void* destination() const override { return object_; }
    void invoke(A a) override { (object_->*method_)(a); }
    connection_base1<A>* clone() const override { return new connection_member1(*this); }

private:
    D* object_;
    void (D::*method_)(A);
};

template <typename D, typename A, typename B>
class connection_member2 : public connection_base2<A, B> {
public:
    connection_member2(D* object, void (D::*method)(A, B)) : object_(object), method_(method) {}
    const void* destination() const override { return object_; }
    void invoke(A a, B b) override { (object_->*method_)(a, b); }
    connection_base2<A, B>* clone() const override { return new connection_member2(*this); }

private:
    D* object_;
    void (D::*method_)(A, B);
};

// Owns its connections.
template <typename Connection>
class signal_list {
public:
    signal_list() = default;
    signal_list(const signal_list&) = delete;
    signal_list& operator=(const signal_list&) = delete;

    // Takes ownership of connection and appends it.
    void connect(Connection* connection) {
        std::shared_ptr<Connection> owned(connection);
        std::lock_guard<std::mutex> lock(lock_);
        connections_.push_back(std::move(owned));
    }

    // Removes and deletes every connection to receiver.
    void disconnect(const void* receiver) {
        std::vector<std::shared_ptr<Connection>> removed;
        {
            std::lock_guard<std::mutex> lock(lock_);
            auto keep = std::stable_partition(connections_.begin(),
                                              connections_.end(),
                                              [receiver](const std::shared_ptr<Connection>& c) {
                                                  return c->destination() != receiver;
                                              });
            removed.assign(keep, connections_.end());
            connections_.erase(keep, connections_.end());
        }
        // The connections die here, outside the lock, unless an emission still runs them.
    }

    std::size_t size() const {
        std::lock_guard<std::mutex> lock(lock_);
        return connections_.size();
    }

protected:
    std::vector<std::shared_ptr<Connection>> snapshot() const {
        std::lock_guard<std::mutex> lock(lock_);
        return connections_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<Connection>> connections_;
};

template <typename A>
class signal_list1 : public signal_list<connection_base1<A>> {
public:
    using signal_list<connection_base1<A>>::connect;
    template <typename D>
    void connect(D* receiver, void (D::*method)(A)) {
        this->connect(new connection_member1<D, A>(receiver, method));
    }
    void emit(A a) const {
        for (const auto& c : this->snapshot()) c->invoke(a);
    }
};

template <typename A, typename B>
class signal_list2 : public signal_list<connection_base2<A, B>> {
public:
    using signal_list<connection_base2<A, B>>::connect;
    template <typename D>
    void connect(D* receiver, void (D::*method)(A, B)) {
        this->connect(new connection_member2<D, A, B>(receiver, method));
    }
    void emit(A a, B b) const {
        for (const auto& c : this->snapshot()) c->invoke(a, b);
    }
};

}  // namespace quarvel::sigslot
