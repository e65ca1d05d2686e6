#include "tasks/task_triangulate_points_params.h"

namespace quarvel {

void TaskTriangulatePointsParams::serialize(ParamMap& map, const char flags[4]) {
    // No parameter is documented.
    if (flags[1]) return;
    const TaskTriangulatePointsParams d;
    serializeParam(map, "filter_threshold", filter_threshold, d.filter_threshold, flags, nullptr);
    serializeParam(map, "model_threshold", model_threshold, d.model_threshold, flags, nullptr);
    serializeParam(map, "angle_threshold", angle_threshold, d.angle_threshold, flags, nullptr);
    serializeParam(map, "match_level", match_level, d.match_level, flags, nullptr);
    serializeParam(map, "min_image", min_image, d.min_image, flags, nullptr);
}

}  // namespace quarvel
