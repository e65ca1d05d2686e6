#include "document/scalebar.h"

#include "core/mutex.h"
#include "document/camera.h"
#include "document/frame.h"
#include "document/group.h"
#include "document/marker.h"

namespace quarvel {

ScalebarBase::ScalebarBase(const std::shared_ptr<Chunk>& chunk, int key)
    : ChunkObject(kType, key, chunk) {}

void ScalebarBase::setCameras(const std::shared_ptr<CameraBase>& a,
                              const std::shared_ptr<CameraBase>& b) {
    camera1_ = a;
    camera2_ = b;
}

void ScalebarBase::setMarkers(const std::shared_ptr<MarkerBase>& a,
                              const std::shared_ptr<MarkerBase>& b) {
    marker1_ = a;
    marker2_ = b;
}

ScalebarBase::Reference ScalebarBase::reference() const {
    MutexLock lock(mutex());
    return reference_;
}

void ScalebarBase::setReference(const Reference& reference) {
    {
        MutexLock lock(mutex());
        reference_ = reference;
    }
    setModified(true, 0x1);
}

std::shared_ptr<ScalebarGroup> ScalebarBase::group() const {
    MutexLock lock(mutex());
    return group_.lock();
}

void ScalebarBase::setGroup(const std::shared_ptr<ScalebarGroup>& group) {
    {
        MutexLock lock(mutex());
        group_ = group;
    }
    setModified(true, 0x2);
}

bool ScalebarBase::matchesFlags(uint32_t flags) const {
    return !(flags & 0x01) || selected();
}

void ScalebarBase::copyFrom(const ScalebarBase& other) {
    if (&other == this) return;
    ChunkObject::copyFrom(other);
    const Reference reference = other.reference();
    MutexLock lock(mutex());
    reference_ = reference;
}

Scalebar::Scalebar(const std::shared_ptr<Frame>& frame, const std::shared_ptr<ScalebarBase>& base)
    : FrameObject(kType, base ? base->key() : -1, frame), base_(base) {}

void Scalebar::setMarkers(const std::shared_ptr<Marker>& a, const std::shared_ptr<Marker>& b) {
    marker1_ = a;
    marker2_ = b;
}

void Scalebar::setCameras(const std::shared_ptr<Camera>& a, const std::shared_ptr<Camera>& b) {
    camera1_ = a;
    camera2_ = b;
}

}  // namespace quarvel
