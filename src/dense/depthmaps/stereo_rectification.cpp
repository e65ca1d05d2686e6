#include "dense/depthmaps/stereo_rectification.h"

#include "dense/depthmaps/warp_calib_projection.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace quarvel {

namespace {

template <class T>
T storeSample(double v) {
    if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(v);
    else
        return static_cast<T>(v + 0.5);
}

// The cell of a photo position, truncated toward zero; false outside the interpolation range.
bool cellOf(
    const vector2<double>& p, std::size_t w, std::size_t h, std::int64_t& gx, std::int64_t& gy) {
    const double x = p[0] - 0.5, y = p[1] - 0.5;
    // Tested before truncation, so far positions never reach an integer conversion.
    if (!(x > -1 && y > -1 && x < double(w) - 1 && y < double(h) - 1)) return false;
    gx = static_cast<std::int64_t>(x);
    gy = static_cast<std::int64_t>(y);
    return gx >= 0 && gy >= 0 && gx < std::int64_t(w) - 1 && gy < std::int64_t(h) - 1;
}

}  // namespace

template <class T>
typed_image<T> rectifyImage(const typed_image<T>& source,
                            const CameraTransform& camera,
                            const matrix4x4<double>& rectified,
                            const WarpCalib& calib,
                            const typed_image<float>& distances,
                            bool distance_rectified) {
    if (source.data == nullptr) return typed_image<T>();
    const std::size_t W = calib.calibration.width, H = calib.calibration.height;
    const int c = source.channels;
    typed_image<T> result(W, H, c);
    result.roles = source.roles;
    result.roles.resetOutOfRange(c);
    if (W == 0 || H == 0) return result;

    matrix3x3<double> r;
    for (int col = 0; col < 3; ++col) {
        const double len = std::sqrt(rectified(0, col) * rectified(0, col) +
                                     rectified(1, col) * rectified(1, col) +
                                     rectified(2, col) * rectified(2, col));
        for (int row = 0; row < 3; ++row) r(row, col) = len != 0 ? rectified(row, col) / len : 0;
    }
    const double w4 = rectified(3, 3);
    const vector3<double> t(rectified(0, 3) / w4, rectified(1, 3) / w4, rectified(2, 3) / w4);

    const std::size_t w = source.width, h = source.height;
    const bool use_distance = !camera.rollingShutter().isZero() && distances.data != nullptr;
    if (use_distance) {
        const std::size_t ew = distance_rectified ? (W + 1) / 2 : (w + 1) / 2;
        const std::size_t eh = distance_rectified ? (H + 1) / 2 : (h + 1) / 2;
        if (distances.width != ew || distances.height != eh)
            throw std::runtime_error(
                "Wrong depth map size: calib=" + std::to_string(W) + "x" + std::to_string(H) +
                ", image=" + std::to_string(w) + "x" + std::to_string(h) +
                ", depth_map=" + std::to_string(distances.width) + "x" +
                std::to_string(distances.height) + " (line " + std::to_string(__LINE__));
    }

    const auto rows = static_cast<std::int64_t>(H);
#pragma omp parallel for schedule(static)
    for (std::int64_t m = 0; m < rows; ++m) {
        T* out = result.row(static_cast<std::size_t>(m));
        for (std::size_t i = 0; i < W; ++i) {
            T* pixel = out + i * static_cast<std::size_t>(c);
            for (int k = 0; k < c; ++k) pixel[k] = T(0);
            const vector2<double> centre(i + 0.5, m + 0.5);
            const vector3<double> ray = warpUnproject(calib, centre);
            const vector3<double> dir = r * ray;
            vector2<double> p;
            if (!camera.projectHomogeneous(vector4<double>(dir[0], dir[1], dir[2], 0), p)) continue;
            std::int64_t gx, gy;
            if (!cellOf(p, w, h, gx, gy)) continue;
            if (use_distance) {
                const std::size_t dx =
                    distance_rectified ? i / 2 : static_cast<std::size_t>(gx / 2);
                const std::size_t dy = distance_rectified ? static_cast<std::size_t>(m / 2)
                                                          : static_cast<std::size_t>(gy / 2);
                const double z = distances.row(dy)[dx];
                const vector3<double> unit = ray.normalized();
                const vector3<double> point = t + (r * unit) * z;
                if (!camera.projectHomogeneous(vector4<double>(point[0], point[1], point[2], 1), p))
                    continue;
                if (!cellOf(p, w, h, gx, gy)) continue;
            }
            const double fx = (p[0] - 0.5) - double(gx), fy = (p[1] - 0.5) - double(gy);
            const T* s0 = source.row(static_cast<std::size_t>(gy)) + gx * c;
            const T* s1 = source.row(static_cast<std::size_t>(gy + 1)) + gx * c;
            for (int k = 0; k < c; ++k) {
                const double v = (1 - fx) * (1 - fy) * double(s0[k]) +
                                 fx * (1 - fy) * double(s0[c + k]) + (1 - fx) * fy * double(s1[k]) +
                                 fx * fy * double(s1[c + k]);
                pixel[k] = storeSample<T>(v);
            }
        }
    }
    return result;
}

any_image rectifyImage(const any_image& source,
                       const CameraTransform& camera,
                       const matrix4x4<double>& rectified,
                       const WarpCalib& calib,
                       const typed_image<float>& distances,
                       bool distance_rectified) {
    if (source.data == nullptr) return any_image();
    auto run = [&](auto tag) {
        using T = decltype(tag);
        return any_image::fromTypedImage(rectifyImage(typed_image<T>::fromAnyImage(source),
                                                      camera,
                                                      rectified,
                                                      calib,
                                                      distances,
                                                      distance_rectified));
    };
    switch (source.type) {
        case kDataTypeInt8:
            return run(static_cast<signed char>(0));
        case kDataTypeUInt8:
            return run(static_cast<unsigned char>(0));
        case kDataTypeInt16:
            return run(static_cast<short>(0));
        case kDataTypeUInt16:
            return run(static_cast<unsigned short>(0));
        case kDataTypeInt32:
            return run(0);
        case kDataTypeUInt32:
            return run(0u);
        case kDataTypeFloat32:
            return run(0.0f);
        case kDataTypeInt64:
            return run(0L);
        case kDataTypeUInt64:
            return run(0UL);
        case kDataTypeFloat64:
            return run(0.0);
        default:
            return any_image();
    }
}

template typed_image<unsigned char> rectifyImage(const typed_image<unsigned char>&,
                                                 const CameraTransform&,
                                                 const matrix4x4<double>&,
                                                 const WarpCalib&,
                                                 const typed_image<float>&,
                                                 bool);
template typed_image<float> rectifyImage(const typed_image<float>&,
                                         const CameraTransform&,
                                         const matrix4x4<double>&,
                                         const WarpCalib&,
                                         const typed_image<float>&,
                                         bool);

}  // namespace quarvel
