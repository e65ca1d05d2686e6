#pragma once

#include "core/bbox.h"
#include "core/matrix.h"
#include "document/chunk_transform.h"

namespace quarvel {

namespace XML {
class Node;
}

// The chunk "transform" element (children "rotation", "translation", "scale", each with
// "locked"), the compact pose "transform" whose text is a 4x4 matrix, and the "region" element
// ("center", "size", "R" with the box axes as unit rows). Readers never throw: a transform whose
// parts do not parse reads as the empty transform.

void clearTransform(ChunkTransform& transform);
// Null for a null parent.
XML::Node* writeTransform(XML::Node* parent, const ChunkTransform& transform);
// The empty transform for a null element.
ChunkTransform readTransform(const XML::Node* element);

XML::Node* writeMatrixTransform(XML::Node* parent, const matrix4x4<double>& matrix);
// All sixteen entries 0 when the text does not hold sixteen numbers.
matrix4x4<double> readMatrixTransform(const XML::Node* element);

// Null for a null parent.
XML::Node* writeRegion(XML::Node* parent, const oriented_bbox3<double>& region);
// The cleared region (identity rotation, zero center and size) for a null element.
oriented_bbox3<double> readRegion(const XML::Node* element);

}  // namespace quarvel
