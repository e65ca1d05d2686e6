#pragma once

#include "core/matrix.h"
#include "image/palette.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quarvel {

class any_image;
template <class T>
class typed_image;

// The colour-infrared calibration of a chunk: a 3x3 matrix that mixes the first three channels
// of a photo (row by row) before it is shown. A plain value.
struct CirCalibration {
    matrix3x3<double> coefficients = matrix3x3<double>::identityMatrix();
    bool enabled = true;

    // The first three channels c of every pixel become coefficients · c, clamped to the range of
    // the type; rows run in parallel. Images without pixels, with fewer than three channels or
    // of float16 samples stay unchanged (false).
    bool apply(any_image& image) const;
    std::shared_ptr<CirCalibration> clone() const {
        return std::make_shared<CirCalibration>(*this);
    }
};

// The raster transform of multispectral photos: band formulas (bands B1, B2, ... counted from 1)
// and how their values become displayed colours, either through a colour ramp between two
// levels or by giving three formulas the red, green and blue outputs (false colour). A plain
// value held by shared pointer; the chunk stores a copy and replaces it whole.
//
// The formula evaluation belongs to the raster calculator, which installs its rendering by
// deriving from this class. The base class only holds the settings: it renders nothing (an empty
// image), and the chunk then shows its photos as if no transform were set.
class ColorTransform {
public:
    ColorTransform() : color_ramp(1) {}
    virtual ~ColorTransform() = default;

    std::vector<std::string> formula;
    // The chunk's image conversion applies the transform; the rendering itself ignores it.
    bool enabled = true;
    // Colour stops of ramp mode; the preset "Heat" by default.
    Palette color_ramp;
    // Formula values placed at the start and the end of the ramp.
    double level_min = 0.0;
    double level_max = 1.0;
    bool interpolate = true;
    // The formula that ramp mode renders.
    int formula_index = 0;
    bool false_color = false;
    // Indices into formula of the outputs of false-colour mode.
    int channel_red = 0;
    int channel_green = 0;
    int channel_blue = 0;

    // The 8-bit RGB rendering of image; an empty image when the transform cannot render it.
    virtual typed_image<unsigned char> render(const any_image& image) const;
    virtual std::shared_ptr<ColorTransform> clone() const {
        return std::make_shared<ColorTransform>(*this);
    }
};

}  // namespace quarvel
