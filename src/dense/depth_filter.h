#pragma once

#include "dense/depth_image.h"
#include "image/typed_image.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace quarvel {

// A piece of one source depth map to warp: entry index and pixel bounds [x0, x1) x [y0, y1).
struct WarpBlock {
    uint64_t entry = 0;
    uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Draws the triangles of a block of source depth map s (weights a) into target depth w and
// weight v, the target being the reference camera's view: nearest surface wins, its weight
// with it. Faces turned away from the source camera or seen edge-on are dropped, so no face
// bridges a depth jump. "Out of bounds block size" for a block past the source or larger than
// 32 x 32. target_lock serialises the depth test and writes of blocks sharing the target.
void warpDepthBlock(const DepthImage& s,
                    const typed_image<float>& a,
                    DepthImage& w,
                    typed_image<float>& v,
                    uint64_t x0,
                    uint64_t y0,
                    uint64_t x1,
                    uint64_t y1,
                    std::mutex& target_lock);

// Runs warpDepthBlock over every block on all threads; the first failure is raised after the
// loop ("Out of bounds depth map index" for an entry past the lists).
void warpDepthBlocks(const std::vector<WarpBlock>& blocks,
                     const std::vector<std::shared_ptr<DepthImage>>& sources,
                     const std::vector<typed_image<float>>& source_weights,
                     const std::vector<std::shared_ptr<DepthImage>>& warped_depth,
                     const std::vector<typed_image<float>>& warped_weights);

// One depth hypothesis at a reference pixel.
struct DepthCandidate {
    float depth = 0;
    float weight = 0;
    float nx = 0, ny = 0, nz = 0;
};

// Filters the reference depth map (entry 0) pixel by pixel against the warped neighbours: the
// nearest hypothesis that the other views support and do not see through is kept, the weighted
// mean of the hypotheses around it written to output, 0 where the reference is rejected.
// Entry lists: sources S, their weights A, warped depths W and warped weights V.
void filterDepthPixels(const std::vector<std::shared_ptr<DepthImage>>& sources,
                       const std::vector<typed_image<float>>& source_weights,
                       const std::vector<std::shared_ptr<DepthImage>>& warped_depth,
                       const std::vector<typed_image<float>>& warped_weights,
                       DepthImage& output);

}  // namespace quarvel
