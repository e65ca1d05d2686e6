#pragma once

#include "core/matrix.h"

#include <cstdint>
#include <memory>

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

// The raster transform of multispectral photos (band formula, false colour, colour ramp). The
// raster calculator provides the implementation; the chunk only holds and copies it.
class ColorTransform {
public:
    virtual ~ColorTransform() = default;
    bool enabled = true;
    // The 8-bit RGB rendering of image; an empty image for one without pixels.
    virtual typed_image<unsigned char> render(const any_image& image) const = 0;
    virtual std::shared_ptr<ColorTransform> clone() const = 0;
};

}  // namespace quarvel
