#pragma once

#include "tasks/task_match_photos_params.h"

#include <memory>

namespace quarvel {

class Chunk;
class Frame;

// Finds tie points between the photos of a frame: decides which cameras and pairs take part,
// has the photo-matching driver detect and match keypoints, and stores the result as the frame's
// point cloud. The frame's tie points change only when matching succeeds.
class TaskMatchPhotos : public TaskMatchPhotosParams {
public:
    void runSubtaskFrame(const std::shared_ptr<Frame>& frame,
                         const ProgressCallback& progress) override;
    bool isApplicableToFrame(const std::shared_ptr<Frame>& frame) const override;
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;

    // The whole matching on this machine. null_frame, null_chunk, std::runtime_error
    // "Not enough cameras"; errors of the matching pass through with the old tie points kept.
    void matchLocally(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress);
};

// True when a camera of the chunk has a reference location.
bool chunkHasCameraLocations(const std::shared_ptr<Chunk>& chunk);
// True when the frame has a masks product and one of its cameras a mask.
bool frameHasMasks(const std::shared_ptr<Frame>& frame);
bool chunkHasMasks(const std::shared_ptr<Chunk>& chunk);

}  // namespace quarvel
