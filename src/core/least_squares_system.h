#pragma once

#include "core/sparse_matrix.h"

#include <cstdint>
#include <vector>

namespace quarvel {
namespace geom {

// A sparse linear least-squares problem over variables of which some are held fixed. The
// system is filled one equation at a time; fixed variables move to the right-hand side and
// the free ones are found from the normal equations by a sparse Cholesky factorisation.
//
// Calling order: construct; set value and fixed of the pinned variables; setup(); addRow()
// once per equation, at most the declared count; solve(); read the values.
class LeastSquaresSystem {
public:
    struct Variable {
        double value = 0.0;
        int64_t index = -1;  // number among the free variables after setup()
        bool fixed = false;
    };

    LeastSquaresSystem(uint64_t equation_count, uint64_t variable_count);

    std::vector<Variable>& variables() { return variables_; }
    const std::vector<Variable>& variables() const { return variables_; }
    uint64_t freeCount() const { return x_.size(); }
    uint64_t equationsAdded() const { return added_; }
    const SparseMatrix& matrix() const { return a_; }
    const std::vector<double>& rightHandSide() const { return b_; }

    // Numbers the free variables in variable order and sizes the system for them.
    void setup();

    // Adds the equation sum(terms[k].value * variable[terms[k].index]) = rhs and returns the
    // right-hand side left after moving the fixed variables over. The free terms are
    // compacted to the front of `terms`, renumbered to free-variable numbers. Throws
    // std::runtime_error past the declared equation count or for an unknown variable.
    double addRow(Coeff* terms, uint64_t count, double rhs);

    // Least-squares solution of the free variables; false when the normal matrix is not
    // positive definite, in which case the variables keep their values from setup().
    bool solve();

    void vectorToVariables(const std::vector<double>& v);
    void variablesToVector(std::vector<double>& v) const;

private:
    uint64_t equation_count_;
    std::vector<Variable> variables_;
    std::vector<double> x_;
    SparseMatrix a_;
    std::vector<double> b_;
    uint64_t added_ = 0;
};

}  // namespace geom
}  // namespace quarvel
