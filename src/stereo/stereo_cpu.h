#pragma once

#include "image/typed_image.h"
#include "stereo/aligned_allocator.h"
#include "stereo/stereo_texture_mask.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quarvel {

class CostMinFilter;
class StereoAggr;
class StereoCost;
class StereoHoleFiller;
class StereoMedianFilter;
class StereoOpt;
class StereoSpeckleFilter;

// Configuration of the processor matcher. The kinds pick the strategy of each stage; values
// outside the listed ones build no stage.
struct StereoCpuParams {
    std::int32_t costKind = 3;         // 1 AD, 2 SD, 3 census, 4 rank, 5 mutual information
    std::int32_t aggregationKind = 0;  // 0 none, 1 box, 2 adaptive support weights
    std::int32_t optimizerKind = 7;    // 0 none, 1 WTA, 2 SO, 3 DP, 4 RDP, 5 CVDP, 6 ORDP, 7 SG
    std::int32_t aggregationWindowWidth = 15;
    std::int32_t aggregationWindowHeight = 15;
    std::int32_t minFilterWindow = 1;  // above 1 builds the cost minimum filter
    std::int32_t costWindowWidth = 7;
    std::int32_t costWindowHeight = 7;
    std::int32_t maxCost = 255;
    float aswGammaColour = 10.0f;
    float aswGammaSpatial = 10.0f;
    std::int32_t sgP1 = 8;
    std::int32_t sgP2 = 96;
    std::int32_t sgPaths = 8;
    std::int32_t optParam1 = 0;
    std::int32_t optParam2 = 0;
    std::int32_t optParam3 = 0;
    std::int32_t optParam4 = 0;
    std::int32_t leftRightCheck = 1;
    std::int32_t minCurvature = 0;
    float textureThreshold = -1.0f;  // -1 off, -2 automatic
    std::int32_t medianFilter = 0;
    std::int32_t speckleSize = 0;
    std::int32_t holeFiller = 0;

    // Throws permanent_error naming the field when a window, cost or penalty lies outside
    // what the stages can hold, or the texture threshold is not finite.
    void validate() const;
};

// The processor stereo matcher of one rectified pair: matching cost, optional aggregation and
// cost minimum filter, optimiser, texture mask and optional post-filters, configured by
// StereoCpuParams. prepare once per pair, then matchTile or matchRanges per tile. Stage
// failures come back as false without a message. One thread at a time; the stages run their
// own parallel loops.
class StereoCpu {
public:
    // Validates the parameters (see StereoCpuParams::validate).
    explicit StereoCpu(const StereoCpuParams& params);
    ~StereoCpu();
    StereoCpu(const StereoCpu&) = delete;
    StereoCpu& operator=(const StereoCpu&) = delete;

    // left and right: the whole pair, packed rows, same size and type. Throws
    // image_size_mismatch when the images disagree with each other or with width, height and
    // channels, std::runtime_error "Non-continuous matrix" for padded rows, and permanent_error
    // for float samples that are NaN or infinite; nothing is prepared then.
    bool prepare(const any_image& left,
                 const any_image& right,
                 const float* priorDisparity,
                 std::uint64_t width,
                 std::uint64_t height,
                 int channels);
    // Throws permanent_error when the tile leaves the prepared image or the disparity count is
    // 0 or wider than the image, before anything is allocated.
    bool prepareTile(std::uint64_t x0,
                     std::uint64_t y0,
                     std::uint64_t minDisparity,
                     std::uint64_t width,
                     std::uint64_t height,
                     std::uint64_t disparityCount);
    // disparity and cost: width * height floats filled by the caller (the optimisers only lower
    // them). minDisparity is read as a signed value.
    bool matchTile(std::uint64_t x0,
                   std::uint64_t y0,
                   std::uint64_t minDisparity,
                   std::uint64_t width,
                   std::uint64_t height,
                   std::uint64_t disparityCount,
                   float* disparity,
                   float* cost);
    // Every pixel's count must be a multiple of 8.
    bool matchRanges(std::uint64_t x0,
                     std::uint64_t y0,
                     std::uint64_t width,
                     std::uint64_t height,
                     const std::int16_t* minDisparities,
                     const std::uint16_t* disparityCounts,
                     float* disparity,
                     float* cost);

    StereoCpuParams params;
    std::uint64_t tileX0 = 0;
    std::uint64_t tileY0 = 0;
    std::uint64_t tileMinDisparity = 0;
    std::uint64_t tileWidth = 0;
    std::uint64_t tileHeight = 0;
    std::uint64_t tileDisparityCount = 0;
    AlignedArray<std::uint16_t> costBlock;
    std::unique_ptr<StereoCost> cost;
    std::unique_ptr<StereoAggr> aggregator;
    std::unique_ptr<CostMinFilter> minFilter;
    std::unique_ptr<StereoOpt> optimizer;
    StereoTextureMask textureMask;
    std::unique_ptr<StereoMedianFilter> median;
    std::unique_ptr<StereoSpeckleFilter> speckle;
    std::unique_ptr<StereoHoleFiller> holes;
    // Counts cost block allocations, so tests can see that equal tiles reuse the block.
    int costBlockAllocations = 0;

private:
    void checkTile(std::uint64_t x0,
                   std::uint64_t y0,
                   std::uint64_t width,
                   std::uint64_t height) const;

    std::uint64_t imageWidth_ = 0;
    std::uint64_t imageHeight_ = 0;
    bool prepared_ = false;
};

}  // namespace quarvel
