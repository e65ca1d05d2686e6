#include "document/sensor_lookup.h"

#include "document/chunk.h"
#include "document/meta_data.h"
#include "document/sensor.h"

#include <cmath>
#include <cstdlib>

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
    const int c = a.compare(b);  // byte-wise, unsigned; a prefix orders first
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

double number(const MetaData& meta, const char* key) {
    const std::string text = meta.value(key);
    if (text.empty()) return 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return end == text.c_str() || !std::isfinite(value) ? 0 : value;
}

uint64_t size(const MetaData& meta, const char* key) {
    const double value = number(meta, key);
    return value > 0 && value < 1e15 ? static_cast<uint64_t>(value) : 0;
}

}  // namespace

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
    for (std::size_t i = 0; i < planes.size(); ++i) {
        if (planes[i] < o.planes[i]) return true;
        if (o.planes[i] < planes[i]) return false;
    }
    return false;
}

SensorLookup::SensorKey SensorLookup::sensorKey(const Sensor& sensor) {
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

SensorLookup::PlaneKey SensorLookup::planeKey(const MetaData& meta) {
    PlaneKey key;
    key.width = size(meta, "File/ImageWidth");
    key.height = size(meta, "File/ImageHeight");
    key.make = meta.value("Exif/Make");
    key.model = meta.value("Exif/Model");
    if (key.model == "FinePix REAL 3D W1" || key.model == "FinePix REAL 3D W3") {
        // The two images of these stereo cameras come from different lenses.
        const int individual = std::atoi(meta.value("MPF/IndividualNum").c_str());
        if (individual == 1) key.model += " L";
        if (individual == 2) key.model += " R";
    }
    key.focal_length = number(meta, "Exif/FocalLength");
    const double xres = number(meta, "Exif/FocalPlaneXResolution");
    const double yres = number(meta, "Exif/FocalPlaneYResolution");
    const double f35 = number(meta, "Exif/FocalLengthIn35mmFilm");
    if (xres > 0 && yres > 0) {
        key.pixel_width = 1 / xres;
        key.pixel_height = 1 / yres;
        const double mean = (key.pixel_width + key.pixel_height) / 2;
        if (std::fabs(key.pixel_width - key.pixel_height) < 0.05 * mean)
            key.pixel_width = key.pixel_height = mean;
    } else if (key.focal_length > 0 && f35 > 0 && key.width > 0 && key.height > 0) {
        // The 35 mm equivalent relates the frame diagonal (43.27 mm) to the image diagonal.
        const double diagonal = std::hypot(double(key.width), double(key.height));
        key.pixel_width = key.pixel_height =
            key.focal_length / (diagonal * f35 / 43.266615305567875);
    }
    return key;
}

SensorLookup::RigMap SensorLookup::rigMap(const Chunk& chunk) {
    RigMap map;
    for (const auto& master : chunk.sensors(0x01)) map[sensorKey(*master)] = master->planes();
    return map;
}

}  // namespace quarvel
