#pragma once

#include "core/vector.h"

namespace quarvel {

// An oriented sample of a point-set surface: the normal is expected to be of unit length and is
// used as given; radius is the point's spacing, from which its support ball is scaled.
struct MlsPoint {
    vector3<float> position;
    vector3<float> normal;
    float radius = 0;
};

// One point whose support reaches a query position. The support tree fills the copy of the point
// and its squared distance to the query; the surface fills the weights.
struct MlsNeighbour {
    int index = -1;
    vector3<float> position;
    vector3<float> normal;
    float radius = 0;
    float squared_distance = 0;
    float weight = 0;
    // Derivative of the weight with respect to the squared distance.
    float weight_derivative = 0;
    // Gradient of the weight with respect to the query position.
    vector3<float> weight_gradient;
};

}  // namespace quarvel
