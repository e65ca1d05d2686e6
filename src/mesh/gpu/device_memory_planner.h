#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace quarvel {

class Frame;

// Device bytes of one camera's data at w x h pixels of c channels of d bytes: the photo and its
// four rasterization buffers (distance, face, normal and barycentric weights).
std::uint64_t cameraDataMemory(std::uint64_t w, std::uint64_t h, int c, std::uint64_t d);
// Device bytes of the per-pixel buffers a reference photo needs in pair work.
std::uint64_t pairDataMemory(std::uint64_t w, std::uint64_t h, int c, std::uint64_t d);
// Device bytes of a mesh part: 48 per vertex and 16 per face, in 64 bits whatever the part's
// size.
std::uint64_t meshDataMemory(std::int64_t vertices, std::int64_t faces);

// How the refinement of one reference photo is cut to fit a device: tiles of the reference
// photo, parts of a neighbour's camera data (0 when only camera data is planned) and batches
// of the mesh.
struct DeviceMemoryPlan {
    std::int64_t referenceParts = 1;
    std::int64_t neighbourParts = 1;
    std::uint64_t meshParts = 1;
    bool cameraDataOnly = false;
};

// Estimates the device memory of the cameras of one refinement stage and of the mesh, and finds
// the smallest subdivision that fits a device. Owned by the refinement driver; reset runs on
// the driver's thread between stages, the const methods on any number of device workers at
// once.
class DeviceMemoryPlanner {
public:
    // Rebuilds the estimates for the photos of the given cameras of `frame` at 1/downscale,
    // reading only their headers; a photo whose header cannot be read (or a camera without a
    // photo) counts 0 channels. Throws std::runtime_error for a downscale below 1 or a key that
    // names no camera of the frame, before anything changes.
    void reset(int downscale,
               bool cameraDataOnly,
               const Frame& frame,
               const std::vector<std::uint32_t>& cameraKeys,
               std::uint64_t faceCount);

    // Key of the camera with the largest camera data; -1 without cameras.
    int largestCamera() const { return largest_camera_; }
    bool cameraDataOnly() const { return camera_data_only_; }

    // Device bytes of one of `parts` mesh batches.
    std::size_t meshMemory(std::size_t parts) const;
    // Device bytes of a reference camera cut into `referenceParts` with a neighbour cut into
    // `neighbourParts`. std::out_of_range for a key the last reset did not estimate.
    std::size_t cameraMemory(int key, int referenceParts, int neighbourParts) const;
    std::size_t largestCameraMemory(int referenceParts = 1, int neighbourParts = 1) const;

    // The subdivision for reference camera `key` in `available` bytes: the larger side (camera
    // or mesh; the camera side on a tie) is cut further until both fit. std::runtime_error "Not
    // enough device memory to process!" when more than 10 mesh batches or more than 10 camera
    // parts in all would be needed.
    DeviceMemoryPlan plan(std::size_t available, int key) const;
    DeviceMemoryPlan plan(std::size_t available) const;

private:
    std::uint64_t faces() const;

    int largest_camera_ = -1;
    bool camera_data_only_ = false;
    int downscale_ = 1;
    std::unordered_map<std::uint32_t, std::uint64_t> camera_data_;
    std::unordered_map<std::uint32_t, std::uint64_t> pair_data_;
    std::optional<std::uint64_t> face_count_;
};

}  // namespace quarvel
