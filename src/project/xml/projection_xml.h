#pragma once

#include "crs/ortho_projection.h"

namespace quarvel {

namespace XML {
class Node;
}

// The "projection" element of elevation, orthomosaic and shapes documents: the surface they are
// projected onto, as "crs" (WKT without the geoid-height extension), "transform" (16 numbers, row
// by row, left out for the identity), and "surface" "cylinder" with its "radius" for a
// cylindrical surface. Nothing here throws.

// Appends "projection" and returns it; null, nothing written, for a null parent.
XML::Node* writeProjection(XML::Node* parent, const OrthoProjection& projection);
// Reads the first child of each name into projection; a value whose child is absent, or whose
// text is unusable (an unaccepted system, a matrix or radius that is no finite number), stays as
// the caller set it.
void readProjection(const XML::Node* element, OrthoProjection& projection);

}  // namespace quarvel
