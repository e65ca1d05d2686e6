#include "document/pointcloud/antenna_pose.h"

#include "core/rotation.h"

namespace quarvel {
namespace {

matrix4x4<double> flippedPose(const vector3<double>& location, const vector3<double>& ypr) {
    const matrix3x3<double> r = rotationFromYpr(ypr);
    matrix4x4<double> m = matrix4x4<double>::identityMatrix();
    const double sign[3] = {1, -1, -1};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m(i, j) = sign[i] * r(i, j);
        m(i, 3) = sign[i] * location[i];
    }
    return m;
}

}  // namespace

matrix4x4<double> antennaPose(const Sensor::Antenna& antenna) {
    if (antenna.fixed) return antennaReferencePose(antenna);
    return flippedPose(antenna.location, antenna.rotation);
}

matrix4x4<double> antennaReferencePose(const Sensor::Antenna& antenna) {
    return flippedPose(antenna.reference_location, antenna.reference_rotation);
}

void setAntennaPose(Sensor::Antenna& antenna, const matrix4x4<double>& pose) {
    matrix4x4<double> m = pose;
    for (int j = 0; j < 4; ++j) {
        m(1, j) = -m(1, j);
        m(2, j) = -m(2, j);
    }
    const double w = m(3, 3) != 0 ? m(3, 3) : 1.0;
    antenna.location = vector3<double>(m(0, 3) / w, m(1, 3) / w, m(2, 3) / w);
    antenna.rotation = yprFromRotation(m.rotation());
    antenna.has_location = true;
    antenna.has_rotation = true;
}

}  // namespace quarvel
