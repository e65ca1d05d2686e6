#include "align/block_optimizer.h"
#include "align/detail/block_optimizer_detail.h"
#include "core/exceptions.h"
#include "core/rotation.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace quarvel {
namespace SFM {

namespace {

vector3<double> column(const matrix3x3<double>& m, int c) {
    return {m(0, c), m(1, c), m(2, c)};
}

vector3<double> unit(int i) {
    vector3<double> e;
    e[i] = 1.0;
    return e;
}

// An angle difference brought into [-180, 180] degrees.
double wrapDegrees(double a) {
    if (!std::isfinite(a)) return a;
    return a - 360.0 * std::round(a / 360.0);
}

// 2x3 matrix times vector.
struct Mat23 {
    double a[2][3] = {{0, 0, 0}, {0, 0, 0}};
    vector2<double> operator*(const vector3<double>& v) const {
        return {a[0][0] * v[0] + a[0][1] * v[1] + a[0][2] * v[2],
                a[1][0] * v[0] + a[1][1] * v[1] + a[1][2] * v[2]};
    }
    Mat23 operator*(const matrix3x3<double>& m) const {
        Mat23 r;
        for (int i = 0; i < 2; ++i) {
            for (int j = 0; j < 3; ++j) {
                r.a[i][j] = a[i][0] * m(0, j) + a[i][1] * m(1, j) + a[i][2] * m(2, j);
            }
        }
        return r;
    }
};

// Writes Jacobian columns of a term with m residuals, one parameter at a time.
class Columns {
public:
    Columns(double* out, int m) : begin_(out), out_(out), m_(m) {}
    // Sets every entry written so far to zero.
    void clearWritten() {
        if (out_ != nullptr) std::fill(begin_, out_, 0.0);
    }
    void add2(const vector2<double>& c) {
        if (out_ == nullptr) return;
        out_[0] = c[0];
        out_[1] = c[1];
        out_ += 2;
    }
    void add3(const vector3<double>& c) {
        if (out_ == nullptr) return;
        out_[0] = c[0];
        out_[1] = c[1];
        out_[2] = c[2];
        out_ += 3;
    }
    void add1(double c) {
        if (out_ == nullptr) return;
        *out_++ = c;
    }
    void zeros(int parameters) {
        if (out_ == nullptr) return;
        std::fill(out_, out_ + parameters * m_, 0.0);
        out_ += parameters * m_;
    }
    bool active() const { return out_ != nullptr; }

private:
    double* begin_;
    double* out_;
    int m_;
};

void writeCost(double* cost, const double* e, int m) {
    if (cost == nullptr) return;
    double s = 0;
    for (int i = 0; i < m; ++i) s += e[i] * e[i];
    *cost = 0.5 * s;
}

void writeResiduals(double* residuals, const double* e, int m) {
    if (residuals == nullptr) return;
    for (int i = 0; i < m; ++i) residuals[i] = -e[i];
}

vector3<double> angleDerivative(int convention,
                                const matrix3x3<double>& w,
                                const matrix3x3<double>& dw,
                                const double weights[3]) {
    vector3<double> d;
    if (convention == 1) {
        d = yprDerivative(w, dw);
    } else if (convention == 2) {
        d = opkDerivative(w, dw);
    } else {
        return d;
    }
    return {d[0] * weights[0], d[1] * weights[1], d[2] * weights[2]};
}

// The camera chain of one projection: the weighted error of a point (or direction) seen in an
// image, and its Jacobian columns for the sensor, station, camera, image and then the point's
// own columns (given as block-frame vectors), each block only when it has parameters.
void projection(const BlockOptimizer::Proxies& p,
                const ImageProxy& image,
                const vector3<double>& X,
                bool direction,
                const vector2<double>& measured,
                double w,
                const vector3<double>* point_columns,
                int point_column_count,
                double e[2],
                double* jacobian) {
    const CameraProxy& camera = p.cameras[image.camera];
    const SensorProxy& sensor = p.sensors[image.sensor];
    const StationProxy* station = camera.station >= 0 ? &p.stations[camera.station] : nullptr;
    const Calibration& K = sensor.calibration;
    const matrix3x3<double>& Rc = camera.rotation;
    const matrix3x3<double>& S = sensor.offset.rotation;
    const RollingShutter& rs = image.rollingShutter;

    const bool finite = !direction && station != nullptr;
    const vector3<double> d = finite ? X - station->position : X;
    vector3<double> q = Rc * d;
    if (finite) q -= sensor.offset.translation;
    const double t = RollingShutter::rowTime(K.height, measured[1]);
    vector3<double> z = S * q;
    if (finite) z -= rs.O * t;
    const matrix3x3<double> Q = rs.rotation(t);
    const vector3<double> pz = Q * z;
    vector2<double> err = K.reprojectionError(pz, measured);
    // A point at or behind the camera plane, or so near it that the division by depth overflows,
    // gets a large constant error with zero derivatives: the cost stays finite, and a step that
    // carries a point out of view costs more than any position in the image.
    const bool unseen = !cameraSees(K, pz) || !std::isfinite(err[0]) || !std::isfinite(err[1]);
    if (unseen) err = vector2<double>(unseenPointError(K), unseenPointError(K));
    e[0] = w * err[0];
    e[1] = w * err[1];
    if (jacobian == nullptr) return;

    Calibration::Derivatives D;
    K.projectionDerivatives(D, pz);
    Mat23 Jp;
    for (int c = 0; c < 3; ++c) {
        Jp.a[0][c] = D.du(c);
        Jp.a[1][c] = D.dv(c);
    }
    const Mat23 J1 = Jp * Q;
    Columns cols(jacobian, 2);

    if (sensor.parameterCount() != 0) {
        for (int bit = 0; bit < detail::kCalibrationBits; ++bit) {
            if ((sensor.fitMask >> bit) & 1) {
                cols.add2({w * D.du(3 + bit), w * D.dv(3 + bit)});
            }
        }
        const OffsetProxy& offset = sensor.offset;
        if (!offset.rotationFixed) {
            for (int k = 0; k < 3; ++k) cols.add2((J1 * (offset.derivatives.d[k] * q)) * w);
        }
        if (!offset.translationFixed) {
            for (int i = 0; i < 3; ++i) {
                cols.add2(finite ? (J1 * column(S, i)) * (-w) : vector2<double>());
            }
        }
    }
    const Mat23 JS = J1 * S;
    if (!direction && station != nullptr && !station->fixed) {
        const Mat23 JSR = JS * Rc;
        if (station->onSphere) {
            cols.add2((JSR * station->u) * (-w));
            cols.add2((JSR * station->v) * (-w));
        } else {
            for (int i = 0; i < 3; ++i) cols.add2((JSR * unit(i)) * (-w));
        }
    }
    if (!camera.fixed) {
        for (int k = 0; k < 3; ++k) cols.add2((JS * (camera.derivatives.d[k] * d)) * w);
    }
    if (!image.rotationRateFixed) {
        double dq[27];
        rs.rotationDerivatives(dq, t);
        for (int k = 0; k < 3; ++k) {
            matrix3x3<double> Dk;
            std::memcpy(Dk.m, dq + 9 * k, sizeof(Dk.m));
            cols.add2((Jp * (Dk * z)) * w);
        }
    }
    if (!image.translationRateFixed) {
        for (int i = 0; i < 3; ++i) {
            cols.add2(finite ? (Jp * column(Q, i)) * (-w * t) : vector2<double>());
        }
    }
    if (point_column_count > 0) {
        const Mat23 JSR = JS * Rc;
        for (int i = 0; i < point_column_count; ++i) cols.add2((JSR * point_columns[i]) * w);
    }
    if (unseen) cols.clearWritten();
}

// Distance residual between the two ends of a scale bar, ends of either kind.
void scalebarResidual(const BlockOptimizer::Proxies& p,
                      const BlockOptimizer::Scalebar& bar,
                      double* cost,
                      double* residuals,
                      double* jacobian) {
    const TransformProxy& tr = p.transform;
    const auto position = [&](std::int32_t index, std::int32_t kind) {
        return kind == 0 ? p.controlPoints[index].position : p.stations[index].position;
    };
    const vector3<double> d = position(bar.end0, bar.kind0) - position(bar.end1, bar.kind1);
    const double L = d.norm();
    const double s = tr.scale;
    const double e = (s * L - bar.length) * bar.weight;
    writeCost(cost, &e, 1);
    writeResiduals(residuals, &e, 1);
    if (jacobian == nullptr) return;
    Columns cols(jacobian, 1);
    if (!tr.rotationFixed) cols.zeros(3);
    if (!tr.scaleFixed) cols.add1(bar.weight * L);
    if (!tr.translationFixed) cols.zeros(3);
    // Coincident ends have no direction: their columns stay zero rather than 0/0.
    const double f = L > 0 ? s * bar.weight / L : 0.0;
    const std::int32_t ends[2] = {bar.end0, bar.end1};
    const std::int32_t kinds[2] = {bar.kind0, bar.kind1};
    for (int kind = 0; kind < 2; ++kind) {
        for (int j = 0; j < 2; ++j) {
            if (kinds[j] != kind) continue;
            const double sign = j == 0 ? 1.0 : -1.0;
            if (kind == 0) {
                const ControlPointProxy& cp = p.controlPoints[ends[j]];
                if (cp.fixed) continue;
                vector3<double> c[3];
                cp.positionDerivative(c);
                for (int i = 0; i < 3; ++i) cols.add1(sign * f * d.dot(c[i]));
            } else {
                const StationProxy& st = p.stations[ends[j]];
                if (st.fixed) continue;
                if (st.onSphere) {
                    cols.add1(sign * f * st.u.dot(d));
                    cols.add1(sign * f * st.v.dot(d));
                } else {
                    for (int i = 0; i < 3; ++i) cols.add1(sign * f * d[i]);
                }
            }
        }
    }
}

void rotationReferenceResidual(const BlockOptimizer::Proxies& p,
                               const BlockOptimizer::RotationReference& ref,
                               double* cost,
                               double* residuals,
                               double* jacobian) {
    const TransformProxy& tr = p.transform;
    const CameraProxy& camera = p.cameras[ref.camera];
    const AntennaProxy& antenna = p.antennas[camera.antenna];
    const matrix3x3<double>& M = ref.frame;
    const matrix3x3<double>& G = tr.rotation;
    const matrix3x3<double> RcT = camera.rotation.transposedCopy();
    const matrix3x3<double>& A = antenna.rotation;
    const matrix3x3<double> W = M * G * RcT * A;
    vector3<double> a;
    if (ref.convention == 1) {
        a = yprFromRotation(W);
    } else if (ref.convention == 2) {
        a = opkFromRotation(W);
    }
    // Every angle is compared modulo a full turn: a kappa or roll of 179 against -179 is two
    // degrees off, not 358.
    double e[3];
    for (int i = 0; i < 3; ++i) e[i] = ref.angleWeights[i] * wrapDegrees(a[i] - ref.angles[i]);
    writeCost(cost, e, 3);
    writeResiduals(residuals, e, 3);
    if (jacobian == nullptr) return;
    Columns cols(jacobian, 3);
    if (!tr.rotationFixed) {
        for (int k = 0; k < 3; ++k) {
            cols.add3(angleDerivative(
                ref.convention, W, M * tr.derivatives.d[k] * RcT * A, ref.angleWeights));
        }
    }
    if (!tr.scaleFixed) cols.zeros(1);
    if (!tr.translationFixed) cols.zeros(3);
    if (!antenna.fixed) {
        cols.zeros(3);
        for (int k = 0; k < 3; ++k) {
            cols.add3(angleDerivative(
                ref.convention, W, M * G * RcT * antenna.derivatives.d[k], ref.angleWeights));
        }
    }
    if (!camera.fixed) {
        for (int k = 0; k < 3; ++k) {
            cols.add3(angleDerivative(ref.convention,
                                      W,
                                      M * G * camera.derivatives.d[k].transposedCopy() * A,
                                      ref.angleWeights));
        }
    }
}

void sensorReferenceResidual(const BlockOptimizer::Proxies& p,
                             const BlockOptimizer::SensorReference& ref,
                             double* cost,
                             double* residuals,
                             double* jacobian) {
    const SensorProxy& sensor = p.sensors[ref.sensor];
    const int n = static_cast<int>(sensor.parameterCount());
    double e[64] = {};
    double w[64] = {};
    int k = 0;
    for (int bit = 0; bit <= 14; ++bit) {
        if (!((sensor.fitMask >> bit) & 1)) continue;
        w[k] = detail::coefficient(ref.weights, bit);
        e[k] = (detail::coefficient(sensor.calibration, bit) -
                detail::coefficient(ref.referenceValues, bit)) *
               w[k];
        ++k;
    }
    writeCost(cost, e, k);
    writeResiduals(residuals, e, n);
    if (jacobian == nullptr) return;
    std::fill(jacobian, jacobian + n * n, 0.0);
    for (int i = 0; i < k; ++i) jacobian[i * n + i] = w[i];
}

void antennaReferenceResidual(const BlockOptimizer::Proxies& p,
                              const BlockOptimizer::AntennaReference& ref,
                              double* cost,
                              double* residuals,
                              double* jacobian) {
    const AntennaProxy& antenna = p.antennas[ref.antenna];
    const matrix3x3<double> refT = ref.referenceRotation.transposedCopy();
    const matrix3x3<double> D = antenna.rotation * refT;
    const vector3<double> ypr = yprFromRotation(D);
    double e[6];
    for (int k = 0; k < 3; ++k) {
        e[k] = ref.offsetWeights[k] * (antenna.leverArm[k] - ref.referenceOffset[k]);
    }
    e[3] = ref.angleWeights[0] * wrapDegrees(ypr[0]);
    e[4] = ref.angleWeights[1] * ypr[1];
    e[5] = ref.angleWeights[2] * ypr[2];
    writeCost(cost, e, 6);
    writeResiduals(residuals, e, 6);
    if (jacobian == nullptr || antenna.fixed) return;
    std::fill(jacobian, jacobian + 36, 0.0);
    for (int k = 0; k < 3; ++k) jacobian[k * 6 + k] = ref.offsetWeights[k];
    for (int k = 0; k < 3; ++k) {
        const vector3<double> d = yprDerivative(D, antenna.derivatives.d[k] * refT);
        double* col = jacobian + (3 + k) * 6;
        col[3] = ref.angleWeights[0] * d[0];
        col[4] = ref.angleWeights[1] * d[1];
        col[5] = ref.angleWeights[2] * d[2];
    }
}

void cameraReferenceResidual(const BlockOptimizer::Proxies& p,
                             const BlockOptimizer::Reference& ref,
                             double* cost,
                             double* residuals,
                             double* jacobian) {
    const TransformProxy& tr = p.transform;
    const CameraProxy& camera = p.cameras[ref.index];
    const AntennaProxy& antenna = p.antennas[camera.antenna];
    const StationProxy& station = p.stations[camera.station];
    const matrix3x3<double>& RT = tr.rotation;
    const matrix3x3<double> RcT = camera.rotation.transposedCopy();
    const matrix3x3<double>& W = ref.weight;
    const vector3<double> v = station.position * tr.scale + RcT * antenna.leverArm;
    const vector3<double> x = RT * v + tr.translation;
    const vector3<double> ev = W * (x - ref.position);
    const double e[3] = {ev[0], ev[1], ev[2]};
    writeCost(cost, e, 3);
    writeResiduals(residuals, e, 3);
    if (jacobian == nullptr) return;
    Columns cols(jacobian, 3);
    if (!tr.rotationFixed) {
        for (int k = 0; k < 3; ++k) cols.add3(W * (tr.derivatives.d[k] * v));
    }
    if (!tr.scaleFixed) cols.add3(W * (RT * station.position));
    if (!tr.translationFixed) {
        for (int k = 0; k < 3; ++k) cols.add3(column(W, k));
    }
    const matrix3x3<double> WRT = W * RT;
    if (!antenna.fixed) {
        for (int k = 0; k < 3; ++k) cols.add3(WRT * (RcT * unit(k)));
        cols.zeros(3);
    }
    if (!station.fixed) {
        if (station.onSphere) {
            cols.add3((WRT * station.u) * tr.scale);
            cols.add3((WRT * station.v) * tr.scale);
        } else {
            for (int k = 0; k < 3; ++k) cols.add3((WRT * unit(k)) * tr.scale);
        }
    }
    if (!camera.fixed) {
        for (int k = 0; k < 3; ++k) {
            cols.add3(WRT * (camera.derivatives.d[k].transposedCopy() * antenna.leverArm));
        }
    }
}

void controlPointReferenceResidual(const BlockOptimizer::Proxies& p,
                                   const BlockOptimizer::Reference& ref,
                                   double* cost,
                                   double* residuals,
                                   double* jacobian) {
    const TransformProxy& tr = p.transform;
    const ControlPointProxy& cp = p.controlPoints[ref.index];
    const matrix3x3<double>& RT = tr.rotation;
    const matrix3x3<double>& W = ref.weight;
    const vector3<double> sX = cp.position * tr.scale;
    const vector3<double> x = RT * sX + tr.translation;
    const vector3<double> ev = W * (x - ref.position);
    const double e[3] = {ev[0], ev[1], ev[2]};
    writeCost(cost, e, 3);
    writeResiduals(residuals, e, 3);
    if (jacobian == nullptr) return;
    Columns cols(jacobian, 3);
    if (!tr.rotationFixed) {
        for (int k = 0; k < 3; ++k) cols.add3(W * (tr.derivatives.d[k] * sX));
    }
    if (!tr.scaleFixed) cols.add3(W * (RT * cp.position));
    if (!tr.translationFixed) {
        for (int k = 0; k < 3; ++k) cols.add3(column(W, k));
    }
    if (!cp.fixed) {
        vector3<double> c[3];
        cp.positionDerivative(c);
        const matrix3x3<double> WRT = W * RT;
        for (int k = 0; k < 3; ++k) cols.add3((WRT * c[k]) * tr.scale);
    }
}

// Adds a thread's partial sum into a shared total without a lock.
void atomicAdd(std::atomic<double>& total, double value) {
    double current = total.load(std::memory_order_relaxed);
    while (!total.compare_exchange_weak(current, current + value, std::memory_order_relaxed)) {
    }
}

// Runs body(i) for i in [0, n) with each thread taking one contiguous share, storing the first
// exception and rethrowing it after the loop.
template <class Body>
void contiguousParallel(std::size_t n, Body&& body) {
    if (n == 0) return;
    StoredException failure;
#pragma omp parallel
    {
        const auto threads = static_cast<std::size_t>(omp_get_num_threads());
        const auto thread = static_cast<std::size_t>(omp_get_thread_num());
        const std::size_t chunk = (n + threads - 1) / threads;
        const std::size_t begin = std::min(n, thread * chunk);
        const std::size_t end = std::min(n, begin + chunk);
        try {
            body(begin, end);
        } catch (const std::exception& e) {
            failure.store(e);
        } catch (...) {
            failure.storeUnknown();
        }
    }
    failure.rethrow();
}

}  // namespace

void BlockOptimizer::tiePointResidual(const Proxies& p,
                                      const Obs& observation,
                                      const vector3<double>& point,
                                      bool at_infinity,
                                      double* cost,
                                      double* residuals,
                                      double* jacobian) const {
    const ImageProxy& image = p.images[imageIndex[observation.image]];
    double w = settings.projectionWeight;
    if (observation.size != 0) w /= observation.size;
    vector3<double> columns[3];
    int column_count = 0;
    if (jacobian != nullptr) {
        if (at_infinity) {
            directionTangentBasis(point, columns[0], columns[1]);
            column_count = 2;
        } else {
            compressedPointDerivative(point, columns);
            column_count = 3;
        }
    }
    double e[2];
    projection(p,
               image,
               point,
               at_infinity,
               {observation.x, observation.y},
               w,
               columns,
               column_count,
               e,
               jacobian);
    const double s2 = e[0] * e[0] + e[1] * e[1];
    if (settings.lossKind == 1 || settings.lossKind == 2) {
        const double b = settings.lossScale;
        double rho = s2;
        double drho = 1.0;
        if (settings.lossKind == 1) {
            if (s2 >= b * b) {
                const double r = std::sqrt(s2);
                rho = 2 * b * r - b * b;
                drho = b / r;
            }
        } else {
            const double b2 = b * b;
            rho = b2 * std::log1p(s2 / b2);
            drho = 1.0 / (1.0 + s2 / b2);
        }
        // At a zero error both losses tend to the plain square.
        double alpha = 1.0;
        double c = 0.0;
        if (s2 > 0) {
            alpha = std::sqrt(rho / s2);
            c = (drho - alpha * alpha) / (s2 * alpha);
        }
        if (jacobian != nullptr) {
            const std::size_t count = jacobianLength(p, observation, at_infinity);
            for (std::size_t k = 0; k < count; k += 2) {
                const double j0 = jacobian[k], j1 = jacobian[k + 1];
                const double ej = e[0] * j0 + e[1] * j1;
                jacobian[k] = alpha * j0 + c * ej * e[0];
                jacobian[k + 1] = alpha * j1 + c * ej * e[1];
            }
        }
        e[0] *= alpha;
        e[1] *= alpha;
        if (cost != nullptr) *cost = 0.5 * rho;
    } else if (cost != nullptr) {
        *cost = 0.5 * s2;
    }
    writeResiduals(residuals, e, 2);
}

std::size_t BlockOptimizer::jacobianLength(const Proxies& p,
                                           const Obs& observation,
                                           bool at_infinity) const {
    const ImageProxy& image = p.images[imageIndex[observation.image]];
    const CameraProxy& camera = p.cameras[image.camera];
    std::size_t n = p.sensors[image.sensor].parameterCount();
    if (!at_infinity && camera.station >= 0) n += p.stations[camera.station].parameterCount();
    n += camera.parameterCount() + image.parameterCount() + (at_infinity ? 2 : 3);
    return 2 * n;
}

void BlockOptimizer::termsA(std::vector<std::size_t>& terms) const {
    const std::size_t r = antennaReferences.size() + sensorReferences.size() +
                          cameraReferences.size() + rotationReferences.size() +
                          controlPointReferences.size() + controlPointProjections.size() +
                          scalebars.size();
    terms.resize(r);
    for (std::size_t i = 0; i < r; ++i) terms[i] = i;
}

bool BlockOptimizer::alignerPoint(std::size_t point, std::uint32_t& index, bool& line) const {
    if (point < points.size()) {
        index = points[point].index;
        line = false;
        return true;
    }
    point -= points.size();
    if (point < lines.size()) {
        index = lines[point].index;
        line = true;
        return true;
    }
    return false;
}

void BlockOptimizer::termsB(std::size_t point, std::vector<std::size_t>& terms) const {
    terms.clear();
    std::uint32_t index = 0;
    bool line = false;
    if (!alignerPoint(point, index, line)) return;
    if (index >= aligner->points.size()) throw memory_error("Out of range point id");
    const std::uint64_t track = aligner->points[index].track;
    if (track + 1 >= aligner->ofs.size()) throw memory_error("Out of range track id");
    const std::uint64_t begin = aligner->ofs[track];
    const std::uint64_t end = aligner->ofs[track + 1];
    if (begin > end || end > aligner->obs.size()) throw memory_error("Out of range track id");
    for (std::uint64_t id = begin; id < end; ++id) {
        const std::uint32_t image = aligner->obs[id].image;
        // Observations of images dropped from the block stay behind; they take no part.
        if (image < imageIndex.size() && imageIndex[image] != -1) terms.push_back(id);
    }
}

void BlockOptimizer::termBlocksA(std::size_t term, std::vector<std::size_t>& blocks) const {
    blocks.clear();
    const Proxies& p = proxies;
    const auto add = [&](std::int64_t block) {
        if (block >= 0) blocks.push_back(static_cast<std::size_t>(block));
    };
    const auto addTransform = [&] {
        if (p.transform.parameterCount() != 0) add(p.transform.block);
    };
    const auto [list, i] = resolveTerm(term);
    switch (list) {
        case TermList::Antenna: {
            const AntennaProxy& a = p.antennas[antennaReferences[i].antenna];
            if (!a.fixed) add(a.block);
            return;
        }
        case TermList::Sensor: {
            const SensorProxy& s = p.sensors[sensorReferences[i].sensor];
            if (s.parameterCount() != 0) add(s.block);
            return;
        }
        case TermList::CameraLocation: {
            const CameraProxy& c = p.cameras[cameraReferences[i].index];
            addTransform();
            if (!p.antennas[c.antenna].fixed) add(p.antennas[c.antenna].block);
            if (!p.stations[c.station].fixed) add(p.stations[c.station].block);
            if (!c.fixed) add(c.block);
            return;
        }
        case TermList::Rotation: {
            const CameraProxy& c = p.cameras[rotationReferences[i].camera];
            addTransform();
            if (!p.antennas[c.antenna].fixed) add(p.antennas[c.antenna].block);
            if (!c.fixed) add(c.block);
            return;
        }
        case TermList::ControlPointReference: {
            const ControlPointProxy& cp = p.controlPoints[controlPointReferences[i].index];
            addTransform();
            if (!cp.fixed) add(cp.block);
            return;
        }
        case TermList::Projection: {
            const Projection& pr = controlPointProjections[i];
            const ImageProxy& m = p.images[imageIndex[pr.image]];
            const CameraProxy& c = p.cameras[m.camera];
            const SensorProxy& s = p.sensors[m.sensor];
            const ControlPointProxy& cp = p.controlPoints[pr.controlPoint];
            if (s.parameterCount() != 0) add(s.block);
            if (!cp.atInfinity && c.station >= 0 && !p.stations[c.station].fixed) {
                add(p.stations[c.station].block);
            }
            if (!c.fixed) add(c.block);
            if (m.parameterCount() != 0) add(m.block);
            if (!cp.fixed) add(cp.block);
            return;
        }
        case TermList::Scalebar: {
            const Scalebar& bar = scalebars[i];
            addTransform();
            const std::int32_t ends[2] = {bar.end0, bar.end1};
            const std::int32_t kinds[2] = {bar.kind0, bar.kind1};
            for (int kind = 0; kind < 2; ++kind) {
                for (int j = 0; j < 2; ++j) {
                    if (kinds[j] != kind) continue;
                    if (kind == 0 && !p.controlPoints[ends[j]].fixed) {
                        add(p.controlPoints[ends[j]].block);
                    }
                    if (kind == 1 && !p.stations[ends[j]].fixed) add(p.stations[ends[j]].block);
                }
            }
            return;
        }
        case TermList::None:
            return;
    }
}

void BlockOptimizer::termBlocksB(std::size_t point,
                                 std::size_t term,
                                 std::vector<std::size_t>& blocks) const {
    blocks.clear();
    std::uint32_t index = 0;
    bool line = false;
    if (!alignerPoint(point, index, line)) return;
    const Proxies& p = proxies;
    const ImageProxy& m = p.images[imageIndex[aligner->obs[term].image]];
    const CameraProxy& c = p.cameras[m.camera];
    const SensorProxy& s = p.sensors[m.sensor];
    if (s.parameterCount() != 0) blocks.push_back(static_cast<std::size_t>(s.block));
    if (!line && c.station >= 0 && !p.stations[c.station].fixed) {
        blocks.push_back(static_cast<std::size_t>(p.stations[c.station].block));
    }
    if (!c.fixed) blocks.push_back(static_cast<std::size_t>(c.block));
    if (m.parameterCount() != 0) blocks.push_back(static_cast<std::size_t>(m.block));
    blocks.push_back(parameterBlocks.size() + point);
}

void BlockOptimizer::evaluateTerm(
    const Proxies& p, std::size_t term, double* cost, double* residuals, double* jacobian) const {
    const auto [list, i] = resolveTerm(term);
    switch (list) {
        case TermList::Antenna:
            antennaReferenceResidual(p, antennaReferences[i], cost, residuals, jacobian);
            return;
        case TermList::Sensor:
            sensorReferenceResidual(p, sensorReferences[i], cost, residuals, jacobian);
            return;
        case TermList::CameraLocation:
            cameraReferenceResidual(p, cameraReferences[i], cost, residuals, jacobian);
            return;
        case TermList::Rotation:
            rotationReferenceResidual(p, rotationReferences[i], cost, residuals, jacobian);
            return;
        case TermList::ControlPointReference:
            controlPointReferenceResidual(p, controlPointReferences[i], cost, residuals, jacobian);
            return;
        case TermList::Projection: {
            const Projection& pr = controlPointProjections[i];
            const ControlPointProxy& cp = p.controlPoints[pr.controlPoint];
            vector3<double> columns[3];
            int count = 0;
            if (jacobian != nullptr && !cp.fixed) {
                if (cp.atInfinity) {
                    cp.tangentBasis(columns[0], columns[1]);
                    count = 2;
                } else {
                    cp.positionDerivative(columns);
                    count = 3;
                }
            }
            double e[2];
            projection(p,
                       p.images[imageIndex[pr.image]],
                       cp.position,
                       cp.atInfinity,
                       {pr.x, pr.y},
                       pr.weight,
                       columns,
                       count,
                       e,
                       jacobian);
            writeCost(cost, e, 2);
            writeResiduals(residuals, e, 2);
            return;
        }
        case TermList::Scalebar:
            scalebarResidual(p, scalebars[i], cost, residuals, jacobian);
            return;
        case TermList::None:
            return;
    }
}

void BlockOptimizer::evaluateA(std::size_t term,
                               double* cost,
                               double* residuals,
                               double* jacobian) const {
    evaluateTerm(proxies, term, cost, residuals, jacobian);
}

void BlockOptimizer::evaluateB(
    std::size_t point, std::size_t term, double* cost, double* residuals, double* jacobian) const {
    std::uint32_t index = 0;
    bool line = false;
    if (!alignerPoint(point, index, line)) return;
    tiePointResidual(proxies,
                     aligner->obs[term],
                     aligner->points[index].position,
                     line,
                     cost,
                     residuals,
                     jacobian);
}

void BlockOptimizer::walkStep(Proxies& p, const double* step) const {
    for (const auto& entry : parameterBlocks) {
        const auto i = static_cast<std::size_t>(entry.second);
        switch (entry.first) {
            case kTransform:
                p.transform.applyStep(step);
                step += p.transform.parameterCount();
                break;
            case kAntenna:
                p.antennas[i].applyStep(step);
                step += p.antennas[i].parameterCount();
                break;
            case kSensor:
                p.sensors[i].applyStep(step);
                step += p.sensors[i].parameterCount();
                break;
            case kStation:
                p.stations[i].applyStep(step);
                step += p.stations[i].parameterCount();
                break;
            case kCamera:
                p.cameras[i].applyStep(step);
                step += p.cameras[i].parameterCount();
                break;
            case kImage:
                p.images[i].applyStep(step);
                step += p.images[i].parameterCount();
                break;
            default:
                p.controlPoints[i].applyStep(step);
                step += p.controlPoints[i].parameterCount();
                break;
        }
    }
}

std::size_t BlockOptimizer::stepSizeA() const {
    std::size_t n = 0;
    for (std::size_t b = 0; b < parameterBlocks.size(); ++b) n += blockSize(b);
    return n;
}

double BlockOptimizer::tiePointCost(const Proxies& p, const double* step) const {
    std::atomic<double> total{0.0};
    const double* point_steps = step != nullptr ? step + stepSizeA() : nullptr;
    const double* line_steps = point_steps != nullptr ? point_steps + 3 * points.size() : nullptr;
    const auto sumTrack = [&](std::uint32_t index, const vector3<double>& x, bool line) {
        const Point& pt = aligner->points[index];
        if (static_cast<std::uint64_t>(pt.track) + 1 >= aligner->ofs.size()) {
            throw memory_error("Out of range track id");
        }
        const std::uint64_t begin = aligner->ofs[pt.track];
        const std::uint64_t end =
            std::min<std::uint64_t>(aligner->ofs[pt.track + 1], aligner->obs.size());
        double sum = 0;
        for (std::uint64_t id = begin; id < end; ++id) {
            const Obs& o = aligner->obs[id];
            if (o.image >= imageIndex.size() || imageIndex[o.image] == -1) continue;
            double c = 0;
            tiePointResidual(p, o, x, line, &c, nullptr, nullptr);
            sum += c;
        }
        return sum;
    };
    contiguousParallel(points.size(), [&](std::size_t begin, std::size_t end) {
        double sum = 0;
        for (std::size_t i = begin; i < end; ++i) {
            const std::uint32_t index = points[i].index;
            vector3<double> x = aligner->points[index].position;
            if (point_steps != nullptr) applyCompressedStep(x, point_steps + 3 * i);
            sum += sumTrack(index, x, false);
        }
        atomicAdd(total, sum);
    });
    contiguousParallel(lines.size(), [&](std::size_t begin, std::size_t end) {
        double sum = 0;
        for (std::size_t i = begin; i < end; ++i) {
            const std::uint32_t index = lines[i].index;
            vector3<double> x = aligner->points[index].position;
            if (line_steps != nullptr) {
                applyDirectionStep(x, line_steps[2 * i], line_steps[2 * i + 1]);
            }
            sum += sumTrack(index, x, true);
        }
        atomicAdd(total, sum);
    });
    return total.load();
}

double BlockOptimizer::cost(const double* step) {
    Proxies copy = proxies;
    if (step != nullptr) walkStep(copy, step);
    std::vector<std::size_t> terms;
    termsA(terms);
    double total = 0;
    for (std::size_t t : terms) {
        double c = 0;
        evaluateTerm(copy, t, &c, nullptr, nullptr);
        total += c;
    }
    return total + tiePointCost(copy, step);
}

void BlockOptimizer::applyStep(const double* step) {
    walkStep(proxies, step);
    const double* point_steps = step + stepSizeA();
    const double* line_steps = point_steps + 3 * points.size();
    contiguousParallel(points.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            applyCompressedStep(aligner->points[points[i].index].position, point_steps + 3 * i);
        }
    });
    contiguousParallel(lines.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            applyDirectionStep(
                aligner->points[lines[i].index].position, line_steps[2 * i], line_steps[2 * i + 1]);
        }
    });
}

}  // namespace SFM
}  // namespace quarvel
