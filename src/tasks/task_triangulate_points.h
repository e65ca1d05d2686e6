#pragma once

#include "tasks/task_triangulate_points_params.h"

#include <memory>

namespace quarvel {

class Chunk;

// Recomputes the positions of a chunk's tie points from the cameras' current poses and
// calibrations without moving a camera, and gives the chunk a region when it has none.
class TaskTriangulatePoints : public TaskTriangulatePointsParams {
public:
    // null_chunk for no chunk; std::invalid_argument for a threshold that is negative or not
    // finite (nothing changed).
    void runChunk(const std::shared_ptr<Chunk>& chunk, const ProgressCallback& progress) override;
    // An aligned camera and tie points.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
};

}  // namespace quarvel
