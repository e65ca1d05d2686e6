#include "camera/calibration_pix4d.h"

#include "core/levenberg_marquardt.h"
#include "core/string_utils.h"

#include <cmath>
#include <iostream>

namespace quarvel {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kSamples = 100;

// The numbers of a comma-separated value, empty pieces kept; false when any is not finite.
bool parseValues(const std::string& text, std::vector<double>& values) {
    values.clear();
    for (const std::string& piece : splitString(text, ",", true)) {
        const double v = stringToDouble(piece);
        if (!std::isfinite(v)) return false;
        values.push_back(v);
    }
    return true;
}

bool usablePixelSize(const vector2<double>& size) {
    return std::isfinite(size[0]) && std::isfinite(size[1]) && size[0] > 0 && size[1] > 0;
}

struct Pix4DFitContext {
    CalibrationPix4D model;
    const std::vector<PointCorrespondence>* pairs = nullptr;

    CalibrationPix4D modelFor(const double* p) const {
        CalibrationPix4D m = model;
        m.focalLength = p[0];
        m.cx = p[1];
        m.cy = p[2];
        m.k1 = p[3];
        m.k2 = p[4];
        m.k3 = p[5];
        m.t1 = p[6];
        m.t2 = p[7];
        return m;
    }
};

int pix4dResiduals(LmProblem* problem, const double* parameters, double* model) {
    const auto* context = static_cast<const Pix4DFitContext*>(problem->userData);
    const CalibrationPix4D m = context->modelFor(parameters);
    std::size_t i = 0;
    for (const auto& pair : *context->pairs) {
        const vector2<double> r = m.residual(pair.first, pair.second);
        model[i++] = r[0];
        model[i++] = r[1];
    }
    return 0;
}

int pix4dJacobian(LmProblem* problem, const double* parameters, double* jacobian) {
    const auto* context = static_cast<const Pix4DFitContext*>(problem->userData);
    const CalibrationPix4D m = context->modelFor(parameters);
    double* row = jacobian;
    for (const auto& pair : *context->pairs) {
        m.derivatives(pair.first, row, row + 8);
        row += 16;
    }
    return 0;
}

}  // namespace

bool CalibrationPix4D::setModelType(const std::string& text) {
    if (text == "perspective") {
        type = 0;
        return true;
    }
    if (text == "fisheye") {
        type = 1;
        return true;
    }
    return false;
}

bool CalibrationPix4D::setPrincipalPoint(const std::string& text,
                                         const vector2<double>& pixel_size_mm) {
    std::vector<double> v;
    if (!parseValues(text, v) || v.size() < 2 || !usablePixelSize(pixel_size_mm)) return false;
    cx = v[0] / pixel_size_mm[0];
    cy = v[1] / pixel_size_mm[1];
    return true;
}

bool CalibrationPix4D::setFocalLength(const std::string& text,
                                      const vector2<double>& pixel_size_mm) {
    std::vector<double> v;
    if (!parseValues(text, v) || v.empty() || !(v[0] > 0)) return false;
    if (v[0] > 1000) {
        focalLength = v[0];
        return true;
    }
    if (!usablePixelSize(pixel_size_mm)) return false;
    const double f = v[0] * 2 / (pixel_size_mm[0] + pixel_size_mm[1]);
    if (!std::isfinite(f)) return false;
    focalLength = f;
    return true;
}

bool CalibrationPix4D::setPerspectiveDistortion(const std::string& text) {
    std::vector<double> v;
    if (!parseValues(text, v)) return false;
    double* fields[5] = {&k1, &k2, &k3, &t1, &t2};
    for (std::size_t i = 0; i < v.size() && i < 5; ++i) *fields[i] = v[i];
    return true;
}

bool CalibrationPix4D::setFisheyePolynomial(const std::string& text) {
    std::vector<double> v;
    if (!parseValues(text, v)) return false;
    double* fields[5] = {&p0, &p1, &p2, &p3, &p4};
    for (std::size_t i = 0; i < v.size() && i < 5; ++i) *fields[i] = v[i];
    return true;
}

bool CalibrationPix4D::setFisheyeAffineMatrix(const std::string& text) {
    std::vector<double> v;
    if (!parseValues(text, v) || v.size() < 4) return false;
    affineC = v[0];
    affineD = v[1];
    affineE = v[2];
    affineF = v[3];
    return true;
}

vector2<double> CalibrationPix4D::project(const vector3<double>& point) const {
    const double x = point[0], y = point[1], z = point[2];
    const double h = static_cast<double>(height);
    if (type == 0) {
        const double xh = -x / z, yh = y / z;
        const double r2 = xh * xh + yh * yh;
        const double g = 1 + r2 * (k1 + r2 * (k2 + r2 * k3));
        const double xd = xh * g + 2 * t1 * xh * yh + t2 * (r2 + 2 * xh * xh);
        const double yd = yh * g + 2 * t2 * xh * yh + t1 * (r2 + 2 * yh * yh);
        return {cx - focalLength * xd, h - (cy - focalLength * yd)};
    }
    if (type == 1) {
        const double r = std::sqrt(x * x + y * y);
        const double theta = 2 / kPi * std::atan(r / z);
        const double rho = p0 + theta * (p1 + theta * (p2 + theta * (p3 + theta * p4)));
        // On the optical axis the direction is undefined; the image centre is its limit.
        const double xh = r > 0 ? x * rho / r : 0.0, yh = r > 0 ? -y * rho / r : 0.0;
        return {affineC * xh + affineD * yh + cx, h - (affineE * xh + affineF * yh + cy)};
    }
    return {0, 0};
}

vector2<double> CalibrationPix4D::residual(const vector3<double>& point,
                                           const vector2<double>& observed) const {
    return project(point) - observed;
}

void CalibrationPix4D::derivatives(const vector3<double>& point,
                                   double column[8],
                                   double row[8]) const {
    const double xh = -point[0] / point[2], yh = point[1] / point[2];
    const double r2 = xh * xh + yh * yh;
    const double g = 1 + r2 * (k1 + r2 * (k2 + r2 * k3));
    const double xd = xh * g + 2 * t1 * xh * yh + t2 * (r2 + 2 * xh * xh);
    const double yd = yh * g + 2 * t2 * xh * yh + t1 * (r2 + 2 * yh * yh);
    const double f = focalLength;
    const double c[8] = {-xd,
                         1,
                         0,
                         -f * xh * r2,
                         -f * xh * r2 * r2,
                         -f * xh * r2 * r2 * r2,
                         -2 * f * xh * yh,
                         -f * (r2 + 2 * xh * xh)};
    const double r[8] = {yd,
                         0,
                         -1,
                         f * yh * r2,
                         f * yh * r2 * r2,
                         f * yh * r2 * r2 * r2,
                         f * (r2 + 2 * yh * yh),
                         2 * f * xh * yh};
    for (int i = 0; i < 8; ++i) {
        column[i] = c[i];
        row[i] = r[i];
    }
}

bool CalibrationPix4D::toCalibration(Calibration& calibration,
                                     Calibration::Covariance& covariance) const {
    double sx, sy;
    if (type == 0) {
        sx = sy = focalLength;
    } else if (type == 1) {
        sx = 2 * affineC / kPi;
        sy = 2 * affineF / kPi;
    } else {
        return false;
    }
    if (!(std::isfinite(sx) && std::isfinite(sy) && sx != 0 && sy != 0) || width == 0 ||
        height == 0)
        return false;
    const double values[] = {
        cx, cy, k1, k2, k3, t1, t2, p0, p1, p2, p3, p4, affineC, affineD, affineE, affineF};
    for (double v : values)
        if (!std::isfinite(v)) return false;

    const double w = static_cast<double>(width), h = static_cast<double>(height);
    std::vector<PointCorrespondence> pairs;
    pairs.reserve(kSamples * kSamples);
    for (int j = 0; j < kSamples; ++j)
        for (int i = 0; i < kSamples; ++i) {
            const vector3<double> point((i / 99.0 - 0.5) * w / sx, (j / 99.0 - 0.5) * h / sy, 1.0);
            const vector2<double> pixel = project(point);
            if (!std::isfinite(pixel[0]) || !std::isfinite(pixel[1])) return false;
            pairs.push_back({point, pixel});
        }

    Calibration c(type == 1 ? kCameraFisheye : kCameraFrame, width, height);
    int mask;
    if (type == 0) {
        mask = kFitF | kFitCx | kFitCy;
        if (k1 != 0) mask |= kFitK1;
        if (k2 != 0) mask |= kFitK2;
        if (k3 != 0) mask |= kFitK3;
        if (t1 != 0 || t2 != 0) mask |= kFitP1 | kFitP2;
    } else {
        const bool square = affineC == affineF && affineD == 0 && affineE == 0;
        mask = square ? 487 : 511;
    }
    if (!initCalibration(c, pairs, covariance, mask)) return false;
    calibration = c;
    return true;
}

bool CalibrationPix4D::fromCalibration(const Calibration& calibration) {
    width = calibration.width;
    height = calibration.height;
    focalLength = calibration.f;
    cx = 0.5 * static_cast<double>(width);
    cy = 0.5 * static_cast<double>(height);
    k1 = k2 = k3 = t1 = t2 = 0;
    const double f = calibration.f;
    if (!(std::isfinite(f) && f != 0) || !calibration.isFinite() || width == 0 || height == 0) {
        std::cout << "Calibration conversion failed" << std::endl;
        return false;
    }
    const double w = static_cast<double>(width), h = static_cast<double>(height);
    std::vector<PointCorrespondence> pairs;
    pairs.reserve(kSamples * kSamples);
    for (int j = 0; j < kSamples; ++j)
        for (int i = 0; i < kSamples; ++i) {
            const vector3<double> point(((i / 99.0 - 0.5) * w - calibration.cx) / f,
                                        ((j / 99.0 - 0.5) * h - calibration.cy) / f,
                                        1.0);
            pairs.push_back({point, calibration.project(point)});
        }
    Pix4DFitContext context{*this, &pairs};
    double p[8] = {focalLength, cx, cy, k1, k2, k3, t1, t2};
    LmProblem problem;
    problem.parameterCount = 8;
    problem.residualCount = 2 * pairs.size();
    problem.jacobianByResidual = 1;
    problem.parameters = p;
    problem.residualFunction = pix4dResiduals;
    problem.jacobianFunction = pix4dJacobian;
    problem.userData = &context;
    problem.verbosity = 1;
    problem.maxIterations = 30;
    const int status = solveLevenbergMarquardt(problem);
    bool finite = true;
    for (double v : p) finite = finite && std::isfinite(v);
    if (status != 0 || !finite) {
        std::cout << "lm_opt error" << std::endl;
        std::cout << "Calibration conversion failed" << std::endl;
        return false;
    }
    *this = context.modelFor(p);
    double sum = 0, worst = 0;
    for (const auto& pair : pairs) {
        const double e2 = residual(pair.first, pair.second).squaredNorm();
        sum += e2;
        worst = std::max(worst, e2);
    }
    std::cout << "Calibration converted, mean error = " << std::sqrt(sum / pairs.size())
              << " pix, max error = " << std::sqrt(worst) << " pix" << std::endl;
    return true;
}

Calibration calibrationFromPix4D(const CalibrationPix4D& model) {
    Calibration c;
    Calibration::Covariance scratch;
    if (!model.toCalibration(c, scratch)) return Calibration();
    return c;
}

}  // namespace quarvel
