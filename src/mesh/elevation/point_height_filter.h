#pragma once

#include "core/vector.h"

#include <vector>

namespace quarvel {

// Replaces each point's z by the median height of its nearest neighbours in the x, y plane (up
// to nine, the point itself included; with an even count the farthest one is left out), all
// read from the unchanged heights. False for an empty list. Prints a timing line. Parallel;
// the result does not depend on the thread count.
[[nodiscard]] bool medianFilterHeights(std::vector<vector3<float>>& points);

// The typical spacing of a point set: per point sqrt(2 pi sum d^2) / k over its k <= 16 nearest
// neighbours (itself included), and the median of these over all points. 0 for an empty list.
double estimatePointSpacing(const std::vector<vector3<float>>& points);

}  // namespace quarvel
