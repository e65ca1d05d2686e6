#pragma once

#include "camera/gpu_calibration.h"
#include "core/matrix.h"

#include <cstddef>
#include <vector>

namespace quarvel {

// A depth map as the warp and merge see it: width x height float samples, row-major (0 = no
// value), the camera model of its pixel grid and its camera-to-chunk transform. Samples of the
// frame-type models (0 to 3) are depths along the optical axis, of the others distances from
// the centre. The view does not own the samples.
struct DepthMapView {
    float* samples = nullptr;
    std::size_t width = 0;
    std::size_t height = 0;
    WarpCalib calib;
    matrix4x4<double> transform;
};

// A depth map that owns its samples; view() shows them to the warp and merge.
struct DepthMapBuffer {
    std::vector<float> samples;
    std::size_t width = 0;
    std::size_t height = 0;
    WarpCalib calib;
    matrix4x4<double> transform;

    // width x height zeros.
    void resize(std::size_t new_width, std::size_t new_height) {
        width = new_width;
        height = new_height;
        samples.assign(new_width * new_height, 0.0f);
    }
    DepthMapView view() {
        return {samples.empty() ? nullptr : samples.data(), width, height, calib, transform};
    }
};

// Chunk-to-camera [R | t] of a camera-to-chunk transform, any scale of the pose removed.
matrix3x4<double> worldToCamera(const matrix4x4<double>& camera_to_chunk);

// Resamples a depth map into another view of the same camera centre (normally a pair's
// rectified map into the reference camera's depth-map frame): every destination sample is
// traced into the source, interpolated on one triangle of the surrounding 2 x 2 samples,
// rejected when that triangle is seen nearly edge-on, and converted between the depth
// conventions of the two models. Every destination sample is written, 0 where no value results;
// a value that is not finite is never stored. Runs on all cores, rows in parallel.
void warpDepthMapOnProcessor(const DepthMapView& source, DepthMapView& destination);

// Squared cosine below which a triangle counts as seen edge-on (about 2.87 degrees).
constexpr float kWarpRejectThreshold = 0.0025f;

}  // namespace quarvel
