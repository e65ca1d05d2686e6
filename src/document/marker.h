#pragma once

#include "core/vector.h"
#include "document/chunk_object.h"
#include "document/element_list.h"

#include <cstdint>
#include <map>
#include <memory>

namespace quarvel {

class MarkerGroup;
class Sensor;

// A marker at chunk level: a ground control point, an internal point that carries a shape
// vertex, or a fiducial mark of a scanned photo. Owned by its chunk; fields guarded by the
// marker type lock.
class MarkerBase : public ChunkObject {
public:
    static constexpr int kType = 9;
    static constexpr int kOrdinary = 0;
    static constexpr int kInternal = 1;
    static constexpr int kFiducial = 2;

    struct Reference {
        vector3<double> location;
        vector3<double> accuracy;
        bool location_set = false;
        bool accuracy_set = false;
        bool enabled = true;
    };

    MarkerBase(const std::shared_ptr<Chunk>& chunk, int key);

    int markerType() const;
    // Marks modified with 0x100 when the type changes.
    void setType(int type);
    Reference reference() const;
    void setReference(const Reference& reference);
    // The sensor of a fiducial mark.
    std::shared_ptr<Sensor> sensor() const;
    void setSensor(const std::shared_ptr<Sensor>& sensor);
    std::shared_ptr<MarkerGroup> group() const;
    void setGroup(const std::shared_ptr<MarkerGroup>& group);

    // Filter bits: 0x01 ordinary, 0x02 internal, 0x04 fiducial, 0x08 selected.
    bool matchesFlags(uint32_t flags) const;
    // Takes over label, flags, metadata, type and reference.
    void copyFrom(const MarkerBase& other);

private:
    int marker_type_ = kOrdinary;
    Reference reference_;
    std::shared_ptr<Sensor> sensor_;
    std::weak_ptr<MarkerGroup> group_;
};

// A marker in one frame: where it was seen on each camera's photo.
class Marker : public FrameObject {
public:
    static constexpr int kType = 8;

    struct Projection {
        vector2<double> coord;  // pixels
        bool pinned = false;
    };

    Marker(const std::shared_ptr<Frame>& frame, const std::shared_ptr<MarkerBase>& base);

    std::shared_ptr<MarkerBase> base() const { return base_; }
    std::map<uint32_t, Projection> projections() const;
    void setProjection(int camera_key, const Projection& projection);
    void setProjections(const std::map<uint32_t, Projection>& projections);
    // Drops the projections on those cameras; marks the frame modified when any went.
    void removeProjections(const KeySet& camera_keys);

private:
    std::shared_ptr<MarkerBase> base_;
    std::map<uint32_t, Projection> projections_;
};

}  // namespace quarvel
