#pragma once

#include <cstddef>
#include <vector>

namespace quarvel {
namespace SFM {

// A non-linear least-squares problem as the sparse block solver sees it: numbered parameter
// blocks (A blocks kept in the reduced system, then B blocks, the points, eliminated one by one)
// and numbered terms with weighted residuals.
//
// Conventions the solver relies on:
// - A residual is observed minus modelled value, already weighted; the cost of a term is half the
//   sum of its squared residuals.
// - The Jacobian holds the derivatives of the weighted modelled values (the negative derivatives
//   of the residuals), so the solver solves (JᵀJ) δ = Jᵀr and adds δ to the parameters.
// - Jacobian buffer of a term with m residuals and blocks b0..bq-1: q consecutive sub-arrays, each
//   blockSize(bj) rows of m doubles; element (k, r) of sub-array j, at k·m + r inside it, is the
//   derivative of residual r's modelled value by parameter k of bj (a transposed Jacobian block).
// - Step vectors hold every block's parameters in global block order (A blocks, then B blocks).
// - Global block numbers: A blocks 0..nA-1, point p is nA + p. A block of size 0 is fixed.
//
// Thread-safety: blockSize, residualCountA/B, termsB, termBlocksA/B and evaluateA/B are called
// from many threads at once (all terms of one point on one thread); blockCountA/B, termsA, cost
// and applyStep only from the solver's thread, outside its parallel phases.
class Problem {
public:
    virtual ~Problem() = default;

    virtual std::size_t blockCountA() const = 0;
    virtual std::size_t blockCountB() const = 0;
    // Free parameters of a block by global number; 0 for a fixed block.
    virtual std::size_t blockSize(std::size_t block) const = 0;
    virtual std::size_t residualCountA(std::size_t term) const = 0;
    virtual std::size_t residualCountB(std::size_t point, std::size_t term) const = 0;
    // Each replaces the vector's contents.
    virtual void termsA(std::vector<std::size_t>& terms) const = 0;
    virtual void termsB(std::size_t point, std::vector<std::size_t>& terms) const = 0;
    // Global numbers of the blocks a term depends on, in the order of its Jacobian sub-arrays.
    // An A term lists A blocks only; a point term lists A blocks and the point's own block.
    virtual void termBlocksA(std::size_t term, std::vector<std::size_t>& blocks) const = 0;
    virtual void termBlocksB(std::size_t point,
                             std::size_t term,
                             std::vector<std::size_t>& blocks) const = 0;
    // At the current parameters: cost, residuals and Jacobian buffer through the pointers that are
    // not null. Every residual and Jacobian entry must be written, zeros included: the solver
    // reuses its buffers without clearing them.
    virtual void evaluateA(std::size_t term,
                           double* cost,
                           double* residuals,
                           double* jacobian) const = 0;
    virtual void evaluateB(std::size_t point,
                           std::size_t term,
                           double* cost,
                           double* residuals,
                           double* jacobian) const = 0;
    // Total cost at the parameters plus the step (null: the current parameters); the parameters
    // are left unchanged.
    virtual double cost(const double* step) = 0;
    virtual void applyStep(const double* step) = 0;
};

// Progress of the solver and of the structure-from-motion code. Called from the thread that runs
// the solver only.
class Progress {
public:
    virtual ~Progress() = default;
    virtual void progress(double percent) = 0;
    virtual void status(const char* text) = 0;
};

// Maps the 0..100 of one stage into [from, to] of a target, which may be null (then both
// operations do nothing). Built on the stack around one call; the target is not owned.
class ProgressAdaptor final : public Progress {
public:
    ProgressAdaptor(Progress* target, double from, double to)
        : target(target), from(from), to(to) {}

    void progress(double percent) override;
    void status(const char* text) override;

    Progress* target;
    double from;
    double to;
};

}  // namespace SFM
}  // namespace quarvel
