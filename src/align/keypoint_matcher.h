#pragma once

#include "align/descriptor_matchers.h"
#include "align/feature_set.h"
#include "align/keypoints.h"
#include "gpu/context.h"

#include <functional>
#include <memory>
#include <vector>

namespace quarvel {

namespace gpu {
struct Device;
}

// Matches the keypoints of one photo against a reference photo, group by group: Hamming
// matchers for binary descriptors, L2 matchers for float ones; brute force when exhaustive is
// asked, search trees otherwise. The reference keypoints given to setKeypoints must stay alive
// and unchanged until the next setKeypoints or the matcher's end (their rows are used in place).
// Once a GPU device is bound every call goes to the GPU matcher (binary descriptors, brute
// force), which copies of this matcher share. One thread at a time; builds and queries run on
// all OpenMP threads.
class KeypointMatcher {
public:
    struct Params {
        int trees = 0;     // float, non-exhaustive: 0 one kd-tree, n > 0 n randomised trees
        int checks = 200;  // search budget of the kd-trees
        bool exhaustive = false;
    };

    explicit KeypointMatcher(const Params& params);
    KeypointMatcher(const KeypointMatcher& other);
    KeypointMatcher& operator=(const KeypointMatcher& other);
    ~KeypointMatcher();

    // Bind a GPU matcher; setCudaDevice throws "Can't load nvcuda library" without a CUDA
    // driver, keeping the matcher as it was. setDevice prefers CUDA and returns false, changing
    // nothing, for a record with neither backend.
    bool setOpenCLDevice(cl_device_id device);
    bool setCudaDevice(int device);
    bool setDevice(const gpu::Device& device);
    bool isOpenCL() const;
    bool isCuda() const;
    bool isCPU() const;

    // Makes these keypoints the reference set. Throws std::runtime_error for a descriptor kind
    // other than float (0) or binary (1).
    void setKeypoints(const Keypoints& reference);
    // result[i]: index of the reference point matched to query point i, or -1. Groups the
    // reference lacks, and every point before any setKeypoints, get -1.
    void match(const Keypoints& query, std::vector<int>& result);
    void match(const std::vector<const Keypoints*>& queries,
               std::vector<std::vector<int>>& results,
               const std::function<void(double)>& progress);

    // Binary rows widened with zero bytes to the next multiple of 8 bytes.
    static void padDescriptors(const Keypoints& keypoints, Keypoints& padded);

private:
    void matchQueries(const std::vector<const Keypoints*>& queries,
                      std::vector<std::vector<int>>& results,
                      const std::function<void(double)>& progress);

    struct Private;
    std::unique_ptr<Private> d_;
};

}  // namespace quarvel
