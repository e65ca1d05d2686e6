// The entry operations through which the alignment tasks run the alignment driver.
#include "align/alignment_entry.h"
#include "align/camera_block.h"
#include "core/exceptions.h"
#include "document/camera.h"
#include "document/chunk.h"

#include <cmath>
#include <stdexcept>

namespace quarvel {

void initAlignmentSettings(const std::shared_ptr<Chunk>& chunk,
                           const AlignmentTaskParameters& task,
                           AlignmentSettings& settings) {
    if (!chunk) throw null_chunk();
    const std::vector<std::shared_ptr<CameraBase>> cameras =
        chunk->camerasByKeys(chunk->cameraKeys(1));
    double sum = 0;
    std::uint64_t counted = 0;
    for (const std::shared_ptr<CameraBase>& camera : cameras) {
        if (!camera) continue;
        const vector4<double> r = camera->imageRegion();
        const double size = ((r[2] - r[0]) + (r[3] - r[1])) * 0.5;
        // A photo without a sensor has an empty region; it says nothing about pixel sizes.
        if (!(size > 0) || !std::isfinite(size)) continue;
        sum += size;
        ++counted;
    }
    if (counted == 0) throw std::runtime_error("No cameras to align");
    const float mean = static_cast<float>(sum / static_cast<double>(counted));

    settings.reprojectionThreshold = task.filterThreshold * mean;
    settings.modelThreshold = mean * task.modelThreshold;
    settings.minTriangulationAngle = task.angleThreshold * M_PI / 180;
    settings.sigmaFactor = task.sigmaFactor;
    settings.ransacConfidence = 0.99f;
    settings.minPairInliers = static_cast<std::uint64_t>(std::max(task.matchLevel, 0));
    settings.sigmaFiltering = task.filterSigma;
    settings.adaptiveFitting = task.adaptiveFitting;
    const auto enabled = static_cast<std::int64_t>(cameras.size());
    const std::int64_t min_image = std::min<std::int64_t>(task.minImage, enabled);
    settings.minPointObservations =
        static_cast<std::uint64_t>(std::max<std::int64_t>(min_image, 0));
    settings.verbose = true;
}

bool CameraBlock::alignCameras(const AlignmentSettings& settings,
                               const ProgressCallback& progress) {
    ProgressSFM adapter(progress);
    return alignCameras(settings, &adapter);
}

void CameraBlock::reoptimize(const AlignmentSettings& settings, const ProgressCallback& progress) {
    ProgressSFM adapter(progress);
    reoptimize(settings, &adapter);
}

std::pair<bool, double> CameraBlock::alignMerged(const AlignmentSettings& settings,
                                                 const ProgressCallback& progress) {
    ProgressSFM adapter(progress);
    return alignMerged(settings, &adapter);
}

void CameraBlock::optimize(int max_iterations,
                           int loss_kind,
                           bool adaptive_fitting,
                           bool verbose,
                           const ProgressCallback& progress,
                           double tolerance,
                           double loss_scale) {
    ProgressSFM adapter(progress);
    optimize(max_iterations,
             loss_kind,
             adaptive_fitting,
             true,
             verbose,
             tolerance,
             loss_scale,
             &adapter);
}

}  // namespace quarvel
