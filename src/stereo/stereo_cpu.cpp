#include "stereo/stereo_cpu.h"

#include "core/exceptions.h"
#include "stereo/cost_buffer.h"
#include "stereo/detail/checked_size.h"
#include "stereo/stereo_aggr.h"
#include "stereo/stereo_cost.h"
#include "stereo/stereo_cost_rows.h"
#include "stereo/stereo_opt.h"
#include "stereo/stereo_opt_scanline.h"
#include "stereo/stereo_opt_sg.h"
#include "stereo/stereo_post_filters.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace quarvel {

namespace {

void requireRange(const char* field, long long value, long long lo, long long hi) {
    if (value < lo || value > hi) {
        throw permanent_error("Invalid stereo parameter " + std::string(field) + " = " +
                              std::to_string(value) + ": expected " + std::to_string(lo) + " to " +
                              std::to_string(hi));
    }
}

template <class T>
bool allFinite(const any_image& image) {
    const std::size_t n = image.width * image.height * static_cast<std::size_t>(image.channels);
    const T* s = reinterpret_cast<const T*>(image.data);
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(s[i])) return false;
    }
    return true;
}

void checkImage(const any_image& image,
                const char* side,
                std::uint64_t width,
                std::uint64_t height,
                int channels) {
    if (image.data == nullptr) throw null_image();
    if (image.width != width || image.height != height || image.channels != channels) {
        throw image_size_mismatch("Stereo pair mismatch: the " + std::string(side) + " image is " +
                                  std::to_string(image.width) + "x" + std::to_string(image.height) +
                                  " with " + std::to_string(image.channels) +
                                  " channels, expected " + std::to_string(width) + "x" +
                                  std::to_string(height) + " with " + std::to_string(channels));
    }
    if (image.stride != width * static_cast<std::size_t>(channels) * image.sampleSize()) {
        throw std::runtime_error("Non-continuous matrix");
    }
    const bool finite = image.type == kDataTypeFloat32   ? allFinite<float>(image)
                        : image.type == kDataTypeFloat64 ? allFinite<double>(image)
                                                         : true;
    if (!finite) {
        throw permanent_error("The " + std::string(side) +
                              " stereo image holds NaN or infinite samples");
    }
}

}  // namespace

void StereoCpuParams::validate() const {
    requireRange("costWindowWidth", costWindowWidth, 1, 31);
    requireRange("costWindowHeight", costWindowHeight, 1, 31);
    requireRange("aggregationWindowWidth", aggregationWindowWidth, 1, 255);
    requireRange("aggregationWindowHeight", aggregationWindowHeight, 1, 255);
    requireRange("minFilterWindow", minFilterWindow, 0, 255);
    requireRange("maxCost", maxCost, 1, 65535);
    requireRange("sgP1", sgP1, 0, 65534);
    requireRange("sgP2", sgP2, 0, 65535);
    if (!std::isfinite(textureThreshold)) {
        throw permanent_error("Invalid stereo parameter textureThreshold: not a finite number");
    }
    if (aggregationKind == 2 &&
        (!(aswGammaColour > 0.0f) || !(aswGammaSpatial > 0.0f) || !std::isfinite(aswGammaColour) ||
         !std::isfinite(aswGammaSpatial))) {
        throw permanent_error("Invalid stereo parameter aswGamma: expected positive numbers");
    }
}

StereoCpu::StereoCpu(const StereoCpuParams& params_) : params(params_) {
    params.validate();
    int m = params.maxCost;
    if (params.aggregationKind == 1) {
        // Box sums of the window must fit 16 bits.
        m = std::min(m, (65535 / params.aggregationWindowWidth) / params.aggregationWindowHeight);
    }
    switch (params.costKind) {
        case 1:
            cost = std::make_unique<StereoCostAD>(m);
            break;
        case 2:
            cost = std::make_unique<StereoCostSD>(m);
            break;
        case 3:
            cost = std::make_unique<StereoCostCensus>(
                params.costWindowWidth, params.costWindowHeight, m);
            break;
        case 4:
            cost = std::make_unique<StereoCostRank>(
                params.costWindowWidth, params.costWindowHeight, m);
            break;
        case 5:
            cost = std::make_unique<StereoCostMI>(m);
            break;
        default:
            break;
    }
    switch (params.aggregationKind) {
        case 1:
            aggregator = std::make_unique<StereoAggrBox>(params.aggregationWindowWidth,
                                                         params.aggregationWindowHeight);
            break;
        case 2:
            aggregator = std::make_unique<StereoAggrASW>(params.aggregationWindowWidth,
                                                         params.aggregationWindowHeight,
                                                         params.aswGammaSpatial,
                                                         params.aswGammaColour);
            break;
        default:
            break;
    }
    if (params.minFilterWindow > 1)
        minFilter = std::make_unique<CostMinFilter>(params.minFilterWindow);
    switch (params.optimizerKind) {
        case 1:
            optimizer = std::make_unique<StereoOptWTA>(params.minCurvature, params.leftRightCheck);
            break;
        case 2:
            optimizer =
                std::make_unique<StereoOptSO>(params.optParam1, params.optParam2, params.optParam3);
            break;
        case 3:
            optimizer = std::make_unique<StereoOptDP>(
                params.optParam1, params.optParam2, params.optParam3, params.optParam4);
            break;
        case 4:
            optimizer = std::make_unique<StereoOptRDP>(
                params.optParam1, params.optParam2, params.optParam3, params.minCurvature);
            break;
        case 6:
            optimizer = std::make_unique<StereoOptORDP>(
                params.optParam1, params.optParam2, params.optParam3, params.minCurvature);
            break;
        case 5:
            optimizer = std::make_unique<StereoOptCVDP>();
            break;
        case 7:
            optimizer = std::make_unique<StereoOptSG>(params.sgPaths,
                                                      params.sgP1,
                                                      params.sgP2,
                                                      params.minCurvature,
                                                      params.leftRightCheck);
            break;
        default:
            break;
    }
    textureMask.threshold = params.textureThreshold;
    if (params.medianFilter != 0) median = std::make_unique<StereoMedianFilter>();
    if (params.speckleSize != 0)
        speckle = std::make_unique<StereoSpeckleFilter>(params.speckleSize);
    if (params.holeFiller != 0) holes = std::make_unique<StereoHoleFiller>();
}

StereoCpu::~StereoCpu() = default;

bool StereoCpu::prepare(const any_image& left,
                        const any_image& right,
                        const float* priorDisparity,
                        std::uint64_t width,
                        std::uint64_t height,
                        int channels) {
    // Every check comes before any stage is touched, so a refused pair changes nothing.
    checkImage(left, "left", width, height, channels);
    checkImage(right, "right", width, height, channels);
    if (right.type != left.type) {
        throw image_size_mismatch("Stereo pair mismatch: the left image holds " +
                                  dataTypeName(left.type) + " samples, the right one " +
                                  dataTypeName(right.type));
    }
    prepared_ = false;
    if (cost && !cost->prepare(left, right, priorDisparity, width, height, channels)) return false;
    if (aggregator && !aggregator->prepare(left, right, width, height, channels)) return false;
    if (optimizer &&
        !optimizer->prepare(left, right, width, height, static_cast<std::size_t>(channels))) {
        return false;
    }
    textureMask.build(left, width, height, channels);
    imageWidth_ = width;
    imageHeight_ = height;
    prepared_ = true;
    return true;
}

void StereoCpu::checkTile(std::uint64_t x0,
                          std::uint64_t y0,
                          std::uint64_t width,
                          std::uint64_t height) const {
    if (!prepared_) throw permanent_error("Stereo matcher used before a pair was prepared");
    if (x0 > imageWidth_ || width > imageWidth_ - x0 || y0 > imageHeight_ ||
        height > imageHeight_ - y0) {
        throw permanent_error(
            "Stereo tile " + std::to_string(width) + "x" + std::to_string(height) + " at (" +
            std::to_string(x0) + ", " + std::to_string(y0) + ") lies outside the " +
            std::to_string(imageWidth_) + "x" + std::to_string(imageHeight_) + " image");
    }
}

bool StereoCpu::prepareTile(std::uint64_t x0,
                            std::uint64_t y0,
                            std::uint64_t minDisparity,
                            std::uint64_t width,
                            std::uint64_t height,
                            std::uint64_t disparityCount) {
    checkTile(x0, y0, width, height);
    // A count read as negative wraps to a huge value; both it and a range wider than the image
    // (no pixel can use more disparities than the image has columns) are refused before any
    // allocation.
    if (disparityCount == 0 || disparityCount > imageWidth_) {
        throw permanent_error("Disparity range of " +
                              std::to_string(static_cast<std::int64_t>(disparityCount)) +
                              " values is empty, negative or wider than the " +
                              std::to_string(imageWidth_) + "-pixel image");
    }
    if (width != tileWidth || height != tileHeight || disparityCount != tileDisparityCount ||
        costBlock.data() == nullptr) {
        costBlock.release();
        tileWidth = tileHeight = tileDisparityCount = 0;
        costBlock.resize(detail::checkedProduct({width, height, disparityCount}));
        ++costBlockAllocations;
    }
    tileX0 = x0;
    tileY0 = y0;
    tileMinDisparity = minDisparity;
    tileWidth = width;
    tileHeight = height;
    tileDisparityCount = disparityCount;
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    if (median && !median->resize(width, height)) return false;
    if (speckle && !speckle->resize(w, h)) return false;
    if (holes && !holes->resize(w, h)) return false;
    return true;
}

bool StereoCpu::matchTile(std::uint64_t x0,
                          std::uint64_t y0,
                          std::uint64_t minDisparity,
                          std::uint64_t width,
                          std::uint64_t height,
                          std::uint64_t disparityCount,
                          float* disparity,
                          float* costOut) {
    if (!prepareTile(x0, y0, minDisparity, width, height, disparityCount)) return false;
    if (!cost) return false;
    std::uint16_t* block = costBlock.data();
    if (!cost->compute(x0, y0, minDisparity, width, height, disparityCount, block)) return false;
    if (aggregator &&
        !aggregator->aggregate(x0, y0, minDisparity, width, height, disparityCount, block)) {
        return false;
    }
    if (minFilter &&
        !minFilter->apply(x0, y0, minDisparity, width, height, disparityCount, block)) {
        return false;
    }
    if (optimizer &&
        !optimizer->optimize(
            x0, y0, minDisparity, width, height, disparityCount, block, disparity, costOut)) {
        return false;
    }
    textureMask.apply(disparity, x0, y0, width, height);
    if (median && !median->apply(disparity)) return false;
    if (speckle && !speckle->apply(disparity)) return false;
    if (holes && !holes->apply(disparity)) return false;
    if (median && !median->apply(disparity)) return false;
    return true;
}

bool StereoCpu::matchRanges(std::uint64_t x0,
                            std::uint64_t y0,
                            std::uint64_t width,
                            std::uint64_t height,
                            const std::int16_t* minDisparities,
                            const std::uint16_t* disparityCounts,
                            float* disparity,
                            float* costOut) {
    checkTile(x0, y0, width, height);
    if (!cost || !optimizer) return false;
    const std::size_t n = detail::checkedProduct({width, height});
    for (std::size_t i = 0; i < n; ++i) {
        if (disparityCounts[i] > imageWidth_ + 7) {
            throw permanent_error("Disparity range of " + std::to_string(disparityCounts[i]) +
                                  " values is wider than the " + std::to_string(imageWidth_) +
                                  "-pixel image");
        }
    }
    CostBuffer buffer;
    buffer.setRanges(x0, y0, width, height, minDisparities, disparityCounts);
    if (!cost->computeBuffer(buffer)) return false;
    if (!optimizer->optimizeBuffer(buffer, disparity, costOut)) return false;
    textureMask.apply(disparity, x0, y0, width, height);
    return true;
}

}  // namespace quarvel
