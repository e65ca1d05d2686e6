#pragma once

#include "align/alignment_settings.h"
#include "align/camera_block.h"
#include "core/progress.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace quarvel {

class Chunk;
class PointCloud;

// Hands the alignment code's progress reports to the program's progress callback unchanged.
// A cancelled callback raises `aborted` from its progress report, which then travels out of the
// alignment.
class ProgressSFM final : public SFM::Progress {
public:
    explicit ProgressSFM(const ProgressCallback& target) : target(&target) {}
    void progress(double percent) override { target->progress(percent); }
    void status(const char* text) override { target->status(text); }

    const ProgressCallback* target;
};

// The camera-alignment task's parameters that shape the alignment thresholds, with the task's
// defaults. The task fills it from its own parameters.
struct AlignmentTaskParameters {
    float filterThreshold = 0.004f;  // of the mean photo size
    float modelThreshold = 0.002f;   // of the mean photo size
    float angleThreshold = 2.0f;     // degrees
    float sigmaFactor = 3.0f;
    std::int32_t matchLevel = 10;
    std::int32_t minImage = 2;
    bool filterSigma = true;
    bool adaptiveFitting = false;
};

// Fills the thresholds of settings (already holding its start values) from the task's
// parameters and the mean size of the chunk's enabled photos. Photos without a sensor or with an
// empty image region do not count towards the mean; std::runtime_error "No cameras to align"
// when no enabled photo is left, since the pixel thresholds would be undefined.
void initAlignmentSettings(const std::shared_ptr<Chunk>& chunk,
                           const AlignmentTaskParameters& task,
                           AlignmentSettings& settings);

// The observations of one camera in one tie-point cloud, in the sensor's pixel frame: image 0
// and the cloud's own track id in every record. Projections whose track id lies outside the
// cloud's tracks are skipped. null_frame when the cloud's frame is gone, null_camera when that
// frame lacks the camera.
void loadCameraObservations(const CameraBlock& block,
                            const PointCloud& cloud,
                            std::uint32_t camera_key,
                            std::vector<SFM::Obs>& out);

}  // namespace quarvel
