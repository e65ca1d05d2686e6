#pragma once

#include "core/bbox.h"
#include "core/mutex.h"
#include "gpu/device.h"
#include "mesh/gpu/device_memory_planner.h"
#include "mesh/refinement/camera_data_swap.h"
#include "mesh/refinement/camera_pairs.h"
#include "mesh/refinement/camera_parts.h"
#include "mesh/refinement/device_records.h"
#include "mesh/refinement/face_adjacency.h"
#include "mesh/refinement/vertex_update.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quarvel {

class Camera;
class DepthMapBuilderCache;
class Frame;
class Mesh;
class MeshModel;
class ProgressCallback;
template <class T>
class BlockingQueue;

namespace gpu {
class Context;
}

class ProgressDemultiplexer;

// Moves the vertices of a frame's mesh so that the photos agree better with it
// (photo-consistency), coarse to fine over photo downscale levels, with the image work on GPU
// devices (OpenCL, which PoCL also runs on the processor, or CUDA). Built by the refine-mesh task,
// run once with refine(), which returns a refined copy and never changes the source model.
// refine() runs on the caller's thread and starts its own worker threads per device for each
// stage, joining them before the stage ends; the object is not shared between callers.
class MeshRefiner {
public:
    using MeshVertexFF = refinement::MeshVertexFF;
    using MeshFaceFF = refinement::MeshFaceFF;

    // quality: the target level (photo downscale 1, 2, 4, ... 32); iterations per stage;
    // maxGpuMultiplier: the most workers one device may run at once (at least 1); smoothness:
    // the weight of the smoothing term (0 to 1).
    MeshRefiner(const oriented_bbox3<double>& region,
                const std::set<unsigned int>& cameraKeys,
                int quality,
                int iterations,
                unsigned int maxGpuMultiplier,
                float smoothness);
    ~MeshRefiner();
    MeshRefiner(const MeshRefiner&) = delete;
    MeshRefiner& operator=(const MeshRefiner&) = delete;

    // Devices to refine on instead of those that the GPU mask selects.
    void setDevices(const std::vector<gpu::Device>& devices);

    // The refined copy of the frame's active model. Throws null_model "Null model", runtime_error
    // "Not enough views to refine" (fewer than two cameras see the region), "CPU is not
    // supported yet!" (no device), the messages of the start-level analysis and of the memory
    // plan, and aborted when the progress callback cancels. Runs once per object.
    std::shared_ptr<MeshModel> refine(const std::shared_ptr<Frame>& frame,
                                      const ProgressCallback& progress);

    static std::string qualityName(int level);

    // What the last stage of refine() worked with, for inspection: the stage levels (coarsest
    // first), the partners of every camera and the faces every camera sees (widened by their
    // edge neighbours).
    const std::vector<int>& stageLevels() const { return stageLevels_; }
    const refinement::CameraKeyMap& pairs() const { return pairs_; }
    const refinement::CameraKeyMap& visibleFaces() const { return visibleFaces_; }

private:
    using KeyQueue = BlockingQueue<unsigned int>;
    using FacePixels = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    using ResultQueue = BlockingQueue<std::pair<unsigned int, FacePixels>>;
    // One camera's contribution: (vertex, gradient x, y, z, weight) of the vertices it touched.
    using CameraUpdate = std::vector<std::pair<std::uint32_t, refinement::VertexAccumulator>>;

    gpu::Context openDeviceContext(int device) const;
    void prepareDevice(int device);
    void planDevices();
    std::shared_ptr<Camera> cameraOf(unsigned int key) const;
    DeviceMemoryPlan planFor(int device, unsigned int key) const;

    // Pixel counts and start level.
    std::vector<refinement::CameraPart> cameraParts(const Camera& camera,
                                                    unsigned int key,
                                                    std::int64_t parts) const;
    void rasterizePart(refinement::CameraDataGPU& tile,
                       const Camera& camera,
                       refinement::MeshDataGPU& meshData,
                       std::uint64_t facesPerBlock,
                       bool restrict,
                       const std::vector<std::uint32_t>& faces,
                       gpu::shared_device_buffer_typed<unsigned int>& faceBuffer) const;
    FacePixels visibleFacePixels(const refinement::CameraPart& tile,
                                 const Camera& camera,
                                 refinement::CameraDataGPU& tileData,
                                 refinement::MeshDataGPU& meshData,
                                 const DeviceMemoryPlan& plan) const;
    FacePixels cameraFacePixels(int device,
                                unsigned int key,
                                refinement::CameraDataGPU& tileData,
                                refinement::MeshDataGPU& meshData,
                                bool& meshLoaded) const;
    void pixelCountWorker(int device, KeyQueue* input, ResultQueue* result) const;
    std::vector<std::uint32_t> facePixelCounts(const ProgressCallback& progress);

    void subdivide(const ProgressCallback& progress);
    void selectPairs(const ProgressCallback& progress);
    void computeVisibility(const ProgressCallback& progress);
    void visibilityWorker(int device,
                          KeyQueue* queue,
                          Mutex* mutex,
                          const refinement::AdjacencyMesh* topology);

    // Photometric gradients.
    void refineWorker(int device);
    void processCamera(unsigned int key, int device, const ProgressCallback& progress);
    void loadPhotos(const ProgressCallback& progress);
    void iterate(float step);

    void runStages(const ProgressCallback& progress);

    int quality_;
    int iterations_;
    float smoothness_;
    unsigned int maxGpuMultiplier_;
    std::shared_ptr<Frame> frame_;
    std::vector<unsigned int> cameraKeys_;
    oriented_bbox3<double> region_;
    std::shared_ptr<DepthMapBuilderCache> imageCache_;
    std::size_t cacheBudget_ = 0;
    std::vector<gpu::Device> devices_;
    bool devicesGiven_ = false;
    std::vector<std::size_t> workersPerDevice_;
    std::vector<std::size_t> budgetPerWorker_;
    DeviceMemoryPlanner memoryModel_;
    int level_ = -1;
    Mesh* mesh_ = nullptr;
    refinement::CameraKeyMap visibleFaces_;
    refinement::CameraKeyMap pairs_;
    KeyQueue* inputQueue_ = nullptr;
    KeyQueue* doneQueue_ = nullptr;
    // Contributions of the cameras of the current iteration by camera key, summed in key order
    // once all are in, so that the result depends neither on the thread count nor on timing.
    std::map<unsigned int, CameraUpdate> cameraUpdates_;
    Mutex accumulatorsMutex_;
    int iteration_ = 0;
    std::shared_ptr<ProgressDemultiplexer> workerProgress_;
    std::vector<int> stageLevels_;
    bool used_ = false;
};

}  // namespace quarvel
