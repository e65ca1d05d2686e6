#include "core/base64.h"
#include "core/text_format.h"
#include "core/xml_document.h"
#include "document/meta_data.h"
#include "image/formats/image_reader.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <set>

namespace quarvel {

namespace {

struct TagKey {
    MetaTag tag;
    const char* key;
};

// Exif items copied as they are, in this order; ISOSpeed comes after ISOSpeedRatings so that
// the newer tag wins when a camera writes both.
const TagKey kCopiedTags[] = {
    {MetaTag::Make, "Exif/Make"},
    {MetaTag::Model, "Exif/Model"},
    {MetaTag::Software, "Exif/Software"},
    {MetaTag::DateTime, "Exif/DateTime"},
    {MetaTag::Artist, "Exif/Artist"},
    {MetaTag::ExposureTime, "Exif/ExposureTime"},
    {MetaTag::DateTimeOriginal, "Exif/DateTimeOriginal"},
    {MetaTag::ShutterSpeedValue, "Exif/ShutterSpeedValue"},
    {MetaTag::ApertureValue, "Exif/ApertureValue"},
    {MetaTag::FNumber, "Exif/FNumber"},
    {MetaTag::FocalLength, "Exif/FocalLength"},
    {MetaTag::Orientation, "Exif/Orientation"},
    {MetaTag::ISOSpeedRatings, "Exif/ISOSpeedRatings"},
    {MetaTag::ISOSpeed, "Exif/ISOSpeedRatings"},
    {MetaTag::FocalLengthIn35mmFilm, "Exif/FocalLengthIn35mmFilm"},
};

const TagKey kMultiPictureTags[] = {
    {MetaTag::MPIndividualNum, "MPF/IndividualNum"},
    {MetaTag::ConvergenceAngle, "MPF/ConvergenceAngle"},
    {MetaTag::BaselineLength, "MPF/BaselineLength"},
    {MetaTag::VerticalDivergence, "MPF/VerticalDivergence"},
    {MetaTag::AxisDistanceX, "MPF/AxisDistanceX"},
    {MetaTag::AxisDistanceY, "MPF/AxisDistanceY"},
    {MetaTag::AxisDistanceZ, "MPF/AxisDistanceZ"},
    {MetaTag::YawAngle, "MPF/YawAngle"},
    {MetaTag::PitchAngle, "MPF/PitchAngle"},
    {MetaTag::RollAngle, "MPF/RollAngle"},
};

const TagKey kFullReadTags[] = {
    {MetaTag::ImageDescription, "Exif/ImageDescription"},
    {MetaTag::CameraOwnerName, "Exif/CameraOwnerName"},
    {MetaTag::BodySerialNumber, "Exif/BodySerialNumber"},
    {MetaTag::LensMake, "Exif/LensMake"},
    {MetaTag::LensModel, "Exif/LensModel"},
    {MetaTag::LensSerialNumber, "Exif/LensSerialNumber"},
};

// Vendor XMP namespaces as the vendors publish them; matched byte for byte.
const struct {
    const char* uri;
    const char* prefix;
} kVendorNamespaces[] = {
    {"http://pix4d.com", "Pix4D"},
    {"http://pix4d.com/1.0", "Pix4D"},
    {"http://pix4d.com/1.0/", "Pix4D"},
    {"http://pix4d.com/camera/1.0", "Pix4D"},
    {"http://pix4d.com/camera/1.0/", "Pix4D"},
    {"http://www.sensefly.com/Camera/1.0/", "Sensefly"},
    {"http://www.sensefly.com/sensefly/1.0/", "Sensefly"},
    {"Camera/", "Sensefly"},
    {"http://www.dji.com/drone-dji/1.0/", "DJI"},
    {"http://www.dji.com/FLIR/1.0/", "FLIR"},
    {"http://www.gamaya.com/camera/1.0/", "Gamaya"},
    {"http://www.phaseone.com/aerialgps/", "PhaseOne"},
    {"http://www.c-astral.com/camera/", "C-Astral"},
    {"http://micasense.com/MicaSense/1.0/", "MicaSense"},
    {"http://micasense.com/DLS/1.0/", "DLS"},
    {"http://www.yuneec.com/drone-yuneec/1.0/", "Yuneec"},
};

const char* vendorPrefix(const std::string& uri) {
    for (const auto& ns : kVendorNamespaces) {
        if (uri == ns.uri) return ns.prefix;
    }
    return nullptr;
}

const std::set<std::string>& retainedXmpKeys() {
    static const std::set<std::string> keys = {
        "Pix4D/GPSXYAccuracy",
        "Pix4D/GPSZAccuracy",
        "Pix4D/CentralWavelength",
        "Pix4D/BandName",
        "Pix4D/WavelengthFWHM",
        "Pix4D/RigName",
        "Pix4D/RigCameraIndex",
        "Pix4D/Yaw",
        "Pix4D/Pitch",
        "Pix4D/Roll",
        "Pix4D/BlackCurrent",
        "Pix4D/CalibrationPicture",
        "Sensefly/GPSXYAccuracy",
        "Sensefly/GPSZAccuracy",
        "Sensefly/Yaw",
        "Sensefly/Pitch",
        "Sensefly/Roll",
        "Sensefly/AboveGroundAltitude",
        "Sensefly/PitchAngle",
        "Sensefly/RollAngle",
        "Sensefly/Heading",
        "DJI/AbsoluteAltitude",
        "DJI/RelativeAltitude",
        "DJI/GimbalRollDegree",
        "DJI/GimbalYawDegree",
        "DJI/GimbalPitchDegree",
        "DJI/FlightRollDegree",
        "DJI/FlightYawDegree",
        "DJI/FlightPitchDegree",
        "DJI/RtkFlag",
        "DJI/RtkStdLon",
        "DJI/RtkStdLat",
        "DJI/RtkStdHgt",
        "Gamaya/Yaw",
        "Gamaya/Pitch",
        "Gamaya/Roll",
        "PhaseOne/GPSIMUYawRef",
        "PhaseOne/GPSIMUYaw",
        "PhaseOne/GPSIMURoll",
        "PhaseOne/GPSIMUPitch",
        "Yuneec/CameraYaw",
        "Yuneec/CameraPitch",
        "Yuneec/CameraRoll",
        "DLS/SpectralIrradiance",
        "DLS/Yaw",
        "DLS/Pitch",
        "DLS/Roll",
        "FLIR/CentralTemperature",
        "FLIR/TlinearGain",
        "FLIR/BandName",
        "FLIR/CentralWavelength",
        "FLIR/WavelengthFWHM",
        "C-Astral/C3P_GPSXAccuracy",
        "C-Astral/C3P_GPSYAccuracy",
        "C-Astral/C3P_GPSZAccuracy",
        "C-Astral/C3P_Yaw",
        "C-Astral/C3P_Pitch",
        "C-Astral/C3P_Roll",
        "C-Astral/C3P_AltitudeAGL",
    };
    return keys;
}

const Variant* findTag(const MetadataMap& tags, MetaTag tag) {
    auto it = tags.find(tag);
    return it == tags.end() || !it->second.isValid() ? nullptr : &it->second;
}

// A double that is stored only when finite; tags can hold rationals with zero denominators.
void storeFinite(MetaData& meta, const char* key, double value) {
    if (std::isfinite(value)) meta.setValue(key, formatDouble(value));
}

void readGpsCoordinate(MetaData& meta,
                       const MetadataMap& tags,
                       MetaTag value_tag,
                       MetaTag ref_tag,
                       const char* negative_ref,
                       const char* key) {
    const Variant* value = findTag(tags, value_tag);
    if (!value) return;
    const std::vector<double> dms = value->toDoubleVector();
    if (dms.size() != 3) return;
    double v = dms[0] + dms[1] / 60 + dms[2] / 3600;
    const Variant* ref = findTag(tags, ref_tag);
    if (ref && ref->toString() == negative_ref) v = -v;
    storeFinite(meta, key, v);
}

uint16_t readU16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The fields of one 28-byte irradiance record that sun intensity needs.
struct IrradianceEntry {
    uint16_t count = 0;
    uint16_t gain = 0;
    uint16_t integration_ms = 0;
};

// One XMP property: local name, text and namespace.
void collectProperties(const XML::Node& description, std::vector<XML::Property>& out) {
    for (const auto& child : description.childNodes) {
        const XML::Node& e = *child;
        if (e.childNodes.empty()) {
            out.emplace_back(e.name, e.value, e.ns);
            continue;
        }
        const XML::Node* seq = e.findChild("Seq");
        if (!seq) continue;
        const std::vector<XML::Node*> items = seq->children("li");
        if (items.empty()) continue;
        std::string joined;
        for (size_t i = 0; i < items.size(); ++i) {
            if (i) joined += ';';
            joined += items[i]->value;
        }
        out.emplace_back(e.name, joined, e.ns);
    }
    for (const XML::Property& attribute : description.properties) out.push_back(attribute);
}

}  // namespace

bool isRetainedXmpKey(const std::string& key) {
    return retainedXmpKeys().count(key) != 0;
}

void MetaData::setImageInfo(const ImageInfo& info, bool full) {
    // Sizes beyond 32 bits are not photos this system can hold; the store keeps nothing then.
    if (info.width != 0 && info.width <= INT32_MAX) setImageWidth(static_cast<int32_t>(info.width));
    if (info.height != 0 && info.height <= INT32_MAX)
        setImageHeight(static_cast<int32_t>(info.height));
    readImageMeta(info.metadata, full);
}

void MetaData::readImageMeta(const MetadataMap& tags, bool full) {
    double xres = 0, yres = 0;
    if (const Variant* v = findTag(tags, MetaTag::FocalPlaneXResolution)) xres = v->toDouble();
    if (const Variant* v = findTag(tags, MetaTag::FocalPlaneYResolution)) yres = v->toDouble();
    int unit = 2;
    if (const Variant* v = findTag(tags, MetaTag::FocalPlaneResolutionUnit)) unit = v->toInt();
    if (unit == 2) {
        xres /= 25.4;
        yres /= 25.4;
    } else if (unit == 3) {
        xres /= 10;
        yres /= 10;
    }

    for (const TagKey& item : kCopiedTags) {
        if (const Variant* v = findTag(tags, item.tag)) setValue(item.key, *v);
    }
    if (xres != 0) storeFinite(*this, "Exif/FocalPlaneXResolution", xres);
    if (yres != 0) storeFinite(*this, "Exif/FocalPlaneYResolution", yres);
    for (const TagKey& item : kMultiPictureTags) {
        if (const Variant* v = findTag(tags, item.tag)) setValue(item.key, *v);
    }

    // One make's firmware writes a wrong exposure time for its fixed shutter setting.
    const Variant* make = findTag(tags, MetaTag::Make);
    if (make && make->toString() == "MicaSense") {
        const Variant* exposure = findTag(tags, MetaTag::ExposureTime);
        const double t = exposure ? exposure->toDouble() : 0;
        if (std::fabs(t - 0.00015800284405119292) < 1e-6)
            setValue("Exif/ExposureTime", formatDouble(0.000274));
    }

    if (full) {
        for (const TagKey& item : kFullReadTags) {
            if (const Variant* v = findTag(tags, item.tag)) setValue(item.key, *v);
        }
    }

    readGpsCoordinate(
        *this, tags, MetaTag::GPSLatitude, MetaTag::GPSLatitudeRef, "S", "Exif/GPSLatitude");
    readGpsCoordinate(
        *this, tags, MetaTag::GPSLongitude, MetaTag::GPSLongitudeRef, "W", "Exif/GPSLongitude");
    if (const Variant* v = findTag(tags, MetaTag::GPSAltitude)) {
        double altitude = v->toDouble();
        const Variant* ref = findTag(tags, MetaTag::GPSAltitudeRef);
        if (ref && ref->toInt() == 1) altitude = -altitude;
        storeFinite(*this, "Exif/GPSAltitude", altitude);
    }
    if (const Variant* v = findTag(tags, MetaTag::GPSImgDirection))
        storeFinite(*this, "Exif/GPSImgDirection", v->toDouble());
    if (const Variant* v = findTag(tags, MetaTag::GPSPitch))
        storeFinite(*this, "Exif/GPSPitch", v->toDouble());
    if (const Variant* v = findTag(tags, MetaTag::GPSRoll))
        storeFinite(*this, "Exif/GPSRoll", v->toDouble());

    if (const Variant* v = findTag(tags, MetaTag::BlackLevel)) {
        const std::vector<double> levels = v->toDoubleVector();
        if (!levels.empty()) {
            double sum = 0;
            for (double level : levels) sum += level;
            storeFinite(*this, "Exif/BlackLevel", sum / static_cast<double>(levels.size()));
        }
    }

    if (const Variant* v = findTag(tags, MetaTag::XMLPacket)) {
        const std::vector<char> bytes = v->toCharVector();
        std::string packet(bytes.begin(), bytes.end());
        // A packet may be stored with its terminating NUL.
        const size_t nul = packet.find('\0');
        if (nul != std::string::npos) packet.resize(nul);
        readXmp(packet, full);
        if (full && !packet.empty()) setValue("Exif/XMLPacket", packet);
    }
}

void MetaData::readXmp(const std::string& packet, bool full) {
    if (packet.empty() || packet.size() > kMaxXmpSize) return;
    // XMP never carries a document type; refusing one keeps entity definitions (and their
    // expansion) out of the parser altogether.
    if (packet.find("<!DOCTYPE") != std::string::npos ||
        packet.find("<!ENTITY") != std::string::npos)
        return;
    XML::Document document;
    try {
        document.parse(packet, false);
    } catch (const std::exception&) {
        return;
    }
    if (!document.root) return;
    const XML::Node* rdf = nullptr;
    for (const auto& child : document.root->childNodes) {
        if (child->name == "RDF") {
            rdf = child.get();
            break;
        }
    }
    if (!rdf) return;

    std::vector<XML::Property> properties;
    for (const auto& child : rdf->childNodes) {
        if (child->name == "Description") collectProperties(*child, properties);
    }

    std::vector<IrradianceEntry> irradiance;
    std::vector<std::string> calibration;
    for (const XML::Property& property : properties) {
        const char* prefix = vendorPrefix(property.ns);
        if (!prefix) continue;
        const std::string key = std::string(prefix) + "/" + property.name;
        if (full || isRetainedXmpKey(key)) setValue(key, property.value);

        if (key == "Pix4D/SensorModel") {
            // Dark-current model of the sensor: the stored exposure absorbs its offset.
            const std::vector<std::string> items = splitValues(property.value);
            if (items.size() >= 3) {
                const double a = parseDouble(items[0]);
                const double c = parseDouble(items[2]);
                const double t = parseDouble(value("Exif/ExposureTime", "0"));
                const double s = parseDouble(value("Exif/ISOSpeedRatings", "100"));
                if (t != 0 && s != 0 && a != 0) {
                    const double corrected = t + c / (a * s);
                    if (std::isfinite(corrected))
                        setValue("Exif/ExposureTime", formatDouble(corrected));
                }
            }
        } else if (key == "Pix4D/IrradianceList") {
            const std::string bytes = base64Decode(property.value);
            irradiance.clear();
            if (bytes.size() % 28 == 0) {
                const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
                for (size_t offset = 0; offset + 28 <= bytes.size(); offset += 28) {
                    IrradianceEntry entry;
                    entry.count = readU16(p + offset + 8);
                    entry.gain = readU16(p + offset + 12);
                    entry.integration_ms = readU16(p + offset + 14);
                    irradiance.push_back(entry);
                }
            }
        } else if (key == "Pix4D/IrradianceCalibrationMeasurement") {
            calibration = splitValues(property.value);
        }
    }

    if (!irradiance.empty()) {
        const IrradianceEntry& last = irradiance.back();
        const size_t k = last.gain;
        if (calibration.size() >= 4 * k + 4) {
            const double m1 = parseDouble(calibration[4 * k + 1]);
            const double m2 = parseDouble(calibration[4 * k + 2]);
            const double t = last.integration_ms;
            // Count rate per second over the calibration rate of that gain; a zero time or
            // count gives no value instead of an infinity.
            if (t != 0 && m1 != 0 && m2 != 0) {
                const double intensity = (last.count / (t / 1000)) / (m2 / (m1 / 1000));
                if (std::isfinite(intensity)) setValue("sun_intensity", formatDouble(intensity));
            }
        }
    }
}

}  // namespace quarvel
