#include "tasks/task_triangulate_points.h"

#include "core/exceptions.h"
#include "core/progress.h"
#include "document/chunk.h"
#include "tasks/structure_builder.h"

#include <algorithm>

namespace quarvel {

bool TaskTriangulatePoints::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->hasPointCloud() && chunk->cameraCount(2) != 0;
}

void TaskTriangulatePoints::runChunk(const std::shared_ptr<Chunk>& chunk,
                                     const ProgressCallback& progress) {
    if (!chunk) throw null_chunk();
    progress.status("Updating point cloud...");
    StructureBuilder builder;
    builder.mode = 1;
    builder.filterThreshold = filter_threshold;
    builder.modelThreshold = model_threshold;
    builder.angleThreshold = angle_threshold;
    builder.minInliers = match_level;
    builder.confidence = 0.99f;
    const auto cameras = static_cast<int64_t>(chunk->cameraCount(0));
    builder.minImages = static_cast<int32_t>(std::min<int64_t>(min_image, cameras));
    builder.sigmaFactor = 3.0f;
    builder.sigmaFiltering = true;
    builder.triangulatePoints(chunk, progress);
    const oriented_bbox3<double> region = chunk->region();
    if (region.size[0] == 0 && region.size[1] == 0 && region.size[2] == 0) chunk->resetRegion();
}

}  // namespace quarvel
