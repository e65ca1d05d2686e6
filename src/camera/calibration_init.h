#pragma once

#include "camera/calibration.h"

#include <utility>
#include <vector>

namespace quarvel {

// A camera-space point (Z = 1 for sampled models) and the pixel where a camera model images it.
using PointCorrespondence = std::pair<vector3<double>, vector2<double>>;

// Bits of the parameter mask: bit k selects the parameter with index k (f, cx, cy, b1, b2, k1,
// k2, k3, k4, p1, p2).
enum : int {
    kFitF = 1,
    kFitCx = 2,
    kFitCy = 4,
    kFitB1 = 8,
    kFitB2 = 16,
    kFitK1 = 32,
    kFitK2 = 64,
    kFitK3 = 128,
    kFitK4 = 256,
    kFitP1 = 512,
    kFitP2 = 1024,
    kFitAll = 2047,
};

// Context of the fitting callbacks: the start calibration (type, size, and the values of the
// parameters that are not fitted), the mask and the correspondences.
struct CalibrationFitContext {
    Calibration start;
    int mask = 0;
    const std::vector<PointCorrespondence>* pairs = nullptr;

    // The start calibration with the solver parameters written into the masked parameters in
    // ascending index order.
    Calibration calibrationFor(const double* parameters) const;
};

// Fits the masked parameters of `calibration` (type, width and height taken from it; b2 kept
// when bit 4 is clear) to the correspondences: start values from straight-line fits of u on X/Z
// and v on Y/Z, then Levenberg-Marquardt, then parameters below 0.001 of their standard
// deviation (or 1e-10) set to 0. Prints "Calibration initialized, mean error = ..." on success.
// Fails, printing "Calibration initialization failed", when the points give no start values,
// the solver fails or the fit does not end finite; the calibration then holds finite start
// values (or is untouched when there are none) and the covariance is untouched. Throws
// permanent_error for the all-around camera types, which have no intrinsic derivatives.
[[nodiscard]] bool initCalibration(Calibration& calibration,
                                   const std::vector<PointCorrespondence>& pairs,
                                   Calibration::Covariance& covariance,
                                   int mask);

// Reprojection errors over the pairs: sqrt(mean e²) and max e, in pixels.
void reprojectionStatistics(const Calibration& calibration,
                            const std::vector<PointCorrespondence>& pairs,
                            double& mean_error,
                            double& max_error);

}  // namespace quarvel
