#include "document/sensor.h"

#include "core/exceptions.h"
#include "core/mutex.h"
#include "document/chunk.h"
#include "document/marker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

namespace quarvel {

Sensor::Sensor(const std::shared_ptr<Chunk>& chunk, int key) : ChunkObject(kType, key, chunk) {}

namespace {

bool allFinite(const std::vector<double>& values) {
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

// Sizes and focal lengths come from photo tags, where a broken rational reads as inf or NaN; an
// unusable value is kept as unknown (0) rather than stored.
double finiteOrZero(double v) {
    return std::isfinite(v) ? v : 0.0;
}

}  // namespace

Sensor::Record Sensor::record() const {
    MutexLock lock(mutex());
    return record_;
}

void Sensor::setRecord(const Record& record) {
    {
        MutexLock lock(mutex());
        record_ = record;
        record_.focal_length = finiteOrZero(record.focal_length);
        record_.pixel_width = finiteOrZero(record.pixel_width);
        record_.pixel_height = finiteOrZero(record.pixel_height);
    }
    setModified(true, 0x100);
}

int Sensor::sensorType() const {
    MutexLock lock(mutex());
    return record_.type;
}

void Sensor::setType(int type) {
    {
        MutexLock lock(mutex());
        if (record_.type == type) return;
        record_.type = type;
    }
    resetUserCalibration();
}

uint64_t Sensor::width() const {
    MutexLock lock(mutex());
    return record_.width;
}

uint64_t Sensor::height() const {
    MutexLock lock(mutex());
    return record_.height;
}

void Sensor::setResolution(uint64_t width, uint64_t height) {
    MutexLock lock(mutex());
    record_.width = width;
    record_.height = height;
}

double Sensor::pixelWidth() const {
    MutexLock lock(mutex());
    return record_.pixel_width;
}

double Sensor::pixelHeight() const {
    MutexLock lock(mutex());
    return record_.pixel_height;
}

void Sensor::setPixelSize(double width, double height) {
    MutexLock lock(mutex());
    record_.pixel_width = finiteOrZero(width);
    record_.pixel_height = finiteOrZero(height);
}

double Sensor::focalLength() const {
    MutexLock lock(mutex());
    return record_.focal_length;
}

void Sensor::setFocalLength(double focal_length) {
    MutexLock lock(mutex());
    record_.focal_length = finiteOrZero(focal_length);
}

bool Sensor::film() const {
    MutexLock lock(mutex());
    return record_.film;
}

void Sensor::setFilm(bool film) {
    MutexLock lock(mutex());
    record_.film = film;
}

std::vector<Band> Sensor::bands() const {
    MutexLock lock(mutex());
    return record_.bands;
}

void Sensor::setBands(const std::vector<Band>& bands) {
    MutexLock lock(mutex());
    record_.bands = bands;
}

int Sensor::layerIndex() const {
    MutexLock lock(mutex());
    return record_.layer_index;
}

void Sensor::setLayerIndex(int layer) {
    MutexLock lock(mutex());
    record_.layer_index = layer;
}

Calibration Sensor::adjustedCalibration() const {
    MutexLock lock(mutex());
    return calibration_;
}

bool Sensor::hasCalibration() const {
    MutexLock lock(mutex());
    return has_calibration_;
}

void Sensor::setCalibration(const Calibration& calibration) {
    Calibration stored = calibration;
    stored.updateDistortionLimit();
    {
        MutexLock lock(mutex());
        calibration_ = stored;
        has_calibration_ = true;
    }
    notifyModified(0x100);
}

void Sensor::resetCalibration() {
    {
        MutexLock lock(mutex());
        if (!has_calibration_) return;
        has_calibration_ = false;
    }
    notifyModified(0x100);
}

bool Sensor::fixedCalibration() const {
    MutexLock lock(mutex());
    return fixed_calibration_;
}

void Sensor::setFixedCalibration(bool fixed) {
    MutexLock lock(mutex());
    fixed_calibration_ = fixed;
}

Calibration Sensor::calibration() const {
    {
        MutexLock lock(mutex());
        if (has_calibration_ && !fixed_calibration_) return calibration_;
    }
    return initialCalibration();
}

bool Sensor::hasUserCalibration() const {
    MutexLock lock(mutex());
    return has_user_calibration_;
}

Calibration Sensor::userCalibration() const {
    MutexLock lock(mutex());
    return user_calibration_;
}

void Sensor::setUserCalibration(const Calibration& calibration) {
    Calibration stored = calibration;
    stored.updateDistortionLimit();
    {
        MutexLock lock(mutex());
        user_calibration_ = stored;
        has_user_calibration_ = true;
    }
    notifyModified(0x200);
}

void Sensor::resetUserCalibration() {
    {
        MutexLock lock(mutex());
        has_user_calibration_ = false;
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
                // A denormal pixel size overflows the quotient: that is no lens, keep the guess.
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
    if (c.f == 0 || !std::isfinite(c.f)) c.f = 50;
    return c;
}

Calibration Sensor::initialCalibration() const {
    {
        MutexLock lock(mutex());
        if (has_user_calibration_ && user_calibration_.type == record_.type)
            return user_calibration_;
    }
    return defaultCalibration(sensorType());
}

bool Sensor::isPrecalibrated() const {
    const Record r = record();
    if (r.type != 1 && r.type != 2) return true;
    return r.focal_length != 0 && r.pixel_width != 0 && r.pixel_height != 0;
}

bool Sensor::hasCovariance() const {
    MutexLock lock(mutex());
    return has_covariance_;
}

Calibration::Covariance Sensor::covariance() const {
    MutexLock lock(mutex());
    return has_covariance_ ? covariance_ : Calibration::Covariance();
}

void Sensor::setCovariance(const Calibration::Covariance& covariance) {
    {
        MutexLock lock(mutex());
        covariance_ = covariance;
        has_covariance_ = true;
    }
    notifyModified(0x100);
}

void Sensor::resetCovariance() {
    {
        MutexLock lock(mutex());
        if (!has_covariance_) return;
        has_covariance_ = false;
    }
    notifyModified(0x100);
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
    // Levels derived from broken tags can be inf or NaN; such a list is skipped, not stored.
    if (!allFinite(levels)) return;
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
    // A sensitivity computed from a zero calibration coefficient is inf; skipped, not stored.
    if (!allFinite(values)) return;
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

Sensor::Antenna Sensor::antenna() const {
    MutexLock lock(mutex());
    return antenna_;
}

void Sensor::setAntenna(const Antenna& antenna) {
    {
        MutexLock lock(mutex());
        antenna_ = antenna;
    }
    setModified(true, 0x4000);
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
    {
        MutexLock lock(mutex());
        if (!has_plane_rotation_) return;
        has_plane_rotation_ = false;
    }
    notifyModified(0x800);
}

void Sensor::resetPlaneLocation() {
    {
        MutexLock lock(mutex());
        if (!has_plane_location_) return;
        has_plane_location_ = false;
    }
    notifyModified(0x800);
}

bool Sensor::planeRotationFixed() const {
    MutexLock lock(mutex());
    return plane_rotation_fixed_;
}

bool Sensor::planeLocationFixed() const {
    MutexLock lock(mutex());
    return plane_location_fixed_;
}

void Sensor::setPlaneRotationFixed(bool fixed) {
    MutexLock lock(mutex());
    plane_rotation_fixed_ = fixed;
}

void Sensor::setPlaneLocationFixed(bool fixed) {
    MutexLock lock(mutex());
    plane_location_fixed_ = fixed;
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

KeySet Sensor::slaveKeys() const {
    MutexLock lock(mutex());
    return slaves_;
}

std::vector<std::shared_ptr<Sensor>> Sensor::slaves() const {
    std::shared_ptr<Chunk> owner = chunk();
    if (!owner) throw null_chunk();
    return owner->sensorsByKeys(slaveKeys());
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
    for (auto& s : owner->sensorsByKeys(m->slaveKeys())) out.push_back(std::move(s));
    return out;
}

KeySet Sensor::planeKeys() const {
    std::shared_ptr<Sensor> m = master();
    KeySet keys = m->slaveKeys();
    keys.insert(static_cast<uint32_t>(m->key()));
    return keys;
}

std::set<int> Sensor::layerIndices() const {
    std::set<int> layers;
    for (const auto& plane : planes()) layers.insert(plane->layerIndex());
    return layers;
}

std::vector<Band> Sensor::allBands() const {
    std::map<int, std::vector<Band>> by_layer;
    for (const auto& plane : planes()) {
        const Record r = plane->record();
        by_layer[r.layer_index] = r.bands;
    }
    std::vector<Band> out;
    for (const auto& entry : by_layer) appendBands(out, entry.second);
    return out;
}

KeySet Sensor::fiducials() const {
    std::shared_ptr<Chunk> owner = chunk();
    if (!owner) throw null_chunk();
    KeySet keys;
    for (const auto& marker : owner->markers(0x04))
        if (marker->sensor().get() == this) keys.insert(static_cast<uint32_t>(marker->key()));
    return keys;
}

std::array<double, 4> Sensor::fiducialRegion() const {
    constexpr double kMax = std::numeric_limits<double>::max();
    std::array<double, 4> region{kMax, kMax, -kMax, -kMax};
    std::shared_ptr<Chunk> owner = chunk();
    if (!owner) throw null_chunk();
    for (const auto& marker : owner->markersByKeys(fiducials())) {
        const MarkerBase::Reference r = marker->reference();
        if (!r.location_set) continue;
        region[0] = std::min(region[0], r.location.x());
        region[1] = std::min(region[1], r.location.y());
        region[2] = std::max(region[2], r.location.x());
        region[3] = std::max(region[3], r.location.y());
    }
    return region;
}

std::array<double, 4> Sensor::imageRegion() const {
    const Record r = record();
    if (r.film) return fiducialRegion();
    return {0.0, 0.0, static_cast<double>(r.width), static_cast<double>(r.height)};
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
    Calibration user, adjusted;
    Calibration::Covariance covariance;
    bool has_user, has_adjusted, has_covariance, fixed;
    Antenna antenna;
    matrix3x3<double> rotation;
    vector3<double> location;
    bool has_rotation, has_location, rotation_fixed, location_fixed;
    {
        MutexLock lock(other.mutex());
        record = other.record_;
        radiometry = other.radiometry_;
        user = other.user_calibration_;
        adjusted = other.calibration_;
        covariance = other.covariance_;
        has_user = other.has_user_calibration_;
        has_adjusted = other.has_calibration_;
        has_covariance = other.has_covariance_;
        fixed = other.fixed_calibration_;
        antenna = other.antenna_;
        rotation = other.plane_rotation_;
        location = other.plane_location_;
        has_rotation = other.has_plane_rotation_;
        has_location = other.has_plane_location_;
        rotation_fixed = other.plane_rotation_fixed_;
        location_fixed = other.plane_location_fixed_;
    }
    MutexLock lock(mutex());
    record_ = std::move(record);
    radiometry_ = std::move(radiometry);
    user_calibration_ = user;
    calibration_ = adjusted;
    covariance_ = std::move(covariance);
    has_user_calibration_ = has_user;
    has_calibration_ = has_adjusted;
    has_covariance_ = has_covariance;
    fixed_calibration_ = fixed;
    antenna_ = antenna;
    plane_rotation_ = rotation;
    plane_location_ = location;
    has_plane_rotation_ = has_rotation;
    has_plane_location_ = has_location;
    plane_rotation_fixed_ = rotation_fixed;
    plane_location_fixed_ = location_fixed;
}

}  // namespace quarvel
