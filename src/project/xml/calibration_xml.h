#pragma once

#include "camera/calibration.h"
#include "core/version.h"

namespace quarvel {

namespace XML {
class Node;
}

// The "calibration" element of sensors and lens projects. Documents from 1.4.0 on hold the
// terms as the model keeps them (f, cx, cy as offsets, b1, b2); older ones hold fx, fy, pixel
// coordinates of the principal point, skew and the two tangential terms under swapped names.
// The reader tells the forms apart by their element names. Readers never throw: text that is no
// number reads as 0 and missing children keep the type's defaults.

Calibration readCalibration(const XML::Node* element);
// Null for a null parent; the caller may add attributes (such as "class") to the result.
XML::Node* writeCalibration(XML::Node* parent,
                            const Calibration& calibration,
                            const Version& version);

// The "covariance" element of a sensor: parameter names, then the n x n matrix row by row.
Calibration::Covariance readCovariance(const XML::Node* element);
// Null, nothing written, for a null parent or a covariance without parameters.
XML::Node* writeCovariance(XML::Node* parent, const Calibration::Covariance& covariance);

}  // namespace quarvel
