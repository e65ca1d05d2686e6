#pragma once

#include "stereo/aligned_allocator.h"
#include "stereo/stereo_opt.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarvel {

// Semi-global matching: for every pixel and disparity the costs of the best disparity paths
// reaching the pixel along 4, 8 or 16 directions are summed (penalty p1 for a change of one,
// a penalty up to p2 for larger changes, p2 divided by the left image's contrast along the
// direction), then the sums go to winner-takes-all selection. Directions run one after another
// and each path is walked by one thread, so no sum is ever written by two threads at once.
// One thread at a time uses an object; the work inside runs on the calling thread's team.
class StereoOptSG : public StereoOpt {
public:
    // paths other than 4 and 8 give 16.
    StereoOptSG(int paths, int p1, int p2, int minCurvature, int leftRightCheck);

    // Answers false when a left image with pixels disagrees with width, height and channels.
    bool prepare(const any_image& left,
                 const any_image& right,
                 std::size_t width,
                 std::size_t height,
                 std::size_t channels) override;
    // Answers false for a tile outside the prepared image. Throws "Unsupported data type: <name>"
    // for a left image other than uint8, uint16, uint32, float32 and float64, before any sum is
    // computed.
    bool optimize(std::size_t x0,
                  std::size_t y0,
                  std::size_t minDisparity,
                  std::size_t width,
                  std::size_t height,
                  std::size_t disparityCount,
                  const std::uint16_t* costs,
                  float* disparity,
                  float* cost) override;
    // The buffer receives the path sums. A refused pixel ends its path only; the first failure
    // is raised after the last direction and the buffer then keeps its costs.
    bool optimizeBuffer(CostBuffer& costs, float* disparity, float* cost) override;

    // One path of the uniform volume from its start pixel (tile coordinates). lprev is the
    // thread's scratch of 2 * (disparityCount + 16) values. Steps are (column, row) pairs; parity
    // selects the step taken from the start pixel. Sse41 and Avx2 saturate at 65535 unsigned,
    // Sse2 and Ssse3 at 32767 signed; the portable form wraps at 16 bits. The vector forms need
    // disparityCount to be a multiple of 8 (Avx2: 16).
    void accumulatePath(const std::uint16_t* costs,
                        std::uint16_t* sums,
                        const std::uint16_t* penalty,
                        std::uint16_t* lprev,
                        std::int64_t col,
                        std::int64_t row,
                        const int colSteps[2],
                        const int rowSteps[2],
                        int parity) const;
    void accumulatePathSse2(const std::uint16_t* costs,
                            std::uint16_t* sums,
                            const std::uint16_t* penalty,
                            std::uint16_t* lprev,
                            std::int64_t col,
                            std::int64_t row,
                            const int colSteps[2],
                            const int rowSteps[2],
                            int parity) const;
    void accumulatePathSsse3(const std::uint16_t* costs,
                             std::uint16_t* sums,
                             const std::uint16_t* penalty,
                             std::uint16_t* lprev,
                             std::int64_t col,
                             std::int64_t row,
                             const int colSteps[2],
                             const int rowSteps[2],
                             int parity) const;
    void accumulatePathSse41(const std::uint16_t* costs,
                             std::uint16_t* sums,
                             const std::uint16_t* penalty,
                             std::uint16_t* lprev,
                             std::int64_t col,
                             std::int64_t row,
                             const int colSteps[2],
                             const int rowSteps[2],
                             int parity) const;
    void accumulatePathAvx2(const std::uint16_t* costs,
                            std::uint16_t* sums,
                            const std::uint16_t* penalty,
                            std::uint16_t* lprev,
                            std::int64_t col,
                            std::int64_t row,
                            const int colSteps[2],
                            const int rowSteps[2],
                            int parity) const;
    // One path over per-pixel ranges with signed 16-bit saturating arithmetic, eight disparities
    // per step; every pixel's first disparity and count must be multiples of 8.
    void accumulatePathRangedSse2(const CostBuffer& source,
                                  CostBuffer& target,
                                  const std::uint16_t* penalty,
                                  std::int64_t col,
                                  std::int64_t row,
                                  const int colSteps[2],
                                  const int rowSteps[2],
                                  int parity) const;
    // One path over per-pixel ranges; source holds the costs, target receives the sums.
    void accumulatePathRanged(const CostBuffer& source,
                              CostBuffer& target,
                              const std::uint16_t* penalty,
                              std::int64_t col,
                              std::int64_t row,
                              const int colSteps[2],
                              const int rowSteps[2],
                              int parity) const;

    StereoOptWTA selector;
    AlignedArray<std::uint16_t> sums;
    // Two penalty maps: the direction being walked and, for the first eight directions, its
    // opposite, which is walked along the same lines right after while they are in cache.
    AlignedArray<std::uint16_t> penalties;
    int p1 = 0;
    int p2 = 0;
    int pathCount = 16;
    std::size_t x0 = 0;
    std::size_t y0 = 0;
    std::size_t minDisparity = 0;
    std::size_t tileWidth = 0;
    std::size_t tileHeight = 0;
    std::size_t disparityCount = 0;
    std::size_t imageWidth = 0;
    std::size_t imageHeight = 0;
    int channels = 0;
    int useSse2 = 0;
    int useSsse3 = 0;
    int useSse41 = 0;
    int useAvx2 = 0;
    any_image image;

private:
    void reserveTile(std::size_t width, std::size_t height, std::size_t count);
    bool tileInsideImage(std::size_t x0,
                         std::size_t y0,
                         std::size_t width,
                         std::size_t height) const;
    // Writes the penalty map row of a direction into map (tileWidth x tileHeight values).
    void penaltyRow(int direction, std::int64_t row, double scale, std::uint16_t* map) const;
    // Walks one path of the uniform volume with the form chosen for this call.
    void walkPath(int form,
                  const std::uint16_t* costs,
                  const std::uint16_t* penalty,
                  std::uint16_t* lprev,
                  int direction,
                  std::int64_t col,
                  std::int64_t row) const;
};

// The direction table of the path walks: two steps (column, row) each and the parity axis
// (0 column, 1 row). The first eight directions are also used by the hole filler.
struct SgDirection {
    int colSteps[2];
    int rowSteps[2];
    int parityAxis;
};
extern const SgDirection kSgDirections[16];

// The tile pixels whose predecessor along the direction lies outside a width x height tile,
// each once, as column, row pairs one after another. Every tile pixel lies on exactly one path
// starting at one of them.
std::vector<std::int64_t> sgPathStarts(const SgDirection& direction,
                                       std::int64_t width,
                                       std::int64_t height);

}  // namespace quarvel
