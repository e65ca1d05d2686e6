#include "align/block_optimizer.h"

#include "align/detail/block_optimizer_detail.h"
#include "align/detail/pose_geometry.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace quarvel {
namespace SFM {

namespace {

constexpr double kCompression = 1000.0;

vector3<double> column(const matrix3x3<double>& m, int c) {
    return {m(0, c), m(1, c), m(2, c)};
}

void setColumn(matrix3x3<double>& m, int c, const vector3<double>& v) {
    m(0, c) = v[0];
    m(1, c) = v[1];
    m(2, c) = v[2];
}

// The axis along which v is smallest.
vector3<double> smallestAxis(const vector3<double>& v) {
    int k = std::abs(v[0]) > std::abs(v[1]) ? 1 : 0;
    if (std::abs(v[k]) > std::abs(v[2])) k = 2;
    vector3<double> e;
    e[k] = 1.0;
    return e;
}

}  // namespace

double& detail::coefficient(Calibration& c, int bit) {
    switch (bit) {
        case 0:
            return c.f;
        case 1:
            return c.cx;
        case 2:
            return c.cy;
        case 3:
            return c.b1;
        case 4:
            return c.b2;
        case 5:
            return c.brown.k1;
        case 6:
            return c.brown.k2;
        case 7:
            return c.brown.k3;
        case 8:
            return c.brown.k4;
        case 9:
            return c.brown.p1;
        case 10:
            return c.brown.p2;
        case 11:
            return c.brown.p3;
        case 12:
            return c.brown.p4;
        case 13:
            return c.brown.s1;
        case 14:
            return c.brown.s2;
        default:
            return c.ebner.e[std::min(std::max(bit - 15, 0), 11)];
    }
}

double detail::coefficient(const Calibration& c, int bit) {
    return coefficient(const_cast<Calibration&>(c), bit);
}

void RotationDerivatives::update(const matrix3x3<double>& r) {
    const vector3<double> c0 = column(r, 0), c1 = column(r, 1), c2 = column(r, 2);
    d[0] = matrix3x3<double>();
    setColumn(d[0], 1, c2);
    setColumn(d[0], 2, -c1);
    d[1] = matrix3x3<double>();
    setColumn(d[1], 0, -c2);
    setColumn(d[1], 2, c0);
    d[2] = matrix3x3<double>();
    setColumn(d[2], 0, c1);
    setColumn(d[2], 1, -c0);
}

void applyRotationStep(matrix3x3<double>& r, const double* step) {
    const double c0 = std::cos(step[0]), s0 = std::sin(step[0]);
    const double c1 = std::cos(step[1]), s1 = std::sin(step[1]);
    const double c2 = std::cos(step[2]), s2 = std::sin(step[2]);
    const matrix3x3<double> rx(1, 0, 0, 0, c0, -s0, 0, s0, c0);
    const matrix3x3<double> ry(c1, 0, s1, 0, 1, 0, -s1, 0, c1);
    const matrix3x3<double> rz(c2, -s2, 0, s2, c2, 0, 0, 0, 1);
    r = r * rx * ry * rz;
}

vector3<double> compressPoint(const vector3<double>& v) {
    const double n = v.norm();
    // The mapping tends to the identity at the origin.
    if (n < 1e-300) return v;
    return v * (kCompression * std::atan(n / kCompression) / n);
}

void applyCompressedStep(vector3<double>& v, const double* step) {
    vector3<double> u = compressPoint(v);
    u += vector3<double>(step[0], step[1], step[2]);
    const double n = u.norm();
    if (n < 1e-300) {
        v = u;
        return;
    }
    // A step past the edge of the ball would wrap the tangent round to the other side; hold
    // such a point just inside the edge, very far away.
    const double limit = kCompression * (M_PI / 2) * (1.0 - 1e-12);
    const double m = std::min(n, limit);
    v = u * (kCompression * std::tan(m / kCompression) / n);
}

void compressedPointDerivative(const vector3<double>& v, vector3<double> columns[3]) {
    const double n = v.norm();
    if (n < 1e-300) {
        columns[0] = {1, 0, 0};
        columns[1] = {0, 1, 0};
        columns[2] = {0, 0, 1};
        return;
    }
    const double theta = std::atan(n / kCompression);
    const vector3<double> u = v * (theta * kCompression / n);
    const double tn = std::tan(theta);
    const double g = tn / theta;
    const double dg = (theta * (1.0 + tn * tn) - tn) / (theta * theta);
    const double factor = dg / (theta * kCompression * kCompression);
    for (int i = 0; i < 3; ++i) {
        vector3<double> e;
        e[i] = g;
        columns[i] = e + u * (u[i] * factor);
    }
}

void directionTangentBasis(const vector3<double>& v, vector3<double>& t1, vector3<double>& t2) {
    const vector3<double> w = detail::unitOrZero(smallestAxis(v).cross(v));
    t2 = w;
    t1 = v.cross(w);
}

void applyDirectionStep(vector3<double>& v, double d0, double d1) {
    const vector3<double> n = detail::unitOrZero(v);
    vector3<double> t1, t2;
    directionTangentBasis(n, t1, t2);
    v = detail::unitOrZero(n + t1 * d0 + t2 * d1);
}

std::size_t TransformProxy::parameterCount() const {
    return (rotationFixed ? 0 : 3) + (translationFixed ? 0 : 3) + (scaleFixed ? 0 : 1);
}

void TransformProxy::init(const CameraBlock& block) {
    rotation = matrix3x3<double>::identityMatrix();
    translation = vector3<double>();
    scale = 1.0;
    if (block.hasChunkRotation) rotation = block.chunkRotation;
    if (block.hasChunkTranslation) translation = block.chunkTranslation;
    if (block.hasChunkScale) scale = block.chunkScale;
    derivatives.update(rotation);
}

void TransformProxy::applyStep(const double* step) {
    if (!rotationFixed) {
        applyRotationStep(rotation, step);
        derivatives.update(rotation);
        step += 3;
    }
    if (!scaleFixed) scale += *step++;
    if (!translationFixed) translation += vector3<double>(step[0], step[1], step[2]);
}

void AntennaProxy::setPose(const matrix3x3<double>& r, const vector3<double>& t) {
    rotation = r;
    leverArm = t;
    derivatives.update(rotation);
}

void AntennaProxy::applyStep(const double* step) {
    if (fixed) return;
    leverArm += vector3<double>(step[0], step[1], step[2]);
    applyRotationStep(rotation, step + 3);
    derivatives.update(rotation);
}

void OffsetProxy::setPose(const matrix3x3<double>& r, const vector3<double>& t) {
    rotation = r;
    translation = t;
    derivatives.update(rotation);
}

void OffsetProxy::applyStep(const double* step) {
    if (!rotationFixed) {
        applyRotationStep(rotation, step);
        derivatives.update(rotation);
        step += 3;
    }
    if (!translationFixed) translation += vector3<double>(step[0], step[1], step[2]);
}

SensorProxy::SensorProxy() {
    calibration.type = kCameraFrame;
    calibration.brown.r2max = 1e9;
    calibration.brownEnabled = true;
    calibration.ebnerEnabled = false;
}

SensorProxy::SensorProxy(const Calibration& c, std::int32_t mask) : SensorProxy() {
    calibration = c;
    if (c.type > 3) {
        fitMask = 0;
        return;
    }
    fitMask = mask;
    if ((mask & 0x7fe0) != 0) calibration.brownEnabled = true;
    if ((mask & 0x7ff8000) != 0) calibration.ebnerEnabled = true;
}

std::size_t SensorProxy::calibrationParameterCount() const {
    std::size_t n = 0;
    for (int bit = 0; bit < detail::kCalibrationBits; ++bit) n += (fitMask >> bit) & 1;
    return n;
}

void SensorProxy::applyStep(const double* step) {
    for (int bit = 0; bit < detail::kCalibrationBits; ++bit) {
        if ((fitMask >> bit) & 1) detail::coefficient(calibration, bit) += *step++;
    }
    offset.applyStep(step);
}

void StationProxy::setDistanceConstraint(bool on_sphere, const vector3<double>& c) {
    onSphere = on_sphere;
    centre = c;
    radius = (position - centre).norm();
    if (onSphere) updateTangentBasis();
}

void StationProxy::updateTangentBasis() {
    const vector3<double> d = detail::unitOrZero(position - centre);
    v = detail::unitOrZero(smallestAxis(d).cross(d));
    u = d.cross(v);
}

void StationProxy::applyStep(const double* step) {
    if (fixed) return;
    if (!onSphere) {
        position += vector3<double>(step[0], step[1], step[2]);
        return;
    }
    position += u * step[0] + v * step[1];
    const vector3<double> d = position - centre;
    const double n = d.norm();
    const double f = n < 1e-20 ? 0.0 : 1.0 / n;
    position = centre + d * (radius * f);
    updateTangentBasis();
}

void CameraProxy::setRotation(const matrix3x3<double>& r) {
    rotation = r;
    derivatives.update(rotation);
}

void CameraProxy::applyStep(const double* step) {
    if (fixed) return;
    applyRotationStep(rotation, step);
    derivatives.update(rotation);
}

void ImageProxy::applyStep(const double* step) {
    if (rotationRateFixed && translationRateFixed) return;
    vector3<double> dr, dO;
    if (!rotationRateFixed) {
        dr = {step[0], step[1], step[2]};
        step += 3;
    }
    if (!translationRateFixed) dO = {step[0], step[1], step[2]};
    rollingShutter.update(dr, dO);
}

void ControlPointProxy::applyStep(const double* step) {
    if (fixed) return;
    if (atInfinity) {
        applyDirectionStep(position, step[0], step[1]);
    } else {
        applyCompressedStep(position, step);
    }
}

void ControlPointProxy::positionDerivative(vector3<double> columns[3]) const {
    compressedPointDerivative(position, columns);
}

void ControlPointProxy::tangentBasis(vector3<double>& t1, vector3<double>& t2) const {
    directionTangentBasis(position, t1, t2);
}

Calibration calibrationParameterSteps(const Calibration& c, const double region[4]) {
    Calibration steps;
    steps.type = kCameraFrame;
    steps.width = 0;
    steps.height = 0;
    steps.brownEnabled = true;
    steps.ebnerEnabled = false;
    const double fx = c.f + c.b1;
    const double hx = (region[2] - region[0]) * 0.5;
    const double hy = (region[3] - region[1]) * 0.5;
    double a = std::sqrt((fx != 0 ? (hx / fx) * (hx / fx) : 0.0) +
                         (c.f != 0 ? (hy / c.f) * (hy / c.f) : 0.0));
    // A calibration without focal length or an empty region has no pixel scale; one unit then
    // stands for it, so the weights stay finite.
    if (!(a > 0) || !std::isfinite(a)) a = 1.0;
    const double f = c.f != 0 && std::isfinite(c.f) ? c.f : 1.0;
    steps.f = 1 / a;
    steps.cx = 1;
    steps.cy = 1;
    steps.b1 = 1 / a;
    steps.b2 = 1 / a;
    steps.brown.k1 = 1 / (f * std::pow(a, 3));
    steps.brown.k2 = 1 / (f * std::pow(a, 5));
    steps.brown.k3 = 1 / (f * std::pow(a, 7));
    steps.brown.k4 = 1 / (f * std::pow(a, 9));
    steps.brown.p1 = 1 / (f * a * a);
    steps.brown.p2 = 1 / (f * a * a);
    steps.brown.p3 = 1e-10;
    steps.brown.p4 = 1e-10;
    steps.brown.s1 = 0;
    steps.brown.s2 = 0;
    steps.brown.r2max = 1e9;
    return steps;
}

BlockOptimizer::BlockOptimizer(CameraBlock* block) : aligner(block) {
    proxies.transform.block = -1;
}

BlockOptimizer::~BlockOptimizer() = default;

void BlockOptimizer::buildParameterBlocks() {
    parameterBlocks.clear();
    Proxies& p = proxies;
    if (p.transform.parameterCount() != 0) parameterBlocks.emplace_back(kTransform, 0);
    for (std::size_t i = 0; i < p.antennas.size(); ++i) {
        if (!p.antennas[i].fixed) parameterBlocks.emplace_back(kAntenna, i);
    }
    for (std::size_t i = 0; i < p.sensors.size(); ++i) {
        if (p.sensors[i].parameterCount() != 0) parameterBlocks.emplace_back(kSensor, i);
    }
    for (std::size_t i = 0; i < p.stations.size(); ++i) {
        if (!p.stations[i].fixed) parameterBlocks.emplace_back(kStation, i);
    }
    for (std::size_t i = 0; i < p.cameras.size(); ++i) {
        if (!p.cameras[i].fixed) parameterBlocks.emplace_back(kCamera, i);
    }
    for (std::size_t i = 0; i < p.images.size(); ++i) {
        const ImageProxy& m = p.images[i];
        if (!(m.rotationRateFixed && m.translationRateFixed)) {
            parameterBlocks.emplace_back(kImage, i);
        }
    }
    for (std::size_t i = 0; i < p.controlPoints.size(); ++i) {
        if (!p.controlPoints[i].fixed) parameterBlocks.emplace_back(kControlPoint, i);
    }

    // Stations with their cameras and images next to each other keep the reduced system banded.
    const auto stationOf = [&](std::int64_t camera) -> std::int64_t {
        return camera >= 0 && static_cast<std::size_t>(camera) < p.cameras.size()
                   ? p.cameras[camera].station
                   : -1;
    };
    std::vector<std::tuple<std::int64_t, std::size_t>> keys;
    keys.reserve(parameterBlocks.size());
    for (std::size_t i = 0; i < parameterBlocks.size(); ++i) {
        const auto& entry = parameterBlocks[i];
        std::int64_t key = 0;
        switch (entry.first) {
            case kTransform:
                key = 0;
                break;
            case kAntenna:
                key = 1;
                break;
            case kSensor:
                key = 2;
                break;
            case kStation:
                key = 2 * entry.second + 3;
                break;
            case kCamera:
                key = 2 * stationOf(entry.second) + 4;
                break;
            case kImage:
                key = 2 * stationOf(p.images[entry.second].camera) + 4;
                break;
            default:
                key = 2 * static_cast<std::int64_t>(p.stations.size()) + 3;
                break;
        }
        keys.emplace_back(key, i);
    }
    std::sort(keys.begin(), keys.end());
    std::vector<std::pair<std::int32_t, std::int64_t>> ordered;
    ordered.reserve(parameterBlocks.size());
    for (const auto& k : keys) ordered.push_back(parameterBlocks[std::get<1>(k)]);
    parameterBlocks.swap(ordered);

    for (std::size_t i = 0; i < parameterBlocks.size(); ++i) {
        const auto& entry = parameterBlocks[i];
        const auto b = static_cast<std::int64_t>(i);
        switch (entry.first) {
            case kTransform:
                p.transform.block = b;
                break;
            case kAntenna:
                p.antennas[entry.second].block = b;
                break;
            case kSensor:
                p.sensors[entry.second].block = b;
                break;
            case kStation:
                p.stations[entry.second].block = b;
                break;
            case kCamera:
                p.cameras[entry.second].block = b;
                break;
            case kImage:
                p.images[entry.second].block = b;
                break;
            default:
                p.controlPoints[entry.second].block = b;
                break;
        }
    }
}

std::size_t BlockOptimizer::blockSize(std::size_t block) const {
    const Proxies& p = proxies;
    if (block < parameterBlocks.size()) {
        const auto& entry = parameterBlocks[block];
        const auto i = static_cast<std::size_t>(entry.second);
        switch (entry.first) {
            case kTransform:
                return p.transform.parameterCount();
            case kAntenna:
                return p.antennas[i].parameterCount();
            case kSensor:
                return p.sensors[i].parameterCount();
            case kStation:
                return p.stations[i].parameterCount();
            case kCamera:
                return p.cameras[i].parameterCount();
            case kImage:
                return p.images[i].parameterCount();
            case kControlPoint:
                return p.controlPoints[i].parameterCount();
            default:
                return 0;
        }
    }
    block -= parameterBlocks.size();
    if (block < points.size()) return 3;
    block -= points.size();
    if (block < lines.size()) return 2;
    return 0;
}

std::pair<BlockOptimizer::TermList, std::size_t> BlockOptimizer::resolveTerm(
    std::size_t term) const {
    const std::pair<TermList, std::size_t> lists[] = {
        {TermList::Antenna, antennaReferences.size()},
        {TermList::Sensor, sensorReferences.size()},
        {TermList::CameraLocation, cameraReferences.size()},
        {TermList::Rotation, rotationReferences.size()},
        {TermList::ControlPointReference, controlPointReferences.size()},
        {TermList::Projection, controlPointProjections.size()},
        {TermList::Scalebar, scalebars.size()},
    };
    for (const auto& list : lists) {
        if (term < list.second) return {list.first, term};
        term -= list.second;
    }
    return {TermList::None, 0};
}

std::size_t BlockOptimizer::residualCountA(std::size_t term) const {
    const auto [list, i] = resolveTerm(term);
    switch (list) {
        case TermList::Antenna:
            return 6;
        case TermList::Sensor:
            return proxies.sensors[sensorReferences[i].sensor].parameterCount();
        case TermList::CameraLocation:
        case TermList::Rotation:
        case TermList::ControlPointReference:
            return 3;
        case TermList::Projection:
            return 2;
        case TermList::Scalebar:
            return 1;
        case TermList::None:
            break;
    }
    return 0;
}

}  // namespace SFM
}  // namespace quarvel

namespace quarvel {
namespace SFM {

bool cameraSees(const Calibration& calibration, const vector3<double>& point_in_camera) {
    if (calibration.type < 0 || calibration.type > 3) return true;
    return point_in_camera[2] > 0.0;
}

double unseenPointError(const Calibration& calibration) {
    // Twice the image's width plus height exceeds the distance between any two of its pixels;
    // a calibration without a size still gets a value far outside any usual image.
    const double size =
        static_cast<double>(calibration.width) + static_cast<double>(calibration.height);
    return size > 0.0 && std::isfinite(size) ? 2.0 * size : 1e5;
}

vector2<double> reprojectionError(const vector3<double>& point,
                                  const vector2<double>& measured,
                                  bool at_infinity,
                                  const RollingShutter& rolling_shutter,
                                  const Camera& camera,
                                  const Sensor& sensor,
                                  const Station& station) {
    const matrix3x3<double>& S = sensor.planeRotation;
    const matrix3x3<double>& R = camera.rotation;
    vector3<double> p;
    if (at_infinity) {
        p = S * (R * point);
    } else {
        p = S * (R * (point - station.center) - sensor.planeLocation);
    }
    if (!rolling_shutter.isZero()) {
        // The pose of the row the observation was read out at.
        const matrix4x4<double> at =
            rolling_shutter.poseForRow(sensor.calibration.height, measured[1]);
        if (at_infinity) {
            vector3<double> q;
            for (int r = 0; r < 3; ++r) q[r] = at(r, 0) * p[0] + at(r, 1) * p[1] + at(r, 2) * p[2];
            p = q;
        } else {
            p = at.transformPoint(p);
        }
    }
    const Calibration& k = sensor.calibration;
    if (cameraSees(k, p)) {
        const vector2<double> e = k.reprojectionError(p, measured);
        if (std::isfinite(e[0]) && std::isfinite(e[1])) return e;
    }
    const double unseen = unseenPointError(k);
    return {unseen, unseen};
}

}  // namespace SFM
}  // namespace quarvel
