#include "stereo/stereo_gpu.h"

#include "gpu/context.h"
#include "gpu/gpu_exception.h"
#include "gpu/stereo_constants.h"
#include "stereo/device_filters.h"
#include "stereo/stereo_params.h"

#include <algorithm>
#include <limits>
#include <string>

namespace quarvel {
namespace {

constexpr float kInvalid = std::numeric_limits<float>::max();

// The device aggregation walks 4, 8 or 16 directions.
int directions(int paths) {
    return paths == 4 || paths == 8 ? paths : 16;
}

}  // namespace

StereoGpu::StereoGpu() {
    hamming.match_max = 255;
    semiGlobal.P1 = 40;
    semiGlobal.P2 = 200;
    wta.lr_check = 1;
}

bool StereoGpu::checkMemory(int width,
                            int height,
                            int channels_,
                            int tileWidth_,
                            int tileHeight_,
                            int dnum_,
                            int leftType,
                            int rightType) {
    if (channels_ != 1 && channels_ != 3) return false;
    if (width <= 0 || height <= 0 || tileWidth_ <= 0 || tileHeight_ <= 0 || dnum_ <= 0)
        return false;
    gpu::Context context;
    if (context.type() == gpu::kBackendNone) throw gpu::gpu_exception("No GPU active context!");
    const std::uint64_t uintSize = gpu::uint_size();
    const std::uint64_t costSize = gpu::cost_size();
    const auto w = static_cast<std::uint64_t>(width);
    const auto h = static_cast<std::uint64_t>(height);
    const auto tw = static_cast<std::uint64_t>(tileWidth_);
    const auto th = static_cast<std::uint64_t>(tileHeight_);
    const std::uint64_t leftBytes = w * h * channels_ * stereoSampleSize(leftType);
    const std::uint64_t rightBytes = w * h * channels_ * stereoSampleSize(rightType);
    const std::uint64_t census =
        w * h * quarvel::censusWords(params.censusWindow > 0 ? params.censusWindow : 7, channels_) *
        uintSize;
    const std::uint64_t costBytes =
        th * ((tw + 31) / 32 * 32) * static_cast<std::uint64_t>(dnum_) * costSize;
    const std::uint64_t pathBytes =
        static_cast<std::uint64_t>(directions(params.paths)) * tw * th * uintSize;
    const std::uint64_t map = tw * th * 4;
    const std::uint64_t total =
        leftBytes + rightBytes + pathBytes + 2 * map + 2 * (costBytes + census);
    const std::uint64_t largest = context.maxAllocationSize();
    const std::uint64_t free = context.freeMemory();
    const std::uint64_t single = largest - largest / 10;
    for (std::uint64_t item : {leftBytes, rightBytes, costBytes, census, pathBytes, map}) {
        if (item > single) return false;
    }
    return total <= free - free / 10;
}

void StereoGpu::setImages(
    const any_image& left, const any_image& right, int width, int height, int channels_) {
    if (channels_ != 1 && channels_ != 3) {
        throw ocl::ocl_exception("Unsupported channels number: " + std::to_string(channels_) + "!");
    }
    if (left.width != static_cast<std::size_t>(width) ||
        left.height != static_cast<std::size_t>(height) || left.channels != channels_ ||
        right.width != left.width || right.height != left.height || right.channels != channels_) {
        throw gpu::gpu_exception("Stereo band images do not match their size");
    }
    const int window = params.censusWindow;
    const int words = quarvel::censusWords(window, channels_);
    if (width != imageWidth || height != imageHeight || channels_ != channels ||
        words != censusWords || static_cast<int>(leftImage.type) != left.type ||
        static_cast<int>(rightImage.type) != right.type) {
        allocateImages(width, height, channels_, words, left.type, right.type);
    }
    // Bands are views of rows of the whole photos: upload them packed.
    leftImage.upload(left);
    rightImage.upload(right);
    census.census(leftImage, leftCensus, width, height, channels_, window, 0, 0);
    census.census(rightImage, rightCensus, width, height, channels_, window, 0, 0);
}

void StereoGpu::allocateImages(
    int width, int height, int channels_, int words, int leftType, int rightType) {
    imageWidth = imageHeight = channels = censusWords = 0;
    if (width == 0 || height == 0 || channels_ == 0 || words == 0) return;
    leftImage.allocate(
        static_cast<std::size_t>(width), static_cast<std::size_t>(height), channels_, leftType);
    rightImage.allocate(
        static_cast<std::size_t>(width), static_cast<std::size_t>(height), channels_, rightType);
    const std::size_t count =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * words;
    leftCensus = gpu::shared_device_buffer_typed<std::uint32_t>(count);
    rightCensus = gpu::shared_device_buffer_typed<std::uint32_t>(count);
    imageWidth = width;
    imageHeight = height;
    channels = channels_;
    censusWords = words;
    ++imageAllocations;
}

void StereoGpu::resizeCostBuffers(int tileWidth_, int tileHeight_, int dnum_) {
    if (tileWidth_ == 0 || tileHeight_ == 0 || dnum_ == 0) return;
    const std::size_t aligned = static_cast<std::size_t>((tileWidth_ + 31) / 32 * 32);
    const std::size_t volume = static_cast<std::size_t>(dnum_) * tileHeight_ * aligned;
    const std::size_t pixels = static_cast<std::size_t>(tileWidth_) * tileHeight_;
    const int dirs = directions(params.paths);
    costs = gpu::shared_device_buffer_typed<std::uint16_t>(volume);
    costsT = gpu::shared_device_buffer_typed<std::uint16_t>(volume);
    // The aggregation keeps one smoothness map per direction and the path records of the
    // directions it runs at once.
    pathData = gpu::shared_device_buffer_typed<std::uint32_t>(pixels * dirs);
    pathLines = gpu::shared_device_buffer_typed<int>(
        SemiGlobalKernel::pathIntsPerDirection(tileWidth_, tileHeight_) * dirs);
    disparity = gpu::shared_device_buffer_typed<float>(pixels);
    confidence = gpu::shared_device_buffer_typed<float>(pixels);
    tileWidth = tileWidth_;
    tileHeight = tileHeight_;
    dnum = dnum_;
    allocatedPaths_ = dirs;
}

void StereoGpu::match(int x0,
                      int y0,
                      int dmin,
                      int tileWidth_,
                      int tileHeight_,
                      int dnum_,
                      float* hostDisparity,
                      float* hostConfidence) {
    if (dnum_ % 32 != 0 || dnum_ <= 0) {
        throw ocl::ocl_exception("Wrong disparity number: " + std::to_string(dnum_) +
                                 "! (not aligned)");
    }
    if (imageWidth == 0 || x0 < 0 || y0 < 0 || tileWidth_ <= 0 || tileHeight_ <= 0 ||
        x0 + tileWidth_ > imageWidth || y0 + tileHeight_ > imageHeight) {
        throw gpu::gpu_exception("Stereo tile lies outside the band's images");
    }
    if (tileWidth_ != tileWidth || tileHeight_ != tileHeight || dnum_ != dnum ||
        directions(params.paths) > allocatedPaths_) {
        resizeCostBuffers(tileWidth_, tileHeight_, dnum_);
    }
    hamming.match_max = params.maxCost;
    semiGlobal.P1 = params.p1;
    semiGlobal.P2 = params.p2;
    semiGlobal.num_directions = directions(params.paths);
    wta.lr_check = params.wtaMode;

    const std::size_t pixels = static_cast<std::size_t>(tileWidth_) * tileHeight_;
    disparity.upload(hostDisparity, pixels);
    confidence.upload(hostConfidence, pixels);
    hamming.disp_min = dmin;
    hamming.disp_num = dnum_;
    hamming.hamming(leftCensus,
                    rightCensus,
                    costs,
                    x0,
                    y0,
                    tileWidth_,
                    tileHeight_,
                    imageWidth,
                    imageHeight,
                    censusWords,
                    -1,
                    -1);
    if (params.costFilter == 1) {
        gpu::box_filter_costs(
            costs, costsT, tileWidth_, tileHeight_, dnum_, params.boxWidth, params.boxHeight);
    }
    if (params.aggregation == 2) {
        semiGlobal.aggregate(costs,
                             costsT,
                             leftImage,
                             pathData,
                             pathLines,
                             x0,
                             y0,
                             tileWidth_,
                             tileHeight_,
                             imageWidth,
                             imageHeight,
                             channels,
                             dnum_);
    }
    // The transpose moves 32-bit words, two costs each; the strides are multiples of 64 bytes
    // because dnum and the aligned width are multiples of 32.
    const int aligned = alignedWidth();
    const int cost = static_cast<int>(gpu::cost_size());
    gpu::shared_device_buffer_typed<unsigned int> sourceWords;
    static_cast<gpu::shared_device_buffer&>(sourceWords) = costs;
    gpu::shared_device_buffer_typed<unsigned int> destinationWords;
    static_cast<gpu::shared_device_buffer&>(destinationWords) = costsT;
    transpose.transpose(sourceWords,
                        dnum_ * cost,
                        destinationWords,
                        aligned * cost,
                        tileWidth_,
                        dnum_,
                        tileHeight_);
    wta.wta(costsT,
            aligned * cost,
            disparity,
            confidence,
            x0,
            y0,
            tileWidth_,
            tileHeight_,
            imageWidth,
            dmin,
            dnum_,
            0,
            0,
            0);
    textureFilter.dogFilter(leftImage,
                            disparity,
                            x0,
                            y0,
                            tileWidth_,
                            tileHeight_,
                            params.textureThreshold,
                            imageWidth,
                            imageHeight,
                            channels);
    confidence.download(hostConfidence, pixels);
    if (params.median != 0) {
        gpu::stereo_median_filter(disparity,
                                  confidence,
                                  static_cast<std::uint64_t>(tileWidth_),
                                  static_cast<std::uint64_t>(tileHeight_),
                                  kInvalid);
        confidence.download(hostDisparity, pixels);
    } else {
        disparity.download(hostDisparity, pixels);
    }
}

}  // namespace quarvel
