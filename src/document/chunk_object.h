#pragma once

#include "document/object.h"
#include "document/sigslot.h"

#include <atomic>
#include <memory>
#include <string>

namespace quarvel {

class Chunk;
class Frame;

// The base of every chunk-level document object (the chunk itself, its frames, sensors,
// cameras, markers, scale bars, groups and asset entries): a label, enabled and selected flags,
// a weak link to the owning chunk and change notification. A change marks the owning chunk
// modified and is announced on one of three process-wide signals on the changing thread.
//
// Locking: the label is guarded by the type lock, which is released before any virtual call or
// emission. The flags are single bytes read without a lock by the element filters. The owner
// link is set at construction (setChunk only before the object is shared).
class ChunkObject : public Object {
public:
    ChunkObject(int type, int key, const std::shared_ptr<Chunk>& owner);
    ~ChunkObject() override;

    std::string label() const;
    // Always marks and announces flag 1, also for an unchanged label.
    void setLabel(const std::string& label);

    bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
    bool selected() const { return selected_.load(std::memory_order_relaxed); }

    // An unchanged value does nothing. A new value marks the owner chunk modified (flag 0) and
    // is announced on enabledSignal unless this object's signals are blocked.
    virtual void setEnabled(bool enabled);
    // Selection never marks anything modified; announced on selectedSignal unless blocked.
    virtual void setSelected(bool selected);
    // Marks the owner chunk modified (whatever modified says; only chunks and frames keep a
    // flag of their own) and announces flags when they are not 0.
    virtual void setModified(bool modified, int flags);
    // A change of the object's own properties (metadata): flag 2.
    void markModified() override { setModified(true, 2); }
    // Announces flags on modifiedSignal unless this object's signals are blocked.
    void notifyModified(int flags);

    // The owner chunk; empty when there is none or it is gone. Never throws.
    std::shared_ptr<Chunk> chunk() const { return chunk_.lock(); }
    void setChunk(const std::shared_ptr<Chunk>& chunk) { chunk_ = chunk; }

    // Takes over label, flags and (shared) metadata of other; type, key and owner stay. No
    // mark, no notification.
    void copyFrom(const ChunkObject& other);

    static sigslot::signal_list1<ChunkObject*>& selectedSignal();
    static sigslot::signal_list1<ChunkObject*>& enabledSignal();
    static sigslot::signal_list2<ChunkObject*, int>& modifiedSignal();

protected:
    // Stores the flag; the caller announces.
    void storeEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }

private:
    std::string label_;
    std::atomic<bool> enabled_{true};
    std::atomic<bool> selected_{false};
    std::weak_ptr<Chunk> chunk_;
};

// The base of the frame-level objects (per-frame cameras, markers, scale bars and the assets): a
// weak link to the owning frame and, for element counterparts, the chunk-level object it stands
// for. A change marks the owning frame modified and is announced on its own process-wide signal.
class FrameObject : public Object {
public:
    FrameObject(int type, int key, const std::shared_ptr<Frame>& frame);
    // A counterpart of base in frame: its key is the base's key. base must not be empty.
    FrameObject(int type,
                const std::shared_ptr<Frame>& frame,
                const std::shared_ptr<ChunkObject>& base);
    ~FrameObject() override;

    std::shared_ptr<Frame> frame() const { return frame_.lock(); }
    void setFrame(const std::shared_ptr<Frame>& frame) { frame_ = frame; }
    // The owning frame's chunk; empty when the frame or its chunk is gone.
    std::shared_ptr<Chunk> chunk() const;
    // The chunk-level object this one stands for in its frame (for an asset, its chunk-level
    // entry); may be empty. Set while the object is built or stored, before it is shared.
    std::shared_ptr<ChunkObject> base() const { return base_; }
    // Replaces the base and takes its key (-1 for an empty base).
    void setBase(const std::shared_ptr<ChunkObject>& base);

    // Marks the owning frame modified and announces non-zero flags.
    virtual void setModified(bool modified, int flags);
    void markModified() override { setModified(true, 1); }
    void notifyModified(int flags);

    static sigslot::signal_list2<FrameObject*, int>& modifiedSignal();

private:
    std::shared_ptr<ChunkObject> base_;
    std::weak_ptr<Frame> frame_;
};

}  // namespace quarvel
