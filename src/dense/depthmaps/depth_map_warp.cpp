#include "dense/depthmaps/depth_map_warp.h"

#include "dense/depthmaps/warp_calib_projection.h"

#include <cmath>
#include <cstdint>

namespace quarvel {

namespace {

// Below this many pixels a thread team costs more than it saves.
constexpr std::size_t kParallelPixels = 16384;

matrix3x3<double> calibrationMatrix(const Calibration& k) {
    if (static_cast<unsigned>(k.type) > 3) return matrix3x3<double>::identityMatrix();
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

matrix3x3<double> inverseOf(const matrix3x3<double>& m) {
    matrix3x3<double> r;
    m.inverse(r);
    return r;
}

struct Sample {
    double depth;
    double u[3], v[3], d[3];
};

// Interpolates the source at continuous position (x, y) on the triangle of its 2 x 2 cell that
// holds the position. False outside the source or where a vertex has no value.
bool sampleTriangle(const DepthMapView& source, double x, double y, Sample& out) {
    const double xs = x - 0.5, ys = y - 0.5;
    const auto ws = static_cast<double>(source.width), hs = static_cast<double>(source.height);
    // Tested in double before truncation, so far-away or NaN positions never reach an int.
    if (!(xs > -1 && ys > -1 && xs < ws - 1 && ys < hs - 1)) return false;
    const auto c0 = static_cast<std::int64_t>(xs);  // toward zero: (-1, 0) uses cell 0
    const auto r0 = static_cast<std::int64_t>(ys);
    if (c0 < 0 || r0 < 0 || c0 >= static_cast<std::int64_t>(source.width) - 1 ||
        r0 >= static_cast<std::int64_t>(source.height) - 1)
        return false;
    const double fx = xs - static_cast<double>(c0), fy = ys - static_cast<double>(r0);
    const float* row0 = source.samples + static_cast<std::size_t>(r0) * source.width;
    const float* row1 = row0 + source.width;
    const double s00 = row0[c0], s10 = row0[c0 + 1], s01 = row1[c0], s11 = row1[c0 + 1];
    const double cu = static_cast<double>(c0), rv = static_cast<double>(r0);
    if (fx + fy <= 1) {
        if (s00 == 0 || s10 == 0 || s01 == 0) return false;
        out.depth = (1 - fx - fy) * s00 + fx * s10 + fy * s01;
        out.u[0] = cu + 0.5, out.v[0] = rv + 0.5, out.d[0] = s00;
        out.u[1] = cu + 0.5, out.v[1] = rv + 1.5, out.d[1] = s01;
        out.u[2] = cu + 1.5, out.v[2] = rv + 0.5, out.d[2] = s10;
    } else {
        if (s10 == 0 || s01 == 0 || s11 == 0) return false;
        out.depth = (1 - fx) * s01 + (1 - fy) * s10 + (fx + fy - 1) * s11;
        out.u[0] = cu + 1.5, out.v[0] = rv + 0.5, out.d[0] = s10;
        out.u[1] = cu + 0.5, out.v[1] = rv + 1.5, out.d[1] = s01;
        out.u[2] = cu + 1.5, out.v[2] = rv + 1.5, out.d[2] = s11;
    }
    return true;
}

// False for a triangle facing away or seen almost edge-on: a depth discontinuity stretched
// across a cell.
bool acceptTriangle(const vector3<double> p[3]) {
    const vector3<double> c = (p[0] + p[1] + p[2]) * (1.0 / 3);
    const vector3<double> n = (p[1] - p[0]).cross(p[2] - p[0]);
    const double t = -c.dot(n);
    if (t < 0) return false;
    return !(static_cast<double>(kWarpRejectThreshold) * c.squaredNorm() * n.squaredNorm() > t * t);
}

float finiteOrZero(double value) {
    const auto f = static_cast<float>(value);
    return std::isfinite(f) ? f : 0.0f;
}

void warpFrameToFrame(const DepthMapView& source, DepthMapView& destination) {
    matrix3x3<double> m[2];
    matrix3x4<double> p_src;
    const DepthMapView* views[2] = {&source, &destination};
    for (int v = 0; v < 2; ++v) {
        const matrix3x3<double> k = calibrationMatrix(views[v]->calib.calibration);
        const matrix3x4<double> t = worldToCamera(views[v]->transform);
        matrix3x4<double> p;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j) {
                double s = 0;
                for (int l = 0; l < 3; ++l) s += k(i, l) * t(l, j);
                p(i, j) = s;
            }
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[v](i, j) = p(i, j);
        if (v == 0) p_src = p;
    }
    const matrix3x3<double> h = m[0] * inverseOf(m[1]);
    const matrix3x3<double> b = m[1] * inverseOf(m[0]);
    matrix3x3<double> k_src, r_src;
    vector3<double> o_src;
    p_src.decomposeProjection(k_src, r_src, o_src);
    const matrix3x3<double> k_inverse = inverseOf(k_src);

    const auto rows = static_cast<std::int64_t>(destination.height);
    const std::size_t width = destination.width;
#pragma omp parallel for schedule(dynamic, 10) if (width * destination.height > kParallelPixels)
    for (std::int64_t i = 0; i < rows; ++i) {
        float* out = destination.samples + static_cast<std::size_t>(i) * width;
        for (std::size_t j = 0; j < width; ++j) {
            out[j] = 0;
            const vector3<double> q = h * vector3<double>(j + 0.5, i + 0.5, 1);
            double x = q[0], y = q[1];
            if (q[2] != 0) {
                x /= q[2];
                y /= q[2];
            }
            Sample s;
            if (!sampleTriangle(source, x, y, s)) continue;
            vector3<double> p[3];
            for (int k = 0; k < 3; ++k)
                p[k] = k_inverse * vector3<double>(s.u[k], s.v[k], 1) * s.d[k];
            if (!acceptTriangle(p)) continue;
            out[j] = finiteOrZero(s.depth * (b(2, 0) * x + b(2, 1) * y + b(2, 2)));
        }
    }
}

void warpAnyToAny(const DepthMapView& source, DepthMapView& destination) {
    matrix4x4<double> source_inverse;
    source.transform.inverse(source_inverse);
    const matrix4x4<double> d = source_inverse * destination.transform;
    const bool source_all_around = static_cast<unsigned>(source.calib.calibration.type) > 3;
    const bool destination_depth = static_cast<unsigned>(destination.calib.calibration.type) < 4;

    const auto rows = static_cast<std::int64_t>(destination.height);
    const std::size_t width = destination.width;
#pragma omp parallel for schedule(dynamic, 10) if (width * destination.height > kParallelPixels)
    for (std::int64_t i = 0; i < rows; ++i) {
        float* out = destination.samples + static_cast<std::size_t>(i) * width;
        for (std::size_t j = 0; j < width; ++j) {
            out[j] = 0;
            const vector3<double> r = warpUnproject(destination.calib, {j + 0.5, i + 0.5});
            const vector3<double> q = d.transformPoint(r);
            const vector2<double> xy = warpProject(source.calib, q);
            Sample s;
            if (!sampleTriangle(source, xy[0], xy[1], s)) continue;
            vector3<double> p[3];
            for (int k = 0; k < 3; ++k) {
                const vector3<double> rk = warpUnproject(source.calib, {s.u[k], s.v[k]});
                p[k] = rk * (s.d[k] / (source_all_around ? rk.norm() : rk[2]));
            }
            if (!acceptTriangle(p)) continue;
            double value = s.depth;
            if (!source_all_around) value *= (q * (1 / q[2])).norm();
            if (destination_depth) value /= (r * (1 / r[2])).norm();
            out[j] = finiteOrZero(value);
        }
    }
}

}  // namespace

matrix3x4<double> worldToCamera(const matrix4x4<double>& camera_to_chunk) {
    const matrix3x3<double> r = camera_to_chunk.rotation().transposedCopy();
    const double w = camera_to_chunk(3, 3);
    const vector3<double> centre(
        camera_to_chunk(0, 3) / w, camera_to_chunk(1, 3) / w, camera_to_chunk(2, 3) / w);
    const vector3<double> t = r * centre * -1.0;
    matrix3x4<double> out;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) out(i, j) = r(i, j);
        out(i, 3) = t[i];
    }
    return out;
}

void warpDepthMapOnProcessor(const DepthMapView& source, DepthMapView& destination) {
    if (destination.samples == nullptr || destination.width == 0 || destination.height == 0) return;
    if (source.samples == nullptr || source.width < 2 || source.height < 2) {
        for (std::size_t i = 0; i < destination.width * destination.height; ++i)
            destination.samples[i] = 0;
        return;
    }
    if (source.calib.calibration.type == kCameraFrame &&
        destination.calib.calibration.type == kCameraFrame)
        warpFrameToFrame(source, destination);
    else
        warpAnyToAny(source, destination);
}

}  // namespace quarvel
