#pragma once

#include "document/pointcloud/keypoint_block.h"

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace quarvel {

// The keypoint blocks of one point cloud, in the order they were made; each matching run adds
// its blocks. Blocks are shared between copies of a list. keypointListLock (one mutex for all
// lists) guards add, clear and empty; the questions walk the list without it, so a list must
// not change while it is asked. Every question reads each block's index first, so an
// unreadable block raises "Can't read keypoints: " + its path.
class KeypointBlockList {
public:
    bool empty() const;
    void add(const std::shared_ptr<KeypointBlock>& block);
    void clear();
    // The same blocks, each indexed.
    KeypointBlockList copyIndexed() const;
    // Loads and keeps the keypoints of the keys from every block; prints the time it took.
    void loadKeypoints(const std::set<KeypointBlock::Key>& keys) const;
    bool contains(uint32_t camera, uint8_t kind) const;
    // From the first block that has them, not kept; null when none has.
    std::shared_ptr<Keypoints> keypoints(uint32_t camera, uint8_t kind) const;
    // A snapshot of the blocks, taken under the list lock.
    std::vector<std::shared_ptr<KeypointBlock>> blocks() const;

private:
    std::vector<std::shared_ptr<KeypointBlock>> blocks_;
};

}  // namespace quarvel
