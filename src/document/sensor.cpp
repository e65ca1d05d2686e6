#include "document/sensor.h"

#include "core/exceptions.h"
#include "core/mutex.h"
#include "document/chunk.h"

#include <cmath>
#include <map>
#include <stdexcept>

namespace quarvel {

Sensor::Sensor(const std::shared_ptr<Chunk>& chunk, int key) : ChunkObject(kType, key, chunk) {}

Sensor::Record Sensor::record() const {
    MutexLock lock(mutex());
    return record_;
}

void Sensor::setRecord(const Record& record) {
    {
        MutexLock lock(mutex());
        record_ = record;
    }
    setModified(true, 0x100);
}

std::vector<Band> Sensor::bands() const {
    MutexLock lock(mutex());
    return record_.bands;
}

int Sensor::layerIndex() const {
    MutexLock lock(mutex());
    return record_.layer_index;
}

bool Sensor::film() const {
    MutexLock lock(mutex());
    return record_.film;
}

std::shared_ptr<const Calibration> Sensor::calibration() const {
    MutexLock lock(mutex());
    return calibration_;
}

bool Sensor::hasCalibration() const {
    MutexLock lock(mutex());
    return calibration_ != nullptr;
}

void Sensor::setCalibration(const std::shared_ptr<const Calibration>& calibration) {
    {
        MutexLock lock(mutex());
        calibration_ = calibration;
    }
    setModified(true, 0x100);
}

void Sensor::resetCalibration() {
    std::shared_ptr<const Calibration> previous;
    {
        MutexLock lock(mutex());
        previous.swap(calibration_);
    }
    if (previous) setModified(true, 0x100);
}

bool Sensor::hasUserCalibration() const {
    MutexLock lock(mutex());
    return user_calibration_ != nullptr;
}

Calibration Sensor::userCalibration() const {
    std::shared_ptr<const Calibration> user;
    int type = 1;
    {
        MutexLock lock(mutex());
        user = user_calibration_;
        type = record_.type;
    }
    return user ? *user : defaultCalibration(type);
}

void Sensor::setUserCalibration(const Calibration& calibration) {
    auto stored = std::make_shared<Calibration>(calibration);
    stored->updateDistortionLimit();
    {
        MutexLock lock(mutex());
        user_calibration_ = std::move(stored);
    }
    notifyModified(0x200);
}

void Sensor::resetUserCalibration() {
    {
        MutexLock lock(mutex());
        user_calibration_.reset();
    }
    notifyModified(0x200);
}

Calibration Sensor::defaultCalibration(int type) const {
    const Record r = record();
    Calibration c(type, r.width, r.height);
    c.f = c.cx = c.cy = c.b1 = c.b2 = 0;
    c.brown = BrownCorrection();
    const double w = static_cast<double>(r.width), h = static_cast<double>(r.height);
    constexpr double kTwoPi = 6.283185307179586;
    if (type >= 0 && type <= 3) {
        // 1872 = 36^2 + 24^2: a 50 mm lens on a full frame.
        c.f = 50 * std::sqrt((w * w + h * h) / 1872);
        if (type == 1 || type == 2) {
            if (r.film) {
                if (r.focal_length != 0) c.f = r.focal_length;
            } else if (r.focal_length != 0 && r.pixel_width != 0 && r.pixel_height != 0) {
                const double f = r.focal_length / r.pixel_height;
                const double b1 = r.focal_length / r.pixel_width - f;
                // Pixel sizes come from photo tags; a quotient that overflows is not a lens.
                if (std::isfinite(f) && std::isfinite(b1)) {
                    c.f = f;
                    c.b1 = b1;
                }
            }
        }
    } else if (type == 4 || type == 6) {
        c.f = w / kTwoPi;
    } else if (type == 5 || type == 7) {
        c.f = h / kTwoPi;
    }
    if (c.f == 0) c.f = 50;
    return c;
}

Calibration Sensor::initialCalibration() const {
    std::shared_ptr<const Calibration> user;
    int type = 1;
    {
        MutexLock lock(mutex());
        user = user_calibration_;
        type = record_.type;
    }
    if (user && user->type == type) return *user;
    return defaultCalibration(type);
}

bool Sensor::isPrecalibrated() const {
    const Record r = record();
    if (r.type != 1 && r.type != 2) return true;
    return r.focal_length != 0 && r.pixel_width != 0 && r.pixel_height != 0;
}

Sensor::Radiometry Sensor::radiometry() const {
    MutexLock lock(mutex());
    return radiometry_;
}

bool Sensor::rollingShutterEnabled() const {
    MutexLock lock(mutex());
    return radiometry_.rolling_shutter;
}

void Sensor::setRollingShutterEnabled(bool enabled) {
    {
        MutexLock lock(mutex());
        if (radiometry_.rolling_shutter == enabled) return;
        radiometry_.rolling_shutter = enabled;
    }
    setModified(true, 0x100);
}

bool Sensor::normalizeSensitivity() const {
    MutexLock lock(mutex());
    return radiometry_.normalize_sensitivity;
}

bool Sensor::normalizeToFloat() const {
    MutexLock lock(mutex());
    return radiometry_.normalize_to_float;
}

void Sensor::setNormalizeSensitivity(bool normalize) {
    {
        MutexLock lock(mutex());
        if (radiometry_.normalize_sensitivity == normalize) return;
        radiometry_.normalize_sensitivity = normalize;
    }
    setModified(true, 0x1000);
}

void Sensor::setNormalizeToFloat(bool normalize) {
    {
        MutexLock lock(mutex());
        if (radiometry_.normalize_to_float == normalize) return;
        radiometry_.normalize_to_float = normalize;
    }
    setModified(true, 0x1000);
}

std::vector<double> Sensor::blackLevel() const {
    MutexLock lock(mutex());
    return radiometry_.black_level;
}

bool Sensor::hasBlackLevel() const {
    MutexLock lock(mutex());
    return !radiometry_.black_level.empty();
}

void Sensor::setBlackLevel(const std::vector<double>& levels) {
    {
        MutexLock lock(mutex());
        radiometry_.black_level = levels;
    }
    setModified(true, 0x1000);
}

std::vector<double> Sensor::sensitivity() const {
    MutexLock lock(mutex());
    return radiometry_.sensitivity;
}

bool Sensor::hasSensitivity() const {
    MutexLock lock(mutex());
    return !radiometry_.sensitivity.empty();
}

void Sensor::setSensitivity(const std::vector<double>& values) {
    {
        MutexLock lock(mutex());
        radiometry_.sensitivity = values;
    }
    setModified(true, 0x1000);
}

Vignetting Sensor::vignetting() const {
    MutexLock lock(mutex());
    return radiometry_.vignetting;
}

bool Sensor::hasVignetting() const {
    MutexLock lock(mutex());
    return !radiometry_.vignetting.channels.empty();
}

void Sensor::setVignetting(const Vignetting& vignetting) {
    {
        MutexLock lock(mutex());
        radiometry_.vignetting = vignetting;
    }
    setModified(true, 0x400);
}

void Sensor::resetVignetting() {
    {
        MutexLock lock(mutex());
        if (radiometry_.vignetting.channels.empty()) return;
        radiometry_.vignetting = Vignetting();
    }
    setModified(true, 0x400);
}

bool Sensor::hasPlaneRotation() const {
    MutexLock lock(mutex());
    return has_plane_rotation_;
}

bool Sensor::hasPlaneLocation() const {
    MutexLock lock(mutex());
    return has_plane_location_;
}

matrix3x3<double> Sensor::planeRotation() const {
    MutexLock lock(mutex());
    return plane_rotation_;
}

vector3<double> Sensor::planeLocation() const {
    MutexLock lock(mutex());
    return plane_location_;
}

void Sensor::setPlaneRotation(const matrix3x3<double>& rotation) {
    {
        MutexLock lock(mutex());
        plane_rotation_ = rotation;
        has_plane_rotation_ = true;
    }
    notifyModified(0x800);
}

void Sensor::setPlaneLocation(const vector3<double>& location) {
    {
        MutexLock lock(mutex());
        plane_location_ = location;
        has_plane_location_ = true;
    }
    notifyModified(0x800);
}

void Sensor::resetPlaneRotation() {
    bool was_set;
    {
        MutexLock lock(mutex());
        was_set = has_plane_rotation_;
        has_plane_rotation_ = false;
        plane_rotation_ = matrix3x3<double>::identityMatrix();
    }
    if (was_set) notifyModified(0x800);
}

matrix4x4<double> Sensor::planeTransform() const {
    MutexLock lock(mutex());
    matrix4x4<double> m = matrix4x4<double>::identityMatrix();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) m(r, c) = plane_rotation_(r, c);
        m(r, 3) = plane_location_[r];
    }
    return m;
}

std::shared_ptr<Sensor> Sensor::master() const {
    std::shared_ptr<Sensor> m;
    {
        MutexLock lock(mutex());
        m = master_.lock();
    }
    if (m) return m;
    return std::const_pointer_cast<Sensor>(
        std::static_pointer_cast<const Sensor>(shared_from_this()));
}

int Sensor::masterKey() const {
    MutexLock lock(mutex());
    return master_key_ == -1 ? key() : master_key_;
}

KeySet Sensor::slaves() const {
    MutexLock lock(mutex());
    return slaves_;
}

void Sensor::setMaster(const std::shared_ptr<Sensor>& new_master) {
    std::shared_ptr<Sensor> m = new_master.get() == this ? nullptr : new_master;
    {
        MutexLock lock(mutex());
        std::shared_ptr<Sensor> current = master_.lock();
        if (m == current && (m || master_key_ == -1)) return;
        // Every sensor shares this type lock, so the other sensors' links are read and written
        // directly under the one hold.
        if (m) {
            if (m->master_key_ != -1) throw std::runtime_error("Can't set slave sensor as master");
            if (!slaves_.empty()) throw std::runtime_error("Can't set master sensor as slave");
        }
        if (current) current->slaves_.erase(static_cast<uint32_t>(key()));
        if (m) m->slaves_.insert(static_cast<uint32_t>(key()));
        master_ = m;
        master_key_ = m ? m->key() : -1;
    }
    setModified(true, 0x2000);
}

std::vector<std::shared_ptr<Sensor>> Sensor::planes() const {
    std::shared_ptr<Chunk> owner = chunk();
    if (!owner) throw null_chunk();
    std::shared_ptr<Sensor> m = master();
    std::vector<std::shared_ptr<Sensor>> out{m};
    for (auto& s : owner->sensorsByKeys(m->slaves())) out.push_back(std::move(s));
    return out;
}

int Sensor::planeIndex() const {
    const std::vector<std::shared_ptr<Sensor>> rig = planes();
    for (std::size_t i = 0; i < rig.size(); ++i)
        if (rig[i]->key() == key()) return static_cast<int>(i);
    return 0;
}

std::pair<int, int> Sensor::primaryLayer() const {
    std::shared_ptr<Chunk> owner = chunk();
    if (!owner) throw null_chunk();
    int channel = owner->primaryChannel();
    std::map<int, int> bands_by_layer;
    for (const auto& plane : planes()) {
        const Record r = plane->record();
        bands_by_layer[r.layer_index] = static_cast<int>(r.bands.size());
    }
    if (channel < 0) return {bands_by_layer.begin()->first, -1};
    int layer = 0;
    for (const auto& entry : bands_by_layer) {
        layer = entry.first;
        if (entry.second > channel) break;
        channel -= entry.second;
    }
    return {layer, channel};
}

bool Sensor::matchesFlags(uint32_t flags) const {
    MutexLock lock(mutex());
    const bool is_master = master_key_ == -1;
    if ((flags & 0x01) && !is_master) return false;
    if ((flags & 0x02) && is_master) return false;
    if ((flags & 0x04) && !record_.film) return false;
    return true;
}

void Sensor::copyFrom(const Sensor& other) {
    if (&other == this) return;
    ChunkObject::copyFrom(other);
    Record record;
    Radiometry radiometry;
    std::shared_ptr<const Calibration> user, adjusted;
    matrix3x3<double> rotation;
    vector3<double> location;
    bool has_rotation, has_location;
    {
        MutexLock lock(other.mutex());
        record = other.record_;
        radiometry = other.radiometry_;
        user = other.user_calibration_;
        adjusted = other.calibration_;
        rotation = other.plane_rotation_;
        location = other.plane_location_;
        has_rotation = other.has_plane_rotation_;
        has_location = other.has_plane_location_;
    }
    MutexLock lock(mutex());
    record_ = std::move(record);
    radiometry_ = std::move(radiometry);
    user_calibration_ = std::move(user);
    calibration_ = std::move(adjusted);
    plane_rotation_ = rotation;
    plane_location_ = location;
    has_plane_rotation_ = has_rotation;
    has_plane_location_ = has_location;
}

}  // namespace quarvel
