#pragma once

#include "camera/calibration.h"
#include "core/vector.h"

#include <vector>

namespace quarvel {

// Estimates a camera model from three or more photos of a flat chessboard: the focal length and
// the chosen intrinsics jointly with one board pose per photo, by damped Gauss-Newton from
// closed-form start values, with two rounds of dropping points beyond three times their photo's
// RMS error. Built for one run by one thread, then discarded.
//
// Image points are taken in the corner detector's convention (centre of the top-left pixel at
// (0, 0)) and moved half a pixel onto the model's pixel grid on entry, so the estimated
// principal point is in the camera model's own convention.
class LensCalib {
public:
    struct Settings {
        bool fitF = true;  // ignored: f is always fitted
        bool fitCx = false, fitCy = false;
        bool fitB1 = false, fitB2 = false;
        bool fitK1 = false, fitK2 = false, fitK3 = false, fitK4 = false;
        bool fitP1 = false, fitP2 = false, fitP3 = false, fitP4 = false;
        int width = 0, height = 0;
        int verbose = 0;
        int cameraType = kCameraFrame;
    };

    struct Image {
        double rotation[3] = {0, 0, 0};     // rotation vector of R
        double translation[3] = {0, 0, 0};  // board point X lies at R X + t
        std::vector<vector2<double>> imagePoints;
        std::vector<vector3<double>> boardPoints;
        std::vector<char> inliers;
    };

    LensCalib(int image_count, const Settings& settings);

    // False when i is out of range or the two lists differ in length.
    bool setImage(int i,
                  const std::vector<vector2<double>>& image_points,
                  const std::vector<vector3<double>>& board_points);
    // Runs the whole calibration. False for fewer than 3 photos, a photo with fewer than 4
    // points, or an optimisation pass that fails or does not end finite (the previous results
    // are then not meaningful). Throws permanent_error for camera types without intrinsic
    // derivatives (the all-around types).
    bool calibrate();
    // One optimisation pass over the current inliers; false when a photo has 3 or fewer.
    bool optimize();

    bool getCalibration(Calibration& out) const;
    bool getParameters(Calibration::Covariance& out) const;
    bool getPose(int i, double rotation[3], double translation[3]) const;
    bool getInliers(int i, std::vector<char>& inliers) const;

    // Projections of board points under pose (r, t) and a model; with derivative outputs, two
    // rows per point (u then v): 6 pose columns (r1, r2, r3, t1, t2, t3) and one column per
    // fitted intrinsic in the order f, cx, cy, b1, b2, k1 ... p4.
    void projectPoints(const vector3<double>* board,
                       vector2<double>* projections,
                       int n,
                       const double r[3],
                       const double t[3],
                       const Calibration& calibration,
                       double* jacobian_pose,
                       double* jacobian_intrinsics) const;
    // Start pose of one photo: homography of the board plane, then 20 Gauss-Newton steps with
    // the model fixed.
    void initPose(const vector3<double>* board,
                  const vector2<double>* image,
                  int n,
                  const Calibration& calibration,
                  double rotation[3],
                  double translation[3]) const;

    // Indices of the fitted parameters, f first.
    const std::vector<int>& fittedIndices() const { return fitted_; }

private:
    int width_, height_, verbose_;
    bool fit_[Calibration::kParameterCount];
    int camera_type_;
    std::vector<Image> images_;
    Calibration calibration_;
    std::vector<int> parameter_indices_;
    std::vector<double> covariance_;
    std::vector<int> fitted_;
};

// Focal lengths from the orthogonality of the board axes and diagonals in each photo's
// homography, assuming no distortion, no skew and the principal point at the image centre
// ((width - 1) / 2, (height - 1) / 2 in the corner detector's convention). Writes
// [fx, 0, cx; 0, fy, cy; 0, 0, 1]. Needs at least 4 points per photo.
void initIntrinsics(const vector3<double>* board,
                    const vector2<double>* image,
                    const int* counts,
                    int photos,
                    int width,
                    int height,
                    double k[9]);

// out[j * step + i] = sum over k of A[k][j] B[k][i] for row-major A (m x a) and B (m x b).
void multiplyAtB(
    const double* a, int a_cols, const double* b, int b_cols, int m, double* out, int step);

}  // namespace quarvel
