#include "document/chunk_object.h"

#include "core/mutex.h"
#include "document/chunk.h"
#include "document/frame.h"

#include <stdexcept>

namespace quarvel {

ChunkObject::ChunkObject(int type, int key, const std::shared_ptr<Chunk>& owner)
    : Object(type, key), chunk_(owner) {}

ChunkObject::~ChunkObject() = default;

std::string ChunkObject::label() const {
    MutexLock lock(mutex());
    return label_;
}

void ChunkObject::setLabel(const std::string& label) {
    {
        MutexLock lock(mutex());
        label_ = label;
    }
    setModified(true, 1);
}

void ChunkObject::setEnabled(bool enabled) {
    if (this->enabled() == enabled) return;
    storeEnabled(enabled);
    setModified(true, 0);
    if (!signalsBlocked()) enabledSignal().emit(this);
}

void ChunkObject::setSelected(bool selected) {
    if (this->selected() == selected) return;
    selected_.store(selected, std::memory_order_relaxed);
    if (!signalsBlocked()) selectedSignal().emit(this);
}

void ChunkObject::setModified(bool /*modified*/, int flags) {
    std::shared_ptr<Chunk> owner = chunk();
    if (owner && owner.get() != this) owner->setModified(true, 0);
    if (flags != 0) notifyModified(flags);
}

void ChunkObject::notifyModified(int flags) {
    if (signalsBlocked()) return;
    modifiedSignal().emit(this, flags);
}

void ChunkObject::copyFrom(const ChunkObject& other) {
    if (&other == this) return;
    copyMeta(other);
    const std::string label = other.label();
    {
        MutexLock lock(mutex());
        label_ = label;
    }
    enabled_.store(other.enabled(), std::memory_order_relaxed);
    selected_.store(other.selected(), std::memory_order_relaxed);
}

sigslot::signal_list1<ChunkObject*>& ChunkObject::selectedSignal() {
    static sigslot::signal_list1<ChunkObject*> signal;
    return signal;
}

sigslot::signal_list1<ChunkObject*>& ChunkObject::enabledSignal() {
    static sigslot::signal_list1<ChunkObject*> signal;
    return signal;
}

sigslot::signal_list2<ChunkObject*, int>& ChunkObject::modifiedSignal() {
    static sigslot::signal_list2<ChunkObject*, int> signal;
    return signal;
}

FrameObject::FrameObject(int type, int key, const std::shared_ptr<Frame>& frame)
    : Object(type, key), frame_(frame) {}

FrameObject::FrameObject(int type,
                         const std::shared_ptr<Frame>& frame,
                         const std::shared_ptr<ChunkObject>& base)
    : Object(type, base ? base->key() : -1), base_(base), frame_(frame) {
    if (!base) throw std::invalid_argument("Frame object without chunk-level object");
}

FrameObject::~FrameObject() = default;

std::shared_ptr<Chunk> FrameObject::chunk() const {
    std::shared_ptr<Frame> owner = frame();
    return owner ? owner->chunk() : nullptr;
}

void FrameObject::setBase(const std::shared_ptr<ChunkObject>& base) {
    base_ = base;
    setKey(base ? base->key() : -1);
}

void FrameObject::setModified(bool /*modified*/, int flags) {
    if (std::shared_ptr<Frame> owner = frame()) owner->setModified(true);
    if (flags != 0) notifyModified(flags);
}

void FrameObject::notifyModified(int flags) {
    if (signalsBlocked()) return;
    modifiedSignal().emit(this, flags);
}

sigslot::signal_list2<FrameObject*, int>& FrameObject::modifiedSignal() {
    static sigslot::signal_list2<FrameObject*, int> signal;
    return signal;
}

}  // namespace quarvel
