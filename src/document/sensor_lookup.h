#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quarvel {

class Camera;
class Chunk;
class MetaData;
class Sensor;
struct ImageInfo;

// Groups photos into sensors as they enter a chunk: photos of one body, lens setting and image
// size share one sensor (one per layer for multi-layer photos, joined as a rig), and a key that
// is new creates sensors initialised from the photo's metadata. A lookup lives for one
// operation, holds no lock and is used by one thread.
struct SensorLookup {
    // The identity of one image layer. Keys built from a sensor carry its label and no make or
    // model; keys built from photo metadata carry make and model and no label.
    struct PlaneKey {
        uint64_t width = 0;
        uint64_t height = 0;
        std::string make;
        std::string model;
        std::string label;
        double focal_length = 0;  // millimetres
        double pixel_width = 0;   // millimetres
        double pixel_height = 0;  // millimetres

        PlaneKey() = default;
        // From photo metadata: image size, "Exif/Make", "Exif/Model" (with " L" or " R" for the
        // two images of the Fujifilm stereo cameras), focal length and pixel size.
        explicit PlaneKey(const MetaData& meta);
        // From the short metadata read of a header.
        explicit PlaneKey(const ImageInfo& header);

        // Field by field in the order above; doubles compare exactly.
        bool operator<(const PlaneKey& other) const;
    };

    // One plane key per layer, in layer order. Fewer planes order first.
    struct SensorKey {
        std::vector<PlaneKey> planes;

        bool operator<(const SensorKey& other) const;
        bool operator==(const SensorKey& other) const {
            return !(*this < other) && !(other < *this);
        }
        // Width becomes the larger side in every plane.
        void ignoreOrientation();
        void ignoreFocalLength();
    };

    using SensorMap = std::map<SensorKey, std::vector<std::shared_ptr<Sensor>>>;

    bool load_xmp_calibration = false;  // initial calibration from the vendor calibration tags
    bool load_xmp_antenna = false;      // GPS/INS antenna offset from the vendor tags
    SensorMap sensors_by_key;
    std::shared_ptr<Chunk> chunk;

    static SensorKey keyForImages(const std::vector<ImageInfo>& headers);
    // The key of the photos of the camera's rig in its frame; empty (no planes) when a plane
    // camera has no photo or its photo has no metadata.
    static SensorKey keyForCamera(const Camera& camera);
    // The key of the sensor's rig, from the sensors' own values and labels.
    static SensorKey keyForSensor(const Sensor& sensor);

    // Registers the rigs of the chunk's current frame: the key of each master-plane camera's
    // photos maps to its sensor's rig; a later camera with an equal key wins.
    void init(const std::shared_ptr<Chunk>& chunk);
    void add(const SensorKey& key, const std::vector<std::shared_ptr<Sensor>>& sensors);
    // Empty when the key is not registered.
    std::vector<std::shared_ptr<Sensor>> find(const SensorKey& key) const;

    // The sensors of a photo with one header per layer: the registered rig of an equal key, else
    // a new rig made in the chunk (layer 0 the master) and initialised from the metadata.
    // std::logic_error without a chunk.
    std::vector<std::shared_ptr<Sensor>> sensors(const std::vector<ImageInfo>& headers);
    // The same with the key already built (keyForImages of the headers), so that callers adding
    // many photos build the keys on all cores and only the registration runs in order.
    std::vector<std::shared_ptr<Sensor>> sensors(const SensorKey& key,
                                                 const std::vector<ImageInfo>& headers);
    std::shared_ptr<Sensor> sensor(const ImageInfo& header);

    // The model, ", extra" when extra is given, and " (<focal length>mm)" when it is known.
    static std::string sensorLabel(const PlaneKey& key, const std::string& extra);
    // Image size, focal length and pixel size of the key into the sensor; an unlabelled sensor
    // gets sensorLabel, or "unknown".
    static void applyPlaneKey(Sensor& sensor, const PlaneKey& key, const std::string& extra);
    // Everything the metadata tells about the sensor: plane values, band names, stereo and
    // vendor calibrations, antenna offset, vignetting, black level and sensitivity. Values that
    // the tags leave missing, zero or non-finite are skipped; nothing infinite or NaN is stored.
    void initSensor(Sensor& sensor, const MetaData& meta, const std::string& extra) const;
    // Bands from the header's channel layout, then initSensor with its full metadata read.
    void initSensorFromImage(Sensor& sensor, const ImageInfo& header) const;
    // Relabels the bands of the rig in order when the counts match; else nothing.
    static void applyBandNames(const std::vector<std::shared_ptr<Sensor>>& sensors,
                               const std::vector<std::string>& names);
};

}  // namespace quarvel
