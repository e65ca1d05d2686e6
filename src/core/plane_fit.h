#pragma once

#include "core/vector.h"

#include <vector>

namespace quarvel {

// The least-squares plane a x + b y + c z + d = 0 through points: (a, b, c) the unit direction
// of least spread about the centroid, d = -(a, b, c) . centroid. False with fewer than 3 points,
// plane unchanged.
[[nodiscard]] bool fitPlane(vector4<double>& plane, const std::vector<vector3<double>>& points);

}  // namespace quarvel
