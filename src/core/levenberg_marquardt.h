#pragma once

#include <cstdint>

namespace quarvel {

// Problem record of the small dense Levenberg-Marquardt solver, filled by the caller; the solver
// owns nothing but its work arrays. Fields a problem does not need stay null.
struct LmProblem {
    using ResidualFunction = int (*)(LmProblem* problem, const double* parameters, double* model);
    using JacobianFunction = int (*)(LmProblem* problem,
                                     const double* parameters,
                                     double* jacobian);
    using UpdateFunction = void (*)(LmProblem* problem,
                                    double* new_parameters,
                                    const double* parameters,
                                    const double* step);

    std::uint64_t parameterCount = 0;  // n
    std::uint64_t residualCount = 0;   // m
    // Jacobian layout: 0 = n rows of m derivatives (row i by parameter i); non-zero = m rows of n.
    int jacobianByResidual = 0;
    double* parameters = nullptr;  // start values in, last accepted estimate out
    // Optional m targets: residual k = target[k] - model[k]; without them residual k = -model[k].
    double* target = nullptr;
    void* reserved = nullptr;  // not read by the solver
    // Writes the m model values; a non-zero result aborts the solve with that value.
    ResidualFunction residualFunction = nullptr;
    // Optional analytic derivatives of the model values in the chosen layout; non-zero aborts.
    JacobianFunction jacobianFunction = nullptr;
    // Optional: forms trial parameters (rotations and the like); default new = parameters + step.
    UpdateFunction updateFunction = nullptr;
    void* userData = nullptr;
    int verbosity = 0;       // 0 silent; 1 one progress line; 2 or more one line per trial
    double tolerance = 0.0;  // stop when an accepted step changes the parameters relatively less
    int maxIterations = 0;   // limit on trial steps, accepted and rejected together

    // Writes the n x n covariance (JᵀJ)⁺ at the current parameters (not scaled by the residual
    // variance). Needs a Jacobian callback, whose output it reads as m rows of n. Returns 0, the
    // callback's non-zero result, 1 when memory cannot be had, or -1 without a Jacobian callback.
    int covariance(double* out);
};

// Minimises the sum of squared residuals. Returns 0 on success (converged or out of iterations),
// 1 when the work arrays cannot be allocated (before any callback runs), or the first non-zero
// callback result. The parameters hold the last accepted estimate in every case; a failing
// callback never leaves a perturbed parameter behind.
int solveLevenbergMarquardt(LmProblem& problem);

}  // namespace quarvel
