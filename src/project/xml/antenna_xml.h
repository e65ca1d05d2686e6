#pragma once

#include "document/sensor.h"

namespace quarvel {

namespace XML {
class Node;
}

// The "antenna" element of a sensor: the estimated offset ("location", "rotation"), the
// measured one with its accuracies ("reference") and the fixed flag as a "property".

// The default antenna for a null element.
Sensor::Antenna readAntenna(const XML::Node* element);
// Null, nothing written, for a null parent or an antenna in its default state: fixed, with a
// zero measured offset and zero angles (estimated values are then not stored).
XML::Node* writeAntenna(XML::Node* parent, const Sensor::Antenna& antenna);

}  // namespace quarvel
