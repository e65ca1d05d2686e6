#pragma once

#include "document/camera.h"

namespace quarvel {

class MetaData;

// The camera reference a photo's tags give: the WGS 84 position (longitude, latitude, altitude)
// from GPS or vendor tags, with load_orientation the attitude (yaw, pitch, roll in degrees) from
// the last vendor group present, and with load_accuracy the receiver's position accuracy. Later
// sources replace earlier ones. Reads only the store; never throws.
void referenceFromMetaData(CameraBase::Reference& out,
                           const MetaData& meta,
                           bool load_orientation,
                           bool load_accuracy);

}  // namespace quarvel
