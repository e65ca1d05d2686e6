#pragma once

#include "camera/calibration.h"
#include "camera/camera_transform.h"
#include "camera/vignetting.h"
#include "core/mutex.h"
#include "core/variant.h"
#include "image/meta_tag.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quarvel {

struct FileInfo;
struct ImageInfo;

// The string-keyed property store of document objects and photos. Keys are a group name, "/"
// and a name ("Exif/Make"); values are texts, typed values in their classic-locale text form.
// Several objects may share one store (an element created as a copy of another shares the
// original's metadata), so the store locks its own map and hands out copies. Reading a photo's
// tags and deriving camera values from them never fail: a missing or unparsable key gives a
// fall-back value, and nothing derived from outside data is ever inf or NaN.
class MetaData {
public:
    MetaData() = default;
    MetaData(const MetaData& other);
    MetaData& operator=(const MetaData& other);

    bool contains(const std::string& key) const;
    // The value of key; empty when absent.
    std::string value(const std::string& key) const;
    // The value of key, or fallback when absent.
    std::string value(const std::string& key, const std::string& fallback) const;
    void setValue(const std::string& key, const std::string& value);
    void setValue(const std::string& key, const char* value) { setValue(key, std::string(value)); }
    // Stores the variant's text form; an empty variant changes nothing.
    void setValue(const std::string& key, const Variant& value);
    void remove(const std::string& key);
    std::vector<std::string> keys() const;
    std::map<std::string, std::string> values() const;

    size_t size() const;
    // The index-th (key, value) in key order; ("", "") past the end.
    std::pair<std::string, std::string> entry(size_t index) const;
    // True when some key starts with group followed by "/".
    bool hasGroup(const std::string& group) const;
    void removeGroup(const std::string& group);
    // Takes every value of other; keys only in this store stay.
    void merge(const MetaData& other);

    void setImageWidth(int32_t width);
    void setImageHeight(int32_t height);
    // 0 when absent or unparsable.
    uint64_t imageWidth() const;
    uint64_t imageHeight() const;
    // File size and local modification date of the photo file.
    void setFileInfo(const FileInfo& info);

    // Photo reading. The short read (full false) stores the Exif items and the retained vendor
    // XMP keys only; the full read adds every vendor XMP property, six more Exif items and the
    // XMP packet. Neither erases keys it does not produce.
    void setImageInfo(const ImageInfo& info, bool full);
    void readImageMeta(const MetadataMap& tags, bool full);
    // Untrusted packet: a text over kMaxXmpSize, one with a document type declaration, or one
    // that is not well-formed stores nothing.
    void readXmp(const std::string& packet, bool full);
    static constexpr size_t kMaxXmpSize = 4 << 20;

    // Values derived from the tags. Times in seconds, focal length and pixel sizes in mm.
    time_t captureTime() const;
    time_t gpsTime() const;
    double focalLength() const;
    bool hasFocalLength() const;
    // (0, 0) without the needed keys.
    std::pair<double, double> pixelSize() const;
    // A frame calibration of the photo's size with the focal length the tags give (a 50 mm lens
    // on a full frame without any).
    Calibration calibration() const;
    std::vector<std::string> bandNames() const;
    double centralWavelength() const;
    double wavelengthFwhm() const;
    // Rotation during readout from the IMU rates of the frame; no motion without them.
    RollingShutter rollingShutter() const;
    // Empty without the vendor model or when it cannot be fitted.
    Vignetting vignetting() const;
    Vignetting radiometricVignetting() const;

private:
    mutable Mutex lock_;
    std::map<std::string, std::string> values_;
};

// True for the vendor XMP keys that the short read keeps.
bool isRetainedXmpKey(const std::string& key);

// Seconds since 1970 of a local "YYYY:MM:DD hh:mm:ss" date, daylight saving as the time zone has
// it on that date; 0 for an empty or incomplete text.
time_t parseExifDate(const std::string& text);
// GPS seconds of such a date (0 stays 0).
time_t exifDateToGpsTime(const std::string& text);
// Items of a metadata list: ";" and "," both separate and empty items remain.
std::vector<std::string> splitValues(const std::string& text);

}  // namespace quarvel
