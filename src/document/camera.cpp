#include "document/camera.h"

#include "core/exceptions.h"
#include "core/mutex.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/group.h"
#include "document/meta_data.h"
#include "document/sensor.h"

#include <algorithm>
#include <stdexcept>

namespace quarvel {

std::shared_ptr<Photo> Photo::clone() const {
    auto copy = std::make_shared<Photo>(*this);
    if (meta) copy->meta = std::make_shared<MetaData>(*meta);
    return copy;
}

CameraBase::CameraBase(const std::shared_ptr<Chunk>& chunk, int key)
    : ChunkObject(kType, key, chunk) {}

std::shared_ptr<Sensor> CameraBase::sensor() const {
    MutexLock lock(mutex());
    return sensor_;
}

void CameraBase::setSensor(const std::shared_ptr<Sensor>& sensor) {
    {
        MutexLock lock(mutex());
        sensor_ = sensor;
    }
    setModified(true, 0);
}

std::shared_ptr<CameraGroup> CameraBase::group() const {
    MutexLock lock(mutex());
    return group_;
}

void CameraBase::setGroup(const std::shared_ptr<CameraGroup>& group) {
    {
        MutexLock lock(mutex());
        group_ = group;
    }
    setModified(true, 0);
}

CameraBase::Reference CameraBase::reference() const {
    MutexLock lock(mutex());
    return reference_;
}

void CameraBase::setReference(const Reference& reference) {
    {
        MutexLock lock(mutex());
        reference_ = reference;
    }
    setModified(true, 0x100);
}

int CameraBase::orientation() const {
    MutexLock lock(mutex());
    return orientation_;
}

void CameraBase::setOrientation(int orientation) {
    {
        MutexLock lock(mutex());
        orientation_ = orientation;
    }
    setModified(true, 0x100);
}

bool CameraBase::hasTransform() const {
    MutexLock lock(mutex());
    return has_transform_;
}

matrix4x4<double> CameraBase::storedTransform() const {
    MutexLock lock(mutex());
    return transform_;
}

void CameraBase::setTransform(const matrix4x4<double>& transform) {
    {
        MutexLock lock(mutex());
        transform_ = transform;
        has_transform_ = true;
    }
    setModified(true, 0x100);
}

void CameraBase::resetTransform() {
    {
        MutexLock lock(mutex());
        if (!has_transform_) return;
        has_transform_ = false;
        transform_ = matrix4x4<double>();
    }
    setModified(true, 0x100);
}

matrix4x4<double> CameraBase::masterTransform() const {
    std::shared_ptr<CameraBase> m = master();
    MutexLock lock(mutex());
    if (m && m->has_transform_) return m->transform_;
    return matrix4x4<double>::identityMatrix();
}

matrix4x4<double> CameraBase::transform() const {
    std::shared_ptr<Sensor> s = sensor();
    if (!s) return matrix4x4<double>::identityMatrix();
    return masterTransform() * s->planeTransform();
}

vector3<double> CameraBase::center() const {
    const matrix4x4<double> m = transform();
    const double w = m(3, 3);
    return vector3<double>(m(0, 3) / w, m(1, 3) / w, m(2, 3) / w);
}

bool CameraBase::isAligned() const {
    std::shared_ptr<CameraBase> m;
    bool slave;
    {
        MutexLock lock(mutex());
        slave = master_key_ != -1;
        m = master_.lock();
    }
    if (slave && !m) throw null_camera();
    if (!m)
        m = std::const_pointer_cast<CameraBase>(
            std::static_pointer_cast<const CameraBase>(shared_from_this()));
    if (!m->hasTransform()) return false;
    std::shared_ptr<Sensor> s = sensor();
    return s && s->hasPlaneOffset();
}

std::shared_ptr<CameraBase> CameraBase::master() const {
    std::shared_ptr<CameraBase> m;
    {
        MutexLock lock(mutex());
        m = master_.lock();
    }
    if (m) return m;
    return std::const_pointer_cast<CameraBase>(
        std::static_pointer_cast<const CameraBase>(shared_from_this()));
}

int CameraBase::masterKey() const {
    MutexLock lock(mutex());
    return master_key_ == -1 ? key() : master_key_;
}

KeySet CameraBase::slaves() const {
    MutexLock lock(mutex());
    return slaves_;
}

void CameraBase::setMaster(const std::shared_ptr<CameraBase>& new_master) {
    std::shared_ptr<CameraBase> m = new_master.get() == this ? nullptr : new_master;
    {
        MutexLock lock(mutex());
        std::shared_ptr<CameraBase> current = master_.lock();
        if (m == current && (m || master_key_ == -1)) return;
        if (m) {
            if (m->master_key_ != -1) throw std::runtime_error("Can't set slave camera as master");
            if (!slaves_.empty()) throw std::runtime_error("Can't set master camera as slave");
        }
        if (current) current->slaves_.erase(static_cast<uint32_t>(key()));
        if (m) m->slaves_.insert(static_cast<uint32_t>(key()));
        master_ = m;
        master_key_ = m ? m->key() : -1;
    }
    setModified(true, 0x100);
}

int CameraBase::layerIndex() const {
    std::shared_ptr<Sensor> s = sensor();
    if (!s) throw null_sensor();
    return s->layerIndex();
}

int CameraBase::primaryLayerIndex() const {
    std::shared_ptr<Sensor> s = sensor();
    if (!s) return 0;
    return s->primaryLayer().first;
}

int CameraBase::planeIndex() const {
    std::shared_ptr<Sensor> s = sensor();
    if (!s) throw null_sensor();
    return s->planeIndex();
}

std::vector<std::shared_ptr<CameraBase>> CameraBase::planes() const {
    std::shared_ptr<CameraBase> m = master();
    std::vector<std::shared_ptr<CameraBase>> rig{m};
    const KeySet slave_keys = m->slaves();
    if (!slave_keys.empty()) {
        std::shared_ptr<Chunk> owner = chunk();
        if (!owner) throw null_chunk();
        for (auto& camera : owner->camerasByKeys(slave_keys)) rig.push_back(std::move(camera));
    }
    std::vector<std::pair<int, std::shared_ptr<CameraBase>>> ordered;
    for (auto& camera : rig) {
        if (!camera->sensor()) throw null_sensor();
        ordered.emplace_back(camera->planeIndex(), std::move(camera));
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return a.first < b.first;
    });
    std::vector<std::shared_ptr<CameraBase>> out;
    for (auto& entry : ordered) out.push_back(std::move(entry.second));
    return out;
}

void CameraBase::setEnabled(bool enabled) {
    ChunkObject::setEnabled(enabled);
    std::shared_ptr<Chunk> owner = chunk();
    if (!owner) throw null_chunk();
    for (const auto& slave : owner->camerasByKeys(slaves())) slave->setEnabled(enabled);
}

void CameraBase::setSelected(bool selected) {
    ChunkObject::setSelected(selected);
    std::shared_ptr<Chunk> owner = chunk();
    if (!owner) throw null_chunk();
    for (const auto& slave : owner->camerasByKeys(slaves())) slave->setSelected(selected);
}

bool CameraBase::matchesFlags(uint32_t flags) const {
    if ((flags & 0x01) && !enabled()) return false;
    if ((flags & 0x04) && !selected()) return false;
    if ((flags & 0x08) && !isMaster()) return false;
    if ((flags & 0x10) && !isSlave()) return false;
    if ((flags & 0x02) && !isAligned()) return false;
    if ((flags & 0x20) && layerIndex() != primaryLayerIndex()) return false;
    return true;
}

void CameraBase::copyFrom(const CameraBase& other) {
    if (&other == this) return;
    ChunkObject::copyFrom(other);
    matrix4x4<double> transform;
    bool has_transform;
    Reference reference;
    int orientation;
    {
        MutexLock lock(other.mutex());
        transform = other.transform_;
        has_transform = other.has_transform_;
        reference = other.reference_;
        orientation = other.orientation_;
    }
    MutexLock lock(mutex());
    transform_ = transform;
    has_transform_ = has_transform;
    reference_ = reference;
    orientation_ = orientation;
}

Camera::Camera(const std::shared_ptr<Frame>& frame, const std::shared_ptr<CameraBase>& base)
    : FrameObject(kType, base ? base->key() : -1, frame), base_(base) {}

std::shared_ptr<Photo> Camera::photo() const {
    MutexLock lock(mutex());
    return photo_;
}

void Camera::setPhoto(const std::shared_ptr<Photo>& photo) {
    {
        MutexLock lock(mutex());
        photo_ = photo;
    }
    setModified(true, 2);
}

}  // namespace quarvel

namespace quarvel {

std::vector<Vignetting::ChannelTransform> Camera::vignetting() const {
    MutexLock lock(mutex());
    return vignetting_;
}

void Camera::setVignetting(const std::vector<Vignetting::ChannelTransform>& vignetting) {
    {
        MutexLock lock(mutex());
        vignetting_ = vignetting;
    }
    setModified(true, 0);
}

bool Camera::hasVignetting() const {
    MutexLock lock(mutex());
    return !vignetting_.empty();
}

}  // namespace quarvel
