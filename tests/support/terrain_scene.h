#pragma once

// A synthetic aligned chunk for depth-map tests: frame cameras on a grid looking down at a
// terrain with relief, and a sparse cloud whose tracks are terrain points observed, exactly, in
// every photo they fall in. Everything is known, so shared tracks, disparities and depths can be
// checked against the true geometry.

#include "core/rotation.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/pointcloud/point_cloud.h"
#include "document/sensor.h"
#include "image/channel_layout.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace quarvel {
namespace test {

struct TerrainSceneOptions {
    int columns = 4;
    int rows = 2;
    double spacing = 8;  // between neighbouring camera centres
    double height = 40;  // of the cameras above the mean ground
    int points = 800;    // tie points
    std::uint64_t width = 400;
    std::uint64_t height_px = 300;
    double focal_mm = 4;  // with 0.01 mm pixels: f = 400 px
    std::uint32_t seed = 7;
};

struct TerrainScene {
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::shared_ptr<Sensor> sensor;
    std::shared_ptr<PointCloud> cloud;
    std::vector<vector3<double>> points;                       // by track index
    std::map<std::uint32_t, std::vector<std::uint32_t>> seen;  // camera key -> tracks, ascending
    Calibration calibration;

    // Ground height of the terrain.
    static double ground(double x, double y) {
        return 3 * std::sin(x / 7) * std::cos(y / 9) + 0.05 * x;
    }

    std::shared_ptr<Camera> camera(std::uint32_t key) const {
        return frame->camera(static_cast<int>(key));
    }
};

// Camera-to-chunk transform of a camera at centre c whose chunk-to-camera rotation is r.
inline matrix4x4<double> terrainSceneTransform(const matrix3x3<double>& r,
                                               const vector3<double>& c) {
    matrix4x4<double> t = matrix4x4<double>::identityMatrix();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) t(i, j) = r(j, i);
        t(i, 3) = c[i];
    }
    return t;
}

inline TerrainScene makeTerrainScene(const TerrainSceneOptions& o = TerrainSceneOptions()) {
    TerrainScene s;
    s.chunk = Chunk::create();
    s.frame = s.chunk->addFrame(0);
    s.sensor = s.chunk->addSensor();
    s.sensor->setType(kCameraFrame);
    s.sensor->setResolution(o.width, o.height_px);
    s.sensor->setPixelSize(0.01, 0.01);
    s.sensor->setFocalLength(o.focal_mm);
    s.sensor->setPlaneRotation(matrix3x3<double>::identityMatrix());
    s.sensor->setPlaneLocation(vector3<double>(0, 0, 0));
    s.calibration = s.sensor->calibration();

    std::mt19937 rng(o.seed);
    std::uniform_real_distribution<double> tilt(-0.08, 0.08);
    const matrix3x3<double> nadir(1, 0, 0, 0, -1, 0, 0, 0, -1);
    std::vector<matrix4x4<double>> transforms;
    for (int iy = 0; iy < o.rows; ++iy)
        for (int ix = 0; ix < o.columns; ++ix) {
            const auto key = static_cast<int>(transforms.size());
            const vector3<double> c(o.spacing * ix, o.spacing * iy, o.height);
            const matrix3x3<double> r = rotationFromVector({tilt(rng), tilt(rng), 0}) * nadir;
            transforms.push_back(terrainSceneTransform(r, c));
            auto base = s.chunk->addCamera(key, nullptr);
            base->setSensor(s.sensor);
            base->setTransform(transforms.back());
        }

    // Ground points over the cameras' common footprint and a margin around it.
    const double x0 = -15, x1 = o.spacing * (o.columns - 1) + 15;
    const double y0 = -12, y1 = o.spacing * (o.rows - 1) + 12;
    std::uniform_real_distribution<double> ux(x0, x1), uy(y0, y1);
    std::map<std::uint32_t, std::vector<PointCloud::Projection>> projections;
    auto points = std::make_shared<PointCloud::Points>();
    for (int p = 0; p < o.points; ++p) {
        const double x = ux(rng), y = uy(rng);
        const vector3<double> X(x, y, TerrainScene::ground(x, y));
        const auto track = static_cast<std::uint32_t>(p);
        s.points.push_back(X);
        PointCloud::Point record;
        record.x = static_cast<float>(X[0]);
        record.y = static_cast<float>(X[1]);
        record.z = static_cast<float>(X[2]);
        record.track = track;
        points->data.push_back(record);
        for (std::size_t k = 0; k < transforms.size(); ++k) {
            const CameraTransform ct(transforms[k], s.calibration);
            vector2<double> px;
            if (!ct.project(X, px)) continue;
            if (px[0] < 0 || px[1] < 0 || px[0] >= double(o.width) || px[1] >= double(o.height_px))
                continue;
            PointCloud::Projection q;
            q.x = static_cast<float>(px[0]);
            q.y = static_cast<float>(px[1]);
            q.track = static_cast<std::int32_t>(track);
            projections[static_cast<std::uint32_t>(k)].push_back(q);
            s.seen[static_cast<std::uint32_t>(k)].push_back(track);
        }
    }
    s.cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->colors.resize(
        static_cast<std::uint64_t>(o.points), ChannelLayout(ChannelLayout::RGB), 2);
    s.cloud->setTracks(tracks);
    s.cloud->setPoints(points);
    for (auto& [key, list] : projections) {
        auto stored = std::make_shared<PointCloud::Projections>();
        stored->data = list;
        s.cloud->setProjections(key, stored);
    }
    s.frame->setPointCloud(s.cloud);
    return s;
}

}  // namespace test
}  // namespace quarvel

#include "camera/camera_transform.h"
#include "image/typed_image.h"

namespace quarvel {
namespace test {

// Smooth value noise on a lattice of the given spacing, in [0, 1].
inline double terrainSceneNoise(double x, double y, double spacing, std::uint32_t salt) {
    const double gx = x / spacing, gy = y / spacing;
    const double fx = std::floor(gx), fy = std::floor(gy);
    auto lattice = [salt](long i, long j) {
        std::uint32_t h = static_cast<std::uint32_t>(i) * 73856093u ^
                          static_cast<std::uint32_t>(j) * 19349663u ^ salt * 83492791u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        return (h & 0xFFFF) / 65535.0;
    };
    const long i = static_cast<long>(fx), j = static_cast<long>(fy);
    double u = gx - fx, v = gy - fy;
    u = u * u * (3 - 2 * u);
    v = v * v * (3 - 2 * v);
    return (1 - v) * ((1 - u) * lattice(i, j) + u * lattice(i + 1, j)) +
           v * ((1 - u) * lattice(i, j + 1) + u * lattice(i + 1, j + 1));
}

// Brightness of the ground at (x, y): noise at three scales.
inline double terrainSceneTexture(double x, double y) {
    return 0.5 * terrainSceneNoise(x, y, 0.35, 1) + 0.3 * terrainSceneNoise(x, y, 1.1, 2) +
           0.2 * terrainSceneNoise(x, y, 3.7, 3);
}

// Where the ray from `centre` along `dir` (chunk coordinates, pointing down) meets the ground;
// false when it does not.
inline bool terrainSceneHit(const vector3<double>& centre,
                            const vector3<double>& dir,
                            vector3<double>& hit) {
    if (!(dir[2] < -1e-6)) return false;
    double s = centre[2] / -dir[2];
    for (int k = 0; k < 25; ++k) {
        const double x = centre[0] + s * dir[0], y = centre[1] + s * dir[1];
        s = (centre[2] - TerrainScene::ground(x, y)) / -dir[2];
    }
    hit = centre + dir * s;
    return std::fabs(hit[2] - TerrainScene::ground(hit[0], hit[1])) < 1e-7;
}

// Chunk-space direction of a pixel's ray.
inline vector3<double> terrainSceneRay(const CameraTransform& camera, double u, double v) {
    const vector3<double> r = camera.calibration().unproject({u, v});
    const matrix4x4<double>& t = camera.transform();
    return {t(0, 0) * r[0] + t(0, 1) * r[1] + t(0, 2) * r[2],
            t(1, 0) * r[0] + t(1, 1) * r[1] + t(1, 2) * r[2],
            t(2, 0) * r[0] + t(2, 1) * r[1] + t(2, 2) * r[2]};
}

// An 8-bit RGB photo of the ground, 2 x 2 samples per pixel.
inline typed_image<unsigned char> renderTerrainScenePhoto(const CameraTransform& camera) {
    const std::size_t w = camera.width(), h = camera.height();
    typed_image<unsigned char> image(w, h, 3);
    image.roles.red = 0;
    image.roles.green = 1;
    image.roles.blue = 2;
    const vector3<double> c = camera.center();
#pragma omp parallel for schedule(static)
    for (long y = 0; y < long(h); ++y)
        for (std::size_t x = 0; x < w; ++x) {
            double sum = 0;
            for (int sy = 0; sy < 2; ++sy)
                for (int sx = 0; sx < 2; ++sx) {
                    vector3<double> hit;
                    const vector3<double> dir =
                        terrainSceneRay(camera, x + (sx + 0.5) / 2, y + (sy + 0.5) / 2);
                    if (terrainSceneHit(c, dir, hit)) sum += terrainSceneTexture(hit[0], hit[1]);
                }
            const double g = std::min(255.0, std::max(0.0, sum / 4 * 255));
            unsigned char* px = image.row(static_cast<std::size_t>(y)) + 3 * x;
            px[0] = static_cast<unsigned char>(g + 0.5);
            px[1] = static_cast<unsigned char>(0.9 * g + 10.5);
            px[2] = static_cast<unsigned char>(255.5 - 0.8 * g);
        }
    return image;
}

// Depth along the optical axis of the ground seen at pixel (u, v); 0 when nothing is hit.
inline double terrainSceneTrueDepth(const CameraTransform& camera, double u, double v) {
    vector3<double> hit;
    const vector3<double> c = camera.center();
    if (!terrainSceneHit(c, terrainSceneRay(camera, u, v), hit)) return 0;
    const matrix3x3<double> r = camera.transform().rotation();
    const vector3<double> d = hit - c;
    return r(0, 2) * d[0] + r(1, 2) * d[1] + r(2, 2) * d[2];
}

}  // namespace test
}  // namespace quarvel
