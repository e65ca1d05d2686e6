#pragma once

#include "align/keypoint_detector.h"
#include "camera/calibration.h"
#include "core/exceptions.h"
#include "core/matrix.h"
#include "core/mutex.h"
#include "core/progress.h"
#include "core/thread.h"
#include "gpu/device.h"
#include "image/channel_layout.h"

#include <deque>
#include <memory>
#include <vector>

namespace quarvel {

class Camera;
class Sensor;
class KeypointDetectorPool;

// One worker of the detection pool: a thread with its own detector, taking photos from the
// pool's queue until it is empty or some worker has failed.
class KeypointDetectorThread : public Thread {
public:
    ~KeypointDetectorThread() override;
    void run() override;

    int finished = 0;      // photos completed in this call
    double current = 0.0;  // percent of the photo in hand
    KeypointDetectorPool* pool = nullptr;
    std::shared_ptr<KeypointDetector> detector;
};

// Detects the keypoints of many photos at once: one processor worker (whose OpenMP loops use
// the cores the GPU workers leave) and one worker per selected GPU device, all taking photos
// from one queue. The first failure of any worker stops the others from taking further photos
// and is raised once all have ended. Made for one detect() call on one thread; the caller sets
// the public settings first.
class KeypointDetectorPool {
public:
    KeypointDetectorPool();
    ~KeypointDetectorPool();
    KeypointDetectorPool(const KeypointDetectorPool&) = delete;
    KeypointDetectorPool& operator=(const KeypointDetectorPool&) = delete;

    KeypointDetector::Params params;  // its binary flag also decides whether GPUs are used
    int pointLimit = 0;               // per photo; 0 or less: no limit
    bool useMasks = false;
    int colorDataType = 2;      // keypoint colours are converted to this sample type ...
    ChannelLayout colorLayout;  // ... and this layout

    // Appends, in camera order, one entry per camera to keypoints (full sets) and to
    // coarseKeypoints (at most 2048 points each). Raises the first worker failure after all
    // workers have ended, appending nothing then. progress may be null.
    void detect(const std::vector<std::shared_ptr<Camera>>& cameras,
                std::vector<std::shared_ptr<Keypoints>>& keypoints,
                std::vector<std::shared_ptr<Keypoints>>& coarseKeypoints,
                const ProgressCallback* progress);

    // Worker services.
    [[nodiscard]] bool nextIndex(size_t& index);
    void reportProgress(KeypointDetectorThread& worker, int finished, double current);
    void storeResult(size_t index,
                     const std::shared_ptr<Keypoints>& keypoints,
                     const std::shared_ptr<Keypoints>& coarse);
    void detectPhoto(KeypointDetector& detector,
                     const std::shared_ptr<Camera>& camera,
                     Keypoints& keypoints,
                     Keypoints& coarse);
    void fail(const std::exception* error);
    // Moves points found in a view (calibration view, turned by rotation from the photo
    // camera) to where their rays meet the photo (calibration photo).
    static void mapViewKeypoints(Keypoints& points,
                                 const matrix3x3<double>& rotation,
                                 const Calibration& view,
                                 const Calibration& photo);

    int processorThreads() const { return processor_threads_; }
    std::shared_ptr<Camera> camera(size_t index) const { return cameras_[index]; }

private:
    void detectSpherical(KeypointDetector& detector,
                         const Sensor& sensor,
                         const any_image& image,
                         const typed_image<unsigned char>& mask,
                         Keypoints& keypoints,
                         Keypoints& coarse);

    int processor_threads_ = 0;
    const ProgressCallback* progress_ = nullptr;
    StoredException failure_;
    std::vector<std::unique_ptr<KeypointDetectorThread>> workers_;
    std::vector<gpu::Device> devices_;
    std::deque<size_t> queue_;
    int photo_count_ = 0;
    std::vector<std::shared_ptr<Camera>> cameras_;
    std::vector<std::shared_ptr<Keypoints>> keypoints_;
    std::vector<std::shared_ptr<Keypoints>> coarse_;
    Mutex queue_lock_;
    Mutex progress_lock_;
};

}  // namespace quarvel
