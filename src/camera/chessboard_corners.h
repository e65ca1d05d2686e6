#pragma once

#include "camera/calibration.h"
#include "core/vector.h"
#include "image/typed_image.h"

#include <vector>

namespace quarvel {

// One corner candidate of the chessboard detector.
struct Extremum {
    double x = 0;
    double y = 0;
    double response = 0;  // negated Hessian determinant of the smoothed image, > 0 at saddles
    double gradient = 0;  // squared central-difference gradient, without the factor 1/2
    int col = 0;
    int row = 0;
    double angle = 0;  // grid angle of the candidate's (+1, +1) step
    int state = 0;     // 0 not yet on the grid, 1 on the grid, 2 rejected
};

// Finds the inner corners of a chessboard in one 8-bit gray photo and numbers them on a lattice
// turned 45 degrees against the board (neighbours at (col ± 1, row ± 1)), grown outward from the
// corner nearest the image centre. No board size is needed. Image coordinates put the centre of
// the top-left pixel at (0, 0). `border` pixels next to each edge are not searched; it is raised
// to the refinement's reach (8 for images at least 1000 pixels wide, else 5) so that no read
// leaves the image. Both outputs are cleared and receive one entry per corner in the raster
// order of discovery. Prints one timing line to standard output when the diagnostic level
// (solverVerbosity) is above 0. Returns 1.
int detectChessboardCorners(const unsigned char* pixels,
                            long row_stride,
                            int width,
                            int height,
                            int border,
                            std::vector<vector2<double>>& image_points,
                            std::vector<vector2<double>>& grid_points);

// Moves each point to the centre of the flat-gradient region around its saddle in a 100x
// upsampled bicubic patch. `image` is width x height floats, row stride width. Points whose
// patch would reach outside the image stay as they are. Runs on all threads. Returns 1.
int refineCornersBicubic(
    const float* image, int width, int height, int border, std::vector<vector2<double>>& points);

// Newton steps on the Hessian to the saddle point, at most three pixel moves; a point whose
// path leaves the border stays as it is. Returns 1.
int refineSaddleNewton(
    const float* image, int width, int height, int border, std::vector<vector2<double>>& points);

// Renders an unbounded board of unit squares seen through the camera model, with the pose
// drawn from rand(): azimuth in [0, 2 pi], tilt up to maxTiltDegrees, distance (f + b1) /
// distanceScale (so a square spans about distanceScale pixels). The image is width x height of
// the calibration, one channel, edges anti-aliased.
void renderSyntheticBoard(typed_image<unsigned char>& out,
                          const Calibration& calibration,
                          double distance_scale,
                          double max_tilt_degrees);
// The same with the pose given: tilt about the axis (cos azimuth, sin azimuth, 0), radians.
void renderSyntheticBoard(typed_image<unsigned char>& out,
                          const Calibration& calibration,
                          double distance_scale,
                          double azimuth,
                          double tilt);

}  // namespace quarvel
