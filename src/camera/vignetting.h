#pragma once

#include "core/vector.h"
#include "image/typed_image.h"

#include <iosfwd>
#include <vector>

namespace quarvel {

// Radiometric correction of one camera's photo: per channel, a sample s at normalised position
// (x, y) becomes (s - d(x, y) offsetScale) exp(-c(x, y)), with c and d cubic polynomials.
// Normalised coordinates run from -1 to 1 over pixel centres on each axis, y downward. A plain
// value; applying it to different images from several threads is safe.
struct Vignetting {
    struct ChannelTransform {
        float c0 = 0, cx = 0, cy = 0, cxx = 0, cyy = 0, cxy = 0, cxxx = 0, cyyy = 0, cxxy = 0,
              cxyy = 0;
        float d0 = 0, dx = 0, dy = 0, dxx = 0, dyy = 0, dxy = 0, dxxx = 0, dyyy = 0, dxxy = 0,
              dxyy = 0;

        double evaluateC(double x, double y) const;
        double evaluateD(double x, double y) const;

        // Fits the gain exponent c to samples (x, y, v) so that exp(-c) ≈ v (v > 0). Leaves the
        // d terms alone. False, coefficients unchanged, when the solver fails, a sample is not
        // usable (v not positive and finite) or the fit does not end finite; the failure is
        // reported on the standard error stream.
        bool init(const std::vector<vector3<double>>& samples, bool verbose);
    };

    // One transform per channel, or one shared by every channel; empty: no correction.
    std::vector<ChannelTransform> channels;
    // Integer images are converted to float32 (scaled to 0..1) before they are corrected.
    bool floatOutput = false;

    Vignetting() = default;
    // The transforms [first, first + count) of another, or none when they are not all there.
    Vignetting(const Vignetting& other, std::size_t first, std::size_t count);
    Vignetting(const Vignetting&) = default;
    Vignetting& operator=(const Vignetting&) = default;

    // Corrects the samples in place (images sharing the buffer see it). With floatOutput an
    // integer image is replaced by its float32 conversion first. Float16 images and undefined
    // types are left alone; with floatOutput a type code above 11 throws std::runtime_error
    // "Incorrect data type".
    void apply(any_image& image, bool parallel = true) const;
    // Integer results are rounded toward zero and clamped to the type's range (negative values
    // of signed types survive); NaN stores 0.
    template <class T>
    void apply(typed_image<T>& image, bool parallel, double offset_scale) const;
};

std::ostream& operator<<(std::ostream& stream, const Vignetting::ChannelTransform& transform);
std::ostream& operator<<(std::ostream& stream, const Vignetting& vignetting);

}  // namespace quarvel
