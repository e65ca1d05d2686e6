#include "align/camera_block.h"
#include "align/detail/pose_geometry.h"
#include "align/resection.h"
#include "core/absolute_orientation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <tuple>
#include <vector>

namespace quarvel {

namespace {

using SFM::detail::unitOrZero;

class WallClock {
public:
    double seconds() const {
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        return s < 0 ? 0.0 : s;
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

template <class T>
void printVectorMemory(const char* label, const std::vector<T>& v) {
    constexpr double kMiB = 9.5367431640625e-07;
    std::cout << label << ": " << static_cast<double>(v.size() * sizeof(T)) * kMiB << " MB ("
              << static_cast<double>(v.capacity() * sizeof(T)) * kMiB << " MB allocated)"
              << std::endl;
}

// Three weighted pairs that do not lie on one line (in the block) fix a similarity.
bool spansAPlane(const std::vector<vector3<double>>& points, const std::vector<double>& weights) {
    std::vector<vector3<double>> used;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (weights[i] > 0) used.push_back(points[i]);
    }
    if (used.size() < 3) return false;
    double extent = 0;
    for (const vector3<double>& p : used) extent = std::max(extent, (p - used[0]).norm());
    if (!(extent > 0)) return false;
    for (std::size_t i = 1; i < used.size(); ++i) {
        for (std::size_t j = i + 1; j < used.size(); ++j) {
            const double area = (used[i] - used[0]).cross(used[j] - used[0]).norm();
            if (area > 1e-9 * extent * extent) return true;
        }
    }
    return false;
}

}  // namespace

void printCalibration(const Calibration& c) {
    std::cout << "f " << c.f << ", cx " << c.cx << ", cy " << c.cy << ", k1 " << c.brown.k1
              << ", k2 " << c.brown.k2 << ", k3 " << c.brown.k3 << std::endl;
}

void CameraBlock::printMemoryUsage() const {
    std::cout << "block: " << sensors.size() << " sensors, " << cameras.size() << " cameras, "
              << points.size() << " points, " << obs.size() << " projections" << std::endl;
    printVectorMemory("block_sensors", sensors);
    printVectorMemory("block_cameras", cameras);
    printVectorMemory("block_points", points);
    printVectorMemory("block_tracks", tracks);
    printVectorMemory("block_obs", obs);
    printVectorMemory("block_ofs", ofs);
    printVectorMemory("block_fre", fre);
}

void CameraBlock::estimateChunkTransform() {
    hasChunkTranslation = hasChunkRotation = hasChunkScale = false;
    triangulateControlPoints();
    std::vector<vector3<double>> sources;
    std::vector<vector3<double>> targets;
    std::vector<double> weights;
    const auto weightOf = [](const matrix3x3<double>& w) {
        const double d = w.determinant();
        return d > 0 && std::isfinite(d) ? std::cbrt(d) : 0.0;
    };
    for (const SFM::Camera& c : cameras) {
        if (!c.aligned || !c.hasLocationReference || c.stationIndex >= stations.size()) continue;
        sources.push_back(stations[c.stationIndex].center);
        targets.push_back(c.referenceLocation);
        weights.push_back(weightOf(c.locationWeight));
    }
    for (const SFM::ControlPoint& cp : controlPoints) {
        // A marker at infinity has no position to carry to the reference.
        if (!cp.triangulated || !cp.hasReference || cp.isDirection) continue;
        sources.push_back(cp.position);
        targets.push_back(cp.referenceLocation);
        weights.push_back(weightOf(cp.locationWeight));
    }
    matrix4x4<double> T;
    // Pairs without weight tell nothing; three weighted pairs on one line leave the rotation
    // about that line free.
    if (spansAPlane(sources, weights) &&
        absoluteOrientation(
            T, sources.data(), targets.data(), sources.size(), nullptr, true, weights.data()) &&
        T(3, 3) != 0) {
        chunkTranslation = vector3<double>(T(0, 3), T(1, 3), T(2, 3)) * (1.0 / T(3, 3));
        double sum = 0;
        for (int j = 0; j < 3; ++j) {
            const vector3<double> col(T(0, j), T(1, j), T(2, j));
            const double n = col.norm();
            for (int r = 0; r < 3; ++r) chunkRotation(r, j) = n > 0 ? col[r] / n : 0.0;
            sum += col.squaredNorm();
        }
        const double mean = sum / 3;
        chunkScale = mean > 0 ? std::sqrt(mean) : 0.0;
        hasChunkTranslation = hasChunkRotation = hasChunkScale = true;
        return;
    }
    constexpr double eps = 2.220446049250313e-16;
    double W = 0;
    double S = 0;
    for (const SFM::Scalebar& bar : scalebars) {
        const auto end = [&](std::int32_t index, std::int32_t kind, vector3<double>& out) {
            if (index < 0) return false;
            const auto i = static_cast<std::size_t>(index);
            if (kind == 0) {
                if (i >= controlPoints.size() || !controlPoints[i].triangulated) return false;
                out = controlPoints[i].position;
                return true;
            }
            if (kind == 1) {
                if (i >= stations.size() || !stations[i].positioned) return false;
                out = stations[i].center;
                return true;
            }
            return false;
        };
        vector3<double> a, b;
        if (!end(bar.index1, bar.kind1, a) || !end(bar.index2, bar.kind2, b)) continue;
        const double L = (a - b).norm();
        const double D = bar.distance;
        if (!(L > eps) || !(D > eps) || !std::isfinite(bar.weight)) continue;
        W += bar.weight;
        S += bar.weight * D / L;
    }
    if (W > eps) {
        chunkScale = S / W;
        hasChunkScale = true;
    }
}

void CameraBlock::updateReferenceTransform() {
    estimateChunkTransform();
    optimizeStructure();
}

void CameraBlock::transform(const matrix4x4<double>& t) {
    for (SFM::Station& st : stations) {
        if (st.positioned) st.center = t.transformPoint(st.center);
    }
    matrix3x3<double> m;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) m(r, c) = t(r, c);
    }
    // Only the upper 3x3 of the inverse matters for a rotation; for affine T it is M⁻¹, and the
    // zero matrix when M is singular.
    matrix3x3<double> inv;
    m.inverse(inv);
    for (int c = 0; c < 3; ++c) {
        const vector3<double> col(inv(0, c), inv(1, c), inv(2, c));
        const vector3<double> u = unitOrZero(col);
        for (int r = 0; r < 3; ++r) inv(r, c) = u[r];
    }
    for (SFM::Camera& cam : cameras) {
        if (cam.aligned) cam.rotation = cam.rotation * inv;
    }
}

bool CameraBlock::selectInitialPair(const AlignmentSettings& settings, CameraAdditions& additions) {
    const std::size_t n = images.size();
    if (n < 2) return false;
    std::vector<std::int32_t> co(n * n, 0);
    for (const SFM::Point& p : points) {
        const ObservationRange r = observations(p);
        for (std::uint64_t j = r.begin; j < r.end; ++j) {
            for (std::uint64_t k = r.begin; k < r.end; ++k) {
                const std::uint32_t a = obs[j].image;
                const std::uint32_t b = obs[k].image;
                if (a != b && a < n && b < n) ++co[a * n + b];
            }
        }
    }
    using Triple = std::tuple<std::int32_t, std::int32_t, std::int32_t>;
    std::vector<Triple> general;
    std::vector<Triple> rotation;
    const auto blocked = [&](std::uint64_t camera) {
        return camera >= additions.size() || additions[camera] >= settings.maxCameraAdditions;
    };
    for (std::size_t i = 0; i + 1 < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            const std::int32_t c = co[i * n + j];
            if (c <= 0) continue;
            const SFM::Image& mi = images[i];
            const SFM::Image& mj = images[j];
            if (mi.cameraIndex >= cameras.size() || mj.cameraIndex >= cameras.size() ||
                mi.sensorIndex >= sensors.size() || mj.sensorIndex >= sensors.size()) {
                continue;
            }
            if (blocked(mi.cameraIndex) || blocked(mj.cameraIndex)) continue;
            const bool same_station =
                cameras[mi.cameraIndex].stationIndex == cameras[mj.cameraIndex].stationIndex;
            const Triple t{c, static_cast<std::int32_t>(i), static_cast<std::int32_t>(j)};
            if (same_station && sensors[mi.sensorIndex].planeLocationFixed &&
                sensors[mj.sensorIndex].planeLocationFixed) {
                rotation.push_back(t);
            } else {
                general.push_back(t);
            }
        }
    }
    std::sort(general.begin(), general.end(), std::greater<Triple>());
    int best = -1;
    std::int32_t bi = -1, bj = -1;
    matrix3x3<double> bestR;
    vector3<double> bestC;
    const auto logPair = [&](std::int32_t i, std::int32_t j, int score, std::int32_t c) {
        if (!settings.verbose) return;
        std::cout << "pair " << cameras[images[i].cameraIndex].key << " and "
                  << cameras[images[j].cameraIndex].key << ": " << score << " robust from " << c
                  << std::endl;
    };
    for (const Triple& t : general) {
        const auto [c, i, j] = t;
        if (c <= best) break;
        const SFM::Sensor& si = sensors[images[i].sensorIndex];
        const SFM::Sensor& sj = sensors[images[j].sensorIndex];
        if (images[i].cameraIndex == images[j].cameraIndex) {
            if (si.planeRotationFixed == sj.planeRotationFixed ||
                si.planeLocationFixed == sj.planeLocationFixed) {
                continue;
            }
        } else if (!(si.planeRotationFixed && si.planeLocationFixed && sj.planeRotationFixed &&
                     sj.planeLocationFixed)) {
            continue;
        }
        matrix3x3<double> R;
        vector3<double> centre;
        const int score = alignPair(
            static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(j), R, centre, settings);
        if (score < 0) continue;
        logPair(i, j, score, c);
        if (score > best) {
            best = score;
            bi = i;
            bj = j;
            bestR = R;
            bestC = centre;
        }
    }
    const auto placeFirst = [&](std::uint64_t camera) {
        SFM::Camera& A = cameras[camera];
        stations[A.stationIndex].center = vector3<double>();
        stations[A.stationIndex].positioned = true;
        A.rotation = matrix3x3<double>::identityMatrix();
        A.aligned = true;
        ++additions[camera];
    };
    const auto logAdding = [&](std::uint64_t a, std::uint64_t b) {
        if (!settings.verbose) return;
        std::cout << "adding photos " << cameras[a].key << " and " << cameras[b].key << " (" << best
                  << " robust)" << std::endl;
    };
    matrix4x4<double> flip = matrix4x4<double>::identityMatrix();
    flip(1, 1) = -1;
    flip(2, 2) = -1;
    if (best >= 0) {
        const std::uint64_t A = images[bi].cameraIndex;
        const std::uint64_t B = images[bj].cameraIndex;
        SFM::Sensor& si = sensors[images[bi].sensorIndex];
        SFM::Sensor& sj = sensors[images[bj].sensorIndex];
        logAdding(A, B);
        placeFirst(A);
        if (A == B) {
            if (sj.planeRotationFixed || sj.planeLocationFixed) {
                si.planeLocation = bestR * bestC * -1.0;
                si.planeRotation = bestR.transposedCopy();
            } else {
                sj.planeLocation = bestC;
                sj.planeRotation = bestR;
            }
        } else {
            SFM::Camera& cb = cameras[B];
            stations[cb.stationIndex].positioned = true;
            stations[cb.stationIndex].center = bestC;
            cb.aligned = true;
            cb.rotation = bestR;
            ++additions[B];
        }
        si.initialized = true;
        sj.initialized = true;
        transform(flip);
        return true;
    }
    std::sort(rotation.begin(), rotation.end(), std::greater<Triple>());
    best = -1;
    for (const Triple& t : rotation) {
        const auto [c, i, j] = t;
        if (c <= best) break;
        if (!sensors[images[i].sensorIndex].planeRotationFixed ||
            !sensors[images[j].sensorIndex].planeRotationFixed) {
            continue;
        }
        matrix3x3<double> R;
        const int score = alignRotationPair(
            static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(j), R, settings);
        if (score < 0) continue;
        logPair(i, j, score, c);
        if (score > best) {
            best = score;
            bi = i;
            bj = j;
            bestR = R;
        }
    }
    if (best < 0) return false;
    const std::uint64_t A = images[bi].cameraIndex;
    const std::uint64_t B = images[bj].cameraIndex;
    logAdding(A, B);
    placeFirst(A);
    SFM::Camera& cb = cameras[B];
    stations[cb.stationIndex].center = vector3<double>();
    stations[cb.stationIndex].positioned = true;
    cb.aligned = true;
    cb.rotation = bestR;
    ++additions[B];
    sensors[images[bi].sensorIndex].initialized = true;
    sensors[images[bj].sensorIndex].initialized = true;
    transform(flip);
    return true;
}

bool CameraBlock::addCameras(const AlignmentSettings& settings,
                             CameraAdditions& additions,
                             std::uint64_t& accept_threshold) {
    std::vector<ResectionCandidate> candidates;
    std::vector<std::int64_t> image_candidate(images.size(), -1);
    std::vector<std::int64_t> sensor_candidate(sensors.size(), -1);
    for (std::size_t i = 0; i < images.size(); ++i) {
        const SFM::Image& m = images[i];
        if (m.cameraIndex >= cameras.size() || m.sensorIndex >= sensors.size()) continue;
        const SFM::Camera& M = cameras[m.cameraIndex];
        const SFM::Sensor& S = sensors[m.sensorIndex];
        if (M.stationIndex >= stations.size()) continue;
        const SFM::Station& T = stations[M.stationIndex];
        if (M.aligned) {
            if (S.initialized || S.planeRotationFixed) continue;
            if (sensor_candidate[m.sensorIndex] < 0) {
                ResectionCandidate c;
                c.kind = 1;
                c.imageIndex = UINT64_MAX;
                c.sensorIndex = m.sensorIndex;
                c.rotationOnly = S.planeLocationFixed;
                sensor_candidate[m.sensorIndex] = static_cast<std::int64_t>(candidates.size());
                candidates.push_back(c);
            }
            image_candidate[i] = sensor_candidate[m.sensorIndex];
        } else {
            if (!(S.initialized || S.planeRotationFixed)) continue;
            if (m.cameraIndex >= additions.size() ||
                additions[m.cameraIndex] >= settings.maxCameraAdditions) {
                continue;
            }
            ResectionCandidate c;
            c.kind = 0;
            c.imageIndex = i;
            c.sensorIndex = m.sensorIndex;
            c.rotationOnly = T.positioned ? S.planeLocationFixed : false;
            image_candidate[i] = static_cast<std::int64_t>(candidates.size());
            candidates.push_back(c);
        }
    }

    // A point's view: a position, or a direction seen from one station.
    struct View {
        bool valid = false;
        bool direction = false;
        vector3<double> value;
        std::int64_t station = -1;
    };
    const auto addCorrespondence =
        [&](const View& view, std::uint64_t image, const vector2<double>& pixel, bool marker) {
            if (image >= images.size() || image_candidate[image] < 0) return;
            ResectionCandidate& cand = candidates[static_cast<std::size_t>(image_candidate[image])];
            const SFM::Image& m = images[image];
            const SFM::Camera& M = cameras[m.cameraIndex];
            const SFM::Sensor& S = sensors[m.sensorIndex];
            const SFM::Station& T = stations[M.stationIndex];
            vector3<double> v;
            if (T.positioned && S.planeLocationFixed) {
                if (view.direction) {
                    if (view.station != static_cast<std::int64_t>(M.stationIndex)) return;
                    v = view.value;
                } else {
                    v = unitOrZero(view.value - T.center);
                }
            } else {
                if (view.direction) return;
                v = view.value;
            }
            if (M.aligned) v = S.planeLocationFixed ? M.rotation * v : M.rotation * (v - T.center);
            cand.points.push_back(v);
            cand.pixels.push_back(pixel);
            if (marker) ++cand.markerCount;
        };
    const auto singleViewDirection = [&](std::uint64_t image, const vector2<double>& pixel) {
        const SFM::Image& m = images[image];
        const SFM::Camera& M = cameras[m.cameraIndex];
        const SFM::Sensor& S = sensors[m.sensorIndex];
        View view;
        view.valid = true;
        view.direction = true;
        const vector3<double> u = unitOrZero(S.calibration.unproject(pixel));
        view.value = M.rotation.transposedCopy() * (S.planeRotation.transposedCopy() * u);
        view.station = static_cast<std::int64_t>(M.stationIndex);
        return view;
    };
    // Markers first: their correspondences lead each candidate's list.
    for (const SFM::ControlPoint& cp : controlPoints) {
        View view;
        if (cp.triangulated && !cp.isDirection) {
            view.valid = true;
            view.value = cp.position;
        } else if (cp.triangulated && cp.isDirection) {
            view.valid = true;
            view.direction = true;
            view.value = cp.position;
            for (const SFM::ControlPoint::Projection& pr : cp.projections) {
                if (pr.image < images.size() && images[pr.image].cameraIndex < cameras.size() &&
                    cameras[images[pr.image].cameraIndex].aligned) {
                    view.station = static_cast<std::int64_t>(
                        cameras[images[pr.image].cameraIndex].stationIndex);
                    break;
                }
            }
        } else if (!cp.triangulated) {
            std::uint64_t seen = 0;
            std::uint64_t at = 0;
            for (std::size_t k = 0; k < cp.projections.size(); ++k) {
                if (usableImage(cp.projections[k].image)) {
                    ++seen;
                    at = k;
                }
            }
            if (seen == 1)
                view = singleViewDirection(cp.projections[at].image, cp.projections[at].point);
        }
        if (!view.valid) continue;
        for (const SFM::ControlPoint::Projection& pr : cp.projections) {
            addCorrespondence(view, pr.image, pr.point, true);
        }
    }
    for (const SFM::Point& p : points) {
        const ObservationRange range = observations(p);
        if (range.begin == range.end) continue;
        const std::uint64_t begin = range.begin;
        const std::uint64_t end = range.end;
        View view;
        const bool valid = p.flags & SFM::kPointValid;
        if (valid && !p.isDirection) {
            view.valid = true;
            view.value = p.position;
        } else if (valid && p.isDirection) {
            view.valid = true;
            view.direction = true;
            view.value = p.position;
            for (std::uint64_t j = begin; j < end; ++j) {
                const std::uint32_t image = obs[j].image;
                if (image >= images.size()) continue;
                const SFM::Image& m = images[image];
                if (m.cameraIndex >= cameras.size() || m.sensorIndex >= sensors.size()) continue;
                if (cameras[m.cameraIndex].aligned && sensors[m.sensorIndex].planeLocationFixed) {
                    view.station = static_cast<std::int64_t>(cameras[m.cameraIndex].stationIndex);
                    break;
                }
            }
            // A direction without a station cannot be placed in any photo.
            if (view.station < 0) view.valid = false;
        } else {
            std::uint64_t seen = 0;
            std::uint64_t at = 0;
            for (std::uint64_t j = begin; j < end; ++j) {
                const std::uint32_t image = obs[j].image;
                if (usableImage(image) && sensors[images[image].sensorIndex].planeLocationFixed) {
                    ++seen;
                    at = j;
                }
            }
            if (seen == 1) view = singleViewDirection(obs[at].image, {obs[at].x, obs[at].y});
        }
        if (!view.valid) continue;
        for (std::uint64_t j = begin; j < end; ++j) {
            addCorrespondence(view, obs[j].image, {obs[j].x, obs[j].y}, false);
        }
    }

    ResectionJob job;
    job.settings = &settings;
    job.block = this;
    job.candidates = candidates.data();
    job.count = candidates.size();
    resectCameras(job);
    if (job.error) std::rethrow_exception(job.error);
    std::vector<std::pair<std::int64_t, std::uint64_t>> results = job.results;
    std::sort(results.begin(), results.end(), std::greater<>());
    if (accept_threshold == 0) {
        const std::uint64_t b = results.empty() ? 0 : static_cast<std::uint64_t>(results[0].first);
        const std::uint64_t t = b < 100 ? 3 * b / 4 : b / 2 + 25;
        accept_threshold = std::min<std::uint64_t>(std::max<std::uint64_t>(t, 2), 1000);
    }
    if (results.empty() || static_cast<std::uint64_t>(results[0].first) < accept_threshold) {
        return false;
    }
    std::size_t aligned = 0;
    for (const SFM::Camera& c : cameras) aligned += c.aligned;
    std::size_t initialized = 0;
    for (const SFM::Sensor& s : sensors) initialized += s.initialized;
    std::vector<char> station_done(stations.size(), 0);
    bool added = false;
    for (const auto& [count_signed, k] : results) {
        const auto count = static_cast<std::uint64_t>(count_signed);
        if (count < accept_threshold) break;
        const ResectionCandidate& cand = candidates[k];
        const std::size_t correspondences = cand.points.size();
        SFM::Sensor& S = sensors[cand.sensorIndex];
        if (cand.kind == 1) {
            if (S.initialized || S.planeRotationFixed) continue;
            ++initialized;
            if (settings.verbose) {
                std::cout << "adding sensor " << S.key << " (" << initialized << " of "
                          << sensors.size() << "), " << count << " of " << correspondences
                          << " used" << std::endl;
            }
            S.planeRotation = job.rotations[k];
            S.initialized = true;
            if (cand.rotationOnly) {
                S.calibration = job.calibrations[k];
            } else {
                S.planeLocation = job.centres[k];
            }
            added = true;
            continue;
        }
        const SFM::Image& m = images[cand.imageIndex];
        SFM::Camera& M = cameras[m.cameraIndex];
        SFM::Station& T = stations[M.stationIndex];
        if (station_done[M.stationIndex] || (!T.positioned && count <= 3) || M.aligned ||
            !(S.initialized || S.planeRotationFixed)) {
            continue;
        }
        ++aligned;
        if (settings.verbose) {
            std::cout << "adding camera " << M.key << " (" << aligned << " of " << cameras.size()
                      << "), " << count << " of " << correspondences << " used" << std::endl;
        }
        if (!T.positioned) {
            T.center = job.centres[k];
            T.positioned = true;
            station_done[M.stationIndex] = 1;
        }
        M.rotation = S.planeRotation.transposedCopy() * job.rotations[k];
        M.aligned = true;
        S.initialized = true;
        ++additions[m.cameraIndex];
        added = true;
    }
    return added;
}

bool CameraBlock::addCamerasOnce(const AlignmentSettings& settings) {
    CameraAdditions additions(cameras.size(), 0);
    std::uint64_t threshold = 0;
    return addCameras(settings, additions, threshold);
}

void CameraBlock::removeWeakCameras(bool verbose) {
    std::size_t removed_points = removeUnanchoredPoints();
    std::vector<std::int32_t> removed;
    std::vector<std::int32_t> support(cameras.size(), 0);
    for (;;) {
        std::fill(support.begin(), support.end(), 0);
        const auto supportImage = [&](std::uint64_t image) {
            if (image >= images.size()) return;
            const std::uint64_t camera = images[image].cameraIndex;
            if (camera < cameras.size() && cameras[camera].aligned) ++support[camera];
        };
        for (const SFM::Point& p : points) {
            if (!(p.flags & SFM::kPointValid)) continue;
            const ObservationRange r = observations(p);
            for (std::uint64_t j = r.begin; j < r.end; ++j) supportImage(obs[j].image);
        }
        for (const SFM::ControlPoint& cp : controlPoints) {
            if (!cp.triangulated) continue;
            for (const SFM::ControlPoint::Projection& pr : cp.projections) supportImage(pr.image);
        }
        bool any = false;
        for (std::size_t c = 0; c < cameras.size(); ++c) {
            if (cameras[c].aligned && !cameras[c].fixed && support[c] <= 2) {
                cameras[c].aligned = false;
                removed.push_back(cameras[c].key);
                any = true;
            }
        }
        if (!any) break;
        const std::size_t k = removeUnanchoredPoints();
        if (k == 0) break;
        removed_points += k;
    }
    std::vector<char> used(stations.size(), 0);
    for (const SFM::Camera& c : cameras) {
        if (c.aligned && c.stationIndex < stations.size()) used[c.stationIndex] = 1;
    }
    std::size_t removed_stations = 0;
    for (std::size_t s = 0; s < stations.size(); ++s) {
        if (stations[s].positioned && !stations[s].fixed && !used[s]) {
            stations[s].positioned = false;
            ++removed_stations;
        }
    }
    resetUnusableImages();
    if (!verbose) return;
    if (!removed.empty()) {
        std::cout << "removed " << removed.size() << " cameras: ";
        for (std::size_t i = 0; i < removed.size(); ++i) {
            std::cout << (i == 0 ? "" : ", ") << removed[i];
        }
        std::cout << std::endl;
    }
    if (removed_stations != 0)
        std::cout << "removed " << removed_stations << " stations" << std::endl;
    if (removed_points != 0) std::cout << "removed " << removed_points << " points" << std::endl;
}

void CameraBlock::optimizeAndFilter(int iterations,
                                    bool sigma_filtering,
                                    const AlignmentSettings& settings,
                                    SFM::Progress* progress,
                                    double threshold) {
    const WallClock clock;
    if (sigma_filtering && settings.verbose) {
        std::cout << settings.sigmaFactor << " sigma filtering..." << std::endl;
    }
    removeUnsupportedPairPoints();
    for (int r = 0; r < 5; ++r) {
        removeWeakCameras(settings.verbose);
        SFM::ProgressAdaptor part(progress, r * 100.0 / 5, (r + 1) * 100.0 / 5);
        optimize(iterations, 0, settings.adaptiveFitting, sigma_filtering, false, 1e-6, 1.0, &part);
        if (sigma_filtering) {
            const double e = rmsReprojectionError();
            if (e > 1e-8) threshold = std::min(settings.sigmaFactor * e, threshold);
            if (settings.verbose) {
                std::cout << "point variance: " << e << " threshold: " << threshold << std::endl;
            }
            addPoints(settings, threshold);
        } else if (addPoints(settings, threshold) <= 0) {
            break;
        }
    }
    if (progress != nullptr) progress->progress(100);
    std::cout << "optimized in " << clock.seconds() << " seconds" << std::endl;
}

bool CameraBlock::alignCameras(const AlignmentSettings& settings, SFM::Progress* progress) {
    updateReferenceTransform();
    const std::size_t n = cameras.size();
    if (n == 0) return false;
    if (!settings.adaptiveFitting) {
        for (SFM::Sensor& s : sensors) s.fitFlags |= 0x61;
    }
    const WallClock clock;
    std::cout << "processing block: " << n << " photos" << std::endl;
    std::size_t a0 = 0;
    for (const SFM::Camera& c : cameras) a0 += c.aligned;
    if (a0 <= 1) {
        for (SFM::Camera& c : cameras) c.aligned = false;
        for (SFM::Station& s : stations) s.positioned = false;
        a0 = 0;
    }
    CameraAdditions additions(n, 0);
    resetUnusableImages();
    std::size_t base = 0;
    std::size_t current = 0;
    if (a0 >= 2) {
        addPoints(settings, settings.modelThreshold);
        base = current = a0;
    } else {
        if (!selectInitialPair(settings, additions)) return false;
        addPoints(settings, settings.modelThreshold);
        optimizeAndFilter(10, false, settings, nullptr, settings.modelThreshold);
        base = 0;
        current = 2;
    }
    const bool reporting = progress != nullptr && base < n;
    const auto report = [&] {
        if (!reporting) return;
        const double gained = current > base ? static_cast<double>(current - base) : 0.0;
        progress->progress(gained * 95 / static_cast<double>(n - base));
    };
    report();
    for (;;) {
        std::uint64_t threshold = 0;
        if (!addCameras(settings, additions, threshold)) break;
        addPoints(settings, settings.modelThreshold);
        optimizeAndFilter(10, false, settings, nullptr, settings.modelThreshold);
        current = 0;
        for (const SFM::Camera& c : cameras) current += c.aligned;
        report();
    }
    updateReferenceTransform();
    if (!settings.adaptiveFitting) {
        for (SFM::Sensor& s : sensors) s.fitFlags |= 0x6e7;
    }
    SFM::ProgressAdaptor last(progress, 95, 100);
    optimizeAndFilter(20, settings.sigmaFiltering, settings, &last, settings.modelThreshold);
    removeWeakPoints(settings.minPointObservations);
    removeWeakCameras(settings.verbose);
    for (const SFM::Sensor& s : sensors) printCalibration(s.calibration);
    if (progress != nullptr) progress->progress(100);
    std::cout << "finished sfm in " << clock.seconds() << " seconds" << std::endl;
    return true;
}

void CameraBlock::reoptimize(const AlignmentSettings& settings, SFM::Progress* progress) {
    invalidateAllPoints();
    addPoints(settings, settings.modelThreshold);
    optimizeAndFilter(20, settings.sigmaFiltering, settings, progress, settings.modelThreshold);
    removeWeakPoints(settings.minPointObservations);
    removeWeakCameras(settings.verbose);
}

}  // namespace quarvel
