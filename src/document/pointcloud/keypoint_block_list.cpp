#include "document/pointcloud/keypoint_block_list.h"

#include "core/mutex.h"

#include <algorithm>
#include <chrono>
#include <iostream>

namespace quarvel {

namespace {

Mutex& keypointListLock() {
    static Mutex mutex;
    return mutex;
}

}  // namespace

bool KeypointBlockList::empty() const {
    MutexLock lock(keypointListLock());
    return blocks_.empty();
}

void KeypointBlockList::add(const std::shared_ptr<KeypointBlock>& block) {
    MutexLock lock(keypointListLock());
    blocks_.push_back(block);
}

void KeypointBlockList::clear() {
    std::vector<std::shared_ptr<KeypointBlock>> released;
    MutexLock lock(keypointListLock());
    released.swap(blocks_);
}

std::vector<std::shared_ptr<KeypointBlock>> KeypointBlockList::blocks() const {
    MutexLock lock(keypointListLock());
    return blocks_;
}

KeypointBlockList KeypointBlockList::copyIndexed() const {
    KeypointBlockList copy;
    copy.blocks_ = blocks();
    for (const auto& block : copy.blocks_) block->loadIndex();
    return copy;
}

void KeypointBlockList::loadKeypoints(const std::set<KeypointBlock::Key>& keys) const {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& block : blocks()) {
        block->loadIndex();
        block->loadKeypoints(keys);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "loaded keypoints in " << std::max(0.0, seconds) << " sec" << std::endl;
}

bool KeypointBlockList::contains(uint32_t camera, uint8_t kind) const {
    for (const auto& block : blocks()) {
        block->loadIndex();
        if (block->contains(camera, kind)) return true;
    }
    return false;
}

std::shared_ptr<Keypoints> KeypointBlockList::keypoints(uint32_t camera, uint8_t kind) const {
    for (const auto& block : blocks()) {
        block->loadIndex();
        if (std::shared_ptr<Keypoints> found = block->keypoints(camera, kind)) return found;
    }
    return nullptr;
}

}  // namespace quarvel
