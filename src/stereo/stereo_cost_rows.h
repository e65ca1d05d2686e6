#pragma once

#include "stereo/aligned_allocator.h"
#include "stereo/stereo_cost.h"

#include <cstdint>
#include <vector>

namespace quarvel {

// Matching costs of unsigned 8-bit pairs with one or three channels that are told their
// disparity range beforehand and compute image rows: absolute and squared differences, rank
// transform differences and mutual information. Costs are clamped to maxCost. Besides their
// row operations they serve the StereoCost block operations with the same per-pixel costs, so
// the processor matcher can use them.
class StereoCostRows : public StereoCost {
public:
    explicit StereoCostRows(int maxCost) : maxCost(maxCost) {}

    // Stores the range; the rank and mutual-information costs accept only third = 1.
    virtual bool setDisparityRange(int minDisparity, int disparityCount, int third);
    virtual bool prepareImages(const any_image& left,
                               const any_image& right,
                               const float* priorDisparity,
                               int width,
                               int height,
                               int channels) = 0;

    bool prepare(const any_image& left,
                 const any_image& right,
                 const float* priorDisparity,
                 std::uint64_t width,
                 std::uint64_t height,
                 int channels) override;
    bool compute(std::size_t x0,
                 std::size_t y0,
                 std::size_t minDisparity,
                 std::size_t width,
                 std::size_t height,
                 std::size_t disparityCount,
                 unsigned short* costs) override;
    bool computeBuffer(CostBuffer& buffer) override;

    int width = 0;
    int height = 0;
    int channels = 0;
    int minDisparity = 0;
    int disparityCount = 0;
    int maxCost = 0;

protected:
    // Whether the prepared images can be costed (sample type, channels).
    virtual bool ready() const = 0;
    // Cost of left pixel (x, y) against right column xr (already inside the image).
    virtual int pairCost(int x, int y, int xr) const = 0;
    // Whether a right column outside the image is clamped (AD, SD, rank) or left unwritten.
    virtual bool clampsRightColumn() const { return true; }
    // Costs of disparities d0 .. d0 + count - 1 of left pixel (x, y).
    void pixelRun(int x, int y, std::int64_t d0, std::int64_t count, unsigned short* out) const;
};

class StereoCostAD : public StereoCostRows {
public:
    explicit StereoCostAD(int maxCost) : StereoCostRows(maxCost) {}
    bool prepareImages(const any_image& left,
                       const any_image& right,
                       const float* priorDisparity,
                       int width,
                       int height,
                       int channels) override;
    // Image row y0, every column; x0, w and rows are not used.
    bool computeRows(int x0, int y0, int w, int rows, unsigned short* costs);

    any_image left;
    any_image right;

protected:
    bool ready() const override;
    int pairCost(int x, int y, int xr) const override;
};

class StereoCostSD : public StereoCostAD {
public:
    explicit StereoCostSD(int maxCost) : StereoCostAD(maxCost) {}

protected:
    int pairCost(int x, int y, int xr) const override;
};

// Differences of rank transforms: a sample's rank is the number of window samples strictly
// below it; pixels closer to the border than half a window get rank 0.
class StereoCostRank : public StereoCostRows {
public:
    StereoCostRank(int windowWidth, int windowHeight, int maxCost);
    bool setDisparityRange(int minDisparity, int disparityCount, int third) override;
    bool prepareImages(const any_image& left,
                       const any_image& right,
                       const float* priorDisparity,
                       int width,
                       int height,
                       int channels) override;
    // Rows y0 .. y0 + rows - 1, every column.
    bool computeRows(int x0, int y0, int w, int rows, unsigned short* costs);

    int windowWidth = 0;
    int windowHeight = 0;
    std::vector<std::uint16_t> leftRanks;
    std::vector<std::uint16_t> rightRanks;

protected:
    bool ready() const override;
    int pairCost(int x, int y, int xr) const override;

private:
    bool ranked_ = false;
};

// Mutual information learnt from a prior disparity map: a table of channels x 256 x 256 costs
// built from the smoothed joint and marginal histograms of the pixels the prior pairs.
class StereoCostMI : public StereoCostRows {
public:
    explicit StereoCostMI(int maxCost) : StereoCostRows(maxCost) {}
    bool setDisparityRange(int minDisparity, int disparityCount, int third) override;
    // priorDisparity: width x height floats, the largest float marking no disparity.
    bool prepareImages(const any_image& left,
                       const any_image& right,
                       const float* priorDisparity,
                       int width,
                       int height,
                       int channels) override;
    // Rows y0 .. y0 + rows - 1, columns x0 .. x0 + w - 1; costs of right columns outside the
    // image are not written.
    bool computeRows(int x0, int y0, int w, int rows, unsigned short* costs);

    const unsigned char* leftSamples = nullptr;
    const unsigned char* rightSamples = nullptr;
    std::vector<std::uint16_t> table;

protected:
    bool ready() const override;
    int pairCost(int x, int y, int xr) const override;
    bool clampsRightColumn() const override { return false; }

private:
    any_image left_;
    any_image right_;
};

}  // namespace quarvel
