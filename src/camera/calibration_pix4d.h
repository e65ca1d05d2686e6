#pragma once

#include "camera/calibration.h"
#include "camera/calibration_init.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quarvel {

// The perspective and fisheye camera model that some cameras write into photo metadata. Its own
// frame has Y up and looks along -Z, its image origin is the bottom-left corner; project takes
// a point in this system's camera frame and returns a pixel in this system's convention. A plain
// value record.
struct CalibrationPix4D {
    std::int32_t type = 0;  // 0 perspective, 1 fisheye
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    double focalLength = 0;  // pixels
    double cx = 0;           // pixels from the left edge
    double cy = 0;           // pixels from the bottom edge
    double k1 = 0, k2 = 0, k3 = 0;
    double t1 = 0, t2 = 0;
    double p0 = 0, p1 = 0, p2 = 0, p3 = 0, p4 = 0;
    double affineC = 0, affineD = 0, affineE = 0, affineF = 0;

    // Parsers of the comma-separated metadata values. Each returns false and leaves the model
    // unchanged when the text lacks the values it needs or a value (or the pixel size it is
    // divided by) is not a finite number; zero focal lengths and pixel sizes count as unusable.
    bool setModelType(const std::string& text);
    bool setPrincipalPoint(const std::string& text, const vector2<double>& pixel_size_mm);
    // Values up to 1000 are millimetres, converted with the mean pixel size; above are pixels.
    bool setFocalLength(const std::string& text, const vector2<double>& pixel_size_mm);
    bool setPerspectiveDistortion(const std::string& text);
    bool setFisheyePolynomial(const std::string& text);
    bool setFisheyeAffineMatrix(const std::string& text);

    vector2<double> project(const vector3<double>& point) const;
    vector2<double> residual(const vector3<double>& point, const vector2<double>& observed) const;
    // Derivatives of the perspective projection (column, then row) by focalLength, cx, cy, k1,
    // k2, k3, t1, t2.
    void derivatives(const vector3<double>& point, double column[8], double row[8]) const;

    // Import: samples the model and fits a Calibration (fisheye type for the fisheye model). False
    // without touching the calibration for an unknown type, a zero or non-finite scale, an empty
    // image or non-finite coefficients; otherwise initCalibration's result.
    [[nodiscard]] bool toCalibration(Calibration& calibration,
                                     Calibration::Covariance& covariance) const;
    // Export: fits the perspective parameters to samples of the calibration. On failure prints
    // "Calibration conversion failed" and keeps the starting values; false then.
    bool fromCalibration(const Calibration& calibration);
};

// The calibration of a model, or the default calibration (f = 0) when it cannot be converted.
Calibration calibrationFromPix4D(const CalibrationPix4D& model);

}  // namespace quarvel
