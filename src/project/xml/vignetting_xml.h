#pragma once

#include "camera/vignetting.h"

#include <vector>

namespace quarvel {

namespace XML {
class Node;
}

// The "vignetting" element: one "band" per image band when there are several, the "coeff"
// children of the only band directly otherwise; each coefficient is addressed by its exponent
// pair (attributes "i", "j"). Only the gain polynomial is stored.

// Empty for a null element.
std::vector<Vignetting::ChannelTransform> readVignetting(const XML::Node* element);
// Null, nothing written, for a null parent or an empty list.
XML::Node* writeVignetting(XML::Node* parent,
                           const std::vector<Vignetting::ChannelTransform>& bands);
// Appends one "coeff" child unless the value is 0 (NaN is written).
void writeVignettingCoefficient(XML::Node* band, int i, int j, double value);

}  // namespace quarvel
