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

// A measured distance between two markers or two cameras. The ends are set once, when the
// chunk creates the scale bar, before it is shared.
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
    void setReference(const Reference& reference);
    std::shared_ptr<ScalebarGroup> group() const;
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

// A scale bar in one frame, between that frame's counterparts of its ends.
class Scalebar : public FrameObject {
public:
    static constexpr int kType = 11;

    Scalebar(const std::shared_ptr<Frame>& frame, const std::shared_ptr<ScalebarBase>& base);

    std::shared_ptr<ScalebarBase> base() const { return base_; }
    std::shared_ptr<Marker> marker1;
    std::shared_ptr<Marker> marker2;
    std::shared_ptr<Camera> camera1;
    std::shared_ptr<Camera> camera2;

private:
    std::shared_ptr<ScalebarBase> base_;
};

}  // namespace quarvel
