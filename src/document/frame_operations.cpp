#include "camera/calibration.h"
#include "core/exceptions.h"
#include "core/mutex.h"
#include "core/progress.h"
#include "document/asset.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/marker.h"
#include "document/mesh/mesh.h"
#include "document/mesh/mesh_model.h"
#include "document/raster/orthomosaic.h"
#include "document/sensor.h"
#include "document/shapes/shape.h"
#include "document/shapes/shapes.h"

#include <atomic>
#include <cmath>
#include <cstdint>

namespace quarvel {

namespace {

// What the resolution estimate needs of one camera, read before the vertex loop.
struct CameraView {
    double width = 0;
    double height = 0;
    double axes[3][3] = {};  // unit columns of the camera-to-chunk rotation
    double center[3] = {};
    double inverse_focal = 0;
};

// Image size in pixels: the sensor's for an ordinary sensor, else the photo's own.
void imageSize(const Camera& camera, double& width, double& height) {
    std::shared_ptr<CameraBase> base = camera.base();
    std::shared_ptr<Sensor> sensor = base ? base->sensor() : nullptr;
    if (sensor && !sensor->film()) {
        const Sensor::Record record = sensor->record();
        width = static_cast<double>(record.width);
        height = static_cast<double>(record.height);
        return;
    }
    std::shared_ptr<Photo> photo = camera.photo();
    width = photo ? photo->imageWidth() : 0;
    height = photo ? photo->imageHeight() : 0;
}

CameraView viewOf(const Camera& camera) {
    CameraView view;
    imageSize(camera, view.width, view.height);
    std::shared_ptr<CameraBase> base = camera.base();
    if (!base) throw null_camera();
    const matrix4x4<double> t = base->transform();
    for (int i = 0; i < 3; ++i) {
        const double length = std::sqrt(t(0, i) * t(0, i) + t(1, i) * t(1, i) + t(2, i) * t(2, i));
        for (int r = 0; r < 3; ++r) view.axes[i][r] = length > 0 ? t(r, i) / length : 0.0;
    }
    // A transform whose homogeneous term is not a usable divisor places the camera nowhere.
    const double w = t(3, 3);
    if (w == 0 || !std::isfinite(w)) throw std::runtime_error("Invalid camera transform");
    for (int r = 0; r < 3; ++r) view.center[r] = t(r, 3) / w;
    std::shared_ptr<Sensor> sensor = base->sensor();
    // Without a sensor the calibration is the default one, whose focal length is 0.
    view.inverse_focal = sensor ? sensor->calibration().inverseFocal() : 0.0;
    return view;
}

// Mean depth of the vertices the camera sees, times 1 / f; false when it sees none. Vertices
// count when they lie in front of the camera with non-negative image-plane ratios within the
// image size (the test compares X / Z and Y / Z with the size in pixels).
bool cameraEstimate(const CameraView& view, const std::vector<MeshVertexP>& vertices, double& out) {
    const double* a0 = view.axes[0];
    const double* a1 = view.axes[1];
    const double* a2 = view.axes[2];
    const double cx = view.center[0], cy = view.center[1], cz = view.center[2];
    double depth_sum = 0;
    uint64_t count = 0;
    const MeshVertexP* data = vertices.data();
    const int64_t n = static_cast<int64_t>(vertices.size());
#pragma omp simd reduction(+ : depth_sum, count)
    for (int64_t i = 0; i < n; ++i) {
        const MeshVertexP& v = data[i];
        const double dx = v.x - cx, dy = v.y - cy, dz = v.z - cz;
        const double x = a0[0] * dx + a0[1] * dy + a0[2] * dz;
        const double y = a1[0] * dx + a1[1] * dy + a1[2] * dz;
        const double z = a2[0] * dx + a2[1] * dy + a2[2] * dz;
        const bool seen = x >= 0 && y >= 0 && z >= 0 && x <= view.width * z && y <= view.height * z;
        depth_sum += seen ? z : 0.0;
        count += seen ? 1 : 0;
    }
    if (count == 0) return false;
    out = depth_sum / static_cast<double>(count) * view.inverse_focal;
    return true;
}

}  // namespace

void Frame::removeCameras(const KeySet& keys, const ProgressCallback& progress) {
    for (const auto& m : markers()) m->removeProjections(keys);
    for (const auto& a : allAssets()) a->removeCameras(keys, progress);
    {
        MutexLock lock(mutex());
        cameras_.remove(keys);
    }
    setModified(true);
}

void Frame::copyStateFrom(const Frame& source) {
    for (const auto& from : source.cameras()) {
        // A source element without counterpart here is skipped.
        if (std::shared_ptr<Camera> to = camera(from->key())) to->copyFrom(*from);
    }
    for (const auto& from : source.markers()) {
        std::shared_ptr<Marker> to = marker(from->key());
        if (!to) continue;
        for (uint32_t camera_key : from->projectionKeys())
            to->setProjection(camera_key, from->projection(camera_key));
        // The marker's own notes of this time step are frame state as much as its positions.
        to->copyMeta(*from);
    }
}

void Frame::copyAssetsTo(const std::string& frame_path,
                         const std::shared_ptr<Frame>& target,
                         const ProgressCallback& progress) const {
    if (!target) throw null_frame();
    target->setPath(frame_path);
    const std::vector<std::shared_ptr<Asset>> list = allAssets();
    if (list.empty()) return;
    std::vector<uint64_t> sizes;
    uint64_t total = 0;
    for (const auto& a : list) {
        sizes.push_back(a->dataSize());
        total += sizes.back();
    }
    const double scale = 100.0 / static_cast<double>(total == 0 ? 1 : total);
    uint64_t before = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        ProgressAdaptor part(progress, scale * before, scale * (before + sizes[i]));
        before += sizes[i];
        list[i]->clone(target, list[i]->key(), part);
    }
}

void Frame::removeShapes(const KeySet& keys) {
    std::shared_ptr<Shapes> list = shapes();
    if (keys.empty() || !list) return;
    if (std::shared_ptr<Chunk> owner = chunk()) {
        // Internal markers exist only to carry shape vertices: those used by the removed
        // shapes go, unless a remaining shape still uses them.
        KeySet candidates;
        for (const auto& shape : list->findShapes(keys)) {
            if (!shape->hasVertexIds()) continue;
            for (uint32_t id : shape->vertexIds()) {
                std::shared_ptr<MarkerBase> m = owner->marker(static_cast<int>(id));
                if (m && m->markerType() == MarkerBase::kInternal) candidates.insert(id);
            }
        }
        for (const auto& shape : list->shapes()) {
            if (keys.count(shape->key()) || !shape->hasVertexIds()) continue;
            for (uint32_t id : shape->vertexIds()) candidates.erase(id);
        }
        owner->removeMarkers(candidates);
    }
    list->removeShapes(keys);
    if (std::shared_ptr<Orthomosaic> ortho = orthomosaic()) ortho->removePatches(keys);
    setModified(true, 0x20000);
}

void Frame::removeShapeGroups(const KeySet& group_keys, bool with_shapes) {
    std::shared_ptr<Shapes> list = shapes();
    if (group_keys.empty() || !list) return;
    if (with_shapes) removeShapes(list->shapeKeysInGroups(group_keys));
    list->removeGroups(group_keys, false);
    setModified(true, 0x20000);
}

bool Frame::estimateModelResolution(const ProgressCallback& progress,
                                    const std::shared_ptr<MeshModel>& model,
                                    double& out) const {
    if (!model) throw null_model();
    model->load();
    const std::shared_ptr<Mesh> mesh = model->mesh();
    if (!mesh) throw null_mesh();
    progress.status("Estimating resolution...");
    const std::vector<std::shared_ptr<Camera>> list = cameras(0x2);
    if (list.empty()) return false;
    out = 0;

    const int64_t n = static_cast<int64_t>(list.size());
    const std::vector<MeshVertexP>& vertices = mesh->vertices;
    // One result per camera, summed in camera order afterwards, so the estimate does not depend
    // on the number of threads.
    std::vector<double> values(list.size(), 0.0);
    std::vector<char> accepted(list.size(), 0);
    std::atomic<int64_t> processed{0};
    StoredException failure;
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; ++i) {
        if (failure.hasException()) continue;
        try {
            double value = 0;
            if (cameraEstimate(viewOf(*list[i]), vertices, value)) {
                values[i] = value;
                accepted[i] = 1;
            }
            const int64_t done = processed.fetch_add(1) + 1;
            progress.progress(static_cast<double>(done) * 100.0 / static_cast<double>(n));
        } catch (const std::exception& e) {
            failure.store(e);
        } catch (...) {
            failure.storeUnknown();
        }
    }
    failure.rethrow();

    double sum = 0;
    uint64_t count = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!accepted[i]) continue;
        sum += values[i];
        ++count;
    }
    if (count == 0) return false;
    out = sum / static_cast<double>(count);
    return true;
}

}  // namespace quarvel
