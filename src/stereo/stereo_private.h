#pragma once

#include "image/typed_image.h"
#include "stereo/stereo_params.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace quarvel {

class HierarchicalStereoGpu;
class StereoGpu;
struct StereoCpuParams;

// The state behind Stereo and the matching paths it chooses between. The GPU counts as
// available only when both matchers exist.
struct StereoPrivate {
    StereoStatistics statistics;
    std::shared_ptr<StereoGpu> gpu;
    std::shared_ptr<HierarchicalStereoGpu> hierarchicalGpu;

    bool hasGpu() const { return gpu && hierarchicalGpu; }
    bool isCpuOnly() const { return !hasGpu(); }

    bool computeDisparity(const any_image& left,
                          const any_image& right,
                          typed_image<float>& disparity,
                          const StereoParams& params,
                          const std::function<void(double)>& progress,
                          bool verbose);
    bool computeDisparities(const any_image& left,
                            const any_image& right,
                            typed_image<float>& disparityLeft,
                            typed_image<float>& disparityRight,
                            const StereoParams& params,
                            const std::function<void(double)>& progress,
                            bool verbose);

    // One disparity interval for every pixel, tiled; GPU first when available.
    bool matchFixedRange(const any_image& left,
                         const any_image& right,
                         typed_image<float>& disparity,
                         typed_image<float>& cost,
                         const StereoParams& params,
                         const std::function<void(double)>& progress,
                         bool verbose);
    // False after a GPU error, which is printed to the standard error stream.
    bool matchHierarchicalGpu(const any_image& left,
                              const any_image& right,
                              typed_image<float>& disparity,
                              const StereoParams& params,
                              const std::function<void(double)>& progress);
    // Outputs: W x H floats with packed rows, prepared by the caller.
    bool matchTilesCpu(const any_image& left,
                       const any_image& right,
                       typed_image<float>& disparity,
                       typed_image<float>& cost,
                       const StereoParams& params,
                       const std::function<void(double)>& progress,
                       bool verbose);
    // False when no tile of at least 32 x 32 pixels fits the device.
    bool matchTilesGpu(const any_image& left,
                       const any_image& right,
                       typed_image<float>& disparity,
                       typed_image<float>& cost,
                       const StereoParams& params,
                       const std::function<void(double)>& progress,
                       bool verbose);

    // 3 x 3 median of the valid values, on the device when it has room, else on the processor.
    void medianFilter(float* values, int width, int height);

    // Per-pixel search ranges of the next finer level from a disparity map: first disparity
    // (32767 where none) and count (0 where none), both of the map's size.
    void estimateRanges(const typed_image<float>& disparity,
                        typed_image<std::int16_t>& rangeMin,
                        typed_image<std::uint16_t>& rangeNum);
    // Matches each pixel over its own range on the processor, tile by tile.
    bool matchRanged(const any_image& left,
                     const any_image& right,
                     const typed_image<std::int16_t>& rangeMin,
                     const typed_image<std::uint16_t>& rangeNum,
                     typed_image<float>& disparity,
                     typed_image<float>& cost,
                     const StereoParams& params,
                     const std::function<void(double)>& progress);

    // Coarse to fine over an image pyramid on the processor.
    bool matchPyramid(const any_image& left,
                      const any_image& right,
                      typed_image<float>& disparityLeft,
                      typed_image<float>& disparityRight,
                      bool twoSided,
                      const StereoParams& params,
                      const std::function<void(double)>& progress);
    bool matchHierarchicalCpu(const any_image& left,
                              const any_image& right,
                              typed_image<float>& disparity,
                              const StereoParams& params,
                              const std::function<void(double)>& progress);
};

// The processor matcher configuration shared by tiled, self-check and ranged matching.
StereoCpuParams stereoCpuParams(const StereoParams& params);

// Throws what Stereo::computeDisparity documents for a pair and parameters that cannot be matched.
void checkStereoInput(const any_image& left, const any_image& right, const StereoParams& params);

// Rows [first, end) of the image, sharing its pixels; the unsupported-data-type error for types
// other than uint8, uint16, uint32, float32 and float64.
any_image rowBand(const any_image& image, std::size_t first, std::size_t end);

// Post-filters with region sizes relative to the number of valid pixels (those that differ from
// `invalid`). values: width x height floats, packed rows, changed in place.
bool removeSpecklesRelative(float* values, int width, int height, float threshold, float invalid);
bool fillHolesRelative(float* values, int width, int height, float threshold, float invalid);
// Bilateral smoothing of the valid pixels; invalid pixels take no part and stay invalid.
void smoothDisparity(
    float* values, int width, int height, float sigmaDepth, float sigmaSpace, float invalid);

// Left-right tests (tolerance 1): each map against the other as both were before the test.
void checkConsistency(typed_image<float>& disparityLeft, typed_image<float>& disparityRight);
// The one-way test (tolerance 3) against a right map of half the size.
void checkConsistencyHalf(typed_image<float>& disparityLeft, const typed_image<float>& rightHalf);
// Invalidates regions of fewer than maxSize pixels (neighbours within maxDiff).
void removeSpeckles(typed_image<float>& disparity, std::uint64_t maxSize, float maxDiff);

}  // namespace quarvel
