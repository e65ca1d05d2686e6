#pragma once

#include "align/gpu_keypoint_list.h"
#include "align/keypoints.h"
#include "gpu/any_image.h"
#include "gpu/context.h"
#include "gpu/shared_device_buffer.h"
#include "image/typed_image.h"

#include <cstdint>
#include <memory>

namespace quarvel {
namespace gpu {

class LoG;
class MLDB;

// Detects, orients and describes the keypoints of one photo on one OpenCL device: LoG blobs and
// 61-byte binary descriptors, with the same output form as the processor pipeline. Photos that
// do not fit the device memory are split into tiles (the longer side first), each keeping its
// share of the point limits. Owns its context and activates it on the calling thread at each
// call; one worker thread at a time.
class KeypointDetector {
public:
    KeypointDetector(int downscale, float threshold);
    virtual ~KeypointDetector();
    KeypointDetector(const KeypointDetector&) = delete;
    KeypointDetector& operator=(const KeypointDetector&) = delete;

    // New blob detector and descriptor objects, releasing the old ones and their device memory.
    void init();
    void setOpenCLDevice(cl_device_id device);
    // Throws "Can't load nvcuda library" without a CUDA driver.
    void setCudaDevice(int device);
    bool isOpenCL() const;
    bool isCuda() const;

    // keypoints: at most `limit` points by response; coarseKeypoints: at most `coarseLimit` by
    // scale; 0 or less means no limit. An empty mask masks nothing; a mask of another size than
    // the photo is refused (std::runtime_error). Throws std::runtime_error "Can't select tile
    // size" when no tile layout above 32 pixels fits and completes.
    void detect(const quarvel::any_image& image,
                const typed_image<unsigned char>& mask,
                Keypoints& keypoints,
                Keypoints& coarseKeypoints,
                int limit,
                int coarseLimit);

protected:
    // Free memory and largest allocation of the device, in bytes.
    virtual void memoryLimits(int64_t& free_memory, int64_t& max_allocation);
    // One tile into the two (fresh) outputs, in pixels of the tile.
    virtual void detectTile(const quarvel::any_image& image,
                            const typed_image<unsigned char>& mask,
                            Keypoints& keypoints,
                            Keypoints& coarseKeypoints,
                            size_t limit,
                            size_t coarseLimit);

private:
    void detectTiled(int nx,
                     int ny,
                     const quarvel::any_image& image,
                     const typed_image<unsigned char>& mask,
                     Keypoints& keypoints,
                     Keypoints& coarseKeypoints,
                     size_t limit,
                     size_t coarseLimit);
    void describeSet(Keypoints& output, size_t max_count, bool by_response);
    void sampleColors(Keypoints& output, int factor);

    int downscale_;
    float threshold_;
    Context context_;
    std::shared_ptr<LoG> log_;
    std::shared_ptr<MLDB> mldb_;
    any_image image_;
    any_image reduced_image_;
    bool colour_source_ok_ = false;
    shared_device_buffer colour_buffer_;
    shared_device_buffer_typed<float> coordinate_buffer_;
    KeyPointList detected_;
    KeyPointList selected_;
    KeyPointList scratch_;
};

}  // namespace gpu
}  // namespace quarvel
