#pragma once

#include "dense/depth_image.h"

#include <memory>
#include <vector>

namespace quarvel {

// The items that the threads of the graph-cut depth-map pipeline pass through their blocking
// queues. Depth images are shared, never copied: the last holder frees them.

// A depth image of a reference camera computed with one partner camera (key: the partner's).
struct DepthImageWithKey {
    unsigned key = 0;
    std::shared_ptr<DepthImage> image;
};

inline bool depthImageKeyLess(const DepthImageWithKey& a, const DepthImageWithKey& b) {
    return a.key < b.key;
}

// All pair depth images of reference camera key, sorted by partner key; may be empty.
struct CameraDepthPairs {
    unsigned key = 0;
    std::vector<DepthImageWithKey> depths;
};

// The one depth image of camera key; empty when the camera has none.
struct MergedDepthImageWithKey {
    unsigned key = 0;
    std::shared_ptr<DepthImage> image;
};

}  // namespace quarvel
