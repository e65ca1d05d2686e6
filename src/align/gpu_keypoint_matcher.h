#pragma once

#include "align/keypoints.h"
#include "gpu/context.h"
#include "gpu/shared_device_buffer.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace quarvel {
namespace gpu {

// Brute-force matching of binary keypoint descriptors on the calling thread's active OpenCL
// context: every query point against every reference point of its group, accepted when the
// second nearest is at least 40 bits farther than the nearest (as the processor Hamming matcher).
class KeypointMatchEngine {
public:
    // Throws std::runtime_error for float descriptors: the device matches binary rows only.
    void setKeypoints(const Keypoints& reference);
    void match(const Keypoints& query, std::vector<int>& result);
    void match(const std::vector<const Keypoints*>& queries,
               std::vector<std::vector<int>>& results,
               const std::function<void(double)>& progress);

private:
    shared_device_buffer_typed<uint32_t> train_;
    shared_device_buffer_typed<uint32_t> queries_;
    shared_device_buffer_typed<int32_t> first_;
    shared_device_buffer_typed<int32_t> count_;
    shared_device_buffer_typed<int32_t> result_;
    std::vector<uint64_t> offsets_;
    std::vector<uint32_t> group_counts_;
    uint64_t row_size_ = 0;
    bool has_reference_ = false;
};

// The device-bound matcher of the matcher facade: owns its context and activates it on the
// calling thread at each call; one thread at a time.
class KeypointMatcher {
public:
    KeypointMatcher();
    void setOpenCLDevice(cl_device_id device);
    // Throws "Can't load nvcuda library" without a CUDA driver.
    void setCudaDevice(int device);
    bool isOpenCL() const;
    bool isCuda() const;

    void setKeypoints(const Keypoints& reference);
    void match(const Keypoints& query, std::vector<int>& result);
    void match(const std::vector<const Keypoints*>& queries,
               std::vector<std::vector<int>>& results,
               const std::function<void(double)>& progress);

private:
    void activate();

    Context context_;
    KeypointMatchEngine engine_;
};

}  // namespace gpu
}  // namespace quarvel
