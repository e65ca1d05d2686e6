#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quarvel {

class Chunk;
class MetaData;
class Sensor;

// Decides whether cameras share a sensor: photos of one body, lens setting and image size, or
// sensors of two chunks, compare equal through one key per rig.
struct SensorLookup {
    // The identity of one plane of a rig. Keys built from a sensor carry its label and no make
    // or model; keys built from photo metadata carry make and model and no label.
    struct PlaneKey {
        uint64_t width = 0;
        uint64_t height = 0;
        std::string make;
        std::string model;
        std::string label;
        double focal_length = 0;  // millimetres
        double pixel_width = 0;   // millimetres
        double pixel_height = 0;  // millimetres

        // Field by field in the order above; doubles compare exactly, and a NaN decides nothing
        // (the next field does).
        bool operator<(const PlaneKey& other) const;
    };

    // One plane key per plane: the master first, then its slaves in ascending key order. Fewer
    // planes order first.
    struct SensorKey {
        std::vector<PlaneKey> planes;
        bool operator<(const SensorKey& other) const;
    };

    using RigMap = std::map<SensorKey, std::vector<std::shared_ptr<Sensor>>>;

    // The key of the sensor's rig. null_chunk when the sensor's chunk is gone.
    static SensorKey sensorKey(const Sensor& sensor);
    static SensorKey sensorKey(const std::shared_ptr<Sensor>& sensor) { return sensorKey(*sensor); }
    // The plane key of a photo from its metadata.
    static PlaneKey planeKey(const MetaData& meta);
    // Every master sensor's rig under its key; among equal keys the last master wins.
    static RigMap rigMap(const Chunk& chunk);
};

}  // namespace quarvel
