#pragma once

#include "core/matrix.h"
#include "document/sensor.h"

namespace quarvel {

// The antenna offset as a pose in the camera axes: diag(1, -1, -1, 1) · [R(yaw, pitch, roll) |
// location], since the camera's y and z axes point opposite to those of the antenna's frame.
// A fixed antenna uses its measured offset, a free one its adjusted offset.
matrix4x4<double> antennaPose(const Sensor::Antenna& antenna);
// The same for the measured offset.
matrix4x4<double> antennaReferencePose(const Sensor::Antenna& antenna);
// Stores pose as the adjusted offset (location and yaw, pitch, roll) and marks both present.
// A pose whose last element is 0 keeps its translation as it is.
void setAntennaPose(Sensor::Antenna& antenna, const matrix4x4<double>& pose);

}  // namespace quarvel
