#pragma once

#include "image/typed_image.h"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace quarvel {

class CostBuffer;

// The disparity that marks a pixel without a result in every disparity and cost map.
constexpr float kInvalidDisparity = std::numeric_limits<float>::max();

// The optimiser stage of the processor matcher: chooses one disparity per tile pixel from a
// cost volume. Outputs are never cleared: a result is written only where its cost is below the
// cost already stored, so consecutive disparity intervals of one tile combine. The base answers
// false to everything. minDisparity travels as size_t and is read as a signed value.
class StereoOpt {
public:
    virtual ~StereoOpt() = default;
    virtual bool prepare(const any_image& left,
                         const any_image& right,
                         std::size_t width,
                         std::size_t height,
                         std::size_t channels);
    virtual bool optimize(std::size_t x0,
                          std::size_t y0,
                          std::size_t minDisparity,
                          std::size_t width,
                          std::size_t height,
                          std::size_t disparityCount,
                          const std::uint16_t* costs,
                          float* disparity,
                          float* cost);
    virtual bool optimizeBuffer(CostBuffer& costs, float* disparity, float* cost);
};

// Winner-takes-all selection with a curvature test, a left-right consistency test along the
// right image's column, and a sub-pixel parabola-like offset. Never fails.
class StereoOptWTA : public StereoOpt {
public:
    StereoOptWTA(int minCurvature, int leftRightCheck);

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
    // Needs every pixel's count to be a multiple of 8 (the buffer refuses misaligned runs).
    bool optimizeBuffer(CostBuffer& costs, float* disparity, float* cost) override;

    int minCurvature = 0;
    int leftRightCheck = 0;
    std::size_t imageWidth = 0;
    std::size_t imageHeight = 0;
    int channels = 0;
    std::size_t x0 = 0;
    std::size_t y0 = 0;
    std::size_t minDisparity = 0;
    std::size_t tileWidth = 0;
    std::size_t tileHeight = 0;
    std::size_t disparityCount = 0;
};

// The sub-pixel offset in [-0.5, 0.5] of a minimum with neighbour costs a = c(o-1) - c(o) and
// b = c(o+1) - c(o).
float subpixelOffset(float a, float b);

}  // namespace quarvel
