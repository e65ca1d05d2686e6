#include "document/marker_optimizer.h"

#include "core/linear_algebra.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>

namespace quarvel {

namespace {

// The residual (and its Jacobian rows) of one observation, already weighted; a line observation
// keeps only the component along its normal, in row 0.
struct Residual {
    double r[2];
    double j[6];
    int rows;
};

Residual observationResidual(const MarkerOptimizerImpl& o,
                             const MarkerOptimizerImpl::Projection& obs,
                             const vector3<double>& p,
                             bool with_jacobian) {
    const CameraTransform& camera = o.cameras[obs.camera];
    const vector2<double> e =
        camera.reprojectionError(vector4<double>(p[0], p[1], p[2], 1.0), obs.point);
    Residual out{};
    const double w = o.projection_weight;
    out.r[0] = e[0] * w;
    out.r[1] = e[1] * w;
    out.rows = 2;
    if (with_jacobian) {
        camera.pointDerivatives(out.j, p, obs.point);
        for (double& v : out.j) v *= w;
    }
    if (obs.is_line) {
        const double nx = obs.normal[0], ny = obs.normal[1];
        out.r[0] = out.r[0] * nx + out.r[1] * ny;
        if (with_jacobian)
            for (int c = 0; c < 3; ++c) out.j[c] = nx * out.j[c] + ny * out.j[3 + c];
        out.rows = 1;
    }
    return out;
}

}  // namespace

void MarkerOptimizerImpl::init() {
    verbosity = 0;
    parameter_count = 3;
    max_iterations = 10;
    threshold = 0;
    parameters.resize(3, 0.0);
    normal_matrix.resize(9, 0.0);
    right_hand_side.resize(3, 0.0);
}

double MarkerOptimizerImpl::cost(const double* p) const {
    const vector3<double> point(p[0], p[1], p[2]);
    double sum = 0;
    if (use_prior) {
        const vector3<double> d = prior_weight * (point - prior_point);
        sum += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    }
    for (const Projection& obs : projections) {
        const Residual r = observationResidual(*this, obs, point, false);
        for (int i = 0; i < r.rows; ++i) sum += r.r[i] * r.r[i];
    }
    return sum;
}

void MarkerOptimizerImpl::buildNormalEquations(const double* p) {
    std::fill(normal_matrix.begin(), normal_matrix.end(), 0.0);
    std::fill(right_hand_side.begin(), right_hand_side.end(), 0.0);
    const vector3<double> point(p[0], p[1], p[2]);
    if (use_prior) {
        const matrix3x3<double> wtw = prior_weight.transposedCopy() * prior_weight;
        const vector3<double> g = wtw * (point - prior_point);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) normal_matrix[r * 3 + c] += wtw(r, c);
            right_hand_side[r] -= g[r];
        }
    }
    for (const Projection& obs : projections) {
        const Residual res = observationResidual(*this, obs, point, true);
        for (int k = 0; k < res.rows; ++k) {
            const double* row = res.j + 3 * k;
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) normal_matrix[r * 3 + c] += row[r] * row[c];
                right_hand_side[r] -= row[r] * res.r[k];
            }
        }
    }
}

bool MarkerOptimizerImpl::optimize() {
    // The observations index the camera list; a stale index would read past it.
    for (const Projection& obs : projections)
        if (obs.camera >= cameras.size())
            throw std::out_of_range("Marker observation refers to a missing camera");
    const int n = static_cast<int>(parameter_count);
    if (parameters.size() < parameter_count) parameters.resize(parameter_count, 0.0);
    normal_matrix.resize(parameter_count * parameter_count, 0.0);
    right_hand_side.resize(parameter_count, 0.0);
    // Scratch for every trial, allocated once: the damped copy, its right-hand side, the step
    // and the trial point.
    std::vector<double> damped(normal_matrix.size()), rhs(parameter_count), step(parameter_count),
        trial(parameter_count);

    const double start_cost = cost(parameters.data());
    double current_cost = start_cost;
    if (verbosity > 1) {
        std::cout << "LM start, error " << start_cost << std::endl;
    } else if (verbosity == 1) {
        std::cout << "LM sparse: " << std::flush;
    }
    double lambda = 0.001;
    int trials = 0;
    buildNormalEquations(parameters.data());
    while (trials < max_iterations) {
        std::copy(normal_matrix.begin(), normal_matrix.end(), damped.begin());
        std::copy(right_hand_side.begin(), right_hand_side.end(), rhs.begin());
        for (int i = 0; i < n; ++i) damped[i * n + i] *= 1.0 + lambda;
        for (int r = 1; r < n; ++r)
            for (int c = 0; c < r; ++c) damped[r * n + c] = damped[c * n + r];
        if (!solveSpd(damped.data(), rhs.data(), step.data(), n)) {
            if (verbosity > 1) {
                std::cout << "LM singular" << std::endl;
            } else if (verbosity == 1) {
                std::cout << "!" << std::flush;
            }
            ++trials;
            lambda *= 10;
            continue;
        }
        for (int i = 0; i < n; ++i) trial[i] = parameters[i] + step[i];
        const double trial_cost = cost(trial.data());
        ++trials;
        // A cost that is not a number fails the comparison and counts as rejected.
        if (!(trial_cost < current_cost)) {
            if (verbosity > 1) {
                std::cout << "LM skip, error " << trial_cost << std::endl;
            } else if (verbosity == 1) {
                std::cout << "-" << std::flush;
            }
            lambda *= 10;
            continue;
        }
        double moved = 0, size = 0;
        for (int i = 0; i < n; ++i) {
            moved += (trial[i] - parameters[i]) * (trial[i] - parameters[i]);
            size += parameters[i] * parameters[i];
        }
        // From the origin every step is a full relative change; the ratio is only compared.
        const double change = size > 0 ? std::sqrt(moved / size) : HUGE_VAL;
        if (threshold > change) trials = max_iterations;
        std::copy(trial.begin(), trial.end(), parameters.begin());
        current_cost = trial_cost;
        if (verbosity > 1) {
            std::cout << "LM update, error " << trial_cost << " change " << change << std::endl;
        } else if (verbosity == 1) {
            std::cout << "x" << std::flush;
        }
        if (trials >= max_iterations) break;
        lambda /= 10;
        buildNormalEquations(parameters.data());
    }
    if (verbosity > 1) {
        std::cout << "LM end, error " << current_cost << std::endl;
        std::cout << "LM sparse: " << start_cost << " -> " << current_cost << std::endl;
    } else if (verbosity == 1) {
        std::cout << " " << start_cost << " -> " << current_cost << std::endl;
    }
    return true;
}

}  // namespace quarvel
