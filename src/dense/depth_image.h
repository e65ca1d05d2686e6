#pragma once

#include "camera/calibration.h"
#include "core/matrix.h"

#include <cstddef>
#include <vector>

namespace quarvel {

// One camera's depth map in memory: float depths along the viewing axis (0 = no depth), row
// after row, with the camera model of this image's own pixel grid and the camera-to-chunk
// transform, so every pixel turns into a chunk point without the camera. Either owns its pixels
// or wraps a float buffer owned elsewhere (a decoded depth map filtered in place). No lock: one
// writer at a time, any number of readers after it.
class DepthImage {
public:
    size_t width = 0;
    size_t height = 0;
    Calibration calibration;
    // Camera axes as columns of the upper 3x3, camera centre in the last column. All zero until
    // the builder copies the camera's transform in.
    matrix4x4<double> transform;
    std::vector<float> pixels;
    float* externalPixels = nullptr;

    // With external set the image shows that buffer (width x height floats) without copying;
    // otherwise it owns width x height zeros.
    DepthImage(size_t width = 0, size_t height = 0, float* external = nullptr);

    // Switches to own storage of the new size; values already owned keep their flat positions,
    // new ones are 0. Pixels of a wrapped buffer are not copied.
    void resize(size_t width, size_t height);
    float* data() {
        return externalPixels ? externalPixels : (pixels.empty() ? nullptr : pixels.data());
    }
    const float* data() const {
        return externalPixels ? externalPixels : (pixels.empty() ? nullptr : pixels.data());
    }
    // Pixels whose value is not 0 (NaN counts as present).
    size_t validCount() const;
    // Confidence falling off towards holes: 1e-6 on a hole, sqrt(squared distance to the nearest
    // hole) * 50 / width clamped to [1e-6, 1]. weights holds width x height floats. parallel
    // selects the multi-threaded distance transform (false inside a parallel loop).
    void borderWeights(float* weights, bool parallel) const;
    // Rigid chunk-to-camera transform [R^T | -R^T c]; any scale of transform drops out.
    matrix3x4<double> worldToCamera() const;

    // Sets every pixel of a connected patch of fewer than min_region_size pixels to new_value
    // (also the value taken as missing). Neighbours stay connected while their depth step is at
    // most max_difference pixel footprints at their mean depth; 0 connects any two depths.
    void filterSpeckles(int min_region_size, float max_difference, float new_value);
    // Fills holes (regions of invalid_value) of at most max_hole_size pixels (0: any size) by
    // inverse-distance weighting of the depths on their rims; holes touching the image border
    // only with include_border_holes. tolerance is the relative depth step of labelling.
    void fillHoles(int max_hole_size,
                   bool include_border_holes,
                   float tolerance,
                   float invalid_value);
};

class ProgressCallback;

// 4-connected regions of a depth raster: neighbours p, q are connected when both are invalid,
// or both valid and (tolerance is 0 or |p - q| <= tolerance |p + q|). Labels 0 .. n - 1 in the
// raster order of each region's first pixel; returns n. Regions of missing depth get labels too.
size_t labelDepthRegions(const float* depth,
                         int* labels,
                         size_t width,
                         size_t height,
                         float tolerance,
                         float invalid_value);

// Fills every invalid pixel of a labelled hole of at most max_size pixels from the hole's rim;
// labels of -1 are left alone. Rows in parallel; a failure of a progress report is raised after
// the loop.
void interpolateHoles(float* depth,
                      int* labels,
                      int width,
                      int height,
                      int max_size,
                      float invalid_value,
                      const ProgressCallback& progress);

// The scale of a similarity transform: sqrt(sum of squares of the upper 3x3 / 3); 0 when that
// is not positive.
double transformScale(const matrix4x4<double>& m);

// A camera centre: the translation column divided by the homogeneous weight.
vector3<double> transformCenter(const matrix4x4<double>& m);

}  // namespace quarvel
