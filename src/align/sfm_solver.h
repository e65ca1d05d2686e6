#pragma once

#include "align/sfm_problem.h"
#include "align/sparse_block_matrix.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace quarvel {
namespace SFM {

// Sparse block Levenberg-Marquardt minimisation of a Problem. Points (B blocks) are eliminated by
// a Schur complement, so each iteration factorises only the reduced system of the A blocks with a
// sparse Cholesky factorisation; the step length is chosen by a backtracking line search and the
// damping grows only when the reduced system cannot be factorised. Built on the stack around one
// problem: set problem, verbosity, maxIterations and tolerance, optionally request covariance
// blocks, call run once and read the results. run is called on one thread; its reduced-system
// build and back-substitution run on the OpenMP team.
class Solver {
public:
    Problem* problem = nullptr;
    std::size_t blockCount = 0;
    std::size_t blockCountA = 0;
    std::size_t blockCountB = 0;
    std::vector<std::size_t> blockSizes;
    std::vector<std::size_t> blockSizesA;
    // Right-hand side of the reduced system over the A blocks.
    BlockVector rhs;
    // The reduced system S over the A blocks, upper block triangle stored.
    SparseBlockMatrix reduced;
    SparseBlockMatrix covariance;
    // g = Σ Jᵀr over all blocks (the negative gradient of the cost).
    BlockVector gradient;
    BlockVector step;
    std::vector<std::size_t> termsA;
    // 0 silent, 1 one line, 2 a line per iteration, 3 also timing lines; all on standard output.
    int verbosity = 0;
    int maxIterations = 0;
    // Both root mean squares of the step (A and B parameters) below it end the iterations.
    double tolerance = 0;

    // Pairs of A block numbers whose covariance block run computes; (j, i) with j > i is stored
    // as (i, j), pairs naming a block at or above the A block count are ignored.
    void requestCovariance(const std::vector<std::pair<std::size_t, std::size_t>>& pairs);
    // True when the iterations ended normally (and requested covariances were computed); false
    // for a problem without blocks or a singular covariance system. Errors of the problem and
    // of the factorisation propagate as exceptions.
    bool run(Progress* progress);
    double varianceFactor() const { return variance_factor_; }
    // σ₀² times block (i, j) of S⁻¹, for a requested pair with i ≤ j.
    MatrixRef covarianceBlock(std::size_t i, std::size_t j) { return covariance.block(i, j); }

    // Fills reduced, rhs and gradient at the current parameters, the diagonal of every normal
    // block multiplied by `damping`. Returns true; failures are exceptions.
    bool buildReducedSystem(double damping);
    // Solves S δA = rhs into the A part of step; false when S is not positive definite.
    bool solveReducedSystem();
    // The point part of step from its A part. Returns true; failures are exceptions.
    bool backSubstitute(double damping);

private:
    double variance_factor_ = 0;
};

}  // namespace SFM
}  // namespace quarvel
