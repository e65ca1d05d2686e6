#pragma once

#include "camera/camera_transform.h"
#include "core/matrix.h"
#include "core/vector.h"

#include <cstddef>
#include <vector>

namespace quarvel {

// Refines one marker's 3D position (chunk coordinates) against its projections on the photos by
// a small dense Levenberg-Marquardt: a pixel residual per point observation, the residual across
// the line for a line observation, and an optional weak prior towards the reference location.
// A local object of one call; the camera transforms are copies, so nothing is shared.
class MarkerOptimizerImpl {
public:
    struct Projection {
        std::size_t camera = 0;  // index into cameras
        vector2<double> point;   // measured image pixel
        vector2<double> normal;  // unit normal of the image line of a line observation
        bool is_line = false;    // only the residual along normal counts
    };

    // 0 silent, 1 one character per trial, above 1 one line per trial (standard output).
    int verbosity = 0;
    std::size_t parameter_count = 3;
    // Linear solves in total, accepted, rejected and singular alike.
    int max_iterations = 10;
    // An accepted step changing the parameters relatively less ends the run; 0 never does.
    double threshold = 0;
    std::vector<CameraTransform> cameras;
    std::vector<Projection> projections;
    vector3<double> prior_point;
    bool use_prior = false;
    std::vector<double> parameters;       // x, y, z: start in, result out
    std::vector<double> normal_matrix;    // JᵀJ, row-major
    std::vector<double> right_hand_side;  // -Jᵀr
    // The prior residual is W (p - prior_point).
    matrix3x3<double> prior_weight = matrix3x3<double>::identityMatrix() * 1e-10;
    double projection_weight = 1.0;

    // Resets verbosity, sizes and limits for the three-parameter point problem; cameras,
    // observations and the prior are left to the caller.
    void init();
    // Sum of squared weighted residuals at p (three values).
    double cost(const double* p) const;
    // Fills normal_matrix and right_hand_side at p.
    void buildNormalEquations(const double* p);
    // Runs the damped iterations on parameters; parameters keep the last accepted trial (the
    // start when none was accepted). Always reports success.
    bool optimize();
};

}  // namespace quarvel
