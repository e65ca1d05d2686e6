#pragma once

#include "dense/depthmaps/depth_map_warp.h"

#include <vector>

namespace quarvel {

// Quality of every sample of a depth map: its Euclidean distance in pixels to the nearest
// sample without value (at most 1000), times 50 / width, clamped to [1e-6, 1]; a sample 2 % of
// the width away from any hole has quality 1. out holds width x height floats.
void holeDistanceWeights(const DepthMapView& map, float* out);

// Merges the depth maps of one camera's stereo pairs, all in the camera's depth-map frame: per
// pixel the candidates far enough from holes, their median weighted by the pairs' baselines,
// and the mean of the candidates within four pixels' lateral size of it. `baselines` holds one
// weight per map (the distance of the partner camera from the reference), or is null for equal
// weights. std::runtime_error "Empty depth maps list", "Wrong array size" or "Wrong depth
// dimensions" on bad input, with merged untouched. merged takes the first map's model and
// transform; every sample is written, 0 where nothing results.
void mergeDepthMaps(const std::vector<DepthMapView>& maps,
                    const std::vector<double>* baselines,
                    DepthMapBuffer& merged);

}  // namespace quarvel
