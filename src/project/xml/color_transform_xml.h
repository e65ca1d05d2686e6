#pragma once

#include "document/cir_calibration.h"
#include "image/palette.h"

#include <memory>
#include <string>

namespace quarvel {

namespace XML {
class Node;
}

// The "color_transform" element of the chunk settings (the band formulas with their levels, then
// either the false-colour channels or the colour ramp) and the "palette" element of elevation
// documents, whose "entry" children share the ramp's form. Readers never throw: text that is no
// number reads as 0, a colour that is not "#rrggbb" or "#aarrggbb" as black.

// "#" and two lower-case hexadecimal digits each for red, green and blue.
std::string formatColor(const vector3<unsigned char>& color);
// "#rrggbb", or "#aarrggbb" with the alpha ignored, digits in either case; black otherwise.
vector3<unsigned char> parseColorRgb(const std::string& text);

// Null, nothing written, for a null parent.
XML::Node* writeColorTransform(XML::Node* parent, const ColorTransform& transform);
// The defaults for a null element.
std::shared_ptr<ColorTransform> readColorTransform(const XML::Node* element);

// Null, nothing written, for a null parent or a palette without entries.
XML::Node* writePalette(XML::Node* parent, const Palette& palette);
// The empty palette for a null element. Entries keep the document's order.
Palette readPalette(const XML::Node* element);

}  // namespace quarvel
