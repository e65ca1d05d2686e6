#include "core/least_squares_system.h"

#include <stdexcept>
#include <string>

namespace quarvel {
namespace geom {

LeastSquaresSystem::LeastSquaresSystem(uint64_t equation_count, uint64_t variable_count)
    : equation_count_(equation_count), variables_(variable_count) {}

void LeastSquaresSystem::setup() {
    int64_t free_count = 0;
    for (Variable& v : variables_) {
        if (!v.fixed) v.index = free_count++;
    }
    x_.assign(free_count, 0.0);
    b_.assign(equation_count_, 0.0);
    a_.init(equation_count_, free_count);
    for (const Variable& v : variables_) {
        if (!v.fixed) x_[v.index] = v.value;
    }
    added_ = 0;
}

double LeastSquaresSystem::addRow(Coeff* terms, uint64_t count, double rhs) {
    if (added_ >= equation_count_) {
        throw std::runtime_error("Cannot add equation " + std::to_string(added_ + 1) +
                                 ": the least-squares system was set up for " +
                                 std::to_string(equation_count_));
    }
    for (uint64_t k = 0; k < count; ++k) {
        if (terms[k].index < 0 || static_cast<uint64_t>(terms[k].index) >= variables_.size()) {
            throw std::runtime_error("Cannot add equation: variable " +
                                     std::to_string(terms[k].index) + " does not exist (" +
                                     std::to_string(variables_.size()) + " variables)");
        }
    }
    uint64_t kept = 0;
    for (uint64_t k = 0; k < count; ++k) {
        const Variable& v = variables_[terms[k].index];
        if (v.fixed) {
            rhs -= terms[k].value * v.value;
        } else {
            terms[kept++] = {terms[k].value, v.index};
        }
    }
    a_.setRow(added_, terms, kept);
    b_[added_] = rhs;
    ++added_;
    return rhs;
}

bool LeastSquaresSystem::solve() {
    a_.sortRows();
    SparseMatrix t;
    SparseMatrix normal;
    std::vector<double> r;
    bool solved = a_.transpose(t) && t.multiply(a_, normal) && t.multiplyVector(b_, r);
    if (solved) {
        // The product lists each row's indices in the order first reached; the Cholesky
        // solve sorts what it hands on.
        solved = normal.toSymmetric().solve(x_.data(), r.data(), false);
    }
    for (Variable& v : variables_) {
        if (!v.fixed && v.index >= 0 && static_cast<uint64_t>(v.index) < x_.size()) {
            v.value = x_[v.index];
        }
    }
    return solved;
}

void LeastSquaresSystem::vectorToVariables(const std::vector<double>& v) {
    for (Variable& var : variables_) {
        if (!var.fixed && var.index >= 0 && static_cast<size_t>(var.index) < v.size()) {
            var.value = v[var.index];
        }
    }
}

void LeastSquaresSystem::variablesToVector(std::vector<double>& v) const {
    for (const Variable& var : variables_) {
        if (!var.fixed && var.index >= 0 && static_cast<size_t>(var.index) < v.size()) {
            v[var.index] = var.value;
        }
    }
}

}  // namespace geom
}  // namespace quarvel
