#include "core/levenberg_marquardt.h"

#include "core/linear_algebra.h"
#include "core/vector_kernels.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <new>
#include <vector>

namespace quarvel {
namespace {

// Work arrays of one solve; every exit frees them.
struct LmWorkspace {
    std::vector<double> model, jacobian, trial, jtj, damped, gradient, step, residual, trial_model,
        trial_residual;
};

bool sizesFit(std::uint64_t n, std::uint64_t m) {
    const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    if (n == 0 || m == 0 || n > limit || m > limit) return false;
    const std::uint64_t max_elements = std::numeric_limits<std::size_t>::max() / sizeof(double) / 4;
    return n <= max_elements / m && n <= max_elements / n;
}

double residualsOf(const LmProblem& p, const double* model, double* r, int m) {
    double e = 0.0;
    for (int k = 0; k < m; ++k) {
        r[k] = p.target ? p.target[k] - model[k] : -model[k];
        e += r[k] * r[k];
    }
    return e;
}

// Forms JᵀJ and Jᵀr from the current Jacobian; returns a non-zero callback result on failure.
int normalEquations(LmProblem& p, LmWorkspace& ws, int n, int m) {
    double* x = p.parameters;
    double* jac = ws.jacobian.data();
    bool by_residual = false;
    if (p.jacobianFunction) {
        if (const int rc = p.jacobianFunction(&p, x, jac)) return rc;
        by_residual = p.jacobianByResidual != 0;
    } else {
        // Forward differences, one parameter row at a time. The perturbed parameter is restored
        // before anything else happens, also when the model callback fails.
        if (const int rc = p.residualFunction(&p, x, ws.model.data())) return rc;
        for (int i = 0; i < n; ++i) {
            const double saved = x[i];
            const double h = std::max(1e-6, 1e-4 * std::fabs(saved));
            x[i] = saved + h;
            const int rc = p.residualFunction(&p, x, ws.trial_model.data());
            x[i] = saved;
            if (rc) return rc;
            double* row = jac + static_cast<std::size_t>(i) * m;
            for (int k = 0; k < m; ++k) row[k] = (ws.trial_model[k] - ws.model[k]) / h;
        }
    }
    double* jtj = ws.jtj.data();
    double* g = ws.gradient.data();
    const double* r = ws.residual.data();
    if (by_residual) {
        std::fill(ws.jtj.begin(), ws.jtj.end(), 0.0);
        std::fill(ws.gradient.begin(), ws.gradient.end(), 0.0);
        for (int k = 0; k < m; ++k) {
            const double* row = jac + static_cast<std::size_t>(k) * n;
            for (int i = 0; i < n; ++i) {
                vectorAxpy(n, row, 1, jtj + static_cast<std::size_t>(i) * n, 1, row[i]);
                g[i] += row[i] * r[k];
            }
        }
    } else {
        gramMatrixRows(jac, m, jtj, n, nullptr, 0, 1.0, m, n, m);
        for (int i = 0; i < n; ++i)
            g[i] = vectorDot(m, jac + static_cast<std::size_t>(i) * m, 1, r, 1);
    }
    return 0;
}

}  // namespace

int solveLevenbergMarquardt(LmProblem& p) {
    if (!sizesFit(p.parameterCount, p.residualCount) || !p.parameters || !p.residualFunction)
        return 1;
    const int n = static_cast<int>(p.parameterCount);
    const int m = static_cast<int>(p.residualCount);
    LmWorkspace ws;
    try {
        ws.model.resize(m);
        ws.jacobian.resize(static_cast<std::size_t>(n) * m);
        ws.trial.resize(n);
        ws.jtj.resize(static_cast<std::size_t>(n) * n);
        ws.damped.resize(static_cast<std::size_t>(n) * n);
        ws.gradient.resize(n);
        ws.step.resize(n);
        ws.residual.resize(m);
        ws.trial_model.resize(m);
        ws.trial_residual.resize(m);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    double* x = p.parameters;
    if (const int rc = p.residualFunction(&p, x, ws.model.data())) return rc;
    double e = residualsOf(p, ws.model.data(), ws.residual.data(), m);
    const double e0 = e;
    const int verbosity = p.verbosity;
    if (verbosity >= 2)
        std::cout << "LM start, error " << e / m << " per point" << std::endl;
    else if (verbosity == 1)
        std::cout << "lm optimize: " << std::flush;

    double lambda = 0.001;
    int trials = 0;
    bool done = false;
    while (!done) {
        if (const int rc = normalEquations(p, ws, n, m)) return rc;
        for (;;) {
            ws.damped = ws.jtj;
            for (int i = 0; i < n; ++i) ws.damped[static_cast<std::size_t>(i) * n + i] += lambda;
            gaussSolve(ws.damped.data(), ws.gradient.data(), ws.step.data(), n);
            if (p.updateFunction) {
                p.updateFunction(&p, ws.trial.data(), x, ws.step.data());
            } else {
                for (int i = 0; i < n; ++i) ws.trial[i] = x[i] + ws.step[i];
            }
            if (const int rc = p.residualFunction(&p, ws.trial.data(), ws.trial_model.data()))
                return rc;
            const double e_trial =
                residualsOf(p, ws.trial_model.data(), ws.trial_residual.data(), m);
            ++trials;
            if (e_trial < e) {
                double diff = 0.0, norm = 0.0;
                for (int i = 0; i < n; ++i) {
                    diff += (ws.trial[i] - x[i]) * (ws.trial[i] - x[i]);
                    norm += x[i] * x[i];
                }
                // All-zero previous parameters make the relative change unbounded: never small.
                const double change =
                    norm > 0.0 ? std::sqrt(diff / norm) : std::numeric_limits<double>::infinity();
                std::copy(ws.trial.begin(), ws.trial.end(), x);
                ws.residual.swap(ws.trial_residual);
                e = e_trial;
                if (verbosity >= 2)
                    std::cout << "LM update, error " << e_trial / m << " per point " << change
                              << " change" << std::endl;
                else if (verbosity == 1)
                    std::cout << "x" << std::flush;
                if (trials >= p.maxIterations) {
                    done = true;
                } else {
                    lambda /= 10.0;
                    if (change <= p.tolerance) done = true;
                }
                break;
            }
            if (verbosity >= 2)
                std::cout << "LM skip, error " << e_trial / m << " per point" << std::endl;
            else if (verbosity == 1)
                std::cout << "-" << std::flush;
            if (trials >= p.maxIterations) {
                done = true;
                break;
            }
            lambda *= 10.0;
        }
    }
    if (verbosity == 1)
        std::cout << " " << std::sqrt(e0 / m) << " -> " << std::sqrt(e / m) << std::endl;
    return 0;
}

int LmProblem::covariance(double* out) {
    if (!jacobianFunction) return -1;
    if (!sizesFit(parameterCount, residualCount) || !parameters || !out) return 1;
    const int n = static_cast<int>(parameterCount);
    const int m = static_cast<int>(residualCount);
    std::vector<double> jac, jtj, w, vt, work, bw;
    try {
        jac.resize(static_cast<std::size_t>(n) * m);
        jtj.resize(static_cast<std::size_t>(n) * n);
        w.resize(n);
        vt.resize(static_cast<std::size_t>(n) * n);
        work.resize(svdWorkSize(n, n));
        bw.resize(n);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    if (const int rc = jacobianFunction(this, parameters, jac.data())) return rc;
    gramMatrix(jac.data(), n, jtj.data(), n, nullptr, 0, 1.0, n, m, n);
    computeSvd(jtj.data(), n, n, n, w.data(), nullptr, 0, vt.data(), n, work.data(), work.size());
    // JᵀJ is symmetric, so its right factor serves for both sides.
    svdBackSubstitute(n, n, w.data(), vt.data(), n, vt.data(), n, nullptr, 0, 0, out, n, bw.data());
    return 0;
}

}  // namespace quarvel
