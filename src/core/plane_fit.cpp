#include "core/plane_fit.h"

#include "core/linear_algebra.h"

namespace quarvel {

bool fitPlane(vector4<double>& plane, const std::vector<vector3<double>>& points) {
    if (points.size() < 3) return false;
    vector3<double> centroid;
    for (const vector3<double>& p : points) centroid += p;
    centroid = centroid * (1.0 / static_cast<double>(points.size()));
    double covariance[9] = {};
    for (const vector3<double>& p : points) {
        const vector3<double> d = p - centroid;
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) covariance[i * 3 + k] += d[i] * d[k];
    }
    double values[3], vt[9], work[32];
    computeSvd(covariance, 3, 3, 3, values, nullptr, 3, vt, 3, work, sizeof(work) / sizeof(double));
    // The right singular vector of the smallest value is the last row of vt.
    const vector3<double> normal(vt[6], vt[7], vt[8]);
    plane = vector4<double>(normal[0], normal[1], normal[2], -normal.dot(centroid));
    return true;
}

}  // namespace quarvel
