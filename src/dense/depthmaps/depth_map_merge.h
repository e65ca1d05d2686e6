#pragma once

#include "dense/depthmaps/depth_map_warp.h"

#include <memory>
#include <vector>

namespace quarvel {

class Camera;
class DepthImage;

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

// mergeDepthMaps over the pair depth images of one reference camera: each image's weight is the
// distance of its partner camera's centre (cameras, one per image, in the same order) from the
// reference centre of the first image's transform; equal weights without a camera list. The
// images take part with their calibration and no warp. Throws as mergeDepthMaps, and null_image
// for a missing image or null_camera for a missing partner camera, merged untouched then.
void mergeDepthImages(const std::vector<std::shared_ptr<DepthImage>>& images,
                      const std::vector<Camera*>* cameras,
                      DepthImage& merged);

}  // namespace quarvel
