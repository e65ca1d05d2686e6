#include "camera/calibration.h"
#include "camera/camera_transform.h"
#include "core/matrix.h"
#include "core/triangulation.h"
#include "crs/coordinate_system.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/group.h"
#include "document/marker.h"
#include "document/marker_optimizer.h"
#include "document/mesh/surface_picker.h"
#include "document/sensor.h"

#include <cmath>
#include <exception>
#include <set>
#include <utility>
#include <vector>

namespace quarvel {

namespace {

using Observation = std::pair<std::shared_ptr<Camera>, Marker::Projection>;

// A homogeneous triangulation whose fourth component is this small relative to the unit-length
// result puts the point more than 1e12 chunk units away: the rays are parallel for every
// practical purpose, and dividing would store inf or a meaningless coordinate.
constexpr double kParallelRays = 1e-12;

bool usable(const Marker::Projection& p, bool pinned_only) {
    return p.valid && (p.pinned || !pinned_only);
}

// The distinct views among cameras: one per station group, one per rig master whose planes are
// fixed to it, one per other camera.
class ViewCounter {
public:
    void add(const CameraBase& camera) {
        const std::shared_ptr<CameraGroup> group = camera.group();
        if (group && group->groupType() == CameraGroup::kStation) {
            stations_.insert(group->key());
            return;
        }
        const std::shared_ptr<Sensor> sensor = camera.sensor();
        if (sensor && sensor->planeLocationFixed()) {
            rigs_.insert(camera.masterKey());
            return;
        }
        singles_.insert(camera.key());
    }
    std::size_t count() const { return stations_.size() + rigs_.size() + singles_.size(); }

private:
    std::set<int> stations_, rigs_, singles_;
};

// The marker's reference location in chunk coordinates; false when the chunk is gone or the
// reference is unset or disabled. Coordinate-system errors pass on.
bool referenceInChunk(const MarkerBase& base, const Chunk& chunk, vector3<double>& out) {
    const MarkerBase::Reference r = base.reference();
    if (!r.location_set || !r.enabled) return false;
    const vector3<double> world =
        CoordinateSystem::transform(r.location, chunk.markerCrs(), chunk.worldCrs());
    matrix4x4<double> inverse;
    chunk.transform().matrix().inverse(inverse);
    const double w = inverse(3, 0) * world[0] + inverse(3, 1) * world[1] +
                     inverse(3, 2) * world[2] + inverse(3, 3);
    // A singular transform inverts to all zeros: no usable location.
    if (w == 0) return false;
    vector3<double> p;
    for (int i = 0; i < 3; ++i)
        p[i] = (inverse(i, 0) * world[0] + inverse(i, 1) * world[1] + inverse(i, 2) * world[2] +
                inverse(i, 3)) /
               w;
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return false;
    out = p;
    return true;
}

// The mean viewing direction of the observations in chunk space; zero when they cancel.
vector3<double> meanDirection(const std::vector<Observation>& observations) {
    vector3<double> sum;
    for (const Observation& o : observations) {
        CameraTransform ct = o.first->cameraTransform();
        ct.setRollingShutter(RollingShutter());
        const vector3<double> ray = ct.unprojectToCamera(vector2<double>(o.second.x, o.second.y));
        const matrix4x4<double>& m = ct.transform();
        vector3<double> d;
        for (int i = 0; i < 3; ++i) d[i] = m(i, 0) * ray[0] + m(i, 1) * ray[1] + m(i, 2) * ray[2];
        sum += d.normalized();
    }
    return (sum * (1.0 / static_cast<double>(observations.size()))).normalized();
}

// Triangulates the observations' rays without rolling shutter; false for parallel rays.
bool triangulateObservations(const std::vector<Observation>& observations, vector3<double>& out) {
    std::vector<matrix3x4<double>> poses;
    std::vector<vector3<double>> rays;
    poses.reserve(observations.size());
    rays.reserve(observations.size());
    for (const Observation& o : observations) {
        CameraTransform ct = o.first->cameraTransform();
        ct.setRollingShutter(RollingShutter());
        poses.push_back(ct.pose());
        rays.push_back(ct.unprojectToCamera(vector2<double>(o.second.x, o.second.y)));
    }
    double x[4];
    triangulatePoint(x, poses.data(), rays.data(), poses.size());
    if (!(std::fabs(x[3]) > kParallelRays)) return false;
    const vector3<double> p(x[0] / x[3], x[1] / x[3], x[2] / x[3]);
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return false;
    out = p;
    return true;
}

}  // namespace

std::size_t Marker::viewCount(bool pinned_only) const {
    const std::shared_ptr<Frame> owner = frame();
    if (!owner) return 0;
    ViewCounter views;
    for (uint32_t key : projectionKeys()) {
        const std::shared_ptr<Camera> camera = owner->camera(static_cast<int>(key));
        if (!camera) continue;
        const std::shared_ptr<CameraBase> base = camera->base();
        if (!base || !base->isAligned()) continue;
        if (!usable(projection(key), pinned_only)) continue;
        views.add(*base);
    }
    return views.count();
}

bool Marker::hasPosition(bool pinned_only) const {
    const std::shared_ptr<Frame> owner = frame();
    const std::shared_ptr<Chunk> chunk = owner ? owner->chunk() : nullptr;
    if (chunk && chunk->transform().isComplete() && base_) {
        const MarkerBase::Reference r = base_->reference();
        if (r.location_set && r.enabled) return true;
    }
    return viewCount(pinned_only) > 1;
}

vector4<double> Marker::position(bool pinned_only) const {
    const vector4<double> none(0, 0, 0, 0);
    const std::shared_ptr<Frame> owner = frame();
    if (!owner) return none;
    const std::shared_ptr<Chunk> chunk = owner->chunk();
    if (!chunk) return none;

    vector3<double> reference;
    bool has_reference = false;
    if (chunk->transform().isComplete() && base_) {
        const std::shared_ptr<Chunk> marker_chunk = base_->chunk();
        if (marker_chunk) has_reference = referenceInChunk(*base_, *marker_chunk, reference);
    }

    std::vector<Observation> observations;
    ViewCounter views;
    for (const auto& entry : projections()) {
        const std::shared_ptr<Camera> camera = owner->camera(static_cast<int>(entry.first));
        if (!camera) continue;
        const std::shared_ptr<CameraBase> base = camera->base();
        if (!base || !base->isAligned() || !base->hasSensor()) continue;
        if (!usable(entry.second, pinned_only)) continue;
        observations.emplace_back(camera, entry.second);
        views.add(*base);
    }

    vector3<double> start;
    bool use_prior = false;
    if (views.count() > 1 && triangulateObservations(observations, start)) {
        use_prior = false;
    } else if (has_reference) {
        start = reference;
        use_prior = true;
    } else {
        // One view, or rays that never meet: all that is known is where the marker lies seen
        // from the cameras.
        if (observations.empty()) return none;
        const vector3<double> d = meanDirection(observations);
        return vector4<double>(d[0], d[1], d[2], 0);
    }
    if (observations.empty()) return vector4<double>(start[0], start[1], start[2], 1);

    MarkerOptimizerImpl optimizer;
    optimizer.cameras.reserve(observations.size());
    optimizer.projections.reserve(observations.size());
    for (const Observation& o : observations) {
        optimizer.cameras.push_back(o.first->cameraTransform());
        MarkerOptimizerImpl::Projection p;
        p.camera = optimizer.cameras.size() - 1;
        p.point = vector2<double>(o.second.x, o.second.y);
        if (o.second.isLine()) {
            p.is_line = true;
            const float length = std::sqrt(o.second.dx * o.second.dx + o.second.dy * o.second.dy);
            if (length >= 1e-20f)
                p.normal = vector2<double>(o.second.dy / length, -o.second.dx / length);
        }
        optimizer.projections.push_back(p);
    }
    optimizer.init();
    optimizer.prior_point = reference;
    optimizer.use_prior = use_prior;
    optimizer.prior_weight = matrix3x3<double>::identityMatrix() * 1e-10;
    optimizer.projection_weight = 1.0;
    optimizer.parameters = {start[0], start[1], start[2]};
    optimizer.optimize();
    return vector4<double>(
        optimizer.parameters[0], optimizer.parameters[1], optimizer.parameters[2], 1);
}

bool Marker::triangulate(vector3<double>& point) const {
    const std::shared_ptr<Frame> owner = frame();
    if (!owner) return false;
    std::vector<matrix3x4<double>> poses;
    std::vector<vector3<double>> rays;
    for (const auto& entry : projections()) {
        const std::shared_ptr<Camera> camera = owner->camera(static_cast<int>(entry.first));
        if (!camera) continue;
        const std::shared_ptr<CameraBase> base = camera->base();
        if (!base || !base->isAligned() || !entry.second.valid) continue;
        poses.push_back(base->pose());
        rays.push_back(
            base->calibration().unproject(vector2<double>(entry.second.x, entry.second.y)));
    }
    if (poses.size() < 2) return false;
    double x[4];
    triangulatePoint(x, poses.data(), rays.data(), poses.size());
    if (!(std::fabs(x[3]) > kParallelRays)) return false;
    const vector3<double> p(x[0] / x[3], x[1] / x[3], x[2] / x[3]);
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return false;
    point = p;
    return true;
}

std::shared_ptr<Marker> Frame::addMarkerAt(const vector3<double>& point, bool check_visibility) {
    const std::shared_ptr<Chunk> owner = chunk();
    if (!owner) return nullptr;
    const std::shared_ptr<Marker> marker = addMarker();
    if (!marker) return nullptr;

    const vector4<double> homogeneous(point[0], point[1], point[2], 1);
    const vector3<float> target(
        static_cast<float>(point[0]), static_cast<float>(point[1]), static_cast<float>(point[2]));
    for (const std::shared_ptr<Camera>& camera : cameras()) {
        const std::shared_ptr<CameraBase> base = camera->base();
        if (!base || !base->isAligned() || !base->hasSensor()) continue;
        vector2<double> pixel;
        if (!camera->project(homogeneous, pixel)) continue;
        if (!(pixel[0] >= 0 && pixel[0] < static_cast<double>(camera->imageWidth()) &&
              pixel[1] >= 0 && pixel[1] < static_cast<double>(camera->imageHeight())))
            continue;
        if (check_visibility) {
            const vector3<double> c = base->center();
            const vector3<float> centre(
                static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]));
            if (!isVisibleFrom(*owner, centre, target, 0xffff)) continue;
        }
        Marker::Projection p;
        p.x = static_cast<float>(pixel[0]);
        p.y = static_cast<float>(pixel[1]);
        p.valid = true;
        marker->setProjectionByCamera(camera, p);
    }

    // The reference records where the marker was put, disabled: it is no measurement. A point
    // that cannot be converted (no vertical datum, outside its grid) leaves the reference as
    // it was; the marker and its projections stay.
    try {
        const matrix4x4<double> m = owner->transform().matrix();
        const double w = m(3, 0) * point[0] + m(3, 1) * point[1] + m(3, 2) * point[2] + m(3, 3);
        vector3<double> world;
        for (int i = 0; i < 3; ++i)
            world[i] = (m(i, 0) * point[0] + m(i, 1) * point[1] + m(i, 2) * point[2] + m(i, 3)) / w;
        const vector3<double> location =
            CoordinateSystem::transform(world, owner->worldCrs(), owner->markerCrs());
        if (std::isfinite(location[0]) && std::isfinite(location[1]) &&
            std::isfinite(location[2])) {
            MarkerBase::Reference r;
            r.location = location;
            r.accuracy = vector3<double>(0, 0, 0);
            r.location_set = true;
            r.accuracy_set = false;
            r.enabled = false;
            if (const std::shared_ptr<MarkerBase> marker_base = marker->base())
                marker_base->setReference(r);
        }
    } catch (const std::exception&) {
    }
    return marker;
}

}  // namespace quarvel
