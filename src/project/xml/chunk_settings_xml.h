#pragma once

#include "core/version.h"
#include "document/cir_calibration.h"

#include <memory>

namespace quarvel {

class Chunk;

namespace XML {
class Node;
}

// The "settings" element of a chunk: the primary channel of multi-band photos ("master_channel"
// in documents older than 1.4.0, "primary_channel" from then on; both are read), the image
// brightness, the expected reference accuracies, the colour-infrared calibration and the raster
// transform (formulas, false colour, colour ramp). Readers never throw; a setting the element
// lacks keeps the chunk's value.

// Appends "settings" and returns it; null for a null parent.
XML::Node* writeChunkSettings(XML::Node* parent, const Chunk& chunk, const Version& version);
void readChunkSettings(const XML::Node* element, Chunk& chunk);

// Null for a null parent.
XML::Node* writeCirCalibration(XML::Node* parent, const CirCalibration& calibration);
// The defaults (identity, enabled) for a null element; a "coeffs" text without nine numbers
// keeps the identity.
std::shared_ptr<CirCalibration> readCirCalibration(const XML::Node* element);

}  // namespace quarvel
