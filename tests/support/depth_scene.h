#pragma once

// A synthetic scene for dense cloud tests and benchmarks: rolling terrain with a box-shaped
// building, seen by a grid of cameras looking down with a tilt towards the middle. Every camera
// gets its exact depth map (ray cast against the true surface) and a photo of the textured
// surface; tie points on the surface are projected into the cameras that see them.

#include "camera/calibration.h"
#include "core/matrix.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/pointcloud/point_cloud.h"
#include "document/raster/depth_maps.h"
#include "document/raster/encoded_images.h"
#include "document/sensor.h"
#include "image/formats/image_format.h"
#include "image/typed_image.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel {
namespace test {

struct DepthSceneOptions {
    int columns = 3;
    int rows = 3;
    size_t width = 160;
    size_t height = 120;
    double focal = 130;
    double altitude = 30;
    double spacing = 8;
    int tiePoints = 800;
    std::uint32_t seed = 20261218;
    // Folder the photos are written to as PNG files (it must exist).
    std::string photoFolder;
};

inline double sceneTerrain(double x, double y) {
    return 2 * std::sin(0.3 * x) * std::cos(0.2 * y);
}

// The building: an axis-aligned box standing in the terrain.
constexpr double kBuildingMin[3] = {16, 16, -5};
constexpr double kBuildingMax[3] = {24, 24, 8};

inline bool insideBuildingFootprint(double x, double y) {
    return x >= kBuildingMin[0] && x <= kBuildingMax[0] && y >= kBuildingMin[1] &&
           y <= kBuildingMax[1];
}

// Height of the visible top surface (roof or terrain).
inline double sceneTop(double x, double y) {
    return insideBuildingFootprint(x, y) ? kBuildingMax[2] : sceneTerrain(x, y);
}

// Distance of a point to the true surface: the box exactly, the terrain by its vertical
// distance (at most 17 % above the true distance for slopes of this terrain).
inline double sceneDistance(const vector3<double>& p) {
    double outside = 0, inside = std::numeric_limits<double>::infinity();
    bool in = true;
    for (int a = 0; a < 3; ++a) {
        const double below = kBuildingMin[a] - p[a], above = p[a] - kBuildingMax[a];
        const double gap = std::max({below, above, 0.0});
        outside += gap * gap;
        if (gap > 0) in = false;
        inside = std::min({inside, -below, -above});
    }
    const double box = in ? inside : std::sqrt(outside);
    return std::min(box, std::fabs(p[2] - sceneTerrain(p[0], p[1])));
}

// The surface texture: smooth stripes in three channels.
inline void sceneColor(const vector3<double>& p, unsigned char rgb[3]) {
    rgb[0] = static_cast<unsigned char>(128 + 100 * std::sin(1.3 * p[0]));
    rgb[1] = static_cast<unsigned char>(128 + 100 * std::cos(1.1 * p[1]));
    rgb[2] = static_cast<unsigned char>(128 + 60 * std::sin(0.7 * (p[0] + p[1]) + p[2]));
}

// Nearest hit of o + t d, t > 0, with the building and the terrain; false when there is none.
inline bool sceneRay(const vector3<double>& o, const vector3<double>& d, double& t_hit) {
    double t_box = std::numeric_limits<double>::infinity();
    double lo = 0, hi = std::numeric_limits<double>::infinity();
    bool box = true;
    for (int a = 0; a < 3 && box; ++a) {
        if (d[a] == 0) {
            box = o[a] >= kBuildingMin[a] && o[a] <= kBuildingMax[a];
            continue;
        }
        double t0 = (kBuildingMin[a] - o[a]) / d[a], t1 = (kBuildingMax[a] - o[a]) / d[a];
        if (t0 > t1) std::swap(t0, t1);
        lo = std::max(lo, t0);
        hi = std::min(hi, t1);
        box = lo <= hi;
    }
    if (box && lo > 0) t_box = lo;
    double t_terrain = std::numeric_limits<double>::infinity();
    if (d[2] < 0) {
        // March from where the ray comes below the terrain's highest point, then bisect.
        double t = o[2] > 2.5 ? (2.5 - o[2]) / d[2] : 0.0;
        const double step = 0.2;
        auto above = [&](double s) {
            const vector3<double> p = o + d * s;
            return p[2] > sceneTerrain(p[0], p[1]);
        };
        if (above(t)) {
            for (int i = 0; i < 400; ++i, t += step) {
                if (above(t + step)) continue;
                double a = t, b = t + step;
                for (int k = 0; k < 40; ++k) {
                    const double m = 0.5 * (a + b);
                    (above(m) ? a : b) = m;
                }
                t_terrain = 0.5 * (a + b);
                break;
            }
        }
    }
    t_hit = std::min(t_box, t_terrain);
    return t_hit < std::numeric_limits<double>::infinity();
}

struct DepthScene {
    DepthSceneOptions options;
    Calibration lens;
    std::vector<matrix4x4<double>> poses;
    std::vector<typed_image<float>> depths;
    std::vector<typed_image<unsigned char>> photos;
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::shared_ptr<DepthMaps> depthMaps;
    // Ground distance of one pixel at the cameras' altitude above the terrain.
    double footprint = 0;
};

inline matrix4x4<double> lookAt(const vector3<double>& centre, const vector3<double>& target) {
    vector3<double> z = target - centre;
    z = z * (1.0 / z.norm());
    vector3<double> x = z.cross(vector3<double>(0, 1, 0));
    x = x * (1.0 / x.norm());
    const vector3<double> y = z.cross(x);
    matrix4x4<double> m = matrix4x4<double>::identityMatrix();
    for (int i = 0; i < 3; ++i) {
        m(i, 0) = x[i];
        m(i, 1) = y[i];
        m(i, 2) = z[i];
        m(i, 3) = centre[i];
    }
    return m;
}

// Renders depth and photo of every camera and builds the chunk: sensor, aligned cameras with
// photos, tie points, the region over the middle of the scene, the depth maps as the frame's
// asset.
inline DepthScene makeDepthScene(const DepthSceneOptions& o) {
    DepthScene s;
    s.options = o;
    s.lens = Calibration(kCameraFrame, o.width, o.height);
    s.lens.f = o.focal;
    s.lens.cx = 0;
    s.lens.cy = 0;
    s.footprint = o.altitude / o.focal;
    const double mid_x = 20, mid_y = 20;
    for (int r = 0; r < o.rows; ++r) {
        for (int c = 0; c < o.columns; ++c) {
            const vector3<double> centre(mid_x + (c - (o.columns - 1) / 2.0) * o.spacing,
                                         mid_y + (r - (o.rows - 1) / 2.0) * o.spacing,
                                         o.altitude);
            // Tilted halfway towards the middle.
            const vector3<double> target(0.5 * (centre[0] + mid_x), 0.5 * (centre[1] + mid_y), 0);
            s.poses.push_back(lookAt(centre, target));
        }
    }
    matrix3x3<double> k_inverse;
    s.lens.cameraMatrix().inverse(k_inverse);
    for (const matrix4x4<double>& pose : s.poses) {
        typed_image<float> depth(o.width, o.height, 1);
        typed_image<unsigned char> photo(o.width, o.height, 3);
        photo.setChannelLayout(ChannelLayout(ChannelLayout::RGB));
        const vector3<double> centre(pose(0, 3), pose(1, 3), pose(2, 3));
        for (size_t i = 0; i < o.height; ++i) {
            for (size_t j = 0; j < o.width; ++j) {
                const double u = j + 0.5, v = i + 0.5;
                const double* ki = k_inverse.m;
                const vector3<double> ray(ki[0] * u + ki[1] * v + ki[2],
                                          ki[3] * u + ki[4] * v + ki[5],
                                          ki[6] * u + ki[7] * v + ki[8]);
                const vector3<double> d(
                    pose(0, 0) * ray[0] + pose(0, 1) * ray[1] + pose(0, 2) * ray[2],
                    pose(1, 0) * ray[0] + pose(1, 1) * ray[1] + pose(1, 2) * ray[2],
                    pose(2, 0) * ray[0] + pose(2, 1) * ray[1] + pose(2, 2) * ray[2]);
                double t = 0;
                unsigned char* rgb = photo.pixel(j, i);
                if (!sceneRay(centre, d, t)) {
                    depth.row(i)[j] = 0;
                    rgb[0] = rgb[1] = rgb[2] = 0;
                    continue;
                }
                // The camera-space ray has z = 1, so the ray parameter is the depth.
                depth.row(i)[j] = static_cast<float>(t);
                sceneColor(centre + d * t, rgb);
            }
        }
        s.depths.push_back(depth);
        s.photos.push_back(photo);
    }

    s.chunk = Chunk::create();
    s.frame = s.chunk->addFrame(0);
    std::shared_ptr<Sensor> sensor = s.chunk->addSensor();
    sensor->setResolution(o.width, o.height);
    sensor->setCalibration(s.lens);
    s.depthMaps = std::make_shared<DepthMaps>();
    std::vector<int> keys;
    for (size_t i = 0; i < s.poses.size(); ++i) {
        std::shared_ptr<CameraBase> base = s.chunk->addCamera();
        base->setSensor(sensor);
        base->setTransform(s.poses[i]);
        keys.push_back(base->key());
        std::shared_ptr<Camera> camera = s.frame->camera(base->key());
        auto photo = std::make_shared<Photo>();
        const std::string path = o.photoFolder + "/photo" + std::to_string(i) + ".png";
        if (!saveImage(path, any_image::fromTypedImage(s.photos[i]), MetadataMap()))
            throw std::runtime_error("Can't write test photo " + path);
        photo->setPath(path);
        camera->setPhoto(photo);
        auto map = std::make_shared<DepthMap>();
        encodeImageF32(map->data, s.depths[i]);
        map->calibration = s.lens;
        s.depthMaps->setDepthMap(static_cast<unsigned>(base->key()), map);
    }
    s.frame->setDepthMaps(s.depthMaps);

    // Tie points: surface points with their projections in every camera that sees them.
    auto cloud = std::make_shared<PointCloud>();
    auto points = std::make_shared<PointCloud::Points>();
    std::vector<std::shared_ptr<PointCloud::Projections>> projections(s.poses.size());
    for (auto& p : projections) p = std::make_shared<PointCloud::Projections>();
    std::mt19937 rng(o.seed);
    std::uniform_real_distribution<double> where(4, 36);
    for (int track = 0; track < o.tiePoints; ++track) {
        const double x = where(rng), y = where(rng);
        const vector3<double> p(x, y, sceneTop(x, y));
        PointCloud::Point point;
        point.x = static_cast<float>(p[0]);
        point.y = static_cast<float>(p[1]);
        point.z = static_cast<float>(p[2]);
        point.track = static_cast<uint32_t>(track);
        points->data.push_back(point);
        for (size_t i = 0; i < s.poses.size(); ++i) {
            const matrix4x4<double>& m = s.poses[i];
            const vector3<double> c(m(0, 3), m(1, 3), m(2, 3));
            const vector3<double> q = p - c;
            const vector3<double> local(m(0, 0) * q[0] + m(1, 0) * q[1] + m(2, 0) * q[2],
                                        m(0, 1) * q[0] + m(1, 1) * q[1] + m(2, 1) * q[2],
                                        m(0, 2) * q[0] + m(1, 2) * q[1] + m(2, 2) * q[2]);
            if (local[2] <= 0) continue;
            const vector2<double> uv = s.lens.project(local);
            if (uv[0] < 0 || uv[1] < 0 || uv[0] >= o.width || uv[1] >= o.height) continue;
            double t = 0;
            const vector3<double> d = q * (1.0 / local[2]);
            if (!sceneRay(c, d, t) || std::fabs(t - local[2]) > 1e-3 * local[2]) continue;
            PointCloud::Projection projection;
            projection.x = static_cast<float>(uv[0]);
            projection.y = static_cast<float>(uv[1]);
            projection.track = track;
            projections[i]->data.push_back(projection);
        }
    }
    cloud->setPoints(points);
    for (size_t i = 0; i < s.poses.size(); ++i)
        cloud->setProjections(static_cast<uint32_t>(keys[i]), projections[i]);
    s.frame->setPointCloud(cloud);

    oriented_bbox3<double> region;
    region.center = {20, 20, 2};
    region.size = {28, 28, 14};
    s.chunk->setRegion(region);
    return s;
}

}  // namespace test
}  // namespace quarvel
