#include "mesh/gpu/device_camera.h"

namespace quarvel {
namespace cuda {

Matrix3x3f make_matrix_f3x3(const matrix3x3<double>& m) {
    Matrix3x3f r{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) r.m[i][j] = static_cast<float>(m(i, j));
        r.m[i][3] = 0.0f;
    }
    return r;
}

Matrix4x4f make_matrix_f4x4(const matrix4x4<double>& m) {
    Matrix4x4f r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.m[i][j] = static_cast<float>(m(i, j));
    return r;
}

}  // namespace cuda

namespace gpu {

DeviceCamera makeDeviceCamera(const CameraTransform& camera) {
    DeviceCamera d{};
    toCalibrationCl(camera.calibration(), d.c);
    toRollingShutterCl(camera.rollingShutter(), d.s);
    // The camera transform keeps inverses of its own; the kernels use the ones taken here, in
    // double precision, so both backends see the same records.
    matrix3x3<double> finv;
    camera.imageTransform().inverse(finv);
    matrix4x4<double> tinv;
    camera.transform().inverse(tinv);
    d.f = cuda::make_matrix_f3x3(camera.imageTransform());
    d.finv = cuda::make_matrix_f3x3(finv);
    d.t = cuda::make_matrix_f4x4(camera.transform());
    d.tinv = cuda::make_matrix_f4x4(tinv);
    return d;
}

}  // namespace gpu
}  // namespace quarvel
