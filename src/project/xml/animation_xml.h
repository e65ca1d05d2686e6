#pragma once

#include "document/view_animation.h"

#include <memory>
#include <vector>

namespace quarvel {

namespace XML {
class Node;
}

// The "animation" element of a chunk: "label", "speed", "field_of_view", "loop" and the "track"
// of key points ("point" with "time", "pos", "rot"). The play position is not stored. Readers
// never throw: text that is no number reads as 0, a speed or field of view that is NaN or
// infinite keeps its default, and a point whose time is no finite number is left out.

// Null, nothing written, for a null parent or an animation without track points.
XML::Node* writeAnimation(XML::Node* parent, const std::shared_ptr<ViewAnimation>& animation);
// Empty for a null element.
std::shared_ptr<ViewAnimation> readAnimation(const XML::Node* element);
// Null for a null parent or no points.
XML::Node* writeTrackPoints(XML::Node* parent,
                            const std::vector<ViewAnimation::TrackPoint>& points);
// A point whose "pos" or "rot" does not hold all its numbers keeps zeros there.
std::vector<ViewAnimation::TrackPoint> readTrackPoints(const XML::Node* element);

}  // namespace quarvel
