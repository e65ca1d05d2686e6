#include "document/sensor_lookup.h"

#include "camera/calibration_pix4d.h"
#include "core/text_format.h"
#include "document/band.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/meta_data.h"
#include "document/sensor.h"
#include "image/formats/image_reader.h"

#include <cmath>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace quarvel {

namespace {

// -1: a before b, 1: after, 0: this field decides nothing.
template <typename T>
int order(const T& a, const T& b) {
    if (a < b) return -1;
    if (b < a) return 1;
    return 0;
}

int orderText(const std::string& a, const std::string& b) {
    const int c = a.compare(b);  // byte-wise; a prefix orders first
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool isStereoModel(const std::string& model) {
    return model == "FinePix REAL 3D W1" || model == "FinePix REAL 3D W3";
}

// A number from a tag that is meant to size or scale something: a missing, unparsable or
// non-finite text gives 0, which every caller reads as "not given".
double finiteValue(const MetaData& meta, const char* key, const std::string& fallback = "0") {
    const double value = parseDouble(meta.value(key, fallback));
    return std::isfinite(value) ? value : 0;
}

double finiteItem(const std::vector<std::string>& items, size_t index) {
    const double value = parseDouble(items[index]);
    return std::isfinite(value) ? value : 0;
}

uint64_t imageSize(uint64_t value) {
    // Sizes beyond any real photo come from damaged headers; they make no key worth keeping.
    return value <= (uint64_t(1) << 31) ? value : 0;
}

const char* const kAntennaOffset[3] = {
    "C-Astral/C3P_GpsInsOffset_X", "C-Astral/C3P_GpsInsOffset_Y", "C-Astral/C3P_GpsInsOffset_Z"};
const char* const kAntennaOffsetAccuracy[3] = {"C-Astral/C3P_AccuracyGpsInsOffset_X",
                                               "C-Astral/C3P_AccuracyGpsInsOffset_Y",
                                               "C-Astral/C3P_AccuracyGpsInsOffset_Z"};
const char* const kAntennaRotation[3] = {"C-Astral/C3P_GpsInsOffset_Yaw",
                                         "C-Astral/C3P_GpsInsOffset_Pitch",
                                         "C-Astral/C3P_GpsInsOffset_Roll"};
const char* const kAntennaRotationAccuracy[3] = {"C-Astral/C3P_AccuracyGpsInsOffset_Yaw",
                                                 "C-Astral/C3P_AccuracyGpsInsOffset_Pitch",
                                                 "C-Astral/C3P_AccuracyGpsInsOffset_Roll"};

// A group of three tags is read when any of them is present; the missing ones (and values that
// are not finite numbers) give 0.
bool readTriple(const MetaData& meta, const char* const keys[3], vector3<double>& out) {
    if (!meta.contains(keys[0]) && !meta.contains(keys[1]) && !meta.contains(keys[2])) return false;
    for (int k = 0; k < 3; ++k) out[k] = finiteValue(meta, keys[k]);
    return true;
}

void relabel(std::vector<Band>& bands, const std::vector<std::string>& names) {
    if (names.size() != bands.size()) return;
    for (size_t i = 0; i < bands.size(); ++i) bands[i].label = names[i];
}

}  // namespace

SensorLookup::PlaneKey::PlaneKey(const MetaData& meta) {
    width = imageSize(meta.imageWidth());
    height = imageSize(meta.imageHeight());
    focal_length = meta.focalLength();
    const std::pair<double, double> pixel = meta.pixelSize();
    pixel_width = std::isfinite(pixel.first) ? pixel.first : 0;
    pixel_height = std::isfinite(pixel.second) ? pixel.second : 0;
    make = meta.value("Exif/Make");
    model = meta.value("Exif/Model");
    if (isStereoModel(model)) {
        // The two images of these stereo cameras come through different lenses.
        const int n = parseInt(meta.value("MPF/IndividualNum"));
        if (n == 1) model += " L";
        if (n == 2) model += " R";
    }
}

SensorLookup::PlaneKey::PlaneKey(const ImageInfo& header) {
    MetaData meta;
    meta.setImageInfo(header, false);
    *this = PlaneKey(meta);
}

bool SensorLookup::PlaneKey::operator<(const PlaneKey& o) const {
    int c = order(width, o.width);
    if (!c) c = order(height, o.height);
    if (!c) c = orderText(make, o.make);
    if (!c) c = orderText(model, o.model);
    if (!c) c = orderText(label, o.label);
    if (!c) c = order(focal_length, o.focal_length);
    if (!c) c = order(pixel_width, o.pixel_width);
    if (!c) c = order(pixel_height, o.pixel_height);
    return c < 0;
}

bool SensorLookup::SensorKey::operator<(const SensorKey& o) const {
    if (planes.size() != o.planes.size()) return planes.size() < o.planes.size();
    for (size_t i = 0; i < planes.size(); ++i) {
        if (planes[i] < o.planes[i]) return true;
        if (o.planes[i] < planes[i]) return false;
    }
    return false;
}

void SensorLookup::SensorKey::ignoreOrientation() {
    for (PlaneKey& p : planes) {
        if (p.width < p.height) std::swap(p.width, p.height);
    }
}

void SensorLookup::SensorKey::ignoreFocalLength() {
    for (PlaneKey& p : planes) p.focal_length = 0;
}

SensorLookup::SensorKey SensorLookup::keyForImages(const std::vector<ImageInfo>& headers) {
    SensorKey key;
    key.planes.reserve(headers.size());
    for (const ImageInfo& header : headers) key.planes.emplace_back(header);
    return key;
}

SensorLookup::SensorKey SensorLookup::keyForCamera(const Camera& camera) {
    SensorKey key;
    for (const auto& plane : camera.planeCameras()) {
        std::shared_ptr<Photo> photo = plane->photo();
        const MetaData meta = photo ? photo->metaData() : MetaData();
        if (meta.size() == 0) return SensorKey();
        key.planes.emplace_back(meta);
    }
    return key;
}

SensorLookup::SensorKey SensorLookup::keyForSensor(const Sensor& sensor) {
    SensorKey key;
    for (const auto& plane : sensor.planes()) {
        const Sensor::Record r = plane->record();
        PlaneKey p;
        p.width = r.width;
        p.height = r.height;
        p.label = plane->label();
        p.focal_length = r.focal_length;
        p.pixel_width = r.pixel_width;
        p.pixel_height = r.pixel_height;
        key.planes.push_back(std::move(p));
    }
    return key;
}

void SensorLookup::init(const std::shared_ptr<Chunk>& target) {
    sensors_by_key.clear();
    chunk = target;
    if (!chunk) return;
    std::shared_ptr<Frame> frame = chunk->currentFrame();
    if (!frame) return;
    for (const auto& camera : frame->cameras()) {
        std::shared_ptr<Sensor> s = camera->base() ? camera->base()->sensor() : nullptr;
        if (!s || s->planeIndex() != 0) continue;
        add(keyForCamera(*camera), s->planes());
    }
}

void SensorLookup::add(const SensorKey& key, const std::vector<std::shared_ptr<Sensor>>& sensors) {
    sensors_by_key[key] = sensors;
}

std::vector<std::shared_ptr<Sensor>> SensorLookup::find(const SensorKey& key) const {
    auto it = sensors_by_key.find(key);
    return it == sensors_by_key.end() ? std::vector<std::shared_ptr<Sensor>>() : it->second;
}

std::vector<std::shared_ptr<Sensor>> SensorLookup::sensors(const std::vector<ImageInfo>& headers) {
    return sensors(keyForImages(headers), headers);
}

std::vector<std::shared_ptr<Sensor>> SensorLookup::sensors(const SensorKey& key,
                                                           const std::vector<ImageInfo>& headers) {
    std::vector<std::shared_ptr<Sensor>> rig = find(key);
    if (!rig.empty() || headers.empty()) return rig;
    if (!chunk) throw std::logic_error("Sensor lookup without a chunk");

    const bool several = headers.size() >= 2;
    std::vector<std::string> names;
    for (size_t i = 0; i < headers.size(); ++i) {
        MetaData meta;
        meta.setImageInfo(headers[i], true);
        std::shared_ptr<Sensor> s = chunk->addSensor();
        std::vector<Band> bands;
        fillBandsForLayout(bands, headers[i].channelLayout());
        const std::vector<std::string> band_names = meta.bandNames();
        names.insert(names.end(), band_names.begin(), band_names.end());
        relabel(bands, band_names);
        s->setBands(bands);
        s->setLayerIndex(static_cast<int>(i));
        const std::string extra = bands.size() == 1 && several ? bands[0].label : std::string();
        initSensor(*s, meta, extra);
        if (i >= 1) {
            s->setMaster(rig[0]);
            s->setPlaneRotationFixed(false);
            s->resetPlaneRotation();
        }
        rig.push_back(std::move(s));
    }
    applyBandNames(rig, names);
    add(key, rig);
    return rig;
}

std::shared_ptr<Sensor> SensorLookup::sensor(const ImageInfo& header) {
    std::vector<std::shared_ptr<Sensor>> rig = sensors(std::vector<ImageInfo>{header});
    return rig.empty() ? nullptr : rig.front();
}

std::string SensorLookup::sensorLabel(const PlaneKey& key, const std::string& extra) {
    std::string text = key.model;
    if (!extra.empty()) {
        if (!text.empty()) text += ", ";
        text += extra;
    }
    if (key.focal_length != 0) {
        std::ostringstream stream;
        stream.imbue(std::locale::classic());
        stream << key.focal_length << "mm";
        text = text.empty() ? stream.str() : text + " (" + stream.str() + ")";
    }
    return text;
}

void SensorLookup::applyPlaneKey(Sensor& sensor, const PlaneKey& key, const std::string& extra) {
    sensor.setResolution(key.width, key.height);
    sensor.setFocalLength(key.focal_length);
    sensor.setPixelSize(key.pixel_width, key.pixel_height);
    if (sensor.label().empty()) {
        const std::string label = sensorLabel(key, extra);
        sensor.setLabel(label.empty() ? "unknown" : label);
    }
}

void SensorLookup::initSensor(Sensor& sensor, const MetaData& m, const std::string& extra) const {
    applyPlaneKey(sensor, PlaneKey(m), extra);

    std::vector<Band> bands = sensor.bands();
    const std::vector<std::string> names = m.bandNames();
    if (names.size() == bands.size() && !names.empty()) {
        relabel(bands, names);
        sensor.setBands(bands);
    }

    if (isStereoModel(m.value("Exif/Model"))) sensor.setUserCalibration(m.calibration());

    if (load_xmp_calibration &&
        (m.contains("Pix4D/ModelType") || m.contains("Pix4D/PrincipalPoint"))) {
        const std::string type = m.value("Pix4D/ModelType", "perspective");
        if (type == "perspective") sensor.setType(1);
        if (type == "fisheye") sensor.setType(2);
        if (m.contains("Pix4D/PrincipalPoint")) {
            CalibrationPix4D model;
            model.width = sensor.width();
            model.height = sensor.height();
            const vector2<double> pixel(sensor.pixelWidth(), sensor.pixelHeight());
            // Each parser leaves the model unchanged for a value it cannot use (a zero pixel
            // size included), so a lying tag costs only the calibration, never a NaN.
            model.setModelType(type);
            model.setPrincipalPoint(m.value("Pix4D/PrincipalPoint"), pixel);
            if (type == "perspective") {
                model.setFocalLength(m.value("Pix4D/PerspectiveFocalLength"), pixel);
                model.setPerspectiveDistortion(m.value("Pix4D/PerspectiveDistortion"));
            } else if (type == "fisheye") {
                model.setFisheyeAffineMatrix(m.value("Pix4D/FisheyeAffineMatrix"));
                model.setFisheyePolynomial(m.value("Pix4D/FisheyePolynomial"));
            }
            Calibration calibration;
            Calibration::Covariance covariance;
            if (model.toCalibration(calibration, covariance) && calibration.f != 0 &&
                calibration.isFinite())
                sensor.setUserCalibration(calibration);
        }
    }

    if (load_xmp_antenna) {
        Sensor::Antenna antenna = sensor.antenna();
        const bool changed = readTriple(m, kAntennaOffset, antenna.reference_location) |
                             readTriple(m, kAntennaOffsetAccuracy, antenna.location_accuracy) |
                             readTriple(m, kAntennaRotation, antenna.reference_rotation) |
                             readTriple(m, kAntennaRotationAccuracy, antenna.rotation_accuracy);
        if (changed) sensor.setAntenna(antenna);
    }

    // Pixel size and focal length of cameras that write them only in vendor tags.
    if (sensor.pixelWidth() == 0 && sensor.pixelHeight() == 0 &&
        m.contains("C-Astral/C3P_PixelSize")) {
        const double size = finiteValue(m, "C-Astral/C3P_PixelSize");
        if (size > 0) sensor.setPixelSize(size, size);
    }
    if (sensor.focalLength() == 0 && m.contains("C-Astral/C3P_FocalLength")) {
        const double focal = finiteValue(m, "C-Astral/C3P_FocalLength");
        if (focal > 0) sensor.setFocalLength(focal);
    }

    const Vignetting vignetting = m.vignetting();
    if (!vignetting.channels.empty()) sensor.setVignetting(vignetting);

    double black = finiteValue(m, "Exif/BlackLevel", formatDouble(0));
    black = finiteValue(m, "Pix4D/BlackCurrent", formatDouble(black));
    double gain = 0;
    if (m.contains("Pix4D/SensorModel")) {
        const std::vector<std::string> items = splitValues(m.value("Pix4D/SensorModel"));
        if (items.size() >= 3) {
            gain = finiteItem(items, 0) * 100 / 65535;
            black = finiteItem(items, 1);
        }
    }
    if (m.contains("MicaSense/RadiometricCalibration")) {
        const std::vector<std::string> items =
            splitValues(m.value("MicaSense/RadiometricCalibration"));
        if (items.size() >= 3) {
            const double a = finiteItem(items, 0);
            const double f_number = finiteValue(m, "Exif/FNumber", "1");
            // A coefficient so small that the quotient overflows is as unusable as zero.
            if (a != 0 && std::isfinite(f_number * f_number / a)) gain = f_number * f_number / a;
        }
    }
    if (black != 0 && std::isfinite(black)) sensor.setBlackLevel({black});
    if (gain != 0 && std::isfinite(gain)) sensor.setSensitivity({gain});
}

void SensorLookup::initSensorFromImage(Sensor& sensor, const ImageInfo& header) const {
    MetaData meta;
    meta.setImageInfo(header, true);
    std::vector<Band> bands;
    fillBandsForLayout(bands, header.channelLayout());
    sensor.setBands(bands);
    initSensor(sensor, meta, std::string());
}

void SensorLookup::applyBandNames(const std::vector<std::shared_ptr<Sensor>>& sensors,
                                  const std::vector<std::string>& names) {
    size_t total = 0;
    for (const auto& s : sensors) total += s->bands().size();
    if (total != names.size()) return;
    size_t next = 0;
    for (const auto& s : sensors) {
        std::vector<Band> bands = s->bands();
        for (Band& band : bands) band.label = names[next++];
        s->setBands(bands);
    }
}

}  // namespace quarvel
