#pragma once

#include "tasks/task_optimize_cameras_params.h"

#include <memory>

namespace quarvel {

class Chunk;

// Re-adjusts an aligned chunk: poses, tie points and the chosen calibration terms (or the terms
// the adjustment chooses), then moves the region with the tie points and records the run under
// "optimize/" in the chunk's metadata. Depth maps, dense cloud and model are discarded first,
// since they no longer fit the cameras.
class TaskOptimizeCameras : public TaskOptimizeCamerasParams {
public:
    // null_chunk for no chunk; std::runtime_error "Invalid calibration" (nothing changed) when a
    // sensor's calibration holds a value that is not finite, "Not enough aligned cameras"
    // (nothing changed) with fewer than two aligned cameras; "Point count mismatch" when the
    // tie points before and after do not pair up (cameras and points are written by then).
    void runChunk(const std::shared_ptr<Chunk>& chunk, const ProgressCallback& progress) override;
    // An aligned camera and tie points.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
};

}  // namespace quarvel
