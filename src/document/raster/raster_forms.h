#pragma once

#include "image/palette.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quarvel {

class OrthoProjection;
class RasterPyramid;

namespace XML {
class Node;
}

// The XML forms that the raster product documents share with the chunk documents: the
// projection plane of a raster, the colour palette of an elevation model and the colour stops
// of a raster transform's ramp. They sit beside the raster products because the document layer
// writes these documents itself; the project layer's codecs call them. Readers never throw:
// text that is no number reads as 0, a colour that is not "#rrggbb" or "#aarrggbb" as black.

// Appends "projection" with "crs" (WKT without the geoid-height extension, when the system is
// valid), "transform" (16 numbers row by row, when the matrix is not the identity; NaN counts as
// different) and, for the cylindrical surface, "surface" "cylinder" and "radius". Returns the
// element; null, nothing written, for a null parent.
XML::Node* writeProjectionForm(XML::Node* parent, const OrthoProjection& projection);
// Reads the first child of each name into projection; a value whose child is absent, or whose
// text is unusable (an unaccepted system, a matrix or radius that is no finite number), stays as
// the caller set it. Entries a short matrix text lacks read as 0.
void readProjectionForm(const XML::Node& element, OrthoProjection& projection);
// Whether a projection needs the full form: a matrix other than the identity (compared exactly)
// or a surface other than the plane.
bool needsProjectionForm(const OrthoProjection& projection);

// Appends "palette" (attribute "absolute_values" "1" or "0", then the stops as
// writePaletteEntries does) and returns it; null, nothing written, for a null parent or a
// palette without stops.
XML::Node* writePaletteForm(XML::Node* parent, const Palette& palette);
// A null element gives the empty palette; stops keep document order.
Palette readPaletteForm(const XML::Node* element);

// One "entry" child of parent per stop, with "value" and "color" as "#rrggbb".
void writePaletteEntries(XML::Node* parent, const std::vector<Palette::Entry>& entries);
// Appends the "entry" children of element in document order. A stop value that is no finite
// number cannot be placed on a ramp and is left out.
void readPaletteEntries(const XML::Node& element, std::vector<Palette::Entry>& entries);

// The raster geometry that opens the "params" of elevation and orthomosaic documents: the
// projection (the full form when it needs one, else "crs" when the system is valid), "extent"
// ("left", "top", "right", "bottom"), "dimensions" ("width", "height", "tileWidth",
// "tileHeight", written in full: a 32-bit form would wrap beyond 2^31), "levelCount" and
// "tileLevelCount" (only when it differs).
void writePyramidParams(XML::Node* params,
                        const RasterPyramid& raster,
                        const OrthoProjection& projection);
// Reads child of "params" into raster and projection when it is one of those elements; false,
// nothing read, for any other. A "levelCount" sets the tile level count too, for documents
// without "tileLevelCount".
bool readPyramidParam(const XML::Node& child, RasterPyramid& raster, OrthoProjection& projection);

// A "tile" element appended to list with "x", "y" and, above 0, "level".
XML::Node* writeTilePlacement(XML::Node* list, uint64_t x, uint64_t y, int level);
// The placement of such an element; missing attributes read as 0.
void readTilePlacement(const XML::Node& tile, uint64_t& x, uint64_t& y, int& level);

// "#" and two lower-case hexadecimal digits each for red, green and blue.
std::string formatColorHex(unsigned char r, unsigned char g, unsigned char b);
// "#rrggbb" or "#aarrggbb" (alpha ignored), digits in either case; anything else is black.
void parseColorHex(const std::string& text, unsigned char& r, unsigned char& g, unsigned char& b);

}  // namespace quarvel
