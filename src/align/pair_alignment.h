#pragma once

#include "align/alignment_settings.h"
#include "camera/calibration.h"
#include "core/matrix.h"
#include "core/vector.h"

#include <vector>

namespace quarvel {

// Relative pose of photo B in the frame of photo A (identity, centre at the origin) from matched
// pixels: B sees a point X at R·(X − c), with |c| = 1. Returns how many inliers meet at an angle
// of at least minTriangulationAngle, or -1 when the pair cannot be used.
int estimateRelativePose(const std::vector<vector2<double>>& pixels_a,
                         const std::vector<vector2<double>>& pixels_b,
                         const Calibration& a,
                         const Calibration& b,
                         matrix3x3<double>& rotation,
                         vector3<double>& centre,
                         const AlignmentSettings& settings);

// Relative rotation of two photos of one station: B's ray ∝ R·(A's ray). The inlier count (at
// least 3) or -1.
int estimateRelativeRotation(const std::vector<vector2<double>>& pixels_a,
                             const std::vector<vector2<double>>& pixels_b,
                             const Calibration& a,
                             const Calibration& b,
                             matrix3x3<double>& rotation,
                             const AlignmentSettings& settings);

}  // namespace quarvel
