#pragma once

#include <cstdint>
#include <vector>

namespace quarvel {

// The read-only settings every alignment operation takes. The tasks start from
// defaultAlignmentSettings() and fill the thresholds from their parameters and the photo size.
struct AlignmentSettings {
    // Inlier threshold of pair alignment and resection, pixels.
    double reprojectionThreshold = 0;
    // Reprojection error above which a tie point is dropped, pixels.
    double modelThreshold = 0;
    double minTriangulationAngle = 0;  // radians
    // Sigma filtering drops tie points beyond sigmaFactor times the RMS error.
    double sigmaFactor = 0;
    double ransacConfidence = 0;
    std::uint64_t minPairInliers = 0;
    bool sigmaFiltering = false;
    // The optimiser chooses the calibration parameters to fit.
    bool adaptiveFitting = false;
    std::uint64_t minPointObservations = 0;
    // How many times one camera may be made aligned during one alignment.
    std::int32_t maxCameraAdditions = 0;
    bool verbose = false;
};

// All zero and false but sigmaFactor 3, sigma filtering, adaptive fitting and at most three
// additions per camera.
inline AlignmentSettings defaultAlignmentSettings() {
    AlignmentSettings s;
    s.sigmaFactor = 3;
    s.sigmaFiltering = true;
    s.adaptiveFitting = true;
    s.maxCameraAdditions = 3;
    return s;
}

// How often the running alignment made each camera aligned, one counter per block camera.
using CameraAdditions = std::vector<std::int32_t>;

}  // namespace quarvel
