#pragma once

#include "core/vector.h"

#include <memory>
#include <string>
#include <vector>

namespace quarvel {

// The camera animation track of a chunk: timed key points of the view camera in chunk
// coordinates, with the playback settings stored beside them. A plain value held by shared
// pointer; users edit a clone and install it with Chunk::setAnimation.
class ViewAnimation {
public:
    struct TrackPoint {
        double time = 0;           // seconds from the start of the track
        vector3<double> position;  // view camera in chunk coordinates
        vector4<double> rotation;  // unit quaternion x, y, z, w

        bool operator==(const TrackPoint& other) const {
            return time == other.time && position == other.position && rotation == other.rotation;
        }
    };

    std::string label;
    double time = 0;  // play position, never stored
    double speed = 1.0;
    double field_of_view = 30.0;     // degrees
    std::vector<TrackPoint> points;  // ascending time
    bool loop = false;

    bool hasPoints() const { return !points.empty(); }
    // Time of the last point; 0 for an empty track.
    double duration() const { return points.empty() ? 0.0 : points.back().time; }
    std::shared_ptr<ViewAnimation> clone() const { return std::make_shared<ViewAnimation>(*this); }
};

}  // namespace quarvel
