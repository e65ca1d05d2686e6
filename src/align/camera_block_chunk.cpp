// Building an alignment problem from the cameras, sensors, references, markers and scale bars of
// a chunk.
#include "align/camera_block.h"
#include "core/exceptions.h"
#include "crs/coordinate_system.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/group.h"
#include "document/marker.h"
#include "document/pointcloud/antenna_pose.h"
#include "document/scalebar.h"
#include "document/sensor.h"

#include <cmath>
#include <map>

namespace quarvel {
namespace {

// 1/sigma; 0 for an accuracy of 0 (and for one that would give no finite weight), so that an
// unknown accuracy switches the measurement off instead of pinning it with an infinite weight.
double weightOf(double sigma) {
    if (sigma == 0) return 0;
    const double w = 1.0 / sigma;
    return std::isfinite(w) ? w : 0.0;
}

vector3<double> weightsOf(const vector3<double>& sigma) {
    return vector3<double>(weightOf(sigma[0]), weightOf(sigma[1]), weightOf(sigma[2]));
}

// Weight matrix of a location measured with accuracies sigma along the local east, north and up
// axes at world point x: (Nᵀ diag(sigma))⁻¹, all zero (and false) when singular.
bool locationWeight(const CoordinateSystem& crs,
                    const vector3<double>& x,
                    const vector3<double>& sigma,
                    matrix3x3<double>& weight) {
    const matrix3x3<double> n = crs.localFrame(x, true).rotation();
    matrix3x3<double> m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m(r, c) = n(c, r) * sigma[c];
    const double det = m.determinant();
    m.inverse(weight);
    for (int i = 0; i < 9; ++i)
        if (!std::isfinite(weight[i])) {
            weight = matrix3x3<double>();
            return false;
        }
    return det != 0;
}

matrix3x3<double> transposeOf(const matrix3x3<double>& m) {
    return m.transposedCopy();
}

struct KeyMaps {
    std::map<int, std::uint64_t> cameras;   // master camera key
    std::map<int, std::uint64_t> stations;  // station group key
    std::map<int, std::uint64_t> antennas;  // sensor key of a master camera
    std::map<int, std::uint64_t> sensors;
    std::map<int, std::uint64_t> images;  // photo key
};

struct ChunkContext {
    CoordinateSystem world;
    CoordinateSystem cameraCrs;
    CoordinateSystem markerCrs;
    CoordinateSystem crs;
    Chunk::Accuracy accuracy;
    int angles = 1;
};

SFM::Antenna makeAntenna(const Sensor& sensor) {
    const Sensor::Antenna a = sensor.antenna();
    SFM::Antenna r;
    r.sensorKey = static_cast<std::uint32_t>(sensor.key());
    const matrix4x4<double> pose = antennaPose(a);
    const matrix4x4<double> reference = antennaReferencePose(a);
    const double w = pose(3, 3) != 0 ? pose(3, 3) : 1.0;
    const double wr = reference(3, 3) != 0 ? reference(3, 3) : 1.0;
    r.location = vector3<double>(pose(0, 3) / w, pose(1, 3) / w, pose(2, 3) / w);
    r.rotation = pose.rotation();
    r.referenceLocation =
        vector3<double>(reference(0, 3) / wr, reference(1, 3) / wr, reference(2, 3) / wr);
    r.referenceRotation = reference.rotation();
    r.locationWeights = weightsOf(a.location_accuracy);
    r.rotationWeights = weightsOf(a.rotation_accuracy);
    r.fixed = a.fixed;
    return r;
}

void addReferences(SFM::Camera& camera, const CameraBase& master, const ChunkContext& c) {
    const CameraBase::Reference ref = master.reference();
    if (!ref.enabled || !ref.location_set) return;
    const vector3<double> sigma =
        ref.location_accuracy_set ? ref.location_accuracy : c.accuracy.camera_location;
    const vector3<double> x = CoordinateSystem::transform(ref.location, c.cameraCrs, c.world);
    camera.referenceLocation = x;
    locationWeight(c.crs, x, sigma, camera.locationWeight);
    camera.hasLocationReference = true;
    if (!ref.rotation_set) return;
    const vector3<double> angle_sigma =
        ref.rotation_accuracy_set ? ref.rotation_accuracy : c.accuracy.camera_rotation;
    camera.rotationWeights = weightsOf(angle_sigma);
    camera.referenceAngles = ref.rotation;
    camera.referenceFrame = c.crs.localFrame(x, c.angles != 1).rotation();
    camera.angleConvention = c.angles;
    camera.hasRotationReference = true;
}

SFM::Sensor makeSensor(const Sensor& s) {
    SFM::Sensor r;
    r.key = static_cast<std::uint32_t>(s.key());
    r.calibration = s.calibration();
    const std::array<double, 4> region = s.imageRegion();
    for (int i = 0; i < 4; ++i) r.imageRegion[i] = region[i];
    r.calibrationFixed = s.fixedCalibration();
    r.initialized = false;
    r.fitFlags = (!s.isPrecalibrated() && !s.hasUserCalibration()) ? 1u : 0u;
    if (s.isMaster()) {
        r.planeRotation = matrix3x3<double>::identityMatrix();
        r.planeLocation = vector3<double>();
        r.planeRotationFixed = true;
        r.planeLocationFixed = true;
    } else {
        r.planeRotation = transposeOf(s.planeRotation());
        r.planeLocation = s.planeLocation();
        r.planeRotationFixed = s.planeRotationFixed();
        r.planeLocationFixed = s.planeLocationFixed();
        r.initialized = s.hasPlaneRotation() && s.hasPlaneLocation();
    }
    return r;
}

// Adds one photo with its master camera, station, antenna and sensor as needed. With `full`
// unset (cameras added to an existing block) a new camera gets no reference, pose or antenna and
// the photo no rolling-shutter motion.
void addPhoto(CameraBlock& block,
              const std::shared_ptr<CameraBase>& photo,
              KeyMaps& maps,
              const ChunkContext* full) {
    const std::shared_ptr<Sensor> sensor = photo->sensor();
    if (!sensor) return;
    const std::shared_ptr<CameraBase> master = photo->master();
    if (!master) throw null_camera();
    auto camera_it = maps.cameras.find(master->key());
    if (camera_it == maps.cameras.end()) {
        const std::shared_ptr<Sensor> master_sensor = master->sensor();
        if (!master_sensor) return;
        SFM::Camera camera;
        camera.key = master->key();
        const std::shared_ptr<CameraGroup> group = master->group();
        if (group && group->groupType() == CameraGroup::kStation) {
            auto it = maps.stations.find(group->key());
            if (it == maps.stations.end()) {
                SFM::Station station;
                station.key = group->key();
                block.stations.push_back(station);
                it = maps.stations.emplace(group->key(), block.stations.size() - 1).first;
            }
            camera.stationIndex = it->second;
        } else {
            block.stations.push_back(SFM::Station());
            camera.stationIndex = block.stations.size() - 1;
        }
        if (full) {
            auto antenna = maps.antennas.find(master_sensor->key());
            if (antenna == maps.antennas.end()) {
                block.antennas.push_back(makeAntenna(*master_sensor));
                antenna =
                    maps.antennas.emplace(master_sensor->key(), block.antennas.size() - 1).first;
            }
            camera.antennaIndex = antenna->second;
            addReferences(camera, *master, *full);
            if (master->hasTransform()) {
                const matrix4x4<double> t = master->masterTransform();
                const double w = t(3, 3) != 0 ? t(3, 3) : 1.0;
                SFM::Station& station = block.stations[camera.stationIndex];
                station.center = vector3<double>(t(0, 3) / w, t(1, 3) / w, t(2, 3) / w);
                station.positioned = true;
                camera.rotation = t.rotation().transposedCopy();
                camera.aligned = true;
            }
        }
        block.cameras.push_back(camera);
        camera_it = maps.cameras.emplace(master->key(), block.cameras.size() - 1).first;
    }
    auto sensor_it = maps.sensors.find(sensor->key());
    if (sensor_it == maps.sensors.end()) {
        block.sensors.push_back(makeSensor(*sensor));
        sensor_it = maps.sensors.emplace(sensor->key(), block.sensors.size() - 1).first;
    }
    SFM::Image image;
    image.cameraIndex = camera_it->second;
    image.sensorIndex = sensor_it->second;
    image.key = photo->key();
    if (photo->isAligned()) block.sensors[sensor_it->second].initialized = true;
    if (full && sensor->rollingShutterEnabled()) {
        image.rollingShutter = photo->rollingShutter();
        image.rollingShutterFixed[0] = false;
        image.rollingShutterFixed[1] = false;
    }
    block.images.push_back(image);
    maps.images[photo->key()] = block.images.size() - 1;
}

// The pixel transform of a frame camera's photo, inverted, and the scale it applies to sizes;
// false when the transform is singular.
bool inversePixelTransform(const Camera& camera, matrix3x3<double>& inverse, double& scale) {
    const matrix3x3<double> k = camera.cameraTransform().imageTransform();
    k.inverse(inverse);
    const double sum = inverse(0, 0) * inverse(0, 0) + inverse(0, 1) * inverse(0, 1) +
                       inverse(1, 0) * inverse(1, 0) + inverse(1, 1) * inverse(1, 1);
    scale = sum > 0 ? std::sqrt(sum / 2) : 0;
    return scale > 0 && std::isfinite(scale);
}

void addFrameMarkers(CameraBlock& block,
                     const Frame& frame,
                     const KeyMaps& maps,
                     const ChunkContext& c,
                     double projection_weight) {
    std::map<int, std::uint64_t> control_points;
    for (const std::shared_ptr<Marker>& marker : frame.markers(0x01)) {
        SFM::ControlPoint cp;
        const std::shared_ptr<MarkerBase> base = marker->base();
        if (base) {
            const MarkerBase::Reference ref = base->reference();
            if (ref.location_set && ref.enabled) {
                const vector3<double> sigma =
                    ref.accuracy_set ? ref.accuracy : c.accuracy.marker_location;
                const vector3<double> x =
                    CoordinateSystem::transform(ref.location, c.markerCrs, c.world);
                cp.referenceLocation = x;
                cp.singularWeight = !locationWeight(c.crs, x, sigma, cp.locationWeight);
                cp.hasReference = true;
            }
        }
        for (std::uint32_t key : marker->projectionKeys()) {
            const auto image = maps.images.find(static_cast<int>(key));
            if (image == maps.images.end()) continue;
            const Marker::Projection p = marker->projection(key);
            if (!p.valid || p.dx != 0 || p.dy != 0) continue;
            const std::shared_ptr<Camera> camera = frame.camera(static_cast<int>(key));
            if (!camera) continue;
            matrix3x3<double> inv;
            double s = 0;
            if (!inversePixelTransform(*camera, inv, s)) continue;
            const vector3<double> q = inv * vector3<double>(p.x, p.y, 1);
            if (q[2] == 0) continue;
            SFM::ControlPoint::Projection proj;
            proj.image = image->second;
            proj.point = vector2<double>(q[0] / q[2], q[1] / q[2]);
            proj.weight = projection_weight / s;
            cp.projections.push_back(proj);
        }
        block.controlPoints.push_back(cp);
        control_points[marker->key()] = block.controlPoints.size() - 1;
    }

    for (const std::shared_ptr<Scalebar>& bar : frame.scalebars(0)) {
        const std::shared_ptr<ScalebarBase> base = bar->base();
        if (!base) continue;
        const ScalebarBase::Reference ref = base->reference();
        if (!ref.distance_set || !ref.enabled) continue;
        SFM::Scalebar sb;
        bool ok = true;
        auto end = [&](const std::shared_ptr<Camera>& camera,
                       const std::shared_ptr<Marker>& marker,
                       std::int32_t& index,
                       std::int32_t& kind) {
            if (camera) {
                const auto it = maps.cameras.find(camera->key());
                if (it == maps.cameras.end()) return false;
                index = static_cast<std::int32_t>(block.cameras[it->second].stationIndex);
                kind = 1;
                return true;
            }
            if (marker) {
                const auto it = control_points.find(marker->key());
                if (it == control_points.end()) return false;
                index = static_cast<std::int32_t>(it->second);
                kind = 0;
                return true;
            }
            return false;
        };
        ok = end(bar->camera1(), bar->marker1(), sb.index1, sb.kind1) &&
             end(bar->camera2(), bar->marker2(), sb.index2, sb.kind2);
        if (!ok) continue;
        sb.distance = ref.distance;
        sb.weight = weightOf(ref.accuracy_set ? ref.accuracy : c.accuracy.scalebar);
        block.scalebars.push_back(sb);
    }
}

KeyMaps mapsOf(const CameraBlock& block) {
    KeyMaps maps;
    for (std::size_t i = 0; i < block.sensors.size(); ++i)
        maps.sensors.emplace(static_cast<int>(block.sensors[i].key), i);
    for (std::size_t i = 0; i < block.cameras.size(); ++i)
        maps.cameras.emplace(block.cameras[i].key, i);
    for (std::size_t i = 0; i < block.stations.size(); ++i)
        if (block.stations[i].key != -1)
            maps.stations.emplace(static_cast<int>(block.stations[i].key), i);
    for (std::size_t i = 0; i < block.images.size(); ++i)
        maps.images.emplace(block.images[i].key, i);
    for (std::size_t i = 0; i < block.antennas.size(); ++i)
        maps.antennas.emplace(static_cast<int>(block.antennas[i].sensorKey), i);
    return maps;
}

}  // namespace

void CameraBlock::loadChunk(const std::shared_ptr<Chunk>& chunk,
                            const std::set<std::uint32_t>& keys) {
    if (!chunk) throw null_chunk();
    ChunkContext c;
    c.accuracy = chunk->accuracy();
    c.world = chunk->worldCrs();
    c.cameraCrs = chunk->cameraCrs();
    c.markerCrs = chunk->markerCrs();
    c.crs = chunk->crs();
    c.angles = chunk->referenceAngles();
    tiePointWeight = weightOf(c.accuracy.tie_point);
    const double projection_weight = weightOf(c.accuracy.marker_projection);

    KeyMaps maps = mapsOf(*this);
    for (const std::shared_ptr<CameraBase>& photo : chunk->camerasByKeys(keys))
        if (photo) addPhoto(*this, photo, maps, &c);

    for (const std::shared_ptr<Frame>& frame : chunk->frames())
        if (frame) addFrameMarkers(*this, *frame, maps, c, projection_weight);

    triangulateControlPoints();

    const ChunkTransform t = chunk->transform();
    hasChunkTranslation = t.has_translation;
    hasChunkRotation = t.has_rotation;
    hasChunkScale = t.has_scale;
    if (t.has_rotation) chunkRotation = t.rotation();
    if (t.has_translation) chunkTranslation = t.translation();
    if (t.has_scale) chunkScale = t.scale();
}

void CameraBlock::addChunkCameras(const std::shared_ptr<Chunk>& chunk,
                                  const std::set<std::uint32_t>& keys) {
    if (!chunk) throw null_chunk();
    KeyMaps maps = mapsOf(*this);
    for (const std::shared_ptr<CameraBase>& photo : chunk->camerasByKeys(keys))
        if (photo && maps.images.find(photo->key()) == maps.images.end())
            addPhoto(*this, photo, maps, nullptr);
}

}  // namespace quarvel
