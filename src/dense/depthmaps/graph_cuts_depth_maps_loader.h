#pragma once

#include "core/blocking_queue.h"
#include "dense/depth_pipeline_items.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <thread>

namespace quarvel {

class Camera;
struct DepthMap;
class Frame;
class ProgressCallback;

// A camera's stored depth map as a depth image: the decoded samples in storage of its own, the
// stored calibration and the camera's transform. Samples that are negative or not finite are
// marked as missing (0). Null when the bytes do not decode. null_camera for a camera without a
// chunk-level camera; image_size_mismatch "Image size mismatch" when the stored calibration
// names a size other than the decoded image's.
std::shared_ptr<DepthImage> makeDepthImage(const std::shared_ptr<Camera>& camera,
                                           const DepthMap& depth_map);

// The counterpart of the depth-maps processor for a frame whose stored depth maps are reused:
// for every camera key taken from `input`, on a thread of its own, it passes the camera's stored
// depth map on to `output` as one MergedDepthImageWithKey, the image empty for a camera without
// a stored map. A failure (also one stored in either queue by another thread) is stored in both
// queues and rethrown by wait(). The owner's thread calls start, wait and the destructor.
class GraphCutsDepthMapsLoader {
public:
    // `keys` are the cameras the caller will ask for; their number is the progress total.
    GraphCutsDepthMapsLoader(std::shared_ptr<Frame> frame, const std::set<std::uint32_t>& keys);
    // A loader still running when destroyed is cancelled (`aborted` stored in both queues) and
    // joined, so its thread never outlives it.
    ~GraphCutsDepthMapsLoader();
    GraphCutsDepthMapsLoader(const GraphCutsDepthMapsLoader&) = delete;
    GraphCutsDepthMapsLoader& operator=(const GraphCutsDepthMapsLoader&) = delete;

    // `progress` must outlive the run; it receives keys taken x 100 / number of keys. A loader is
    // started once.
    void start(std::shared_ptr<BlockingQueue<unsigned>> input,
               std::shared_ptr<BlockingQueue<MergedDepthImageWithKey>> output,
               const ProgressCallback& progress);
    // The callback is held by reference: a temporary would be gone before the first report.
    void start(std::shared_ptr<BlockingQueue<unsigned>> input,
               std::shared_ptr<BlockingQueue<MergedDepthImageWithKey>> output,
               const ProgressCallback&& progress) = delete;
    // Joins the thread, then rethrows the stored exception of input, else that of output.
    void wait();

private:
    void run(const ProgressCallback& progress);
    void entry(const ProgressCallback& progress);

    std::shared_ptr<Frame> frame_;
    std::set<std::uint32_t> camera_keys_;
    std::shared_ptr<BlockingQueue<unsigned>> input_;
    std::shared_ptr<BlockingQueue<MergedDepthImageWithKey>> output_;
    std::thread thread_;
    // Set by the thread as its last act, on every path.
    std::atomic<bool> finished_{false};
};

}  // namespace quarvel
