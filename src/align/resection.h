#pragma once

#include "align/alignment_settings.h"
#include "align/camera_block.h"
#include "camera/calibration.h"
#include "core/matrix.h"
#include "core/vector.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

namespace quarvel {

// One camera or sensor the driver wants to pose from placed points and their pixels.
struct ResectionCandidate {
    std::uint64_t sensorIndex = 0;
    // Placed positions, or unit directions from the known centre for a rotation-only candidate.
    std::vector<vector3<double>> points;
    std::vector<vector2<double>> pixels;
    // The first markerCount pairs come from markers: trusted, always inliers.
    std::uint64_t markerCount = 0;
    bool rotationOnly = false;
    // The driver's own bookkeeping.
    std::int32_t kind = 0;
    std::uint64_t imageIndex = 0;
};

// A parallel resection run: one slot per candidate in each result array.
struct ResectionJob {
    const AlignmentSettings* settings = nullptr;
    const CameraBlock* block = nullptr;
    const ResectionCandidate* candidates = nullptr;
    std::size_t count = 0;
    std::vector<matrix3x3<double>> rotations;
    std::vector<vector3<double>> centres;
    std::vector<Calibration> calibrations;
    // (inlier count, candidate index).
    std::vector<std::pair<std::int64_t, std::uint64_t>> results;
    std::exception_ptr error;
};

// Resects every candidate on all threads, one candidate at a time. A candidate that throws keeps
// its result at (0, i); the first exception is kept in job.error for the caller to rethrow.
void resectCameras(ResectionJob& job);

// Full pose with the sensor's calibration held: inlier count, 0 on failure.
std::size_t resectCamera(const CameraBlock& block,
                         const SFM::Sensor& sensor,
                         const std::vector<vector3<double>>& points,
                         const std::vector<vector2<double>>& pixels,
                         std::uint64_t marker_count,
                         const AlignmentSettings& settings,
                         matrix3x3<double>& rotation,
                         vector3<double>& centre);
// Rotation about a known centre; estimates the focal length of a sensor that has none yet.
std::size_t resectCameraRotation(const CameraBlock& block,
                                 const SFM::Sensor& sensor,
                                 const std::vector<vector3<double>>& directions,
                                 const std::vector<vector2<double>>& pixels,
                                 std::uint64_t marker_count,
                                 const AlignmentSettings& settings,
                                 matrix3x3<double>& rotation,
                                 Calibration& calibration);

std::size_t estimatePoseRansac(matrix3x4<double>& pose,
                               const Calibration& calibration,
                               const vector3<double>* points,
                               const vector2<double>* pixels,
                               std::size_t n,
                               unsigned char* mask,
                               double threshold,
                               double confidence);
std::size_t estimateRotationRansac(matrix3x3<double>& rotation,
                                   Calibration& calibration,
                                   const vector3<double>* directions,
                                   const vector2<double>* pixels,
                                   std::size_t n,
                                   unsigned char* mask,
                                   bool estimate_focal,
                                   double threshold,
                                   double confidence);

}  // namespace quarvel
