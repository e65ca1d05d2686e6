#pragma once

// A synthetic chunk for task tests and benchmarks: frame cameras on a grid looking down on a
// gently curved surface, with the projections of known surface points (plus optional pixel
// noise) as the tie points of one frame. Optionally the cameras carry their true poses and the
// cloud the true point positions, as an aligned chunk would.

#include "camera/calibration.h"
#include "core/matrix.h"
#include "core/rotation.h"
#include "core/vector.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/pointcloud/point_cloud.h"
#include "document/sensor.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace quarvel {
namespace test {

struct SyntheticChunkOptions {
    int columns = 3;
    int rows = 3;
    // Ground points per square metre of the area under the grid.
    double pointDensity = 0.3;
    double spacing = 12;  // metres between neighbouring cameras
    double height = 45;   // metres above the surface
    double tilt = 0.15;   // radians, uniform in [-tilt, tilt] about two axes
    double noise = 0;     // pixels
    bool aligned = false;
    std::uint32_t seed = 11;
};

struct SyntheticChunk {
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::shared_ptr<Sensor> sensor;
    // Chunk-to-camera rotations: a point X is seen at rotations[i] * (X - centres[i]).
    std::vector<vector3<double>> centres;
    std::vector<matrix3x3<double>> rotations;
    std::vector<vector3<double>> points;
};

// The camera-to-chunk transform of a pose.
inline matrix4x4<double> cameraTransform(const vector3<double>& centre,
                                         const matrix3x3<double>& rotation) {
    matrix4x4<double> t = matrix4x4<double>::identityMatrix();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) t(r, c) = rotation(c, r);
        t(r, 3) = centre[r];
    }
    return t;
}

// Cameras are keyed 0, 1, ... row by row; the sensor is a 4000 x 3000 frame camera with a
// 35 mm lens and 0.01 mm pixels (focal length 3500 pixels).
inline SyntheticChunk makeSyntheticChunk(const SyntheticChunkOptions& o) {
    SyntheticChunk s;
    s.chunk = Chunk::create();
    s.frame = s.chunk->addFrame(0);
    s.sensor = s.chunk->addSensor();
    s.sensor->setType(kCameraFrame);
    s.sensor->setResolution(4000, 3000);
    s.sensor->setFocalLength(35);
    s.sensor->setPixelSize(0.01, 0.01);
    const Calibration k = s.sensor->calibration();
    std::mt19937 rng(o.seed);
    std::uniform_real_distribution<double> unit(0, 1);
    std::uniform_real_distribution<double> tilt(-o.tilt, o.tilt);
    std::normal_distribution<double> noise(0, o.noise > 0 ? o.noise : 1);
    const matrix3x3<double> nadir(1, 0, 0, 0, -1, 0, 0, 0, -1);
    for (int iy = 0; iy < o.rows; ++iy)
        for (int ix = 0; ix < o.columns; ++ix) {
            s.centres.push_back({10.0 + o.spacing * ix, 8.0 + o.spacing * iy, o.height});
            s.rotations.push_back(rotationFromVector({tilt(rng), tilt(rng), 0}) * nadir);
            auto camera = s.chunk->addCamera(o.columns * iy + ix, nullptr);
            camera->setSensor(s.sensor);
            if (o.aligned)
                camera->setTransform(cameraTransform(s.centres.back(), s.rotations.back()));
        }
    if (o.aligned) s.sensor->setCalibration(k);
    const double width = o.spacing * (o.columns - 1) + 20;
    const double depth = o.spacing * (o.rows - 1) + 16;
    const auto point_count = static_cast<std::uint64_t>(o.pointDensity * width * depth);
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->colors.resize(point_count, ChannelLayout(ChannelLayout::RGB), 2);
    cloud->setTracks(tracks);
    auto stored = std::make_shared<PointCloud::Points>();
    std::vector<std::vector<PointCloud::Projection>> seen(s.centres.size());
    for (std::uint64_t p = 0; p < point_count; ++p) {
        const double x = unit(rng) * width;
        const double y = unit(rng) * depth;
        const vector3<double> X(x, y, 4 * std::sin(x / 8) * std::cos(y / 6));
        s.points.push_back(X);
        PointCloud::Point point;
        point.x = static_cast<float>(X[0]);
        point.y = static_cast<float>(X[1]);
        point.z = static_cast<float>(X[2]);
        point.track = static_cast<std::uint32_t>(p);
        point.flags = o.aligned ? 1u : 0u;
        stored->data.push_back(point);
        for (std::size_t i = 0; i < s.centres.size(); ++i) {
            const vector3<double> q = s.rotations[i] * (X - s.centres[i]);
            if (q[2] <= 0) continue;
            vector2<double> px = k.project(q);
            if (px[0] < 0 || px[0] > 4000 || px[1] < 0 || px[1] > 3000) continue;
            if (o.noise > 0) px = {px[0] + noise(rng), px[1] + noise(rng)};
            seen[i].push_back({float(px[0]), float(px[1]), 0, static_cast<std::int32_t>(p)});
        }
    }
    for (std::size_t i = 0; i < s.centres.size(); ++i) {
        auto list = std::make_shared<PointCloud::Projections>();
        list->data = seen[i];
        cloud->setProjections(static_cast<std::uint32_t>(i), list);
    }
    cloud->setPoints(stored);
    s.frame->setPointCloud(cloud);
    return s;
}

}  // namespace test
}  // namespace quarvel
