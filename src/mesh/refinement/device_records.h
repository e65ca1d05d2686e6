#pragma once

#include "gpu/any_image.h"
#include "gpu/shared_device_buffer.h"
#include "mesh/refinement/camera_parts.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quarvel {

class any_image;
class Mesh;

namespace refinement {

// Bytes per sample of the image data type codes 1 to 11; 0 for any other code.
std::size_t sampleBytes(int dataType);

// Every device buffer of the refinement grows only: an allocation smaller than needed is
// replaced by one of 1.1 times the need, so one record serves parts of slightly different sizes
// without reallocating.
constexpr float kBufferGrowth = 1.1f;

// One tile of one camera's photo on the device, with the rasterization of the mesh into it:
// depth (FLT_MAX where nothing is drawn), the face seen in each pixel (all bits set where none)
// and two three-float-per-pixel maps of the rasterizer. Belongs to one worker thread and is used
// with that thread's GPU context; copies share the device memory (the rasterization callback
// draws through a copy).
struct CameraDataGPU {
    gpu::any_image image;
    gpu::shared_device_buffer_typed<float> depth;
    gpu::shared_device_buffer_typed<unsigned int> faceIds;
    gpu::shared_device_buffer_typed<float> attributesA;
    gpu::shared_device_buffer_typed<float> attributesB;
    std::string name = "null";
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    int channels = 0;
    int dataType = 0;
    bool hasPhoto = false;
    CameraPart part;

    // Loads the pixels of a photo part (usually a view of the scaled photo restricted to the
    // part's window) and clears the maps. Throws std::runtime_error "Negative channel count",
    // "Invalid data type", or std::bad_alloc for a size that does not fit; the scalar fields
    // set before the check keep their new values.
    void upload(const std::string& partName, const any_image& photoPart, const CameraPart& tile);
    // The same record without a photo, for counting visible faces: sized from the part, channels
    // 0, maps cleared; the image is left as it is.
    void prepare(const std::string& partName, const CameraPart& tile);
    void clearMaps();

    // Device bytes of a part of w x h pixels: the photo, then 4 + 4 + 12 + 12 bytes of maps per
    // pixel.
    static std::uint64_t memorySize(std::uint64_t w,
                                    std::uint64_t h,
                                    int channels,
                                    std::uint64_t bytesPerSample);
};

// What a partner camera looks like from one reference tile: the warped photo, the per-pixel
// values of the ZNCC stage (weight, mask, six per-channel statistics) and two buffers that
// receive the photometric gradient. Belongs to one worker thread.
struct ReprojectedCamera {
    gpu::any_image image;
    gpu::shared_device_buffer_typed<float> weight;
    gpu::shared_device_buffer_typed<unsigned char> mask;
    gpu::shared_device_buffer_typed<float> stats[6];
    gpu::shared_device_buffer_typed<float> work[2];
    std::string name;
    std::string partnerLabel;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    int channels = 0;

    // Sizes every buffer for a tile and clears them; the sizing errors of CameraDataGPU::upload.
    void resize(std::uint64_t w, std::uint64_t h, int c, int dataType);
    // Zeroes the image and every buffer over its current size. std::runtime_error "Unsupported
    // data type" for an image that is not 8-, 16- or 32-bit unsigned or 32-bit float.
    void clear();

    // Device bytes for a tile of w x h pixels: the warped image, six per-channel float buffers,
    // then 4 (weight) + 1 (mask) + 8 (work) bytes per pixel.
    static std::uint64_t memorySize(std::uint64_t w,
                                    std::uint64_t h,
                                    int channels,
                                    std::uint64_t bytesPerSample);
};

// The mesh being refined on the device, either whole (host numbering) or one range of its faces
// with a local vertex numbering. Face records are four 32-bit values: three vertex indices in
// device numbering and the face's position in the uploaded list. Copy-assignable (buffers
// shared); assigning an empty record drops a loaded mesh. Belongs to one worker thread.
struct MeshDataGPU {
    gpu::shared_device_buffer_typed<unsigned int> faces;
    gpu::shared_device_buffer_typed<float> vertices;
    // Per-vertex input of the rasterizer; nothing fills it, so the rasterizer receives it empty.
    gpu::shared_device_buffer_typed<float> vertexExtra;
    // Gradient x, y, z and weight of the current reference camera, per device vertex.
    gpu::shared_device_buffer_typed<float> vertexUpdates;
    // Gradient x, y, z, weight and contribution count of the current camera pair.
    gpu::shared_device_buffer_typed<float> pairUpdates;
    int faceCount = 0;
    int vertexCount = 0;
    std::vector<int> vertexMap;
    std::vector<int> faceMap;
    bool wholeMesh = false;
    bool rangeLoaded = false;
    std::uint32_t rangeFirst = 0;
    std::uint32_t rangeEnd = 0;

    using BlockCallback =
        std::function<void(MeshDataGPU& data, unsigned long first, unsigned long end)>;

    void uploadWhole(const Mesh& mesh);
    // Host faces [first, end) (clipped to the mesh); device face j is host face first + j.
    void uploadRange(const Mesh& mesh, std::uint32_t first, std::uint32_t end);
    // Whole mode: one call with (0, faceCount). Block mode: the host faces in blocks of
    // facesPerBlock (at least 1), each uploaded before its call. std::bad_function_call for an
    // empty callback.
    void forEachBlock(std::uint64_t facesPerBlock, const Mesh& mesh, const BlockCallback& callback);
    // The device face records of listed host faces (which must lie in the loaded range; pass the
    // result of clipToRange).
    std::vector<std::uint32_t> deviceFaces(const std::vector<std::uint32_t>& faceIds,
                                           const Mesh& mesh) const;
    // With a loaded range, `out` receives the ids inside it (input order kept) and is returned;
    // otherwise faceIds itself.
    const std::vector<std::uint32_t>& clipToRange(const std::vector<std::uint32_t>& faceIds,
                                                  std::vector<std::uint32_t>& out) const;

    static std::uint64_t memorySize(std::uint64_t vertices, std::uint64_t faces);

private:
    void uploadLists(const std::vector<std::uint32_t>& faceRecords,
                     const std::vector<float>& vertexList);
};

}  // namespace refinement
}  // namespace quarvel
