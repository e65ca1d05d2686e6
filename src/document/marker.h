#pragma once

#include "core/vector.h"
#include "document/chunk_object.h"
#include "document/element_list.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

namespace quarvel {

class Camera;
class MarkerGroup;
class Sensor;

// A marker at chunk level: a ground control point, an internal point that carries a shape
// vertex, or a fiducial mark of a scanned photo. Owned by its chunk; the sensor and group links
// are guarded by the marker type lock, type and reference are plain values that the GUI thread
// writes.
class MarkerBase : public ChunkObject {
public:
    static constexpr int kType = 9;
    static constexpr int kOrdinary = 0;
    static constexpr int kInternal = 1;
    static constexpr int kFiducial = 2;

    // Measured location in the chunk's marker reference system, with its accuracy per axis.
    struct Reference {
        vector3<double> location;
        vector3<double> accuracy;
        bool location_set = false;
        bool accuracy_set = false;
        bool enabled = true;
    };

    MarkerBase(const std::shared_ptr<Chunk>& chunk, int key);

    // The marker kind (Object::type is the document type code).
    int markerType() const;
    // Announces 0x100 when the type changes; an equal value does nothing.
    void setType(int type);
    Reference reference() const;
    // Announces 0x800, also for an unchanged record.
    void setReference(const Reference& reference);
    // The sensor whose film frame carries a fiducial; empty otherwise.
    std::shared_ptr<Sensor> sensor() const;
    // Announces 0x400.
    void setSensor(const std::shared_ptr<Sensor>& sensor);
    // Empty when none is set or the group is gone.
    std::shared_ptr<MarkerGroup> group() const;
    // Held weakly; announces 0x200.
    void setGroup(const std::shared_ptr<MarkerGroup>& group);

    // Filter bits, all of which must hold: 0x01 ordinary, 0x02 internal, 0x04 fiducial, 0x08
    // selected. Two kind bits together keep nothing.
    bool matchesFlags(uint32_t flags) const;
    // Takes over label, flags, metadata, type and reference; not the sensor or the group.
    void copyFrom(const MarkerBase& other);

private:
    int marker_type_ = kOrdinary;
    Reference reference_;
    std::shared_ptr<Sensor> sensor_;
    std::weak_ptr<MarkerGroup> group_;
};

// A marker in one frame: where it was seen on each camera's photo. Its position is derived from
// these projections (or from the reference) on demand and never stored. The projection map is
// guarded by the marker type lock; the frame is marked and listeners told after it is released.
class Marker : public FrameObject {
public:
    static constexpr int kType = 8;

    // A point (dx = dy = 0) or a line through (x, y) with direction (dx, dy), in image pixels.
    // Entries with valid false stay in the map but never take part in geometry.
    struct Projection {
        float x = 0;
        float y = 0;
        float dx = 0;
        float dy = 0;
        bool pinned = false;
        bool valid = false;

        bool isLine() const { return dx != 0 || dy != 0; }
    };

    Marker(const std::shared_ptr<Frame>& frame, const std::shared_ptr<MarkerBase>& base);

    std::shared_ptr<MarkerBase> base() const { return base_; }

    // The stored projection; an all-zero record (not pinned, not valid) when there is none.
    Projection projection(uint32_t camera_key) const;
    Projection projectionByCamera(const std::shared_ptr<Camera>& camera) const;
    // Whether an entry exists, valid or not.
    bool hasProjection(uint32_t camera_key) const;
    bool hasProjectionByCamera(const std::shared_ptr<Camera>& camera) const;
    KeySet projectionKeys() const;
    KeySet cameraKeys() const { return projectionKeys(); }
    std::map<uint32_t, Projection> projections() const;

    // Inserts or overwrites (never erases); marks the frame and announces 0x1000.
    void setProjection(uint32_t camera_key, const Projection& projection);
    void setProjectionByCamera(const std::shared_ptr<Camera>& camera, const Projection& projection);
    // Replaces the whole map; marks the frame and announces 0x1000.
    void setProjections(const std::map<uint32_t, Projection>& projections);
    // Erases one entry; nothing at all when there is none, else marks and announces 0x1000.
    void removeProjection(uint32_t camera_key);
    void removeProjectionByCamera(const std::shared_ptr<Camera>& camera);
    // Erases the entries of those cameras and marks the frame, even when none matched; no
    // announcement (the frame calls it while removing cameras).
    void removeProjections(const KeySet& camera_keys);

    // Distinct views among the valid projections on aligned cameras (pinned ones only when
    // asked): the cameras of one station count once, and so do a rig master and its slaves
    // whose plane location is fixed. 0 when the frame is gone.
    std::size_t viewCount(bool pinned_only) const;
    bool hasSingleView() const { return viewCount(false) == 1; }
    // True with a usable reference under a complete chunk transform, else with two views.
    bool hasPosition(bool pinned_only) const;
    // (x, y, z, 1): a point in chunk coordinates; (dx, dy, dz, 0): a unit viewing direction
    // when one view only sees the marker and it has no usable reference; all zero when nothing
    // is known. The coordinate-system errors of converting the reference pass on.
    vector4<double> position(bool pinned_only) const;
    // Plain linear triangulation from every valid projection on an aligned camera, without
    // grouping or refinement; false, leaving point unchanged, with fewer than two or when the
    // rays meet at no finite point.
    bool triangulate(vector3<double>& point) const;

private:
    void announce(int flags);

    std::shared_ptr<MarkerBase> base_;
    std::map<uint32_t, Projection> projections_;
};

}  // namespace quarvel
