#pragma once

#include <cstdint>
#include <set>

namespace quarvel {

// The depth-map parameters of a depth-map or dense-cloud task, as the depth-map builder reads
// them. Plain values; the task validates them.
struct TaskBuildDepthMapsParams {
    int downscale = 4;
    int filter_mode = 0;  // 0 mild, 1 moderate, 2 aggressive, 3 disabled
    int point_threshold = 100;
    int image_cache_size = 0;  // MiB; 0 lets the photo cache choose
    bool optimize_range = false;
    bool enable_hierarchical = true;
    int max_gpu_multiplier = 2;
    float dog_filter_threshold = -2.0f;
    int max_neighbors = -1;
    // Stored depth maps made with the same downscale and filter mode may stand in for new ones.
    bool reuse_depth = false;
    std::set<std::uint32_t> cameras;  // empty: every usable camera
};

}  // namespace quarvel
