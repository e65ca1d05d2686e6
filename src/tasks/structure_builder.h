#pragma once

#include "align/alignment_settings.h"
#include "align/camera_block.h"
#include "core/matrix.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace quarvel {

class Chunk;
class ProgressCallback;

// The settings of one camera-alignment run over a set of a chunk's cameras, and the run: the
// whole set as one block, or hierarchically, cameras grouped by shared tie points, each group
// aligned as its own block and the blocks merged level by level along robust block-to-block
// similarities. The caller sets every field before running; no operation changes them.
struct StructureBuilder {
    // Two blocks by index, first < second.
    struct GroupPair {
        std::int32_t first = 0;
        std::int32_t second = 0;
        bool operator<(const GroupPair& o) const {
            return first != o.first ? first < o.first : second < o.second;
        }
    };
    // The robust similarity of one block pair: `transform` maps block `second` into block
    // `first`, the block whose candidate list produced it.
    struct GroupPairAlignment {
        std::int64_t first = 0;
        std::int64_t second = 0;
        std::uint64_t inliers = 0;
        matrix4x4<double> transform;
    };
    using BlockMatchCounts = std::map<GroupPair, std::uint64_t>;
    // Blocks to merge: the root with the identity first, then each member with the transform
    // into the root's frame.
    using MergingGroup = std::vector<std::pair<std::int32_t, matrix4x4<double>>>;
    using Blocks = std::vector<std::shared_ptr<CameraBlock>>;

    StructureBuilder() = default;

    // 1 the whole camera set as one block, 2 hierarchical.
    std::int32_t mode = 1;
    float filterThreshold = 0;  // pixels
    float modelThreshold = 0;   // pixels; also bounds the error of accepted block merges
    float angleThreshold = 0;   // degrees
    float sigmaFactor = 3;
    std::int32_t minInliers = 0;
    float confidence = 0;
    std::int32_t minImages = 0;
    bool sigmaFiltering = true;
    bool adaptiveFitting = true;

    // Writes every field of the alignment settings but the camera addition limit; verbose on.
    void toSfmSettings(AlignmentSettings& settings) const;

    // The alignment entry: one block when any of the cameras is aligned already or mode is 1,
    // hierarchical otherwise. True when the cameras were aligned and written into the chunk;
    // nothing is written on false. std::invalid_argument when a threshold is not a finite
    // number of pixels (zero or more).
    bool alignCameras(const std::shared_ptr<Chunk>& chunk,
                      const std::set<std::uint32_t>& keys,
                      const ProgressCallback& progress) const;
    // The cameras as one block, keeping aligned cameras and their sensors fixed.
    bool alignSingleBlock(const std::shared_ptr<Chunk>& chunk,
                          const std::set<std::uint32_t>& keys,
                          const ProgressCallback& progress) const;
    bool alignHierarchical(const std::shared_ptr<Chunk>& chunk,
                           const std::set<std::uint32_t>& keys,
                           const ProgressCallback& progress) const;

    // Per camera pair, the number of projection pairs, one in each camera, that belong to one
    // track of one frame, summed over the frames.
    void countCameraMatches(const std::shared_ptr<Chunk>& chunk,
                            const std::set<std::uint32_t>& keys,
                            CameraMatchCounts& counts) const;
    // Groups grown from stations, rigs and single cameras along the strongest match counts
    // until about 24 start clusters make one group; every camera lands in exactly one group.
    void selectCameraGroups(const std::shared_ptr<Chunk>& chunk,
                            const std::set<std::uint32_t>& keys,
                            const CameraMatchCounts& counts,
                            std::vector<std::set<std::uint32_t>>& groups) const;

    // Common valid tie points of every block pair not yet in counts (in parallel).
    static void countBlockMatches(const Blocks& blocks, BlockMatchCounts& counts);
    // Which blocks merge, and how: robust pair alignments along the strongest match counts,
    // cut into stars.
    static void selectOverlappingGroups(const Blocks& blocks,
                                        std::vector<MergingGroup>& groups,
                                        const AlignmentSettings& settings);

    // Recomputes the tie points of every frame from the current cameras (all cameras of the
    // chunk); poses, calibrations and the chunk transform stay.
    void triangulatePoints(const std::shared_ptr<Chunk>& chunk,
                           const ProgressCallback& progress) const;

private:
    AlignmentSettings sfmSettings() const;
};

}  // namespace quarvel
