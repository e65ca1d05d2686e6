#include "document/marker.h"

#include "core/mutex.h"
#include "document/camera.h"
#include "document/frame.h"
#include "document/group.h"
#include "document/sensor.h"

namespace quarvel {

MarkerBase::MarkerBase(const std::shared_ptr<Chunk>& chunk, int key)
    : ChunkObject(kType, key, chunk) {}

int MarkerBase::markerType() const {
    MutexLock lock(mutex());
    return marker_type_;
}

void MarkerBase::setType(int type) {
    {
        MutexLock lock(mutex());
        if (marker_type_ == type) return;
        marker_type_ = type;
    }
    setModified(true, 0x100);
}

MarkerBase::Reference MarkerBase::reference() const {
    MutexLock lock(mutex());
    return reference_;
}

void MarkerBase::setReference(const Reference& reference) {
    {
        MutexLock lock(mutex());
        reference_ = reference;
    }
    setModified(true, 0x800);
}

std::shared_ptr<Sensor> MarkerBase::sensor() const {
    MutexLock lock(mutex());
    return sensor_;
}

void MarkerBase::setSensor(const std::shared_ptr<Sensor>& sensor) {
    {
        MutexLock lock(mutex());
        sensor_ = sensor;
    }
    setModified(true, 0x400);
}

std::shared_ptr<MarkerGroup> MarkerBase::group() const {
    MutexLock lock(mutex());
    return group_.lock();
}

void MarkerBase::setGroup(const std::shared_ptr<MarkerGroup>& group) {
    {
        MutexLock lock(mutex());
        group_ = group;
    }
    setModified(true, 0x200);
}

bool MarkerBase::matchesFlags(uint32_t flags) const {
    const int type = markerType();
    if ((flags & 0x01) && type != kOrdinary) return false;
    if ((flags & 0x02) && type != kInternal) return false;
    if ((flags & 0x04) && type != kFiducial) return false;
    if ((flags & 0x08) && !selected()) return false;
    return true;
}

void MarkerBase::copyFrom(const MarkerBase& other) {
    if (&other == this) return;
    ChunkObject::copyFrom(other);
    int type;
    Reference reference;
    {
        MutexLock lock(other.mutex());
        type = other.marker_type_;
        reference = other.reference_;
    }
    MutexLock lock(mutex());
    marker_type_ = type;
    reference_ = reference;
}

Marker::Marker(const std::shared_ptr<Frame>& frame, const std::shared_ptr<MarkerBase>& base)
    : FrameObject(kType, base ? base->key() : -1, frame), base_(base) {}

Marker::Projection Marker::projection(uint32_t camera_key) const {
    MutexLock lock(mutex());
    const auto found = projections_.find(camera_key);
    return found == projections_.end() ? Projection() : found->second;
}

Marker::Projection Marker::projectionByCamera(const std::shared_ptr<Camera>& camera) const {
    if (!camera) return Projection();
    return projection(static_cast<uint32_t>(camera->key()));
}

bool Marker::hasProjection(uint32_t camera_key) const {
    MutexLock lock(mutex());
    return projections_.count(camera_key) != 0;
}

bool Marker::hasProjectionByCamera(const std::shared_ptr<Camera>& camera) const {
    return camera && hasProjection(static_cast<uint32_t>(camera->key()));
}

KeySet Marker::projectionKeys() const {
    KeySet keys;
    MutexLock lock(mutex());
    for (const auto& entry : projections_) keys.insert(keys.end(), entry.first);
    return keys;
}

std::map<uint32_t, Marker::Projection> Marker::projections() const {
    MutexLock lock(mutex());
    return projections_;
}

void Marker::announce(int flags) {
    // A marker whose frame is gone still keeps its map; only the frame mark is skipped.
    if (std::shared_ptr<Frame> owner = frame()) owner->setModified(true);
    notifyModified(flags);
}

void Marker::setProjection(uint32_t camera_key, const Projection& projection) {
    {
        MutexLock lock(mutex());
        projections_[camera_key] = projection;
    }
    announce(0x1000);
}

void Marker::setProjectionByCamera(const std::shared_ptr<Camera>& camera,
                                   const Projection& projection) {
    if (camera) setProjection(static_cast<uint32_t>(camera->key()), projection);
}

void Marker::setProjections(const std::map<uint32_t, Projection>& projections) {
    {
        MutexLock lock(mutex());
        projections_ = projections;
    }
    announce(0x1000);
}

void Marker::removeProjection(uint32_t camera_key) {
    {
        MutexLock lock(mutex());
        if (projections_.erase(camera_key) == 0) return;
    }
    announce(0x1000);
}

void Marker::removeProjectionByCamera(const std::shared_ptr<Camera>& camera) {
    if (camera) removeProjection(static_cast<uint32_t>(camera->key()));
}

void Marker::removeProjections(const KeySet& camera_keys) {
    {
        MutexLock lock(mutex());
        for (uint32_t key : camera_keys) projections_.erase(key);
    }
    if (std::shared_ptr<Frame> owner = frame()) owner->setModified(true);
}

}  // namespace quarvel
