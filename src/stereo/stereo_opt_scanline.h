#pragma once

#include "stereo/stereo_opt.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarvel {

// Optimisers that choose disparities by dynamic programming along image rows. Their own
// operations take the range beforehand and produce indices into each pixel's cost entries
// (0 .. D - 1, without the minimum disparity). For the matcher they also serve the StereoOpt
// operations: optimize sets the range, runs the rows and writes minDisparity + index where the
// index's cost is below the stored cost; index 0 (the end of the interval, which these
// optimisers also use for "no reliable match") gives no result. Ranged buffers are not served.
// Rows run in parallel with per-thread work arrays; one thread at a time uses an object.
class StereoOptScanline : public StereoOpt {
public:
    StereoOptScanline(int lambda, int threshold, int factor)
        : lambda(lambda), threshold(threshold), factor(factor) {}

    bool setDisparityRange(int minDisparity, int disparityCount, int third);
    bool prepareImages(
        const any_image& left, const any_image& right, int width, int height, int channels);
    // Writes one value per tile pixel into disparity (indices) and second (RDP's reliability,
    // else left alone); false with nothing written when the images are not unsigned 8-bit.
    virtual bool optimizeRows(int x0,
                              int y0,
                              int tileWidth,
                              int tileHeight,
                              const std::uint16_t* costs,
                              float* disparity,
                              float* second) = 0;

    bool prepare(const any_image& left,
                 const any_image& right,
                 std::size_t width,
                 std::size_t height,
                 std::size_t channels) override;
    bool optimize(std::size_t x0,
                  std::size_t y0,
                  std::size_t minDisparity,
                  std::size_t width,
                  std::size_t height,
                  std::size_t disparityCount,
                  const std::uint16_t* costs,
                  float* disparity,
                  float* cost) override;

    int lambda = 0;
    int threshold = 0;
    int factor = 0;
    int minDisparity = 0;
    int disparityCount = 0;
    int third = 1;
    any_image left;
    any_image right;
    int imageWidth = 0;
    int imageHeight = 0;
    int channels = 0;
    int x0 = 0;
    int y0 = 0;
    int tileWidth = 0;
    int tileHeight = 0;

protected:
    // Smoothness penalty of the step from tile column j to j + 1 of tile row y: lambda * factor
    // where the left image is smooth there, lambda across an intensity edge, 0 past the image.
    void penaltyRow(int y, std::vector<std::int32_t>& pen) const;
    bool leftIsByte() const { return left.type == kDataTypeUInt8 && left.data != nullptr; }
    bool bothAreBytes() const {
        return leftIsByte() && right.type == kDataTypeUInt8 && right.data != nullptr;
    }
    int entries() const { return disparityCount * third; }
};

// Scanline optimisation: L(j, d) = c(j, d) + min(L(j - 1, d), min L(j - 1) + pen).
class StereoOptSO : public StereoOptScanline {
public:
    StereoOptSO(int lambda, int threshold, int factor)
        : StereoOptScanline(lambda, threshold, factor) {}
    bool optimizeRows(int x0,
                      int y0,
                      int tileWidth,
                      int tileHeight,
                      const std::uint16_t* costs,
                      float* disparity,
                      float* second) override;
};

// Dynamic programming with match, left-occlusion and right-skip states; columns whose path
// enters through a left occlusion get 0.
class StereoOptDP : public StereoOptScanline {
public:
    StereoOptDP(int lambda, int threshold, int factor, int occlusionCost)
        : StereoOptScanline(lambda, threshold, factor), occlusionCost(occlusionCost) {}
    bool optimizeRows(int x0,
                      int y0,
                      int tileWidth,
                      int tileHeight,
                      const std::uint16_t* costs,
                      float* disparity,
                      float* second) override;

    int occlusionCost = 0;
};

// Reliability-based dynamic programming: a column keeps its optimal index only when the best
// path avoiding it costs at least minReliability more; second receives that margin.
class StereoOptRDP : public StereoOptScanline {
public:
    StereoOptRDP(int lambda, int threshold, int factor, int minReliability)
        : StereoOptScanline(lambda, threshold, factor), minReliability(minReliability) {}
    bool optimizeRows(int x0,
                      int y0,
                      int tileWidth,
                      int tileHeight,
                      const std::uint16_t* costs,
                      float* disparity,
                      float* second) override;

    int minReliability = 0;
};

// Orthogonal reliability-based dynamic programming: a row pass decides the pixels whose
// optimum is unique within margin, then a column pass through the decided pixels decides more.
// Works on a whole image (or, for the matcher, a whole tile) on the calling thread.
class StereoOptORDP : public StereoOptScanline {
public:
    StereoOptORDP(int lambda, int threshold, int factor, int margin)
        : StereoOptScanline(lambda, threshold, factor), margin(margin) {}

    bool resize(int width, int height, int channels);
    // costs: imageWidth x imageHeight pixels of disparityCount entries; disparity receives
    // indices, 0 where undecided; leftSamples: the unsigned 8-bit left image, packed.
    bool optimizeImage(const std::uint16_t* costs,
                       std::int32_t* disparity,
                       const unsigned char* leftSamples);
    // Runs both passes over the tile as if it were the whole image; writes indices as floats.
    bool optimizeRows(int x0,
                      int y0,
                      int tileWidth,
                      int tileHeight,
                      const std::uint16_t* costs,
                      float* disparity,
                      float* second) override;

    int margin = 0;
    std::vector<std::int64_t> lineTable;
    std::vector<std::int32_t> penaltyLine;

private:
    // Runs both passes on a block of width x height pixels whose samples start at samples with
    // rows sampleStride bytes apart.
    void optimizeBlock(const std::uint16_t* costs,
                       int width,
                       int height,
                       std::int32_t* disparity,
                       const unsigned char* samples,
                       std::size_t sampleStride);
};

// Pixel-to-pixel dynamic programming in the manner of Birchfield and Tomasi: a match step
// earns a reward of 5, an occlusion costs 25 and is allowed only next to an intensity change;
// afterwards reliable vertical and horizontal runs of one disparity are spread into their
// neighbourhood. Works on the whole prepared image (costs for every pixel) on the calling
// thread, so for the matcher the tile must be the whole image.
class StereoOptCVDP : public StereoOptScanline {
public:
    StereoOptCVDP() : StereoOptScanline(0, 0, 0) {}

    bool optimizeRows(int x0,
                      int y0,
                      int tileWidth,
                      int tileHeight,
                      const std::uint16_t* costs,
                      float* disparity,
                      float* second) override;

    std::vector<std::uint8_t> flags;
    std::vector<std::uint8_t> steps;
    std::vector<std::int32_t> cellSums;
};

}  // namespace quarvel
