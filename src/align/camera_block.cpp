#include "align/camera_block.h"

#include "align/block_optimizer.h"
#include "align/detail/pose_geometry.h"
#include "core/exceptions.h"
#include "core/triangulation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <vector>

namespace quarvel {

namespace {

using SFM::detail::ImagePose;
using SFM::detail::imagePose;

// The pose at row y of a photo with rolling-shutter motion: the centre moves by t·O in camera
// axes and the rotation by t·r.
ImagePose rowPose(const ImagePose& pose, const RollingShutter& rs, std::uint64_t height, double y) {
    const double t = RollingShutter::rowTime(height, y);
    ImagePose moved;
    moved.c = pose.c + pose.R.transposedCopy() * (rs.O * t);
    moved.R = rs.rotation(t) * pose.R;
    return moved;
}

matrix3x4<double> projectionMatrix(const ImagePose& pose) {
    return SFM::detail::poseFromCentre(pose.R, pose.c);
}

// Squared residual of a camera-space point against an observation, divided by its size. A point
// the camera cannot see (its mirror image through the centre may fit the observation exactly) or
// whose projection overflows gets the unseen error, which fails any sane threshold; a NaN here
// would slip through the callers' maximum.
double squaredResidual(const Calibration& k, const vector3<double>& q, const SFM::Obs& o) {
    vector2<double> e = k.reprojectionError(q, {o.x, o.y});
    if (!SFM::cameraSees(k, q) || !std::isfinite(e[0]) || !std::isfinite(e[1])) {
        e = vector2<double>(SFM::unseenPointError(k), SFM::unseenPointError(k));
    }
    double ex = e[0];
    double ey = e[1];
    if (o.size != 0) {
        const float inv = 1.0f / o.size;
        ex *= inv;
        ey *= inv;
    }
    return ex * ex + ey * ey;
}

}  // namespace

int compareObservations(const SFM::Obs& a, const SFM::Obs& b) {
    if (a.track != b.track) return a.track < b.track ? -1 : 1;
    if (a.image != b.image) return a.image < b.image ? -1 : 1;
    return 0;
}

bool CameraBlock::usableImage(std::uint64_t image) const {
    if (image >= images.size()) return false;
    const SFM::Image& m = images[image];
    if (m.cameraIndex >= cameras.size() || m.sensorIndex >= sensors.size()) return false;
    const SFM::Camera& c = cameras[m.cameraIndex];
    return c.aligned && sensors[m.sensorIndex].initialized && c.stationIndex < stations.size();
}

void CameraBlock::initPointsFromTracks() {
    points.clear();
    for (std::size_t t = 0; t < tracks.size() && t + 1 < ofs.size(); ++t) {
        if (ofs[t] >= ofs[t + 1]) continue;
        SFM::Point p;
        p.track = static_cast<std::uint32_t>(t);
        points.push_back(p);
    }
}

void CameraBlock::invalidateAllPoints() {
    for (SFM::Point& p : points) p.flags &= ~SFM::kPointValid;
}

// The observations of a point's track, clipped to obs; empty for a track that does not exist.
CameraBlock::ObservationRange CameraBlock::observations(const SFM::Point& p) const {
    if (static_cast<std::uint64_t>(p.track) + 1 >= ofs.size()) return {};
    const std::uint64_t begin = ofs[p.track];
    const std::uint64_t end = std::min<std::uint64_t>(ofs[p.track + 1], obs.size());
    return begin < end ? ObservationRange{begin, end} : ObservationRange{};
}

std::size_t CameraBlock::removeWeakPoints(std::size_t n) {
    std::size_t removed = 0;
    for (SFM::Point& p : points) {
        if (!(p.flags & SFM::kPointValid)) continue;
        const ObservationRange r = observations(p);
        std::size_t count = 0;
        for (std::uint64_t j = r.begin; j < r.end; ++j) {
            const std::uint32_t image = obs[j].image;
            if (image < images.size() && images[image].cameraIndex < cameras.size() &&
                cameras[images[image].cameraIndex].aligned) {
                ++count;
            }
        }
        if (count < n) {
            p.flags &= ~SFM::kPointValid;
            ++removed;
        }
    }
    return removed;
}

std::size_t CameraBlock::removeUnanchoredPoints() {
    std::size_t removed = 0;
    for (SFM::Point& p : points) {
        if (!(p.flags & SFM::kPointValid)) continue;
        const ObservationRange r = observations(p);
        std::size_t usable = 0;
        bool one_station = true;
        std::uint64_t station = 0;
        for (std::uint64_t j = r.begin; j < r.end; ++j) {
            if (!usableImage(obs[j].image)) continue;
            const SFM::Image& m = images[obs[j].image];
            const std::uint64_t s = cameras[m.cameraIndex].stationIndex;
            if (usable == 0) station = s;
            if (s != station || !sensors[m.sensorIndex].planeLocationFixed) one_station = false;
            ++usable;
        }
        if (usable >= 2 && (!one_station || p.isDirection)) continue;
        p.flags &= ~SFM::kPointValid;
        ++removed;
    }
    return removed;
}

std::size_t CameraBlock::removeUnsupportedPairPoints() {
    std::size_t aligned = 0;
    for (const SFM::Camera& c : cameras) aligned += c.aligned;
    if (aligned <= 2) return 0;
    const std::size_t n = cameras.size();
    std::vector<std::size_t> per_station(stations.size(), 0);
    for (const SFM::Camera& c : cameras) {
        if (c.stationIndex < stations.size()) ++per_station[c.stationIndex];
    }
    std::vector<unsigned char> link(n * n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        link[i * n + i] = 1;
        const std::uint64_t s = cameras[i].stationIndex;
        if (s >= stations.size() || per_station[s] <= 1) continue;
        for (std::size_t j = 0; j < n; ++j) {
            if (cameras[j].stationIndex == s) link[i * n + j] = 1;
        }
    }
    const auto usableCameras = [&](const SFM::Point& p, std::vector<std::uint64_t>& list) {
        list.clear();
        const ObservationRange r = observations(p);
        for (std::uint64_t j = r.begin; j < r.end; ++j) {
            if (usableImage(obs[j].image)) list.push_back(images[obs[j].image].cameraIndex);
        }
    };
    const auto count = static_cast<std::int64_t>(points.size());
#pragma omp parallel
    {
        std::vector<std::uint64_t> list;
        list.reserve(images.size());
#pragma omp for schedule(dynamic, 100)
        for (std::int64_t i = 0; i < count; ++i) {
            const SFM::Point& p = points[i];
            if (!(p.flags & SFM::kPointValid)) continue;
            usableCameras(p, list);
            if (list.size() <= 2) continue;
            for (std::uint64_t a : list) {
                for (std::uint64_t b : list) link[a * n + b] = 1;
            }
        }
    }
    std::atomic<std::size_t> removed{0};
#pragma omp parallel
    {
        std::vector<std::uint64_t> list;
        list.reserve(images.size());
        std::size_t mine = 0;
#pragma omp for schedule(dynamic, 100)
        for (std::int64_t i = 0; i < count; ++i) {
            SFM::Point& p = points[i];
            if (!(p.flags & SFM::kPointValid) || (p.flags & SFM::kPointExcluded)) continue;
            usableCameras(p, list);
            if (list.size() == 2 && link[list[0] * n + list[1]] == 0) {
                p.flags &= ~SFM::kPointValid;
                ++mine;
            }
        }
        removed += mine;
    }
    return removed.load();
}

std::size_t CameraBlock::removePointsBehindCameras() {
    std::atomic<std::size_t> removed{0};
    const auto count = static_cast<std::int64_t>(points.size());
#pragma omp parallel
    {
        std::size_t mine = 0;
#pragma omp for schedule(dynamic, 100)
        for (std::int64_t i = 0; i < count; ++i) {
            SFM::Point& p = points[i];
            if (!(p.flags & SFM::kPointValid) || (p.flags & SFM::kPointExcluded)) continue;
            const ObservationRange r = observations(p);
            for (std::uint64_t j = r.begin; j < r.end; ++j) {
                if (!usableImage(obs[j].image)) continue;
                const SFM::Image& m = images[obs[j].image];
                const SFM::Sensor& sen = sensors[m.sensorIndex];
                // Spherical and cylindrical photos see all around.
                if (sen.calibration.type > 3) continue;
                const SFM::Camera& cam = cameras[m.cameraIndex];
                const matrix3x3<double> RT = cam.rotation.transposedCopy();
                const vector3<double> o =
                    stations[cam.stationIndex].center + RT * sen.planeLocation;
                const vector3<double> r3(
                    sen.planeRotation(2, 0), sen.planeRotation(2, 1), sen.planeRotation(2, 2));
                const vector3<double> axis = RT * r3;
                const vector3<double> v = p.isDirection ? p.position : p.position - o;
                if (axis.dot(v) <= 0) {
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

void CameraBlock::resetUnusableImages() {
    for (std::size_t i = 0; i < images.size(); ++i) {
        const SFM::Image& m = images[i];
        const bool camera_ok = m.cameraIndex < cameras.size() && cameras[m.cameraIndex].aligned;
        const bool sensor_ok = m.sensorIndex < sensors.size() && sensors[m.sensorIndex].initialized;
        if (!camera_ok || !sensor_ok) images[i].rollingShutter = RollingShutter();
    }
}

std::size_t CameraBlock::countCommonValidPoints(const CameraBlock& other) const {
    const auto idOf = [](const CameraBlock& b, const SFM::Point& p) -> std::uint32_t {
        return p.track < b.tracks.size() ? b.tracks[p.track].id : UINT32_MAX;
    };
    std::size_t common = 0;
    std::size_t k = 0;
    for (const SFM::Point& p : points) {
        if (!(p.flags & SFM::kPointValid)) continue;
        const std::uint32_t g = idOf(*this, p);
        while (k < other.points.size() && idOf(other, other.points[k]) < g) ++k;
        if (k == other.points.size()) break;
        if (idOf(other, other.points[k]) == g) common += other.points[k].flags & SFM::kPointValid;
    }
    return common;
}

void CameraBlock::addTracks(std::vector<SFM::Obs>& batch) {
    if (batch.empty()) return;
    std::sort(batch.begin(), batch.end(), [](const SFM::Obs& a, const SFM::Obs& b) {
        return compareObservations(a, b) < 0;
    });
    ofs.resize(tracks.size(), 0);
    ofs.reserve(ofs.size() + batch.size() / 2 + 1);
    obs.reserve(obs.size() + batch.size());
    std::size_t i = 0;
    while (i < batch.size()) {
        std::size_t j = i + 1;
        while (j < batch.size() && batch[j].track == batch[i].track) ++j;
        if (j - i >= 2) {
            ofs.push_back(obs.size());
            const auto index = static_cast<std::uint32_t>(tracks.size());
            tracks.push_back({batch[i].track});
            for (std::size_t k = i; k < j; ++k) {
                SFM::Obs o = batch[k];
                o.track = index;
                obs.push_back(o);
            }
        } else {
            fre.push_back(batch[i]);
        }
        i = j;
    }
    ofs.push_back(obs.size());
}

std::size_t CameraBlock::triangulatePoints(double threshold) {
    const double threshold2 = threshold * threshold;
    std::atomic<std::size_t> placed{0};
    StoredException failure;
    const auto count = static_cast<std::int64_t>(points.size());
#pragma omp parallel
    {
        std::vector<matrix3x4<double>> projections;
        std::vector<vector3<double>> rays;
        std::vector<std::uint64_t> ids;
        std::vector<ImagePose> poses;
        std::size_t mine = 0;
#pragma omp for schedule(dynamic, 100)
        for (std::int64_t i = 0; i < count; ++i) {
            SFM::Point& p = points[i];
            if (p.flags & (SFM::kPointValid | SFM::kPointExcluded)) continue;
            try {
                projections.clear();
                rays.clear();
                ids.clear();
                poses.clear();
                bool same_station = true;
                bool first = true;
                std::uint64_t station = 0;
                if (static_cast<std::uint64_t>(p.track) + 1 >= ofs.size()) {
                    throw memory_error("Out of range residual index");
                }
                for (std::uint64_t j = ofs[p.track]; j < ofs[p.track + 1]; ++j) {
                    if (j >= obs.size()) throw memory_error("Out of range residual index");
                    const SFM::Obs& o = obs[j];
                    if (!usableImage(o.image)) continue;
                    const SFM::Image& m = images[o.image];
                    const SFM::Sensor& sen = sensors[m.sensorIndex];
                    const std::uint64_t s = cameras[m.cameraIndex].stationIndex;
                    if (first) station = s;
                    if (s != station || !sen.planeLocationFixed) same_station = false;
                    first = false;
                    const ImagePose pose = imagePose(*this, m);
                    const ImagePose at_row =
                        m.rollingShutter.isZero()
                            ? pose
                            : rowPose(pose, m.rollingShutter, sen.calibration.height, o.y);
                    projections.push_back(projectionMatrix(at_row));
                    rays.push_back(sen.calibration.unproject({o.x, o.y}));
                    ids.push_back(j);
                    poses.push_back(pose);
                }
                const std::size_t n = rays.size();
                if (n < 2) continue;
                if (same_station) {
                    vector3<double> sum;
                    for (std::size_t k = 0; k < n; ++k) {
                        sum += SFM::detail::unitOrZero(poses[k].R.transposedCopy() * rays[k]);
                    }
                    const vector3<double> d = SFM::detail::unitOrZero(sum);
                    double total = 0;
                    for (std::size_t k = 0; k < n; ++k) {
                        const SFM::Obs& o = obs[ids[k]];
                        const SFM::Image& m = images[o.image];
                        const Calibration& cal = sensors[m.sensorIndex].calibration;
                        vector3<double> q = poses[k].R * d;
                        if (!m.rollingShutter.isZero()) {
                            q = m.rollingShutter.rotation(
                                    RollingShutter::rowTime(cal.height, o.y)) *
                                q;
                        }
                        total += squaredResidual(cal, q, o);
                    }
                    if (threshold2 > total / static_cast<double>(n)) {
                        p.position = d;
                        p.isDirection = true;
                        p.flags |= SFM::kPointValid;
                        ++mine;
                    }
                    continue;
                }
                double h[4];
                triangulatePoint(h, projections.data(), rays.data(), n);
                const vector3<double> X(h[0] / h[3], h[1] / h[3], h[2] / h[3]);
                // Nearly parallel rays put the point at infinity: no finite position to keep.
                if (!std::isfinite(X[0]) || !std::isfinite(X[1]) || !std::isfinite(X[2])) continue;
                double worst = 0;
                for (std::size_t k = 0; k < n; ++k) {
                    const SFM::Obs& o = obs[ids[k]];
                    const SFM::Image& m = images[o.image];
                    const Calibration& cal = sensors[m.sensorIndex].calibration;
                    vector3<double> q = poses[k].R * (X - poses[k].c);
                    if (!m.rollingShutter.isZero()) {
                        const matrix4x4<double> at = m.rollingShutter.poseForRow(cal.height, o.y);
                        q = at.transformPoint(q);
                    }
                    worst = std::max(worst, squaredResidual(cal, q, o));
                }
                if (threshold2 > worst) {
                    p.position = X;
                    p.isDirection = false;
                    p.flags |= SFM::kPointValid;
                    ++mine;
                }
            } catch (const std::exception& e) {
                failure.store(e);
            } catch (...) {
                failure.storeUnknown();
            }
        }
        placed += mine;
    }
    failure.rethrow();
    return placed.load();
}

void CameraBlock::triangulateControlPoints() {
    std::vector<matrix3x4<double>> projections;
    std::vector<vector3<double>> rays;
    std::vector<vector3<double>> directions;
    for (SFM::ControlPoint& cp : controlPoints) {
        projections.clear();
        rays.clear();
        directions.clear();
        bool same_station = true;
        std::uint64_t station = 0;
        for (const SFM::ControlPoint::Projection& pr : cp.projections) {
            if (!usableImage(pr.image)) continue;
            const SFM::Image& m = images[pr.image];
            const ImagePose pose = imagePose(*this, m);
            const std::uint64_t s = cameras[m.cameraIndex].stationIndex;
            if (rays.empty()) station = s;
            if (s != station) same_station = false;
            projections.push_back(projectionMatrix(pose));
            rays.push_back(sensors[m.sensorIndex].calibration.unproject(pr.point));
            directions.push_back(SFM::detail::unitOrZero(pose.R.transposedCopy() * rays.back()));
        }
        const std::size_t n = rays.size();
        if (n < 2) {
            cp.triangulated = false;
            continue;
        }
        if (same_station) {
            vector3<double> sum;
            for (const vector3<double>& d : directions) sum += d;
            cp.isDirection = true;
            cp.position = SFM::detail::unitOrZero(sum * (1.0 / static_cast<double>(n)));
            cp.triangulated = true;
            continue;
        }
        double h[4];
        triangulatePoint(h, projections.data(), rays.data(), n);
        const vector3<double> X(h[0] / h[3], h[1] / h[3], h[2] / h[3]);
        // Rays too close to parallel meet nowhere finite: the marker stays unplaced rather than
        // entering the adjustment at infinity.
        if (!std::isfinite(X[0]) || !std::isfinite(X[1]) || !std::isfinite(X[2]) ||
            std::abs(h[3]) < 1e-12) {
            cp.triangulated = false;
            continue;
        }
        cp.isDirection = false;
        cp.position = X;
        cp.triangulated = true;
    }
}

void CameraBlock::updatePointPixelSizes() {
    for (SFM::Point& p : points) {
        if (!(p.flags & SFM::kPointValid)) continue;
        const ObservationRange r = observations(p);
        double sum = 0;
        std::size_t n = 0;
        for (std::uint64_t j = r.begin; j < r.end; ++j) {
            if (!usableImage(obs[j].image)) continue;
            const SFM::Image& m = images[obs[j].image];
            const ImagePose pose = imagePose(*this, m);
            const double z = (pose.R * (p.position - pose.c))[2];
            sum += z * sensors[m.sensorIndex].calibration.inverseFocal();
            ++n;
        }
        p.pixelSize = n == 0 ? 0.0 : sum / static_cast<double>(n);
    }
}

}  // namespace quarvel
