#include "dense/depthmaps/pair_depth_conversion.h"

#include "dense/depthmaps/warp_calib_projection.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace quarvel {

namespace {

matrix3x3<double> calibrationMatrix(const Calibration& k) {
    return {k.f + k.b1,
            k.b2,
            static_cast<double>(k.width) / 2 + k.cx,
            0,
            k.f,
            static_cast<double>(k.height) / 2 + k.cy,
            0,
            0,
            1};
}

vector3<double> centreOf(const matrix4x4<double>& m) {
    return {m(0, 3) / m(3, 3), m(1, 3) / m(3, 3), m(2, 3) / m(3, 3)};
}

// Positive finite values only: a stored map never holds inf, NaN or a negative depth.
float positiveOrZero(double value) {
    const auto f = static_cast<float>(value);
    return (std::isfinite(f) && f > 0) ? f : 0.0f;
}

}  // namespace

void disparityToDepthOnProcessor(DepthMapView& map,
                                 const matrix4x4<double>& transform,
                                 const matrix4x4<double>& partner_transform,
                                 const WarpCalib& calib,
                                 const WarpCalib& partner_calib) {
    if (static_cast<unsigned>(calib.calibration.type) > 3 ||
        static_cast<unsigned>(partner_calib.calibration.type) > 3)
        throw std::runtime_error("Unsupported calibration type");
    map.calib = calib;
    map.transform = transform;
    const double baseline = (centreOf(transform) - centreOf(partner_transform)).norm();
    matrix3x3<double> a, b;
    calibrationMatrix(calib.calibration).inverse(a);
    calibrationMatrix(partner_calib.calibration).inverse(b);
    const auto rows = static_cast<std::int64_t>(map.height);
    const std::size_t width = map.width;
#pragma omp parallel for schedule(static)
    for (std::int64_t y = 0; y < rows; ++y) {
        float* row = map.samples + static_cast<std::size_t>(y) * width;
        const double v = y + 0.5;
        for (std::size_t x = 0; x < width; ++x) {
            const float d = row[x];
            if (d == FLT_MAX) {
                row[x] = 0;
                continue;
            }
            const double u = x + 0.5;
            const double denom =
                (a(0, 0) * u + a(0, 1) * v + a(0, 2)) - (b(0, 0) * (u - d) + b(0, 1) * v + b(0, 2));
            row[x] = positiveOrZero(baseline / denom);
        }
    }
}

void disparityToDistanceOnProcessor(DepthMapView& map,
                                    const matrix4x4<double>& transform,
                                    const matrix4x4<double>& partner_transform,
                                    const WarpCalib& calib,
                                    const WarpCalib& partner_calib) {
    map.calib = calib;
    map.transform = transform;
    const vector3<double> c = centreOf(partner_transform) - centreOf(transform);
    const auto rows = static_cast<std::int64_t>(map.height);
    const std::size_t width = map.width;
    auto rotate = [](const matrix4x4<double>& m, const vector3<double>& r) {
        return vector3<double>(m(0, 0) * r[0] + m(0, 1) * r[1] + m(0, 2) * r[2],
                               m(1, 0) * r[0] + m(1, 1) * r[1] + m(1, 2) * r[2],
                               m(2, 0) * r[0] + m(2, 1) * r[1] + m(2, 2) * r[2]);
    };
#pragma omp parallel for schedule(static)
    for (std::int64_t y = 0; y < rows; ++y) {
        float* row = map.samples + static_cast<std::size_t>(y) * width;
        for (std::size_t x = 0; x < width; ++x) {
            const float d = row[x];
            if (d == FLT_MAX) {
                row[x] = 0;
                continue;
            }
            const vector3<double> r = rotate(transform, warpUnproject(calib, {x + 0.5, y + 0.5}));
            const vector3<double> rp =
                rotate(partner_transform, warpUnproject(partner_calib, {x + 0.5 - d, y + 0.5}));
            const double k = r.dot(rp);
            const double t = (r.dot(c) - rp.dot(c) * k) / (1 - k * k);
            row[x] = positiveOrZero(t);
        }
    }
}

void filterFrameBordersOnProcessor(DepthMapView& map,
                                   const CameraTransform& camera,
                                   const typed_image<unsigned char>& mask,
                                   int border,
                                   float invalid) {
    const std::uint64_t wi = camera.width(), hi = camera.height();
    const bool use_mask = mask.data != nullptr && mask.width == wi && mask.height == hi;
    const bool frame_variant = map.calib.calibration.type == kCameraFrame;
    matrix4x4<double> camera_inverse;
    camera.transform().inverse(camera_inverse);
    matrix4x4<double> m;
    if (frame_variant) {
        const matrix3x3<double> k = calibrationMatrix(map.calib.calibration);
        const matrix3x4<double> a = worldToCamera(map.transform);
        matrix4x4<double> p4;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j) {
                double s = 0;
                for (int l = 0; l < 3; ++l) s += k(i, l) * a(l, j);
                p4(i, j) = s;
            }
        p4(3, 3) = 1;
        matrix4x4<double> p4_inverse;
        p4.inverse(p4_inverse);
        m = camera_inverse * p4_inverse;
    } else {
        m = camera_inverse * map.transform;
    }
    const Calibration& k = camera.calibration();
    const matrix3x3<double>& h = camera.imageTransform();
    const double lo = border;
    const auto right = static_cast<double>(static_cast<std::int64_t>(wi) - border);
    const auto bottom = static_cast<double>(static_cast<std::int64_t>(hi) - border);
    const auto rows = static_cast<std::int64_t>(map.height);
    const std::size_t width = map.width;
#pragma omp parallel for schedule(static)
    for (std::int64_t y = 0; y < rows; ++y) {
        float* row = map.samples + static_cast<std::size_t>(y) * width;
        for (std::size_t x = 0; x < width; ++x) {
            const float d = row[x];
            if (d == invalid) continue;
            vector3<double> point;
            if (frame_variant) {
                const double in[4] = {(x + 0.5) * d, (y + 0.5) * d, d, 1};
                for (int i = 0; i < 3; ++i)
                    point[i] = m(i, 0) * in[0] + m(i, 1) * in[1] + m(i, 2) * in[2] + m(i, 3);
            } else {
                const vector3<double> ray =
                    warpUnproject(map.calib, {x + 0.5, y + 0.5}) * double(d);
                point = m.transformPoint(ray);
            }
            const vector2<double> p = k.project(point);
            const double den = h(2, 0) * p[0] + h(2, 1) * p[1] + h(2, 2);
            const double px = (h(0, 0) * p[0] + h(0, 1) * p[1] + h(0, 2)) / den;
            const double py = (h(1, 0) * p[0] + h(1, 1) * p[1] + h(1, 2)) / den;
            // Written so that a NaN position is rejected as well.
            bool keep = px >= lo && py >= lo && px <= right && py <= bottom;
            if (keep && use_mask) {
                const auto ix = static_cast<std::uint64_t>(px);
                const auto iy = static_cast<std::uint64_t>(py);
                keep = iy < hi && ix < wi && mask.row(iy)[ix] != 0;
            }
            if (!keep) row[x] = invalid;
        }
    }
}

}  // namespace quarvel

namespace quarvel {

CameraTransform scaleCameraTransform(const CameraTransform& camera,
                                     std::size_t width,
                                     std::size_t height,
                                     int downscale) {
    CameraTransform out = camera;
    const double d = downscale;
    Calibration k = camera.calibration();
    if (k.width == 0 && k.height == 0) {
        const matrix3x3<double> scale(1 / d, 0, 0, 0, 1 / d, 0, 0, 0, 1);
        out.setImageTransform(scale * camera.imageTransform());
        out.setImageSize(width, height);
        return out;
    }
    const double w0 = static_cast<double>(k.width), h0 = static_cast<double>(k.height);
    k.f /= d;
    k.b1 /= d;
    k.b2 /= d;
    k.cx = (w0 / 2 + k.cx) / d - static_cast<double>(width) / 2;
    k.cy = (h0 / 2 + k.cy) / d - static_cast<double>(height) / 2;
    k.width = width;
    k.height = height;
    out.setCalibration(k);
    const double region[4] = {0, 0, static_cast<double>(width), static_cast<double>(height)};
    out.setImageRegion(region);
    out.setImageSize(width, height);
    return out;
}

}  // namespace quarvel
