#pragma once

#include "camera/calibration.h"
#include "camera/camera_transform.h"
#include "core/matrix.h"
#include "core/rotation.h"
#include "gpu/shared_device_buffer.h"

#include <vector>

namespace quarvel {
namespace test {

template <class T>
gpu::shared_device_buffer_typed<T> deviceCopy(const std::vector<T>& host) {
    gpu::shared_device_buffer_typed<T> buffer(host.size());
    buffer.upload(host.data(), host.size());
    return buffer;
}

template <class T>
std::vector<T> hostCopy(const gpu::shared_device_buffer_typed<T>& buffer, size_t count) {
    std::vector<T> host(count);
    buffer.download(host.data(), count);
    return host;
}

// Camera-to-chunk transform with the camera at `centre`, axes the columns of `rotation`, scaled
// uniformly by `scale` (a chunk transform may carry a scale).
inline matrix4x4<double> cameraPose(const matrix3x3<double>& rotation,
                                    const vector3<double>& centre,
                                    double scale = 1.0) {
    matrix4x4<double> m = matrix4x4<double>::identityMatrix();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m(i, j) = rotation(i, j) * scale;
        m(i, 3) = centre[i];
    }
    return m;
}

// A frame camera of 64 x 48 pixels at the origin looking along +z (chunk axes), with its focal
// length set so the image spans about 60 degrees.
inline CameraTransform frontCamera(int width = 64, int height = 48) {
    Calibration calibration(kCameraFrame, width, height);
    calibration.f = 0.9 * width;
    calibration.brownEnabled = false;
    return CameraTransform(
        cameraPose(matrix3x3<double>::identityMatrix(), {0, 0, 0}), calibration, RollingShutter());
}

}  // namespace test
}  // namespace quarvel
