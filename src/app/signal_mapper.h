#pragma once

#include "core/mutex.h"
#include "document/object.h"
#include "document/sigslot.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace quarvel {

class Workspace;

// Carries document notifications, which fire in whatever thread changes the document, to the
// GUI thread: each becomes a message that is delivered later, in posting order, as a call made
// on the thread that owns the mapper. A message is delivered only while its document is still
// the current one, so a GUI never sees objects of a document it no longer shows. The
// application object owns the one mapper. Posting is thread-safe; delivery runs on the GUI
// thread.
class SignalMapper : public QObject {
    Q_OBJECT

public:
    struct Message {
        std::function<void()> call;
        // Kept alive until the message is delivered or dropped.
        std::shared_ptr<Object> subject;
        // The document the subject belongs to; null when it has none.
        std::shared_ptr<Workspace> document;

        // Takes shared ownership of object (std::bad_weak_ptr when nothing owns it) and finds
        // its document.
        void setSubject(Object* object);
    };

    // A registration: the receiving end of one connection of a document notification list.
    class Map {
    public:
        virtual ~Map() = default;
    };

    template <typename Target, typename Method>
    class MapTyped;

    SignalMapper();
    ~SignalMapper() override;

    // Messages for any other document are dropped from now on, also those already queued.
    void setWorkspace(const std::shared_ptr<Workspace>& workspace);
    std::shared_ptr<Workspace> workspace() const;

    // Delivers every notification of signal as a call of method on target, on the GUI thread.
    // A null target registers nothing.
    template <typename Target, typename A>
    void map(sigslot::signal_list1<A*>& signal, Target* target, void (Target::*method)(A*));
    template <typename Target, typename A>
    void map(sigslot::signal_list2<A*, int>& signal,
             Target* target,
             void (Target::*method)(A*, int));

    // Queues call for the GUI thread on behalf of subject.
    void post(std::function<void()> call, Object* subject);
    // Queues message unless it belongs to another document than the current one.
    void enqueue(Message message);

Q_SIGNALS:
    void messageReady();

private Q_SLOTS:
    void onMessageReady();

private:
    mutable Mutex lock_;
    std::shared_ptr<Workspace> workspace_;
    std::vector<Message> queue_;
    bool pending_ = false;
    std::vector<std::unique_ptr<Map>> maps_;
    // Undo the connections of the registrations when the mapper goes.
    std::vector<std::function<void()>> disconnects_;
};

template <typename Target, typename A>
class SignalMapper::MapTyped<Target, void (Target::*)(A*)> : public SignalMapper::Map {
public:
    MapTyped(SignalMapper* mapper, Target* target, void (Target::*method)(A*))
        : mapper_(mapper), target_(target), method_(method) {}

    void notify(A* object) {
        Message message;
        message.setSubject(object);
        Target* target = target_;
        auto method = method_;
        message.call = [target, method, object] { (target->*method)(object); };
        mapper_->enqueue(std::move(message));
    }

private:
    SignalMapper* mapper_;
    Target* target_;
    void (Target::*method_)(A*);
};

template <typename Target, typename A>
class SignalMapper::MapTyped<Target, void (Target::*)(A*, int)> : public SignalMapper::Map {
public:
    MapTyped(SignalMapper* mapper, Target* target, void (Target::*method)(A*, int))
        : mapper_(mapper), target_(target), method_(method) {}

    void notify(A* object, int flags) {
        Message message;
        message.setSubject(object);
        Target* target = target_;
        auto method = method_;
        message.call = [target, method, object, flags] { (target->*method)(object, flags); };
        mapper_->enqueue(std::move(message));
    }

private:
    SignalMapper* mapper_;
    Target* target_;
    void (Target::*method_)(A*, int);
};

template <typename Target, typename A>
void SignalMapper::map(sigslot::signal_list1<A*>& signal,
                       Target* target,
                       void (Target::*method)(A*)) {
    if (!target) return;
    using Record = MapTyped<Target, void (Target::*)(A*)>;
    auto record = std::make_unique<Record>(this, target, method);
    signal.connect(record.get(), &Record::notify);
    Record* raw = record.get();
    disconnects_.push_back([&signal, raw] { signal.disconnect(raw); });
    maps_.push_back(std::move(record));
}

template <typename Target, typename A>
void SignalMapper::map(sigslot::signal_list2<A*, int>& signal,
                       Target* target,
                       void (Target::*method)(A*, int)) {
    if (!target) return;
    using Record = MapTyped<Target, void (Target::*)(A*, int)>;
    auto record = std::make_unique<Record>(this, target, method);
    signal.connect(record.get(), &Record::notify);
    Record* raw = record.get();
    disconnects_.push_back([&signal, raw] { signal.disconnect(raw); });
    maps_.push_back(std::move(record));
}

}  // namespace quarvel
