#pragma once

#include "image/typed_image.h"
#include "stereo/aligned_allocator.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarvel {

// Cost aggregation stage of the processor matcher: smooths each disparity's cost slice of a
// pixel-major block over neighbouring pixels, in place. The base answers false.
class StereoAggr {
public:
    virtual ~StereoAggr() = default;
    virtual bool prepare(const any_image& left,
                         const any_image& right,
                         std::size_t width,
                         std::size_t height,
                         int channels);
    virtual bool aggregate(std::size_t x0,
                           std::size_t y0,
                           std::size_t minDisparity,
                           std::size_t width,
                           std::size_t height,
                           std::size_t disparityCount,
                           std::uint16_t* costs);
};

// Sum over a windowWidth x windowHeight box, edge pixels repeated, in unsigned 16-bit
// arithmetic; the matcher caps the cost so that the sums fit.
class StereoAggrBox : public StereoAggr {
public:
    StereoAggrBox(int windowWidth, int windowHeight);

    void setDisparityRange(int minDisparity, int disparityCount, int third);
    // x0 and y0 are not used.
    bool aggregate(int x0, int y0, int width, int height, std::uint16_t* costs);

    bool prepare(const any_image& left,
                 const any_image& right,
                 std::size_t width,
                 std::size_t height,
                 int channels) override;
    bool aggregate(std::size_t x0,
                   std::size_t y0,
                   std::size_t minDisparity,
                   std::size_t width,
                   std::size_t height,
                   std::size_t disparityCount,
                   std::uint16_t* costs) override;

    int windowWidth = 1;
    int windowHeight = 1;
    int minDisparity = 0;
    int disparityCount = 0;
    int third = 1;
};

// Adaptive support weights: each window pixel's cost is weighted by its colour similarity to
// the centre in both images and its distance; result = 255 x weighted mean. Needs uint8 images.
// Window pixels outside the block or the image take no part.
class StereoAggrASW : public StereoAggr {
public:
    StereoAggrASW(int windowWidth, int windowHeight, float gammaSpatial, float gammaColour);

    bool setDisparityRange(int minDisparity, int disparityCount, int third);
    bool prepareImages(
        const any_image& left, const any_image& right, int width, int height, int channels);
    // Image rows y0 .. y0 + rows - 1 of full width; row r starts at costs + r * width * count.
    bool aggregate(int x0, int y0, int width, int rows, std::uint16_t* costs);

    bool prepare(const any_image& left,
                 const any_image& right,
                 std::size_t width,
                 std::size_t height,
                 int channels) override;
    bool aggregate(std::size_t x0,
                   std::size_t y0,
                   std::size_t minDisparity,
                   std::size_t width,
                   std::size_t height,
                   std::size_t disparityCount,
                   std::uint16_t* costs) override;

    int windowWidth = 1;
    int windowHeight = 1;
    float gammaSpatial = 1.0f;
    float gammaColour = 1.0f;
    int width = 0;
    int height = 0;
    int channels = 0;
    int minDisparity = 0;
    int disparityCount = 0;
    int third = 1;
    std::vector<float> colourWeights;   // 768 entries
    std::vector<float> spatialWeights;  // (i + rw) * windowHeight + (j + rh)
    any_image left;
    any_image right;

private:
    bool aggregateBlock(
        std::int64_t x0, std::int64_t y0, std::int64_t w, std::int64_t h, std::uint16_t* costs);
    std::vector<std::uint16_t> original_;
};

// Replaces every cost by the minimum of the same disparity index over a window x window
// neighbourhood clipped to the block.
class CostMinFilter {
public:
    explicit CostMinFilter(int window);
    bool apply(std::size_t x0,
               std::size_t y0,
               std::size_t minDisparity,
               std::size_t width,
               std::size_t height,
               std::size_t disparityCount,
               std::uint16_t* costs);

    int window = 1;
};

}  // namespace quarvel
