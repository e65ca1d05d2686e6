#pragma once

#include "align/keypoints.h"
#include "gpu/context.h"
#include "image/typed_image.h"

#include <memory>

namespace quarvel {

namespace gpu {
struct Device;
}

// The one entry point that finds the keypoints of a photo: detection (LoG blobs or Harris
// corners), selection, orientation and description on a pyramid built for the call, plus one
// colour per keypoint sampled from the photo reduced by 4. Once a GPU device is bound every call
// goes to the GPU detector (always blobs with binary descriptors), which copies of this detector
// share. A detector serves one thread at a time; the work inside a call runs on all OpenMP
// threads.
class KeypointDetector {
public:
    struct Params {
        // 1 the photo at full size, k >= 2 reduced by k, 0 first octave upsampled x2 (the corner
        // detector uses at least 1).
        int downscale = 1;
        // Contrast threshold of the blob detector, response threshold of the corner detector,
        // both on the working image, whose 8-bit samples are scaled to 0..1. The default is the
        // usual blob contrast of 4 grey levels of an 8-bit photo on that scale; corner
        // responses are far smaller, so callers of the corner detector pass their own.
        float threshold = 4.0f / 255.0f;
        int detector = 1;     // 1 blobs; every other value corners
        bool binary = false;  // true 61-byte binary descriptors, false 128 quantised floats
    };

    explicit KeypointDetector(const Params& params);
    KeypointDetector(const KeypointDetector& other);
    KeypointDetector& operator=(const KeypointDetector& other);
    ~KeypointDetector();

    const Params& params() const;

    // Bind a GPU detector made from downscale and threshold; the previous one is released by
    // its last holder. setCudaDevice throws "Can't load nvcuda library" without a CUDA driver,
    // keeping the detector as it was. Both return true.
    bool setOpenCLDevice(cl_device_id device);
    bool setCudaDevice(int device);
    // CUDA when the record has it, else OpenCL; false and no change when it has neither.
    bool setDevice(const gpu::Device& device);
    bool isOpenCL() const;
    bool isCuda() const;
    bool isCPU() const;

    // Fills keypoints with at most `limit` points ranked by response and coarseKeypoints with at
    // most `coarseLimit` points chosen from all detected points (blobs by largest scale). A limit
    // of 0 or less means no limit. An empty mask masks nothing; a non-empty mask must have the
    // photo's size (std::runtime_error otherwise). Errors of the stages propagate; the outputs
    // may then be partly filled.
    void detect(const any_image& image,
                const typed_image<unsigned char>& mask,
                Keypoints& keypoints,
                Keypoints& coarseKeypoints,
                int limit,
                int coarseLimit);

    // One colour per point: bilinear sample of source at the point / factor, stored in the
    // source's data type and channels (colors becomes points x 1). An empty source gives empty
    // colours; sources under 2 pixels wide or high, and float16 sources, give zero colours.
    static void sampleColors(const any_image& source,
                             int factor,
                             const Keypoints& points,
                             any_image& colors);

private:
    struct Private;
    std::unique_ptr<Private> d_;
};

}  // namespace quarvel
