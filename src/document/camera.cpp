#include "document/camera.h"

#include "core/exceptions.h"
#include "core/mutex.h"
#include "core/rotation.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/group.h"
#include "document/meta_data.h"
#include "document/sensor.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <iostream>
#include <map>
#include <stdexcept>

namespace quarvel {

std::shared_ptr<Photo> Photo::clone() const {
    auto copy = std::make_shared<Photo>(*this);
    if (meta) copy->meta = std::make_shared<MetaData>(*meta);
    return copy;
}

CameraBase::CameraBase(const std::shared_ptr<Chunk>& chunk, int key)
    : ChunkObject(kType, key, chunk) {}

std::shared_ptr<CameraBase> CameraBase::self() const {
    return std::const_pointer_cast<CameraBase>(
        std::static_pointer_cast<const CameraBase>(shared_from_this()));
}

std::shared_ptr<Sensor> CameraBase::sensor() const {
    MutexLock lock(mutex());
    return sensor_;
}

void CameraBase::setSensor(const std::shared_ptr<Sensor>& sensor) {
    {
        MutexLock lock(mutex());
        sensor_ = sensor;
    }
    setModified(true, 0x8000);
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
    setModified(true, 0x2000);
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
    setModified(true, 0x400);
}

int CameraBase::orientation() const {
    MutexLock lock(mutex());
    return orientation_;
}

void CameraBase::setOrientation(int orientation) {
    {
        MutexLock lock(mutex());
        if (orientation_ == orientation) return;
        orientation_ = orientation;
    }
    setModified(true, 0x200);
}

void CameraBase::rotateLeft() {
    switch (orientation()) {
        case 3:
            setOrientation(6);
            break;
        case 6:
            setOrientation(1);
            break;
        case 8:
            setOrientation(3);
            break;
        default:
            setOrientation(8);
            break;
    }
}

void CameraBase::rotateRight() {
    switch (orientation()) {
        case 3:
            setOrientation(8);
            break;
        case 6:
            setOrientation(3);
            break;
        case 8:
            setOrientation(1);
            break;
        default:
            setOrientation(6);
            break;
    }
}

int CameraBase::effectiveOrientation() const {
    return master()->orientation();
}

void CameraBase::setRollingShutter(const RollingShutter& rolling_shutter) {
    MutexLock lock(mutex());
    rolling_shutter_ = rolling_shutter;
}

void CameraBase::resetRollingShutter() {
    setRollingShutter(RollingShutter());
}

bool CameraBase::hasRollingShutter() const {
    MutexLock lock(mutex());
    return !rolling_shutter_.isZero();
}

RollingShutter CameraBase::rollingShutter() const {
    std::shared_ptr<Sensor> s = sensor();
    if (!s || !s->rollingShutterEnabled()) return RollingShutter();
    MutexLock lock(mutex());
    return rolling_shutter_;
}

Calibration CameraBase::calibration() const {
    std::shared_ptr<Sensor> s = sensor();
    return s ? s->calibration() : Calibration();
}

uint64_t CameraBase::imageWidth() const {
    std::shared_ptr<Sensor> s = sensor();
    return s ? s->width() : 0;
}

uint64_t CameraBase::imageHeight() const {
    std::shared_ptr<Sensor> s = sensor();
    return s ? s->height() : 0;
}

vector4<double> CameraBase::imageRegion() const {
    std::shared_ptr<Sensor> s = sensor();
    if (!s) return vector4<double>(DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX);
    const std::array<double, 4> r = s->imageRegion();
    return vector4<double>(r[0], r[1], r[2], r[3]);
}

int CameraBase::sensorType() const {
    std::shared_ptr<Sensor> s = sensor();
    return s ? s->sensorType() : 1;
}

bool CameraBase::hasOwnTransform() const {
    MutexLock lock(mutex());
    return has_transform_;
}

bool CameraBase::hasTransform() const {
    return master()->hasOwnTransform();
}

matrix4x4<double> CameraBase::storedTransform() const {
    MutexLock lock(mutex());
    return transform_;
}

matrix4x4<double> CameraBase::normalizeTransform(const matrix4x4<double>& t) {
    matrix4x4<double> m = t;
    const double w = m(3, 3);
    if (w != 0) {
        const double s = 1 / w;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) m(r, c) *= s;
    }
    matrix3x3<double> block;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) block(r, c) = m(r, c);
    const matrix3x3<double> rotation = rotationFromVector(rotationVectorFromMatrix(block));
    matrix4x4<double> out = matrix4x4<double>::identityMatrix();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) out(r, c) = rotation(r, c);
        out(r, 3) = m(r, 3);
    }
    return out;
}

void CameraBase::setTransform(const matrix4x4<double>& transform) {
    const matrix4x4<double> rigid = normalizeTransform(transform);
    {
        MutexLock lock(mutex());
        transform_ = rigid;
        has_transform_ = true;
    }
    setModified(true, 0x100);
}

void CameraBase::resetTransform() {
    {
        MutexLock lock(mutex());
        if (!has_transform_) return;
        has_transform_ = false;
        rolling_shutter_ = RollingShutter();
    }
    setModified(true, 0x100);
}

matrix4x4<double> CameraBase::masterTransform() const {
    std::shared_ptr<CameraBase> m = master();
    MutexLock lock(mutex());
    if (m->has_transform_) return m->transform_;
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

matrix3x4<double> CameraBase::pose() const {
    const matrix4x4<double> t = transform();
    double r[3][3];
    for (int c = 0; c < 3; ++c) {
        const double length = std::sqrt(t(0, c) * t(0, c) + t(1, c) * t(1, c) + t(2, c) * t(2, c));
        for (int row = 0; row < 3; ++row) r[row][c] = length > 0 ? t(row, c) / length : 0;
    }
    const double w = t(3, 3);
    const double c[3] = {t(0, 3) / w, t(1, 3) / w, t(2, 3) / w};
    matrix3x4<double> out;
    for (int row = 0; row < 3; ++row) {
        double translation = 0;
        for (int k = 0; k < 3; ++k) {
            out(row, k) = r[k][row];  // transposed
            translation -= r[k][row] * c[k];
        }
        out(row, 3) = translation;
    }
    return out;
}

bool CameraBase::isAligned() const {
    if (!hasTransform()) return false;
    std::shared_ptr<Sensor> s = sensor();
    return s && s->hasPlaneOffset();
}

void CameraBase::applyTransform(const matrix4x4<double>& m) {
    if (isAligned()) setTransform(m * transform());
    if (hasRollingShutter()) {
        double sum = 0;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) sum += m(r, c) * m(r, c);
        const double s = std::sqrt(sum / 3);
        RollingShutter stored;
        {
            MutexLock lock(mutex());
            stored = rolling_shutter_;
        }
        setRollingShutter(RollingShutter(stored.R, stored.O * s));
    }
}

void CameraBase::validateTransform() {
    if (!isAligned()) return;
    const matrix4x4<double> t = transform();
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            if (!std::isfinite(t(r, c))) {
                resetTransform();
                std::cout << "error detected in transform matrix, camera " << label() << std::endl;
                return;
            }
        }
    }
}

std::shared_ptr<CameraBase> CameraBase::master() const {
    {
        MutexLock lock(mutex());
        if (master_) return master_;
    }
    return self();
}

int CameraBase::masterKey() const {
    MutexLock lock(mutex());
    return master_ ? master_->key() : key();
}

KeySet CameraBase::slaveKeys() const {
    MutexLock lock(mutex());
    return slaves_;
}

std::vector<std::shared_ptr<CameraBase>> CameraBase::slaveCameras() const {
    std::shared_ptr<Chunk> owner = chunk();
    if (!owner) throw null_chunk();
    return owner->camerasByKeys(slaveKeys());
}

void CameraBase::setMaster(const std::shared_ptr<CameraBase>& new_master) {
    std::shared_ptr<CameraBase> m = new_master.get() == this ? nullptr : new_master;
    std::shared_ptr<CameraBase> previous;  // released after the lock
    {
        MutexLock lock(mutex());
        if (m == master_) return;
        if (m) {
            if (m->master_) throw std::runtime_error("Can't set slave camera as master");
            if (!slaves_.empty()) throw std::runtime_error("Can't set master camera as slave");
        }
        const auto own = static_cast<uint32_t>(key());
        if (master_) master_->slaves_.erase(own);
        if (m) m->slaves_.insert(own);
        previous = std::move(master_);
        master_ = m;
    }
    setModified(true, 0x4000);
}

int CameraBase::layerIndex() const {
    std::shared_ptr<Sensor> s = sensor();
    if (!s) throw null_sensor();
    return s->layerIndex();
}

int CameraBase::planeIndex() const {
    std::shared_ptr<Sensor> s = sensor();
    if (!s) throw null_sensor();
    return s->planeIndex();
}

std::set<int> CameraBase::layerIndices() const {
    std::shared_ptr<Sensor> s = sensor();
    if (!s) throw null_sensor();
    return s->layerIndices();
}

int CameraBase::primaryLayer() const {
    std::shared_ptr<Sensor> s = sensor();
    if (!s) return 0;
    return s->primaryLayer().first;
}

KeySet CameraBase::planeKeys() const {
    std::shared_ptr<CameraBase> m = master();
    KeySet keys = m->slaveKeys();
    keys.insert(static_cast<uint32_t>(m->key()));
    return keys;
}

KeySet CameraBase::layerPlaneKeys(int layer) const {
    std::shared_ptr<Chunk> owner = chunk();
    if (!owner) throw null_chunk();
    KeySet out;
    for (const auto& camera : owner->camerasByKeys(planeKeys()))
        if (camera->layerIndex() == layer) out.insert(static_cast<uint32_t>(camera->key()));
    return out;
}

std::vector<std::shared_ptr<CameraBase>> CameraBase::planeCameras() const {
    std::shared_ptr<Chunk> owner = chunk();
    if (!owner) throw null_chunk();
    std::map<int, std::shared_ptr<CameraBase>> by_sensor;
    for (auto& camera : owner->camerasByKeys(planeKeys())) {
        std::shared_ptr<Sensor> s = camera->sensor();
        if (!s) throw null_sensor();
        by_sensor[s->key()] = std::move(camera);
    }
    std::shared_ptr<Sensor> own = sensor();
    if (!own) throw null_sensor();
    std::vector<std::shared_ptr<CameraBase>> out;
    for (const auto& plane : own->planes()) {
        auto it = by_sensor.find(plane->key());
        if (it != by_sensor.end()) out.push_back(it->second);
    }
    return out;
}

std::vector<std::shared_ptr<CameraBase>> CameraBase::layerPlaneCameras(int layer) const {
    std::vector<std::shared_ptr<CameraBase>> out;
    for (auto& camera : planeCameras())
        if (camera->layerIndex() == layer) out.push_back(std::move(camera));
    return out;
}

std::vector<std::shared_ptr<CameraBase>> CameraBase::primaryLayerCameras() const {
    return layerPlaneCameras(primaryLayer());
}

KeySet CameraBase::masterKeys(const std::shared_ptr<Chunk>& chunk, const KeySet& keys) {
    if (!chunk) throw null_chunk();
    KeySet out;
    for (const auto& camera : chunk->camerasByKeys(keys))
        out.insert(static_cast<uint32_t>(camera->masterKey()));
    return out;
}

KeySet CameraBase::planeKeys(const std::shared_ptr<Chunk>& chunk, const KeySet& keys) {
    if (!chunk) throw null_chunk();
    KeySet out;
    for (const auto& camera : chunk->camerasByKeys(keys)) {
        const KeySet rig = camera->planeKeys();
        out.insert(rig.begin(), rig.end());
    }
    return out;
}

std::vector<std::shared_ptr<CameraBase>> CameraBase::planeCameras(
    const std::shared_ptr<Chunk>& chunk, const KeySet& keys) {
    return chunk->camerasByKeys(planeKeys(chunk, keys));
}

uint64_t CameraBase::frameCount() const {
    std::shared_ptr<Chunk> owner = chunk();
    return owner ? owner->frameCount() : 0;
}

void CameraBase::setEnabled(bool enabled) {
    ChunkObject::setEnabled(enabled);
    for (const auto& slave : slaveCameras()) slave->setEnabled(enabled);
}

void CameraBase::setSelected(bool selected) {
    ChunkObject::setSelected(selected);
    for (const auto& slave : slaveCameras()) slave->setSelected(selected);
}

bool CameraBase::matchesFlags(uint32_t flags) const {
    if ((flags & 0x01) && !enabled()) return false;
    if ((flags & 0x04) && !selected()) return false;
    if ((flags & 0x08) && !isMaster()) return false;
    if ((flags & 0x10) && !isSlave()) return false;
    if ((flags & 0x02) && !isAligned()) return false;
    if ((flags & 0x20) && layerIndex() != primaryLayer()) return false;
    return true;
}

void CameraBase::copyFrom(const CameraBase& other) {
    if (&other == this) return;
    ChunkObject::copyFrom(other);
    matrix4x4<double> transform;
    bool has_transform;
    Reference reference;
    int orientation;
    RollingShutter rolling_shutter;
    {
        // One type lock guards every camera.
        MutexLock lock(other.mutex());
        transform = other.transform_;
        has_transform = other.has_transform_;
        reference = other.reference_;
        orientation = other.orientation_;
        rolling_shutter = other.rolling_shutter_;
    }
    MutexLock lock(mutex());
    transform_ = transform;
    has_transform_ = has_transform;
    reference_ = reference;
    orientation_ = orientation;
    rolling_shutter_ = rolling_shutter;
}

}  // namespace quarvel
