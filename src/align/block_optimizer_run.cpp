#include "align/block_optimizer.h"
#include "align/detail/block_optimizer_detail.h"
#include "align/sfm_solver.h"

#include <cmath>
#include <iostream>
#include <stdexcept>

namespace quarvel {
namespace SFM {

namespace {

// Fills index with consecutive proxy numbers for the marked elements, -1 for the others, and
// returns their count.
std::size_t numberMarked(const std::vector<char>& marked, std::vector<std::int32_t>& index) {
    index.assign(marked.size(), -1);
    std::int32_t next = 0;
    for (std::size_t i = 0; i < marked.size(); ++i) {
        if (marked[i]) index[i] = next++;
    }
    return static_cast<std::size_t>(next);
}

// The basic coefficients freed for a calibration-significance run (f to p2).
constexpr std::int32_t kReferenceFreedBits = 0x7ff;

}  // namespace

bool BlockOptimizer::setUp(const Settings& s, bool full) {
    CameraBlock& b = *aligner;
    const bool reference_complete = b.hasChunkTranslation && b.hasChunkRotation && b.hasChunkScale;
    settings = s;
    TransformProxy& transform = proxies.transform;
    transform.init(b);
    if (full) {
        transform.rotationFixed = transform.translationFixed = transform.scaleFixed = true;
    } else {
        transform.rotationFixed = !b.hasChunkRotation;
        transform.translationFixed = !b.hasChunkTranslation;
        transform.scaleFixed = !b.hasChunkScale;
    }

    // Cameras take part when aligned. One whose station or antenna index is no valid index has
    // no projection centre to adjust and is left out with its images.
    std::vector<char> camera_on(b.cameras.size(), 0);
    for (std::size_t i = 0; i < b.cameras.size(); ++i) {
        const Camera& c = b.cameras[i];
        camera_on[i] =
            c.aligned && c.stationIndex < b.stations.size() && c.antennaIndex < b.antennas.size();
    }
    const std::size_t camera_count = numberMarked(camera_on, cameraIndex);
    if (camera_count == 0) return false;

    std::vector<char> image_on(b.images.size(), 0);
    std::vector<char> sensor_on(b.sensors.size(), 0);
    for (std::size_t i = 0; i < b.images.size(); ++i) {
        const Image& m = b.images[i];
        if (m.cameraIndex < b.cameras.size() && camera_on[m.cameraIndex] &&
            m.sensorIndex < b.sensors.size() && b.sensors[m.sensorIndex].initialized) {
            image_on[i] = 1;
            sensor_on[m.sensorIndex] = 1;
        }
    }
    std::vector<char> antenna_on(b.antennas.size(), 0);
    std::vector<char> station_on(b.stations.size(), 0);
    for (std::size_t i = 0; i < b.cameras.size(); ++i) {
        if (!camera_on[i]) continue;
        antenna_on[b.cameras[i].antennaIndex] = 1;
        station_on[b.cameras[i].stationIndex] = 1;
    }
    std::vector<char> point_on(b.controlPoints.size(), 0);
    for (std::size_t i = 0; i < b.controlPoints.size(); ++i) {
        point_on[i] = b.controlPoints[i].triangulated;
    }
    numberMarked(image_on, imageIndex);
    numberMarked(sensor_on, sensorIndex);
    numberMarked(antenna_on, antennaIndex);
    numberMarked(station_on, stationIndex);
    numberMarked(point_on, controlPointIndex);

    const auto resized = [](auto& v, std::size_t n) {
        v.assign(n, typename std::decay_t<decltype(v)>::value_type());
    };
    std::size_t n_images = 0, n_sensors = 0, n_antennas = 0, n_stations = 0, n_points = 0;
    for (char c : image_on) n_images += c != 0;
    for (char c : sensor_on) n_sensors += c != 0;
    for (char c : antenna_on) n_antennas += c != 0;
    for (char c : station_on) n_stations += c != 0;
    for (char c : point_on) n_points += c != 0;
    resized(proxies.images, n_images);
    resized(proxies.sensors, n_sensors);
    resized(proxies.antennas, n_antennas);
    resized(proxies.stations, n_stations);
    resized(proxies.cameras, camera_count);
    resized(proxies.controlPoints, n_points);

    for (std::size_t i = 0; i < b.images.size(); ++i) {
        if (imageIndex[i] < 0) continue;
        const Image& m = b.images[i];
        ImageProxy& proxy = proxies.images[imageIndex[i]];
        proxy.camera = cameraIndex[m.cameraIndex];
        proxy.sensor = sensorIndex[m.sensorIndex];
        proxy.setRollingShutter(m.rollingShutter);
        if (full) {
            proxy.rotationRateFixed = m.rollingShutterFixed[0] || !s.fitRollingShutter;
            proxy.translationRateFixed = m.rollingShutterFixed[1] || !s.fitRollingShutter;
        } else {
            proxy.rotationRateFixed = m.rollingShutterFixed[0];
            proxy.translationRateFixed = m.rollingShutterFixed[1];
        }
    }

    for (std::size_t i = 0; i < b.cameras.size(); ++i) {
        if (cameraIndex[i] < 0) continue;
        const Camera& c = b.cameras[i];
        CameraProxy& proxy = proxies.cameras[cameraIndex[i]];
        proxy.setRotation(c.rotation);
        proxy.fixed = c.fixed;
        proxy.antenna = antennaIndex[c.antennaIndex];
        proxy.station = stationIndex[c.stationIndex];
        if (!reference_complete) continue;
        if (c.hasLocationReference) {
            cameraReferences.push_back({cameraIndex[i], c.referenceLocation, c.locationWeight});
        }
        if (c.hasRotationReference) {
            RotationReference r;
            r.camera = cameraIndex[i];
            r.convention = c.angleConvention;
            for (int k = 0; k < 3; ++k) {
                r.angles[k] = c.referenceAngles[k];
                r.angleWeights[k] = c.rotationWeights[k];
            }
            r.frame = c.referenceFrame;
            rotationReferences.push_back(r);
        }
    }

    for (std::size_t i = 0; i < b.antennas.size(); ++i) {
        if (antennaIndex[i] < 0) continue;
        const Antenna& a = b.antennas[i];
        AntennaProxy& proxy = proxies.antennas[antennaIndex[i]];
        proxy.setPose(a.rotation, a.location);
        proxy.fixed = a.fixed;
        if (a.fixed) continue;
        AntennaReference r;
        r.antenna = antennaIndex[i];
        r.referenceOffset = a.referenceLocation;
        r.referenceRotation = a.referenceRotation;
        r.offsetWeights = a.locationWeights;
        r.angleWeights = a.rotationWeights;
        r.used = true;
        antennaReferences.push_back(r);
    }

    for (std::size_t i = 0; i < b.sensors.size(); ++i) {
        if (sensorIndex[i] < 0) continue;
        const Sensor& sensor = b.sensors[i];
        SensorProxy& proxy = proxies.sensors[sensorIndex[i]];
        proxy =
            SensorProxy(sensor.calibration,
                        sensor.calibrationFixed ? 0 : static_cast<std::int32_t>(sensor.fitFlags));
        proxy.offset.setPose(sensor.planeRotation, sensor.planeLocation);
        proxy.offset.rotationFixed = sensor.planeRotationFixed;
        proxy.offset.translationFixed = sensor.planeLocationFixed;
        // Calibrations without fitted coefficients (spherical and cylindrical) take no prior.
        if (full && s.fitSensorReference && !sensor.calibrationFixed &&
            sensor.calibration.type <= 3) {
            const Calibration steps =
                calibrationParameterSteps(sensor.calibration, sensor.imageRegion);
            SensorReference r;
            r.sensor = sensorIndex[i];
            r.referenceValues = sensor.calibration;
            r.weights = Calibration();
            r.weights.brown.r2max = 0;
            for (int bit = 0; bit < detail::kBasicCoefficients; ++bit) {
                const double factor = ((proxy.fitMask >> bit) & 1) ? 1e6 : 0.01;
                const double step = detail::coefficient(steps, bit);
                detail::coefficient(r.weights, bit) = step > 0 ? 1.0 / (factor * step) : 0.0;
            }
            sensorReferences.push_back(r);
            proxy.fitMask |= kReferenceFreedBits;
        }
    }

    for (std::size_t i = 0; i < b.stations.size(); ++i) {
        if (stationIndex[i] < 0) continue;
        StationProxy& proxy = proxies.stations[stationIndex[i]];
        proxy.position = b.stations[i].center;
        proxy.fixed = b.stations[i].fixed;
    }

    points.clear();
    lines.clear();
    if (full) {
        for (std::size_t i = 0; i < b.points.size(); ++i) {
            const Point& p = b.points[i];
            if ((p.flags & kPointValid) == 0 || (p.flags & kPointExcluded) != 0) continue;
            if (p.isDirection) {
                lines.push_back({static_cast<std::uint32_t>(i)});
            } else {
                points.push_back({static_cast<std::uint32_t>(i)});
            }
        }
    }

    for (std::size_t i = 0; i < b.controlPoints.size(); ++i) {
        if (controlPointIndex[i] < 0) continue;
        const ControlPoint& cp = b.controlPoints[i];
        ControlPointProxy& proxy = proxies.controlPoints[controlPointIndex[i]];
        proxy.setPosition(cp.position);
        proxy.atInfinity = cp.isDirection;
        if (reference_complete && cp.hasReference && !cp.isDirection) {
            if (cp.singularWeight) {
                proxy.fixed = true;
            } else {
                controlPointReferences.push_back(
                    {controlPointIndex[i], cp.referenceLocation, cp.locationWeight});
            }
        }
        for (const ControlPoint::Projection& pr : cp.projections) {
            if (pr.image >= b.images.size() || imageIndex[pr.image] < 0) continue;
            Projection term;
            term.image = static_cast<std::int32_t>(pr.image);
            term.controlPoint = controlPointIndex[i];
            term.x = static_cast<float>(pr.point[0]);
            term.y = static_cast<float>(pr.point[1]);
            term.weight = pr.weight;
            controlPointProjections.push_back(term);
        }
    }

    for (const SFM::Scalebar& bar : b.scalebars) {
        const auto mapEnd = [&](std::int32_t index, std::int32_t kind) -> std::int32_t {
            if (index < 0) return -1;
            const auto i = static_cast<std::size_t>(index);
            if (kind == 0) {
                if (i >= controlPointIndex.size()) return -1;
                const std::int32_t p = controlPointIndex[i];
                // A distance to a point at infinity means nothing.
                return p >= 0 && !proxies.controlPoints[p].atInfinity ? p : -1;
            }
            if (kind == 1) return i < stationIndex.size() ? stationIndex[i] : -1;
            return -1;
        };
        Scalebar term;
        term.end0 = mapEnd(bar.index1, bar.kind1);
        term.end1 = mapEnd(bar.index2, bar.kind2);
        term.kind0 = bar.kind1;
        term.kind1 = bar.kind2;
        term.length = bar.distance;
        term.weight = bar.weight;
        if (term.end0 < 0 || term.end1 < 0) continue;
        // Both ends on one proxy would list its block twice and measure nothing.
        if (term.kind0 == term.kind1 && term.end0 == term.end1) continue;
        scalebars.push_back(term);
    }

    if (!full) {
        for (SensorProxy& sensor : proxies.sensors) {
            sensor.offset.rotationFixed = sensor.offset.translationFixed = true;
            sensor.fitMask = 0;
        }
        for (StationProxy& station : proxies.stations) station.fixed = true;
        for (CameraProxy& camera : proxies.cameras) camera.fixed = true;
        for (ImageProxy& image : proxies.images) {
            image.rotationRateFixed = image.translationRateFixed = true;
        }
    } else if (!reference_complete) {
        bool any_fixed = false;
        for (const CameraProxy& camera : proxies.cameras) any_fixed = any_fixed || camera.fixed;
        if (!any_fixed) {
            // Without a complete reference the datum is free: hold one station and the
            // orientation of one of its cameras, and the scale by the distance of a second.
            if (!proxies.stations.empty()) {
                proxies.stations[0].fixed = true;
                for (CameraProxy& camera : proxies.cameras) {
                    if (camera.station == 0) {
                        camera.fixed = true;
                        break;
                    }
                }
            }
            if (!b.hasChunkScale && proxies.stations.size() >= 2) {
                proxies.stations.back().setDistanceConstraint(true, proxies.stations[0].position);
            }
        }
    }

    buildParameterBlocks();
    return true;
}

bool BlockOptimizer::estimateTransform(const Settings& s, Progress* progress) {
    if (!setUp(s, false)) return false;
    Solver solver;
    solver.problem = this;
    solver.verbosity = s.verbosity;
    solver.maxIterations = s.maxIterations;
    solver.tolerance = s.tolerance;
    if (!solver.run(progress)) return false;

    CameraBlock& b = *aligner;
    const TransformProxy& t = proxies.transform;
    if (b.hasChunkRotation) b.chunkRotation = t.rotation;
    if (b.hasChunkScale) b.chunkScale = t.scale;
    if (b.hasChunkTranslation) b.chunkTranslation = t.translation;
    for (std::size_t i = 0; i < b.antennas.size(); ++i) {
        if (antennaIndex[i] < 0) continue;
        b.antennas[i].location = proxies.antennas[antennaIndex[i]].leverArm;
        b.antennas[i].rotation = proxies.antennas[antennaIndex[i]].rotation;
    }
    for (std::size_t i = 0; i < b.controlPoints.size(); ++i) {
        if (controlPointIndex[i] < 0) continue;
        b.controlPoints[i].position = proxies.controlPoints[controlPointIndex[i]].position;
    }
    return true;
}

bool BlockOptimizer::run(const Settings& s, Progress* progress) {
    if (!setUp(s, true)) return false;
    Solver solver;
    solver.problem = this;
    solver.verbosity = s.verbosity;
    solver.maxIterations = s.maxIterations;
    solver.tolerance = s.tolerance;
    std::vector<std::pair<std::size_t, std::size_t>> requested;
    if (s.computeCovariance) {
        for (std::size_t i = 0; i < parameterBlocks.size(); ++i) {
            if (parameterBlocks[i].first == kSensor) requested.emplace_back(i, i);
        }
        solver.requestCovariance(requested);
    }
    bool covariance_ok = true;
    if (!solver.run(progress)) {
        // The solver fails only for a problem without blocks or when the covariance system is
        // singular. In the second case the adjustment itself has finished: its cameras are
        // written back and only the covariances stay empty.
        if (requested.empty() || solver.blockCount == 0) return false;
        covariance_ok = false;
        std::cerr << "Warning: calibration covariance could not be computed" << std::endl;
    }

    CameraBlock& b = *aligner;
    const double sigma0 = solver.varianceFactor();
    b.sigma0 = sigma0;
    for (std::size_t i = 0; i < b.antennas.size(); ++i) {
        if (antennaIndex[i] < 0) continue;
        b.antennas[i].location = proxies.antennas[antennaIndex[i]].leverArm;
        b.antennas[i].rotation = proxies.antennas[antennaIndex[i]].rotation;
    }
    for (std::size_t i = 0; i < b.sensors.size(); ++i) {
        if (sensorIndex[i] < 0) continue;
        Sensor& sensor = b.sensors[i];
        const SensorProxy& proxy = proxies.sensors[sensorIndex[i]];
        sensor.planeRotation = proxy.offset.rotation;
        sensor.planeLocation = proxy.offset.translation;
        if (!(s.fitSensorReference && !sensor.calibrationFixed && sensor.calibration.type <= 3)) {
            sensor.calibration = proxy.calibration;
            continue;
        }
        // Keep a coefficient freed only for this run when it moved by more than half its
        // one-pixel step times sigma0; the others go back to their initial values.
        const auto initial_mask = static_cast<std::int32_t>(sensor.fitFlags);
        const std::int32_t fitted_mask = proxy.fitMask;
        const std::int32_t freed = fitted_mask ^ initial_mask;
        const Calibration steps = calibrationParameterSteps(sensor.calibration, sensor.imageRegion);
        std::int32_t kept = initial_mask;
        const auto bitOf = [](int i) { return std::int32_t(1) << i; };
        for (int i = 0; i < detail::kBasicCoefficients; ++i) {
            if ((freed & bitOf(i)) == 0) continue;
            const double change = std::abs(detail::coefficient(proxy.calibration, i) -
                                           detail::coefficient(sensor.calibration, i));
            // Compared by multiplication: sigma0 0 (an exact fit) keeps any real change.
            if (!(change > 0.5 * 0.01 * detail::coefficient(steps, i) * sigma0)) continue;
            if (i == 1 || i == 2) {
                kept |= bitOf(1) | bitOf(2);
            } else if (i >= 5 && i <= 8) {
                for (int k = 5; k <= 8; ++k) {
                    if (freed & bitOf(k)) {
                        kept |= bitOf(k);
                        break;
                    }
                }
            } else if (i == 9 || i == 10) {
                kept |= bitOf(9) | bitOf(10);
            } else {
                kept |= bitOf(i);
            }
        }
        const std::int32_t final_mask = kept & fitted_mask;
        Calibration result = proxy.calibration;
        for (int i = 0; i < detail::kBasicCoefficients; ++i) {
            if ((final_mask & bitOf(i)) == 0) {
                detail::coefficient(result, i) = detail::coefficient(sensor.calibration, i);
            }
        }
        sensor.calibration = result;
        sensor.fitFlags = static_cast<std::uint32_t>(final_mask);
    }
    for (std::size_t i = 0; i < b.stations.size(); ++i) {
        if (stationIndex[i] >= 0) b.stations[i].center = proxies.stations[stationIndex[i]].position;
    }
    for (std::size_t i = 0; i < b.cameras.size(); ++i) {
        if (cameraIndex[i] >= 0) b.cameras[i].rotation = proxies.cameras[cameraIndex[i]].rotation;
    }
    for (std::size_t i = 0; i < b.images.size(); ++i) {
        if (imageIndex[i] >= 0) {
            b.images[i].rollingShutter = proxies.images[imageIndex[i]].rollingShutter;
        }
    }
    for (std::size_t i = 0; i < b.controlPoints.size(); ++i) {
        if (controlPointIndex[i] >= 0) {
            b.controlPoints[i].position = proxies.controlPoints[controlPointIndex[i]].position;
        }
    }

    if (s.computeCovariance) {
        std::vector<std::vector<int>> params(proxies.sensors.size());
        std::vector<std::vector<double>> values(proxies.sensors.size());
        for (std::size_t pos = 0; covariance_ok && pos < parameterBlocks.size(); ++pos) {
            if (parameterBlocks[pos].first != kSensor) continue;
            const auto proxy_index = static_cast<std::size_t>(parameterBlocks[pos].second);
            const SensorProxy& proxy = proxies.sensors[proxy_index];
            std::vector<int> list;
            for (int bit = 0; bit < detail::kCalibrationBits; ++bit) {
                if ((proxy.fitMask >> bit) & 1) list.push_back(bit);
            }
            const std::size_t k = list.size();
            const std::size_t expected =
                k + (proxy.offset.rotationFixed ? 0 : 3) + (proxy.offset.translationFixed ? 0 : 3);
            if (pos >= solver.covariance.blockRowCount()) continue;
            std::size_t stored = SIZE_MAX;
            MatrixRef block(0, 0, nullptr);
            try {
                block = solver.covariance.block(pos, pos, &stored);
            } catch (const std::exception&) {
                continue;
            }
            if (stored == SIZE_MAX || block.data == nullptr || block.rows != block.cols ||
                block.rows != expected) {
                continue;
            }
            std::vector<double> v(k * k);
            for (std::size_t r = 0; r < k; ++r) {
                for (std::size_t c = 0; c < k; ++c) v[r * k + c] = block(r, c);
            }
            params[proxy_index] = std::move(list);
            values[proxy_index] = std::move(v);
        }
        for (std::size_t i = 0; i < b.sensors.size(); ++i) {
            if (sensorIndex[i] < 0) continue;
            b.sensors[i].covarianceParams = params[sensorIndex[i]];
            b.sensors[i].covariance = values[sensorIndex[i]];
        }
    }
    return true;
}

}  // namespace SFM
}  // namespace quarvel
