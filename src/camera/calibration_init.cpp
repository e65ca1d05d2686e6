#include "camera/calibration_init.h"

#include "core/exceptions.h"
#include "core/levenberg_marquardt.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>

namespace quarvel {

namespace {

constexpr int kMaskBits = 11;

std::vector<int> maskedIndices(int mask) {
    std::vector<int> out;
    for (int k = 0; k < kMaskBits; ++k)
        if (mask & (1 << k)) out.push_back(k);
    return out;
}

int fitResiduals(LmProblem* problem, const double* parameters, double* model) {
    const auto* context = static_cast<const CalibrationFitContext*>(problem->userData);
    const Calibration c = context->calibrationFor(parameters);
    std::size_t i = 0;
    for (const auto& pair : *context->pairs) {
        const vector2<double> e = c.reprojectionError(pair.first, pair.second);
        model[i++] = e[0];
        model[i++] = e[1];
    }
    return 0;
}

int fitJacobian(LmProblem* problem, const double* parameters, double* jacobian) {
    const auto* context = static_cast<const CalibrationFitContext*>(problem->userData);
    const Calibration c = context->calibrationFor(parameters);
    const std::vector<int> indices = maskedIndices(context->mask);
    const std::size_t n = indices.size();
    Calibration::Derivatives d;
    d.clear();
    double* row = jacobian;
    for (const auto& pair : *context->pairs) {
        c.projectionDerivatives(d, pair.first);
        for (std::size_t q = 0; q < n; ++q) row[q] = d.du(3 + indices[q]);
        row += n;
        for (std::size_t q = 0; q < n; ++q) row[q] = d.dv(3 + indices[q]);
        row += n;
    }
    return 0;
}

void fail() {
    std::cout << "Calibration initialization failed" << std::endl;
}

}  // namespace

Calibration CalibrationFitContext::calibrationFor(const double* parameters) const {
    Calibration c = start;
    int q = 0;
    for (int k = 0; k < kMaskBits; ++k)
        if (mask & (1 << k)) c.setParameter(static_cast<unsigned>(k), parameters[q++]);
    return c;
}

void reprojectionStatistics(const Calibration& calibration,
                            const std::vector<PointCorrespondence>& pairs,
                            double& mean_error,
                            double& max_error) {
    double sum = 0, worst = 0;
    for (const auto& pair : pairs) {
        const double e2 = calibration.reprojectionError(pair.first, pair.second).squaredNorm();
        sum += e2;
        worst = std::max(worst, e2);
    }
    mean_error = pairs.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(pairs.size()));
    max_error = std::sqrt(worst);
}

bool initCalibration(Calibration& calibration,
                     const std::vector<PointCorrespondence>& pairs,
                     Calibration::Covariance& covariance,
                     int mask) {
    if (calibration.type < 0 || calibration.type > 3) {
        const std::string name = cameraTypeName(calibration.type);
        throw permanent_error(
            "Calibration fitting supports frame and fisheye cameras only, not " +
            (name.empty() ? "camera type " + std::to_string(calibration.type) : name + " cameras"));
    }
    mask &= kFitAll;
    std::vector<vector2<double>> line_u, line_v;
    line_u.reserve(pairs.size());
    line_v.reserve(pairs.size());
    for (const auto& pair : pairs) {
        const vector3<double>& p = pair.first;
        if (!(p[2] != 0) || !std::isfinite(p[0] / p[2]) || !std::isfinite(p[1] / p[2]) ||
            !std::isfinite(pair.second[0]) || !std::isfinite(pair.second[1])) {
            fail();
            return false;
        }
        line_u.push_back({p[0] / p[2], pair.second[0]});
        line_v.push_back({p[1] / p[2], pair.second[1]});
    }
    double su, tu, sv, tv;
    if (!fitLine(line_u, su, tu) || !fitLine(line_v, sv, tv) || !(sv != 0)) {
        fail();
        return false;
    }
    Calibration start(calibration.type, calibration.width, calibration.height);
    start.f = sv;
    start.b1 = (mask & kFitB1) ? su - sv : 0.0;
    start.cx = (mask & kFitCx) ? tu - 0.5 * static_cast<double>(calibration.width) : 0.0;
    start.cy = (mask & kFitCy) ? tv - 0.5 * static_cast<double>(calibration.height) : 0.0;
    start.b2 = calibration.b2;
    if (!start.isFinite()) {
        fail();
        return false;
    }

    const std::vector<int> indices = maskedIndices(mask);
    std::vector<double> parameters;
    for (int k : indices) parameters.push_back(start.parameter(static_cast<unsigned>(k)));
    CalibrationFitContext context{start, mask, &pairs};

    int status = 0;
    if (!parameters.empty()) {
        LmProblem problem;
        problem.parameterCount = parameters.size();
        problem.residualCount = 2 * pairs.size();
        problem.jacobianByResidual = 1;
        problem.parameters = parameters.data();
        problem.residualFunction = fitResiduals;
        problem.jacobianFunction = fitJacobian;
        problem.userData = &context;
        problem.verbosity = 1;
        problem.tolerance = 0.0;
        problem.maxIterations = 30;
        status = solveLevenbergMarquardt(problem);
        std::vector<double> cov(parameters.size() * parameters.size(), 0.0);
        if (status == 0) status = problem.covariance(cov.data());
        bool finite = status == 0;
        for (double v : parameters) finite = finite && std::isfinite(v);
        if (!finite) {
            calibration = start;
            fail();
            return false;
        }
        const std::size_t m = parameters.size();
        for (std::size_t i = 0; i < m; ++i) {
            const double sd = std::sqrt(std::max(0.0, cov[i * m + i]));
            if (std::max(1e-10, 0.001 * sd) > std::abs(parameters[i])) parameters[i] = 0.0;
        }
        covariance.params = indices;
        covariance.coeffs = cov;
    } else {
        covariance.params.clear();
        covariance.coeffs.clear();
    }
    calibration = context.calibrationFor(parameters.data());

    double mean_error, max_error;
    reprojectionStatistics(calibration, pairs, mean_error, max_error);
    std::cout << "Calibration initialized, mean error = " << mean_error
              << " pix, max error = " << max_error << " pix" << std::endl;
    return true;
}

}  // namespace quarvel
