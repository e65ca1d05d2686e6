#pragma once

#include "camera/camera_transform.h"
#include "core/rotation.h"
#include "refine_test_support.h"

#include <cmath>
#include <vector>

namespace quarvel {
namespace test {

// Two frame cameras looking at the plane z = 10 of the chunk: camera 0 at the origin along +z,
// camera 1 a metre and a half to the side and turned towards the plane's middle. The distance
// and normal maps of a camera are exact (computed in double precision from the host model), so
// the refinement kernels can be checked against processor references on them.
struct PlaneScene {
    static constexpr double kPlaneZ = 10.0;
    CameraTransform camera0 = frontCamera();
    CameraTransform camera1;

    PlaneScene() {
        Calibration calibration = camera0.calibration();
        camera1 = CameraTransform(cameraPose(rotationFromVector({0.0, -0.12, 0.02}), {1.5, 0.1, 0}),
                                  calibration,
                                  RollingShutter());
    }

    // Distance from the camera centre to the plane along each pixel's ray, for a width x height
    // window at offset (x0, y0) of the image scaled by 1/downscale; FLT_MAX where the ray misses.
    static std::vector<float> depthMap(
        const CameraTransform& camera, int width, int height, int x0, int y0, int downscale) {
        std::vector<float> depth;
        const vector3<double> c = camera.center();
        for (int j = 0; j < height; ++j) {
            for (int i = 0; i < width; ++i) {
                const vector2<double> pixel((i + x0 + 0.5) * downscale, (j + y0 + 0.5) * downscale);
                vector3<double> ray = camera.unproject(pixel) - c;
                ray = ray * (1.0 / ray.norm());
                const double t = ray[2] > 0 ? (kPlaneZ - c[2]) / ray[2] : -1.0;
                depth.push_back(t > 0 ? static_cast<float>(t) : 3.4028235e38f);
            }
        }
        return depth;
    }

    // The plane's normal, facing the cameras, at every pixel.
    static std::vector<float> normalMap(int width, int height) {
        std::vector<float> normals;
        for (int k = 0; k < width * height; ++k) {
            normals.insert(normals.end(), {0.0f, 0.0f, -1.0f});
        }
        return normals;
    }
};

// A smooth grey pattern with enough texture for the correlation, value at pixel (x, y).
inline double pattern(double x, double y) {
    return 120.0 + 60.0 * std::sin(0.37 * x + 0.11 * y) * std::cos(0.23 * y - 0.05 * x);
}

}  // namespace test
}  // namespace quarvel
