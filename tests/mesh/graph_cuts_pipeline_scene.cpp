#include "graph_cuts_pipeline_scene.h"

#include "camera/camera_transform.h"
#include "core/exceptions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>

namespace quarvel {
namespace test {

namespace {

// Distance along the unit direction d from o to the first hit of the shape; false on a miss.
bool castSphere(const vector3<double>& o, const vector3<double>& d, double& t) {
    const double b = o.dot(d), c = o.dot(o) - 1.0, disc = b * b - c;
    if (disc < 0) return false;
    t = -b - std::sqrt(disc);
    return t > 0;
}

bool castBox(const vector3<double>& o, const vector3<double>& d, double& t) {
    double lo = 0, hi = std::numeric_limits<double>::infinity();
    for (int a = 0; a < 3; ++a) {
        if (d[a] == 0) {
            if (std::fabs(o[a]) > 1) return false;
            continue;
        }
        double t0 = (-1 - o[a]) / d[a], t1 = (1 - o[a]) / d[a];
        if (t0 > t1) std::swap(t0, t1);
        lo = std::max(lo, t0);
        hi = std::min(hi, t1);
    }
    if (!(lo <= hi) || lo <= 0) return false;
    t = lo;
    return true;
}

// The camera model of the photo reduced by a whole factor (no distortion in these scenes).
Calibration reducedCalibration(const Camera& camera, int downscale) {
    Calibration k = camera.cameraTransform().calibration();
    k.width /= static_cast<std::uint64_t>(downscale);
    k.height /= static_cast<std::uint64_t>(downscale);
    k.f /= downscale;
    k.cx /= downscale;
    k.cy /= downscale;
    k.b1 /= downscale;
    return k;
}

}  // namespace

std::shared_ptr<DepthImage> shapeDepthImage(GcShape shape, const Camera& camera, int downscale) {
    const Calibration k = reducedCalibration(camera, downscale);
    auto image = std::make_shared<DepthImage>(k.width, k.height);
    image->calibration = k;
    image->transform = camera.base()->transform();
    const matrix4x4<double>& m = image->transform;
    const vector3<double> centre(m(0, 3), m(1, 3), m(2, 3));
    for (std::size_t y = 0; y < k.height; ++y)
        for (std::size_t x = 0; x < k.width; ++x) {
            const vector3<double> r = k.unproject({x + 0.5, y + 0.5});
            const vector3<double> w(m(0, 0) * r[0] + m(0, 1) * r[1] + m(0, 2) * r[2],
                                    m(1, 0) * r[0] + m(1, 1) * r[1] + m(1, 2) * r[2],
                                    m(2, 0) * r[0] + m(2, 1) * r[1] + m(2, 2) * r[2]);
            const double length = w.norm();
            double t = 0;
            const bool hit = shape == GcShape::Box ? castBox(centre, w * (1 / length), t)
                                                   : castSphere(centre, w * (1 / length), t);
            // The ray has unit depth per unit of r's z, which is 1.
            if (hit) image->data()[y * k.width + x] = static_cast<float>(t / length);
        }
    return image;
}

FunctionDepthProvider::~FunctionDepthProvider() {
    if (thread_.joinable()) thread_.join();
}

void FunctionDepthProvider::start(std::shared_ptr<BlockingQueue<unsigned>> keys,
                                  std::shared_ptr<BlockingQueue<MergedDepthImageWithKey>> depths) {
    started = true;
    if (failStart) throw std::runtime_error("Provider cannot start");
    keys_ = std::move(keys);
    depths_ = std::move(depths);
    running = true;
    thread_ = std::thread(&FunctionDepthProvider::run, this);
}

void FunctionDepthProvider::join() {
    if (thread_.joinable()) thread_.join();
    if (keys_) keys_->rethrowError();
    if (depths_) depths_->rethrowError();
}

void FunctionDepthProvider::run() {
    try {
        if (failBeforeKeysMs >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(failBeforeKeysMs));
            throw std::runtime_error("Depth map broke");
        }
        unsigned key = 0;
        while (keys_->pop(key)) {
            taken.push_back(key);
            MergedDepthImageWithKey item;
            item.key = key;
            item.image = image_(key);
            depths_->push(item);
        }
        depths_->close();
    } catch (...) {
        keys_->setError();
        depths_->setError();
    }
    running = false;
}

MeshDistances meshDistances(const Mesh& mesh,
                            const std::function<double(const vector3<double>&)>& distance,
                            const Mesh& samples,
                            double cap,
                            const std::function<bool(const vector3<double>&)>& keep) {
    MeshDistances d;
    const auto vertex = [&mesh](std::uint32_t v) {
        return vector3<double>(mesh.vertices[v].x, mesh.vertices[v].y, mesh.vertices[v].z);
    };
    for (std::uint32_t v = 0; v < mesh.vertices.size(); ++v)
        if (keep(vertex(v))) d.toTruth = std::max(d.toTruth, distance(vertex(v)));
    for (const MeshFaceP& f : mesh.faces) {
        const vector3<double> c = (vertex(f.v[0]) + vertex(f.v[1]) + vertex(f.v[2])) * (1.0 / 3);
        if (keep(c)) d.toTruth = std::max(d.toTruth, distance(c));
    }
    Mesh kept;
    for (const MeshVertexP& v : samples.vertices)
        if (keep(vector3<double>(v.x, v.y, v.z))) kept.vertices.push_back(v);
    d.toMesh = distanceToSurface(kept, mesh, cap);
    return d;
}

bool sameMesh(const Mesh& a, const Mesh& b) {
    if (a.vertices.size() != b.vertices.size() || a.faces.size() != b.faces.size()) return false;
    for (std::size_t i = 0; i < a.vertices.size(); ++i)
        if (a.vertices[i].x != b.vertices[i].x || a.vertices[i].y != b.vertices[i].y ||
            a.vertices[i].z != b.vertices[i].z)
            return false;
    for (std::size_t i = 0; i < a.faces.size(); ++i)
        if (!std::equal(a.faces[i].v, a.faces[i].v + 3, b.faces[i].v)) return false;
    return a.colors.size() == b.colors.size() && a.colors.bytes() == b.colors.bytes();
}

namespace {

TerrainSceneOptions renderedTerrainOptions() {
    TerrainSceneOptions o;
    o.columns = 3;
    o.rows = 2;
    o.width = 320;
    o.height_px = 240;
    o.focal_mm = 3.2;  // f = 320 px
    o.points = 600;
    return o;
}

// The photos, drawn once for the process: drawing dominates a short run.
const typed_image<unsigned char>& renderedPhoto(const TerrainScene& scene, unsigned key) {
    static std::mutex mutex;
    static std::map<unsigned, typed_image<unsigned char>> photos;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = photos.find(key);
    if (found == photos.end())
        found = photos.emplace(key, renderTerrainScenePhoto(scene.camera(key)->cameraTransform()))
                    .first;
    return found->second;
}

}  // namespace

RenderedTerrain::RenderedTerrain(bool photos) : scene(makeTerrainScene(renderedTerrainOptions())) {
    for (const std::uint32_t k : scene.frame->cameraKeys(0)) {
        const unsigned key = static_cast<unsigned>(k);
        const std::shared_ptr<Camera> camera = scene.camera(key);
        keys.insert(key);
        if (!photos) continue;
        auto photo = std::make_shared<Photo>();
        photo->setPath("terrain" + std::to_string(key) + ".png");
        photo->setImage(renderedPhoto(scene, key));
        camera->setPhoto(photo);
    }
    oriented_bbox3<double> region;
    region.center = {8, 4, 0};
    region.size = {56, 40, 30};
    scene.chunk->setRegion(region);
    inner.center = {8, 4, 0};
    inner.size = {24, 14, 30};
    task.downscale = 2;
    task.point_threshold = 20;
    task.max_neighbors = 2;
    task.reuse_depth = true;
}

std::shared_ptr<DepthImage> terrainDepthImage(const Camera& camera, int downscale) {
    const Calibration k = reducedCalibration(camera, downscale);
    auto image = std::make_shared<DepthImage>(k.width, k.height);
    image->calibration = k;
    image->transform = camera.base()->transform();
    const CameraTransform view = camera.cameraTransform();
    for (std::size_t y = 0; y < k.height; ++y)
        for (std::size_t x = 0; x < k.width; ++x)
            image->data()[y * k.width + x] = static_cast<float>(
                terrainSceneTrueDepth(view, (x + 0.5) * downscale, (y + 0.5) * downscale));
    return image;
}

double terrainDistance(const vector3<double>& p) {
    return std::fabs(p[2] - TerrainScene::ground(p[0], p[1]));
}

std::shared_ptr<Mesh> terrainSamples(const oriented_bbox3<double>& box, double spacing) {
    auto mesh = std::make_shared<Mesh>();
    const int nx = static_cast<int>(std::ceil(box.size[0] / spacing));
    const int ny = static_cast<int>(std::ceil(box.size[1] / spacing));
    for (int i = 0; i <= nx; ++i)
        for (int j = 0; j <= ny; ++j) {
            const double x = box.center[0] - box.size[0] / 2 + box.size[0] * i / nx;
            const double y = box.center[1] - box.size[1] / 2 + box.size[1] * j / ny;
            mesh->vertices.push_back({static_cast<float>(x),
                                      static_cast<float>(y),
                                      static_cast<float>(TerrainScene::ground(x, y))});
        }
    return mesh;
}

}  // namespace test
}  // namespace quarvel
