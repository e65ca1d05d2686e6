#pragma once

#include <algorithm>
#include <memory>
#include <vector>

namespace quarvel::sigslot {

// The document's change notifications: ordered lists of connections, each delivering the
// arguments to a member function of one receiver. Emitting calls every connection in order of
// registration, synchronously on the emitting thread. Connections are made once at start-up,
// so the lists carry no lock.

template <typename A>
class connection_base1 {
public:
    virtual ~connection_base1() = default;
    virtual const void* destination() const = 0;
    virtual void emit(A a) = 0;
    virtual connection_base1* clone() const = 0;
};

template <typename A, typename B>
class connection_base2 {
public:
    virtual ~connection_base2() = default;
    virtual const void* destination() const = 0;
    virtual void emit(A a, B b) = 0;
    virtual connection_base2* clone() const = 0;
};

template <typename D, typename A>
class connection_member1 : public connection_base1<A> {
public:
    connection_member1(D* object, void (D::*method)(A)) : object_(object), method_(method) {}
    const void* destination() const override { return object_; }
    void emit(A a) override { (object_->*method_)(a); }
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
    void emit(A a, B b) override { (object_->*method_)(a, b); }
    connection_base2<A, B>* clone() const override { return new connection_member2(*this); }

private:
    D* object_;
    void (D::*method_)(A, B);
};

// Owns its connections. Emission walks a snapshot of the list, so a receiver that disconnects
// itself while being called neither breaks delivery to the receivers after it nor frees the
// connection that is running.
template <typename Connection>
class signal_list {
public:
    void connect(Connection* connection) { connections_.emplace_back(connection); }

    // Removes every connection to receiver.
    void disconnect(const void* receiver) {
        connections_.erase(std::remove_if(connections_.begin(),
                                          connections_.end(),
                                          [receiver](const std::shared_ptr<Connection>& c) {
                                              return c->destination() == receiver;
                                          }),
                           connections_.end());
    }

    std::size_t size() const { return connections_.size(); }

protected:
    std::vector<std::shared_ptr<Connection>> snapshot() const { return connections_; }

private:
    std::vector<std::shared_ptr<Connection>> connections_;
};

template <typename A>
class signal_list1 : public signal_list<connection_base1<A>> {
public:
    template <typename D>
    void connect(D* receiver, void (D::*method)(A)) {
        signal_list<connection_base1<A>>::connect(new connection_member1<D, A>(receiver, method));
    }
    void emit(A a) const {
        for (const auto& c : this->snapshot()) c->emit(a);
    }
};

template <typename A, typename B>
class signal_list2 : public signal_list<connection_base2<A, B>> {
public:
    template <typename D>
    void connect(D* receiver, void (D::*method)(A, B)) {
        signal_list<connection_base2<A, B>>::connect(
            new connection_member2<D, A, B>(receiver, method));
    }
    void emit(A a, B b) const {
        for (const auto& c : this->snapshot()) c->emit(a, b);
    }
};

}  // namespace quarvel::sigslot
