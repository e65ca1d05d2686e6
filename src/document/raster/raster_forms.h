#pragma once

#include <string>

namespace quarvel {

class OrthoProjection;
struct Palette;

namespace XML {
class Node;
}

// The XML forms that the raster product documents share with the chunk documents: the
// projection plane of a raster and the colour palette of an elevation model. They sit beside the
// raster products because the document layer writes these documents itself.

// Appends "projection" with "crs" (WKT, when the system is valid), "transform" (16 numbers,
// when the matrix is not the identity) and, for the cylindrical surface, "surface" "cylinder"
// and "radius".
void writeProjectionForm(XML::Node* parent, const OrthoProjection& projection);
// Reads such an element into projection; missing children leave their parts unchanged.
void readProjectionForm(const XML::Node& element, OrthoProjection& projection);
// Whether a projection needs the full form: a matrix other than the identity (compared exactly)
// or a surface other than the plane.
bool needsProjectionForm(const OrthoProjection& projection);

// Appends "palette" (attribute "absolute_values", one "entry" per stop with "value" and "color"
// as "#rrggbb"); nothing for a palette without stops.
void writePaletteForm(XML::Node* parent, const Palette& palette);
// A null element gives the empty palette; stops keep document order.
Palette readPaletteForm(const XML::Node* element);

// "#" and two lower-case hexadecimal digits each for red, green and blue.
std::string formatColorHex(unsigned char r, unsigned char g, unsigned char b);
// "#rrggbb" or "#aarrggbb" (alpha ignored), digits in either case; anything else is black.
void parseColorHex(const std::string& text, unsigned char& r, unsigned char& g, unsigned char& b);

}  // namespace quarvel
