#include "app/signal_mapper.h"

#include "document/workspace.h"

namespace quarvel {

void SignalMapper::Message::setSubject(Object* object) {
    subject = object->shared_from_this();
    document.reset();
    const int type = object->type();
    if (type == Workspace::kType) {
        document = std::static_pointer_cast<Workspace>(subject);
    }
    // Elements below the document (chunks, frames and what they hold) reach it through their
    // owner links; each kind adds its branch here as it joins the document model. Codes 0, 14
    // and 30 and above belong to no document.
}

SignalMapper::SignalMapper() {
    connect(this,
            &SignalMapper::messageReady,
            this,
            &SignalMapper::onMessageReady,
            Qt::QueuedConnection);
}

SignalMapper::~SignalMapper() {
    for (auto& disconnect : disconnects_) disconnect();
}

void SignalMapper::setWorkspace(const std::shared_ptr<Workspace>& workspace) {
    MutexLock lock(lock_);
    workspace_ = workspace;
}

std::shared_ptr<Workspace> SignalMapper::workspace() const {
    MutexLock lock(lock_);
    return workspace_;
}

void SignalMapper::post(std::function<void()> call, Object* subject) {
    Message message;
    message.setSubject(subject);
    message.call = std::move(call);
    enqueue(std::move(message));
}

void SignalMapper::enqueue(Message message) {
    MutexLock lock(lock_);
    if (message.document != workspace_) return;
    queue_.push_back(std::move(message));
    const bool was_pending = pending_;
    pending_ = true;
    lock.unlock();
    if (!was_pending) Q_EMIT messageReady();
}

void SignalMapper::onMessageReady() {
    std::vector<Message> batch;
    std::shared_ptr<Workspace> current;
    {
        MutexLock lock(lock_);
        batch.swap(queue_);
        pending_ = false;
        current = workspace_;
    }
    // The calls run without the lock, so a called function may post again.
    for (const Message& message : batch) {
        if (message.document == current) message.call();
    }
}

}  // namespace quarvel
