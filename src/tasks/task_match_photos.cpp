#include "tasks/task_match_photos.h"

#include "align/photo_matching.h"
#include "core/exceptions.h"
#include "core/progress.h"
#include "core/text_format.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/meta_data.h"
#include "document/pointcloud/camera_pairs.h"
#include "document/pointcloud/matching_params.h"
#include "document/pointcloud/point_cloud.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <set>
#include <stdexcept>

namespace quarvel {

namespace {

constexpr uint32_t kEnabledCameras = 1;

MatchingParams matchingParams(const TaskMatchPhotosParams& task) {
    MatchingParams params;
    params.downscale = task.downscale;
    params.blobThreshold = task.blob_threshold;
    params.genericPreselection = task.preselection_generic;
    params.minPairMatches = task.preselection_generic_level;
    params.ntrees = task.ntrees;
    params.neighbourChecks = task.neighbour_checks;
    params.keypointLimit = task.keypoint_limit;
    params.tiepointLimit = task.tiepoint_limit;
    params.filterMatches = task.filter_matches;
    params.binaryFeatures = task.binary_features;
    // Masks filter the keypoints; the tie-point form of the filter also ends up here, since
    // a track never has a keypoint in a masked area then.
    params.maskKeypoints = task.filter_mask;
    return params;
}

// Puts back the tie points a failed run took away, so the frame keeps what it had.
class PointCloudGuard {
public:
    PointCloudGuard(std::shared_ptr<Frame> frame, std::shared_ptr<PointCloud> cloud)
        : frame_(std::move(frame)), cloud_(std::move(cloud)) {}
    ~PointCloudGuard() {
        if (!armed_) return;
        try {
            frame_->setPointCloud(cloud_);
        } catch (...) {
            std::cerr << "Error: Can't restore the previous tie points" << std::endl;
        }
    }
    PointCloudGuard(const PointCloudGuard&) = delete;
    PointCloudGuard& operator=(const PointCloudGuard&) = delete;
    void release() { armed_ = false; }

private:
    std::shared_ptr<Frame> frame_;
    std::shared_ptr<PointCloud> cloud_;
    bool armed_ = true;
};

}  // namespace

bool chunkHasCameraLocations(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk) return false;
    for (const auto& camera : chunk->cameras(0))
        if (camera->reference().location_set) return true;
    return false;
}

bool frameHasMasks(const std::shared_ptr<Frame>& frame) {
    if (!frame || !frame->hasMasks()) return false;
    for (const auto& camera : frame->cameras(0))
        if (camera->mask()) return true;
    return false;
}

bool chunkHasMasks(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk) return false;
    for (const auto& frame : chunk->frames())
        if (frameHasMasks(frame)) return true;
    return false;
}

bool TaskMatchPhotos::isApplicableToFrame(const std::shared_ptr<Frame>& frame) const {
    return frame && frame->cameraCount(0) >= 2;
}

bool TaskMatchPhotos::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->cameraCount(0) >= 2;
}

void TaskMatchPhotos::runSubtaskFrame(const std::shared_ptr<Frame>& frame,
                                      const ProgressCallback& progress) {
    if (subtask != None) throw std::runtime_error("Unsupported subtask");
    progress.status("Matching photos...");
    // Matching on processing nodes is not offered yet; the whole run happens here.
    matchLocally(frame, progress);
}

void TaskMatchPhotos::matchLocally(const std::shared_ptr<Frame>& frame,
                                   const ProgressCallback& progress) {
    if (!frame) throw null_frame();
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) throw null_chunk();
    if (chunk->cameraCount(0) < 2) throw std::runtime_error("Not enough cameras");
    validate();

    // With reset_matches the old cloud is set aside rather than deleted: it comes back if the
    // run fails, and is replaced only by a finished result.
    const std::shared_ptr<PointCloud> previous = frame->pointCloud();
    std::unique_ptr<PointCloudGuard> guard;
    if (reset_matches && previous) {
        guard = std::make_unique<PointCloudGuard>(frame, previous);
        frame->dropPointCloud();
    }
    const std::shared_ptr<PointCloud> existing = reset_matches ? nullptr : previous;

    std::set<int> keys;
    if (!cameras.empty()) {
        keys.insert(cameras.begin(), cameras.end());
    } else if (!pairs.empty()) {
        for (const auto& pair : pairs) {
            keys.insert(static_cast<int>(pair.first));
            keys.insert(static_cast<int>(pair.second));
        }
    } else {
        for (uint32_t key : chunk->cameraKeys(kEnabledCameras)) keys.insert(static_cast<int>(key));
    }
    if (existing)
        for (uint32_t key : existing->cameraKeys()) keys.insert(static_cast<int>(key));

    const auto start = std::chrono::steady_clock::now();
    MatchingParams params = matchingParams(*this);
    CameraKeyPairs selected;
    if (!pairs.empty()) {
        selected = pairs;
    } else {
        allPairs(params, *frame, keys, selected);
        dropMatchedPairs(params, *frame, selected);
    }
    if (known_orientation) filterPairsByFrustum(params, *frame, selected);
    if (selected.empty()) return;
    if (existing && !existing->allCamerasHaveKeypoints()) {
        std::cerr << "Warning: Can't resume matching without keypoints" << std::endl;
        return;
    }

    const std::shared_ptr<PointCloud> result =
        matchPhotos(params, *frame, keys, selected, progress);
    if (!result) throw std::runtime_error("Can't match photos");
    if (!store_keypoints) result->removeKeypoints();

    const double seconds = std::max(
        0.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    MetaData meta;
    if (result->meta()) meta = *result->meta();
    meta.setValue("match/duration", formatDouble(seconds));
    if (chunkHasCameraLocations(chunk))
        meta.setValue("match/match_preselection_reference", formatBool(preselection_reference));
    if (frameHasMasks(frame)) {
        meta.setValue("match/match_filter_mask", formatBool(filter_mask));
        meta.setValue("match/mask_tiepoints", formatBool(mask_tiepoints));
    }
    result->setMeta(std::make_shared<MetaData>(meta));
    frame->setPointCloud(result);
    if (guard) guard->release();
}

}  // namespace quarvel
