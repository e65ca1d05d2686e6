#pragma once

#include "gpu/any_image.h"
#include "gpu/shared_device_buffer.h"
#include "image/typed_image.h"
#include "stereo/gpu/aggr/sg16u.h"
#include "stereo/gpu/census_kernel.h"
#include "stereo/gpu/dog_filter_kernel.h"
#include "stereo/gpu/hamming_kernel.h"
#include "stereo/gpu/transpose_kernel.h"
#include "stereo/gpu/wta_kernel.h"

#include <cstdint>

namespace quarvel {

// The parameter block the stereo interface copies in before a job.
struct StereoGpuParams {
    std::int32_t reserved = 0;     // not read
    std::int32_t aggregation = 0;  // 2: semi-global aggregation
    std::int32_t costFilter = 0;   // 1: box-filter the costs
    std::int32_t boxWidth = 0;
    std::int32_t boxHeight = 0;
    std::int32_t censusWindow = 0;  // side of the square census window
    std::int32_t maxCost = 0;
    std::int32_t wtaMode = 0;
    std::int32_t p1 = 0;
    std::int32_t p2 = 0;
    std::int32_t paths = 0;
    float textureThreshold = 0.0f;
    std::int32_t median = 0;  // nonzero: median-filter each tile's disparities
};

// Fixed-range matching of a band of a rectified pair on the GPU, one tile and one chunk of 32k
// disparities at a time: census, Hamming costs, optional box filter, optional semi-global
// aggregation, transposition, winner-takes-all, texture filter and optional median. The images
// and their census descriptors stay on the device for every tile of a band; buffers are
// reallocated only when a size changes. Used by one thread whose GPU context owns its buffers.
class StereoGpu {
public:
    StereoGpu();

    // Whether a band of width x height pixels and a tile with dnum disparities fit the device.
    // Needs an active GPU context (gpu_exception "No GPU active context!").
    bool checkMemory(int width,
                     int height,
                     int channels,
                     int tileWidth,
                     int tileHeight,
                     int dnum,
                     int leftType,
                     int rightType);
    // The band's images, packed rows, equal size; computes their census descriptors.
    // ocl_exception "Unsupported channels number: <n>!" for other than 1 or 3 channels.
    void setImages(
        const any_image& left, const any_image& right, int width, int height, int channels);
    // disparity and confidence: tileWidth x tileHeight host floats, read and written, so that
    // chunks of one tile combine. ocl_exception "Wrong disparity number: <n>! (not aligned)"
    // unless dnum is a multiple of 32.
    void match(int x0,
               int y0,
               int dmin,
               int tileWidth,
               int tileHeight,
               int dnum,
               float* disparity,
               float* confidence);

    StereoGpuParams params;

    HammingKernel hamming;
    SemiGlobalKernel semiGlobal;
    WtaKernel wta;
    CensusKernel census;
    TransposeKernel transpose;
    DogFilterKernel textureFilter;

    gpu::any_image leftImage;
    gpu::any_image rightImage;
    gpu::shared_device_buffer_typed<std::uint32_t> leftCensus;
    gpu::shared_device_buffer_typed<std::uint32_t> rightCensus;
    gpu::shared_device_buffer_typed<std::uint16_t> costs;
    gpu::shared_device_buffer_typed<std::uint16_t> costsT;
    gpu::shared_device_buffer_typed<std::uint32_t> pathData;
    gpu::shared_device_buffer_typed<int> pathLines;
    gpu::shared_device_buffer_typed<float> disparity;
    gpu::shared_device_buffer_typed<float> confidence;

    int imageWidth = 0;
    int imageHeight = 0;
    int channels = 0;
    int censusWords = 0;
    int tileWidth = 0;
    int tileHeight = 0;
    int dnum = 0;
    // Counts image allocations, so that reuse across bands can be seen.
    int imageAllocations = 0;

private:
    void allocateImages(
        int width, int height, int channels, int words, int leftType, int rightType);
    void resizeCostBuffers(int tileWidth, int tileHeight, int dnum);
    int alignedWidth() const { return (tileWidth + 31) / 32 * 32; }
    int allocatedPaths_ = 0;
};

}  // namespace quarvel
