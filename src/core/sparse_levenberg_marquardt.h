#pragma once

#include <cstddef>
#include <cstdint>

namespace quarvel {

struct SparseLMProblem;

// predicted receives block_count * residuals_per_block values. 0 continues; any other value
// aborts the run and becomes its result.
using SparseLMModelFunction = int32_t (*)(const SparseLMProblem* problem,
                                          const double* globals,
                                          const double* blocks,
                                          double* predicted);
// jacobian receives, block after block, global_count + block_param_count rows of
// residuals_per_block derivatives of the predicted values: first one row per global, then
// one per parameter of the block itself.
using SparseLMJacobianFunction = int32_t (*)(const SparseLMProblem* problem,
                                             const double* globals,
                                             const double* blocks,
                                             double* jacobian);

// A least-squares problem of a few global parameters shared by everything and many blocks
// of parameters whose residuals depend only on the globals and on that block (cameras and
// triangulated points). Filled by the caller; the parameter arrays are read as the start
// and overwritten with the result.
struct SparseLMProblem {
    size_t global_count = 0;
    size_t block_param_count = 0;
    size_t block_stride = 0;  // distance between blocks in `blocks`, at least block_param_count
    size_t residuals_per_block = 0;
    size_t block_count = 0;
    double* globals = nullptr;
    double* blocks = nullptr;
    const double* targets = nullptr;  // observed values, residuals_per_block per block
    SparseLMModelFunction model = nullptr;
    SparseLMJacobianFunction jacobian = nullptr;
    void* user_data = nullptr;
    int32_t verbosity = 0;          // 0 silent, 1 one progress line, 2 one line per event
    double change_threshold = 0.0;  // stop after an accepted step changing the parameters less
    int32_t max_trials = 0;         // damped-system trials; at least one always runs
};

// Levenberg-Marquardt on the normal equations reduced to the globals (every block is
// eliminated through its Schur complement), so each trial costs time linear in the block
// count. Results: 0 when the run ends normally; 1 when the workspace cannot be allocated
// (nothing changed); the nonzero code of a failed model or Jacobian call (the parameters
// then hold the last accepted values); 2 when the last trial ended on a singular block or
// when no trial could solve its system at all. Throws std::runtime_error for a problem
// record that is missing arrays or callbacks or whose block stride is below the block size.
int32_t solveSparseLevenbergMarquardt(SparseLMProblem* problem);

// Bytes of the one work allocation a run makes; 0 when the size does not fit in size_t.
size_t sparseLMWorkspaceSize(const SparseLMProblem& problem);

}  // namespace quarvel
