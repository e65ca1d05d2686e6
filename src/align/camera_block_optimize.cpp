#include "align/block_optimizer.h"
#include "align/camera_block.h"
#include "align/detail/pose_geometry.h"
#include "core/exceptions.h"
#include "core/linear_algebra.h"
#include "core/rotation.h"

#include <atomic>
#include <cmath>
#include <iostream>
#include <map>
#include <vector>

namespace quarvel {

namespace {

// The residual of a usable observation divided by its size.
vector2<double> normalisedResidual(const CameraBlock& b, const SFM::Point& p, const SFM::Obs& o) {
    const SFM::Image& m = b.images[o.image];
    const SFM::Camera& cam = b.cameras[m.cameraIndex];
    vector2<double> r = SFM::reprojectionError(p.position,
                                               {o.x, o.y},
                                               p.isDirection,
                                               m.rollingShutter,
                                               cam,
                                               b.sensors[m.sensorIndex],
                                               b.stations[cam.stationIndex]);
    if (o.size != 0) r = r * (1.0 / o.size);
    return r;
}

bool candidate(const SFM::Point& p) {
    return (p.flags & SFM::kPointValid) && !(p.flags & SFM::kPointExcluded);
}

}  // namespace

void CameraBlock::mergeAntennas() {
    std::vector<std::size_t> weight(antennas.size(), 0);
    for (const SFM::Camera& c : cameras) {
        if (c.antennaIndex < antennas.size()) ++weight[c.antennaIndex];
    }
    std::vector<SFM::Antenna> merged;
    std::vector<double> total;
    std::map<std::uint64_t, std::size_t> by_key;
    std::vector<std::int64_t> new_index(antennas.size(), -1);
    for (std::size_t i = 0; i < antennas.size(); ++i) {
        if (weight[i] == 0) continue;
        const SFM::Antenna& a = antennas[i];
        const double w = static_cast<double>(weight[i]);
        auto found = by_key.find(a.sensorKey);
        if (found == by_key.end()) {
            SFM::Antenna m = a;
            m.location = a.location * w;
            m.rotation = a.rotation * w;
            by_key[a.sensorKey] = merged.size();
            new_index[i] = static_cast<std::int64_t>(merged.size());
            merged.push_back(m);
            total.push_back(w);
        } else {
            SFM::Antenna& m = merged[found->second];
            m.location += a.location * w;
            m.rotation = m.rotation + a.rotation * w;
            total[found->second] += w;
            new_index[i] = static_cast<std::int64_t>(found->second);
        }
    }
    for (std::size_t i = 0; i < merged.size(); ++i) {
        merged[i].location = merged[i].location * (1.0 / total[i]);
        merged[i].rotation = merged[i].rotation * (1.0 / total[i]);
        merged[i].rotation = rotationFromVector(rotationVectorFromMatrix(merged[i].rotation));
    }
    for (SFM::Camera& c : cameras) {
        if (c.antennaIndex < new_index.size() && new_index[c.antennaIndex] >= 0) {
            c.antennaIndex = static_cast<std::uint64_t>(new_index[c.antennaIndex]);
        }
    }
    antennas.swap(merged);
}

bool CameraBlock::optimize(int max_iterations,
                           int loss_kind,
                           bool adaptive_fitting,
                           bool fit_rolling_shutter,
                           bool verbose,
                           double tolerance,
                           double loss_scale,
                           SFM::Progress* progress) {
    SFM::BlockOptimizer::Settings s;
    s.verbosity = verbose ? 2 : 1;
    s.tolerance = tolerance;
    s.maxIterations = max_iterations;
    s.lossKind = loss_kind;
    s.lossScale = loss_scale;
    s.projectionWeight = tiePointWeight;
    s.fitSensorReference = adaptive_fitting;
    s.computeCovariance = false;
    s.fitRollingShutter = fit_rolling_shutter;
    SFM::BlockOptimizer optimizer(this);
    return optimizer.run(s, progress);
}

bool CameraBlock::estimateCovariance() {
    // The optimizer's defaults (tolerance 1e-6, no robust loss, nothing extra fitted) otherwise.
    SFM::BlockOptimizer::Settings s;
    s.verbosity = 0;
    s.maxIterations = 0;
    s.projectionWeight = tiePointWeight;
    s.computeCovariance = true;
    SFM::BlockOptimizer optimizer(this);
    return optimizer.run(s, nullptr);
}

bool CameraBlock::optimizeStructure() {
    // The optimizer's defaults otherwise; tie points keep weight 1 here whatever the block says.
    SFM::BlockOptimizer::Settings s;
    s.verbosity = 0;
    s.maxIterations = 50;
    SFM::BlockOptimizer optimizer(this);
    return optimizer.estimateTransform(s, nullptr);
}

std::size_t CameraBlock::removeFarPoints(double threshold) {
    const double t2 = threshold * threshold;
    std::atomic<std::size_t> removed{0};
    const auto count = static_cast<std::int64_t>(points.size());
#pragma omp parallel
    {
        std::size_t mine = 0;
#pragma omp for schedule(dynamic, 100)
        for (std::int64_t i = 0; i < count; ++i) {
            SFM::Point& p = points[i];
            if (!candidate(p)) continue;
            const ObservationRange range = observations(p);
            for (std::uint64_t j = range.begin; j < range.end; ++j) {
                if (!usableImage(obs[j].image)) continue;
                const vector2<double> r = normalisedResidual(*this, p, obs[j]);
                if (r[0] * r[0] + r[1] * r[1] > t2) {
                    p.flags &= ~SFM::kPointValid;
                    ++mine;
                    break;
                }
            }
        }
        removed += mine;
    }
    return removed.load();
}

std::size_t CameraBlock::removeInaccuratePoints(double threshold) {
    std::atomic<std::size_t> removed{0};
    const auto count = static_cast<std::int64_t>(points.size());
#pragma omp parallel
    {
        std::size_t mine = 0;
#pragma omp for schedule(dynamic, 100)
        for (std::int64_t i = 0; i < count; ++i) {
            SFM::Point& p = points[i];
            if (!candidate(p) || p.isDirection) continue;
            double A[9] = {};
            std::size_t n = 0;
            {
                const ObservationRange range = observations(p);
                for (std::uint64_t j = range.begin; j < range.end; ++j) {
                    if (!usableImage(obs[j].image)) continue;
                    const SFM::Image& m = images[obs[j].image];
                    const SFM::Sensor& sen = sensors[m.sensorIndex];
                    const SFM::detail::ImagePose pose = SFM::detail::imagePose(*this, m);
                    const matrix3x3<double>& R = pose.R;
                    Calibration::Derivatives d;
                    sen.calibration.projectionDerivatives(d, R * (p.position - pose.c));
                    double G[2][3];
                    for (int k = 0; k < 3; ++k) {
                        G[0][k] = d.du(0) * R(0, k) + d.du(1) * R(1, k) + d.du(2) * R(2, k);
                        G[1][k] = d.dv(0) * R(0, k) + d.dv(1) * R(1, k) + d.dv(2) * R(2, k);
                    }
                    for (int r = 0; r < 3; ++r) {
                        for (int k = 0; k < 3; ++k)
                            A[r * 3 + k] += G[0][r] * G[0][k] + G[1][r] * G[1][k];
                    }
                    ++n;
                }
            }
            bool drop = n < 2;
            if (!drop) {
                double s[3];
                double work[6];
                computeSvd(A, 3, 3, 3, s, nullptr, 3, nullptr, 3, work);
                const double norm = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
                const double weakest = norm < 1e-20 ? 0.0 : std::min({s[0], s[1], s[2]}) / norm;
                drop = threshold > weakest;
            }
            if (drop) {
                p.flags &= ~SFM::kPointValid;
                ++mine;
            }
        }
        removed += mine;
    }
    return removed.load();
}

double CameraBlock::rmsReprojectionError() const {
    double sum = 0;
    std::uint64_t count = 1;
    for (const SFM::Point& p : points) {
        if (!(p.flags & SFM::kPointValid)) continue;
        const ObservationRange range = observations(p);
        for (std::uint64_t j = range.begin; j < range.end; ++j) {
            if (!usableImage(obs[j].image)) continue;
            const vector2<double> r = normalisedResidual(*this, p, obs[j]);
            sum += r[0] * r[0] + r[1] * r[1];
            ++count;
        }
    }
    return std::sqrt(sum / static_cast<double>(count));
}

std::int64_t CameraBlock::addPoints(const AlignmentSettings& settings, double threshold) {
    const std::size_t a = triangulatePoints(threshold);
    const std::size_t b = removeFarPoints(threshold);
    const std::size_t c = removeInaccuratePoints(1e-6);
    const std::size_t d = removePointsBehindCameras();
    const std::size_t e = removeUnsupportedPairPoints();
    if (settings.verbose) {
        std::cout << "adding " << a << " points, " << b << " far (" << threshold << " threshold), "
                  << c << " inaccurate, " << d << " invisible, " << e << " weak" << std::endl;
    }
    triangulateControlPoints();
    return static_cast<std::int64_t>(a) - static_cast<std::int64_t>(b + c + d + e);
}

std::size_t CameraBlock::removeBadPoints(const AlignmentSettings& settings, double threshold) {
    const std::size_t a = removeFarPoints(threshold);
    const std::size_t b = removeInaccuratePoints(1e-6);
    const std::size_t c = removePointsBehindCameras();
    if (settings.verbose) {
        std::cout << "removing " << (a + b + c) << " points, " << a << " far (" << threshold
                  << " threshold), " << b << " inaccurate, " << c << " invisible" << std::endl;
    }
    return a + b + c;
}

void CameraBlock::retriangulatePoints(const AlignmentSettings& settings) {
    invalidateAllPoints();
    addPoints(settings, settings.modelThreshold);
    removeWeakPoints(settings.minPointObservations);
    updatePointPixelSizes();
}

}  // namespace quarvel
