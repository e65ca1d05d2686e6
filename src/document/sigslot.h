#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quarvel::sigslot {

// The document's change notifications: ordered lists of connections, each delivering the
// arguments to a member function of one receiver. Emitting calls every connection in order of
// registration, synchronously on the emitting thread.
//
// Loader threads connect and disconnect (a shapes asset connects while it exists) while other
// threads emit, so each list has a lock of its own. It is held only to change the list or to
// take a snapshot of it; the receivers are called from the snapshot with the lock released, so
// a receiver may connect, disconnect (itself included) or emit again without deadlock.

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

namespace detail {

// One connection in a list, with the count of calls running through it.
template <typename Connection>
struct slot {
    explicit slot(Connection* c) : connection(c) {}
    std::unique_ptr<Connection> connection;  // deleted through the virtual destructor
    std::atomic<bool> alive{true};
    std::atomic<int> running{0};
};

// The slots this thread is calling through right now, so that a receiver disconnecting itself
// does not wait for its own call.
inline std::vector<const void*>& slotsInvokedHere() {
    thread_local std::vector<const void*> stack;
    return stack;
}

}  // namespace detail

// Owns its connections.
//
// disconnect() returns only once no other thread is still calling into a removed connection,
// so a receiver may be destroyed right after disconnecting itself even while another thread
// emits. Each call checks the slot's alive flag after announcing itself in the running count;
// disconnect clears the flag and then waits for the count, so one of the two always sees the
// other.
template <typename Connection>
class signal_list {
public:
    signal_list() = default;
    signal_list(const signal_list&) = delete;
    signal_list& operator=(const signal_list&) = delete;

    // Takes ownership of connection and appends it.
    void connect(Connection* connection) {
        auto owned = std::make_shared<Slot>(connection);
        std::lock_guard<std::mutex> lock(lock_);
        slots_.push_back(std::move(owned));
    }

    // Removes and deletes every connection to receiver.
    void disconnect(const void* receiver) {
        std::vector<std::shared_ptr<Slot>> removed;
        {
            std::lock_guard<std::mutex> lock(lock_);
            auto keep = std::stable_partition(
                slots_.begin(), slots_.end(), [receiver](const std::shared_ptr<Slot>& s) {
                    return s->connection->destination() != receiver;
                });
            removed.assign(keep, slots_.end());
            slots_.erase(keep, slots_.end());
        }
        const auto& here = detail::slotsInvokedHere();
        for (const auto& s : removed) {
            s->alive.store(false);
            const int own = static_cast<int>(std::count(here.begin(), here.end(), s.get()));
            while (s->running.load() > own) std::this_thread::yield();
        }
    }

    std::size_t size() const {
        std::lock_guard<std::mutex> lock(lock_);
        return slots_.size();
    }

protected:
    using Slot = detail::slot<Connection>;

    // Calls f(connection) for every connection in order, from a snapshot taken under the lock.
    template <typename F>
    void each(F&& f) const {
        std::vector<std::shared_ptr<Slot>> snapshot;
        {
            std::lock_guard<std::mutex> lock(lock_);
            snapshot = slots_;
        }
        auto& here = detail::slotsInvokedHere();
        for (const auto& s : snapshot) {
            here.push_back(s.get());
            s->running.fetch_add(1);
            struct Leave {
                Slot* slot;
                std::vector<const void*>& stack;
                ~Leave() {
                    slot->running.fetch_sub(1);
                    stack.pop_back();
                }
            } leave{s.get(), here};
            if (s->alive.load()) f(*s->connection);
        }
    }

private:
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<Slot>> slots_;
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
        this->each([&](connection_base1<A>& c) { c.invoke(a); });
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
        this->each([&](connection_base2<A, B>& c) { c.invoke(a, b); });
    }
};

}  // namespace quarvel::sigslot
