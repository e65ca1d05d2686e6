#pragma once

#include "document/chunk_object.h"

#include <cstdint>
#include <memory>

namespace quarvel {

class Camera;
class CameraBase;
class Marker;
class MarkerBase;
class ScalebarGroup;

// A measured distance between two markers or two cameras: both ends of one kind, the other pair
// empty. The ends are set once, when the chunk creates the scale bar, before it is shared; the
// group link is guarded by the scale bar type lock.
class ScalebarBase : public ChunkObject {
public:
    static constexpr int kType = 12;

    struct Reference {
        double distance = 0;  // metres
        double accuracy = 0;
        bool distance_set = false;
        bool accuracy_set = false;
        bool enabled = true;
    };

    ScalebarBase(const std::shared_ptr<Chunk>& chunk, int key);

    std::shared_ptr<CameraBase> camera1() const { return camera1_; }
    std::shared_ptr<CameraBase> camera2() const { return camera2_; }
    std::shared_ptr<MarkerBase> marker1() const { return marker1_; }
    std::shared_ptr<MarkerBase> marker2() const { return marker2_; }
    void setCameras(const std::shared_ptr<CameraBase>& a, const std::shared_ptr<CameraBase>& b);
    void setMarkers(const std::shared_ptr<MarkerBase>& a, const std::shared_ptr<MarkerBase>& b);

    Reference reference() const;
    // Announces 0x1, also for an unchanged record.
    void setReference(const Reference& reference);
    // Empty when none is set or the group is gone.
    std::shared_ptr<ScalebarGroup> group() const;
    // Held weakly; announces 0x2, also for the current group.
    void setGroup(const std::shared_ptr<ScalebarGroup>& group);

    // Bit 0x01 asks for the selected flag; other bits are not tested.
    bool matchesFlags(uint32_t flags) const;
    // Takes over label, flags, metadata and reference; the ends stay.
    void copyFrom(const ScalebarBase& other);

private:
    std::shared_ptr<CameraBase> camera1_;
    std::shared_ptr<CameraBase> camera2_;
    std::shared_ptr<MarkerBase> marker1_;
    std::shared_ptr<MarkerBase> marker2_;
    Reference reference_;
    std::weak_ptr<ScalebarGroup> group_;
};

// A scale bar in one frame, between that frame's counterparts of its ends. The frame sets the
// ends when it inserts the scale bar, before it is shared.
class Scalebar : public FrameObject {
public:
    static constexpr int kType = 11;

    Scalebar(const std::shared_ptr<Frame>& frame, const std::shared_ptr<ScalebarBase>& base);

    std::shared_ptr<ScalebarBase> base() const { return base_; }
    std::shared_ptr<Marker> marker1() const { return marker1_; }
    std::shared_ptr<Marker> marker2() const { return marker2_; }
    std::shared_ptr<Camera> camera1() const { return camera1_; }
    std::shared_ptr<Camera> camera2() const { return camera2_; }
    void setMarkers(const std::shared_ptr<Marker>& a, const std::shared_ptr<Marker>& b);
    void setCameras(const std::shared_ptr<Camera>& a, const std::shared_ptr<Camera>& b);

private:
    std::shared_ptr<ScalebarBase> base_;
    std::shared_ptr<Marker> marker1_;
    std::shared_ptr<Marker> marker2_;
    std::shared_ptr<Camera> camera1_;
    std::shared_ptr<Camera> camera2_;
};

}  // namespace quarvel
