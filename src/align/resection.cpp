#include "align/resection.h"

#include "align/detail/pose_geometry.h"
#include "align/pose_refinement.h"
#include "align/pose_solvers.h"

#include <algorithm>
#include <limits>

namespace quarvel {

namespace {

constexpr int kRefinePasses = 5;
constexpr int kRefineIterations = 10;
constexpr double kRefineTolerance = 5e-4;

using SFM::detail::splitPose;

double squaredError(const Calibration& k, const vector3<double>& q, const vector2<double>& px) {
    return SFM::detail::visibleSquaredError(k, q, px);
}

std::size_t countSet(const std::vector<unsigned char>& mask) {
    return static_cast<std::size_t>(std::count(mask.begin(), mask.end(), 1));
}

}  // namespace

std::size_t estimatePoseRansac(matrix3x4<double>& pose,
                               const Calibration& calibration,
                               const vector3<double>* points,
                               const vector2<double>* pixels,
                               std::size_t n,
                               unsigned char* mask,
                               double threshold,
                               double confidence) {
    if (n <= 2) return 0;
    std::vector<vector3<double>> rays(n);
    for (std::size_t i = 0; i < n; ++i) rays[i] = calibration.unproject(pixels[i]);
    const double t2 = threshold * threshold;
    std::int64_t limit = 500;
    std::size_t best = 0;
    for (std::int64_t iteration = 0; iteration < limit && best < n; ++iteration) {
        std::size_t s[3];
        if (!drawSample(n, 3, s)) continue;
        const vector3<double> world[3] = {points[s[0]], points[s[1]], points[s[2]]};
        const vector3<double> r[3] = {rays[s[0]], rays[s[1]], rays[s[2]]};
        matrix3x4<double> poses[4];
        const int count = solveP3P(world, r, poses);
        for (int k = 0; k < count; ++k) {
            matrix3x3<double> R;
            vector3<double> t;
            splitPose(poses[k], R, t);
            std::size_t inliers = 0;
            for (std::size_t i = 0; i < n; ++i) {
                inliers += squaredError(calibration, R * points[i] + t, pixels[i]) < t2;
            }
            if (inliers <= best) continue;
            best = inliers;
            pose = poses[k];
            if (best == n) break;
            limit = updateIterationLimit(limit, best, n, 3, confidence);
        }
    }
    if (best > 0 && mask != nullptr) {
        matrix3x3<double> R;
        vector3<double> t;
        splitPose(pose, R, t);
        for (std::size_t i = 0; i < n; ++i) {
            mask[i] = squaredError(calibration, R * points[i] + t, pixels[i]) < t2;
        }
    }
    return best;
}

std::size_t estimateRotationRansac(matrix3x3<double>& rotation,
                                   Calibration& calibration,
                                   const vector3<double>* directions,
                                   const vector2<double>* pixels,
                                   std::size_t n,
                                   unsigned char* mask,
                                   bool estimate_focal,
                                   double threshold,
                                   double confidence) {
    if (n < 2) return 0;
    const Calibration initial = calibration;
    const double t2 = threshold * threshold;
    std::int64_t limit = 500;
    std::size_t best = 0;
    for (std::int64_t iteration = 0; iteration < limit && best < n; ++iteration) {
        std::size_t s[2];
        if (!drawSample(n, 2, s)) continue;
        Calibration working = initial;
        matrix3x3<double> R;
        const int passes = estimate_focal ? 5 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            const vector3<double> r0 = working.unproject(pixels[s[0]]);
            const vector3<double> r1 = working.unproject(pixels[s[1]]);
            R = rotationFromTwoDirections(directions[s[0]], directions[s[1]], r0, r1);
            if (!estimate_focal) break;
            const vector2<double> p0 = working.project(R * directions[s[0]]);
            const vector2<double> p1 = working.project(R * directions[s[1]]);
            const double projected = (p0 - p1).norm();
            // Coincident projections carry no scale; the pass leaves the focal length alone.
            if (!(projected > 0) || !std::isfinite(projected)) continue;
            const double scale = (pixels[s[0]] - pixels[s[1]]).norm() / projected;
            working.f *= scale;
            working.b1 *= scale;
            working.b2 *= scale;
        }
        std::size_t inliers = 0;
        for (std::size_t i = 0; i < n; ++i) {
            inliers += squaredError(working, R * directions[i], pixels[i]) < t2;
        }
        if (inliers <= best) continue;
        best = inliers;
        calibration = working;
        rotation = R;
        if (best == n) break;
        limit = updateIterationLimit(limit, best, n, 2, confidence);
    }
    if (best > 0 && mask != nullptr) {
        for (std::size_t i = 0; i < n; ++i) {
            mask[i] = squaredError(calibration, rotation * directions[i], pixels[i]) < t2;
        }
    }
    return best;
}

std::size_t resectCamera(const CameraBlock&,
                         const SFM::Sensor& sensor,
                         const std::vector<vector3<double>>& points,
                         const std::vector<vector2<double>>& pixels,
                         std::uint64_t marker_count,
                         const AlignmentSettings& settings,
                         matrix3x3<double>& rotation,
                         vector3<double>& centre) {
    const std::size_t n = std::min(points.size(), pixels.size());
    if (n < 4) return 0;
    const Calibration& k = sensor.calibration;
    const double tau = settings.reprojectionThreshold;
    const std::size_t m = std::min<std::uint64_t>(marker_count, n);
    std::vector<unsigned char> mask(n, 0);
    matrix3x4<double> pose;
    if (m > 3) {
        std::vector<vector3<double>> rays(m);
        for (std::size_t i = 0; i < m; ++i) rays[i] = k.unproject(pixels[i]);
        double best = std::numeric_limits<double>::infinity();
        bool any = false;
        for (std::size_t i = 0; i < m; ++i) {
            for (std::size_t j = i + 1; j < m; ++j) {
                for (std::size_t l = j + 1; l < m; ++l) {
                    const vector3<double> world[3] = {points[i], points[j], points[l]};
                    const vector3<double> r[3] = {rays[i], rays[j], rays[l]};
                    matrix3x4<double> poses[4];
                    const int count = solveP3P(world, r, poses);
                    for (int c = 0; c < count; ++c) {
                        matrix3x3<double> R;
                        vector3<double> t;
                        splitPose(poses[c], R, t);
                        double sum = 0;
                        for (std::size_t a = 0; a < m; ++a) {
                            sum += squaredError(k, R * points[a] + t, pixels[a]);
                        }
                        if (!any || sum < best) {
                            best = sum;
                            pose = poses[c];
                            any = true;
                        }
                    }
                }
            }
        }
        if (!any) return 0;
        std::fill(mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(m), 1);
    } else {
        if (estimatePoseRansac(pose, k, points.data(), pixels.data(), n, mask.data(), tau, 1.0) <
            3) {
            return 0;
        }
    }
    for (int pass = 0; pass < kRefinePasses; ++pass) {
        refinePose(pose,
                   k,
                   points.data(),
                   pixels.data(),
                   n,
                   mask.data(),
                   kRefineIterations,
                   kRefineTolerance);
        if (updatePoseInliers(pose, k, points.data(), pixels.data(), n, mask.data(), m, tau) == 0) {
            break;
        }
    }
    const std::size_t count = countSet(mask);
    if (count > 0) {
        vector3<double> t;
        splitPose(pose, rotation, t);
        centre = rotation.transposedCopy() * t * -1.0;
    }
    return count >= (m > 3 ? 4u : 5u) ? count : 0;
}

std::size_t resectCameraRotation(const CameraBlock&,
                                 const SFM::Sensor& sensor,
                                 const std::vector<vector3<double>>& directions,
                                 const std::vector<vector2<double>>& pixels,
                                 std::uint64_t marker_count,
                                 const AlignmentSettings& settings,
                                 matrix3x3<double>& rotation,
                                 Calibration& calibration) {
    calibration = sensor.calibration;
    const bool estimate_focal =
        !sensor.calibrationFixed && !sensor.initialized &&
        (calibration.type == kCameraFrame || calibration.type == kCameraFisheye);
    const std::size_t n = std::min(directions.size(), pixels.size());
    if (n < 2) return 0;
    const double tau = settings.reprojectionThreshold;
    const std::size_t m = std::min<std::uint64_t>(marker_count, n);
    std::vector<unsigned char> mask(n, 0);
    if (m >= 2) {
        std::vector<vector3<double>> rays(m);
        for (std::size_t i = 0; i < m; ++i) rays[i] = calibration.unproject(pixels[i]);
        double best = std::numeric_limits<double>::infinity();
        bool any = false;
        for (std::size_t i = 0; i < m; ++i) {
            for (std::size_t j = i + 1; j < m; ++j) {
                const matrix3x3<double> R =
                    rotationFromTwoDirections(directions[i], directions[j], rays[i], rays[j]);
                double sum = 0;
                for (std::size_t a = 0; a < m; ++a) {
                    sum += squaredError(calibration, R * directions[a], pixels[a]);
                }
                if (!any || sum < best) {
                    best = sum;
                    rotation = R;
                    any = true;
                }
            }
        }
        std::fill(mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(m), 1);
    } else if (estimateRotationRansac(rotation,
                                      calibration,
                                      directions.data(),
                                      pixels.data(),
                                      n,
                                      mask.data(),
                                      estimate_focal,
                                      tau,
                                      1.0) < 2) {
        return 0;
    }
    for (int pass = 0; pass < kRefinePasses; ++pass) {
        refineRotation(rotation,
                       calibration,
                       directions.data(),
                       pixels.data(),
                       n,
                       mask.data(),
                       kRefineIterations,
                       kRefineTolerance);
        if (updateRotationInliers(
                rotation, calibration, directions.data(), pixels.data(), n, mask.data(), m, tau) ==
            0) {
            break;
        }
    }
    const std::size_t count = countSet(mask);
    return count >= (m <= 1 ? 3u : 2u) ? count : 0;
}

void resectCameras(ResectionJob& job) {
    job.rotations.assign(job.count, matrix3x3<double>());
    job.centres.assign(job.count, vector3<double>());
    job.calibrations.assign(job.count, Calibration());
    job.results.assign(job.count, {0, 0});
    const auto count = static_cast<std::int64_t>(job.count);
#pragma omp parallel for schedule(dynamic, 1)
    for (std::int64_t i = 0; i < count; ++i) {
        job.results[i] = {0, static_cast<std::uint64_t>(i)};
        try {
            const ResectionCandidate& c = job.candidates[i];
            if (c.sensorIndex >= job.block->sensors.size()) continue;
            const SFM::Sensor& sensor = job.block->sensors[c.sensorIndex];
            std::size_t inliers = 0;
            if (c.rotationOnly) {
                inliers = resectCameraRotation(*job.block,
                                               sensor,
                                               c.points,
                                               c.pixels,
                                               c.markerCount,
                                               *job.settings,
                                               job.rotations[i],
                                               job.calibrations[i]);
            } else {
                inliers = resectCamera(*job.block,
                                       sensor,
                                       c.points,
                                       c.pixels,
                                       c.markerCount,
                                       *job.settings,
                                       job.rotations[i],
                                       job.centres[i]);
            }
            job.results[i].first = static_cast<std::int64_t>(inliers);
        } catch (...) {
#pragma omp critical(quarvel_resection_error)
            {
                if (!job.error) job.error = std::current_exception();
            }
        }
    }
}

}  // namespace quarvel
