#pragma once

#include "core/vector.h"
#include "document/camera.h"
#include "document/marker.h"
#include "document/scalebar.h"
#include "document/sensor.h"

#include <string>

namespace quarvel {

namespace XML {
class Node;
}

// The "reference" element of cameras, markers and scale bars: measured positions, angles or
// distances, their accuracies and the enabled flag, all as attributes. Readers accept every
// form ever written; writers choose the shortest form that holds the values. The angle mode is
// the chunk's angle convention: 1 writes yaw, pitch and roll by name, any other mode one
// "rotation" attribute. Nothing here throws: text that is no number reads as 0.

// An accuracy triple: one number for all three, or three "/"-separated parts where an empty
// part repeats the one before it (0 for the first). False, out unchanged, without exactly two
// slashes.
bool parseAccuracyVector(const std::string& text, vector3<double>& out);
// The shortest of "a", "a//c", "a/b/" and "a/b/c", numbers in scientific notation.
std::string formatAccuracyVector(const vector3<double>& values);

bool readLocation(const XML::Node* element, vector3<double>& out);
bool readRotation(const XML::Node* element, vector3<double>& out);
bool readLocationAccuracy(const XML::Node* element, vector3<double>& out);
bool readRotationAccuracy(const XML::Node* element, vector3<double>& out);
void writeLocation(XML::Node* element, const vector3<double>& location);
void writeRotation(XML::Node* element, const vector3<double>& angles, int angleMode);
void writeLocationAccuracy(XML::Node* element, const vector3<double>& accuracy);
void writeRotationAccuracy(XML::Node* element, const vector3<double>& accuracy, int angleMode);

CameraBase::Reference readCameraReference(const XML::Node* element);
XML::Node* writeCameraReference(XML::Node* parent,
                                const CameraBase::Reference& reference,
                                int angleMode);
MarkerBase::Reference readMarkerReference(const XML::Node* element);
XML::Node* writeMarkerReference(XML::Node* parent, const MarkerBase::Reference& reference);
ScalebarBase::Reference readScalebarReference(const XML::Node* element);
XML::Node* writeScalebarReference(XML::Node* parent, const ScalebarBase::Reference& reference);
// Overwrites the measured offset, angles and accuracies for the groups the element holds.
void readAntennaReference(const XML::Node* element, Sensor::Antenna& antenna);
// All four groups always, angles by name; no enabled flag.
XML::Node* writeAntennaReference(XML::Node* parent, const Sensor::Antenna& antenna);

}  // namespace quarvel
