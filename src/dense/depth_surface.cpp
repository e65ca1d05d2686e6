#include "dense/depth_surface.h"

#include "document/raster/depth_maps.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace quarvel {

bool DepthSurface::cellSplits(const typed_image<float>& depth,
                              const PixelRect& rect,
                              uint8_t* codes) const {
    if (depth.empty()) return false;
    const int64_t cols = rect.x1 - rect.x0;
    const int64_t rows = rect.y1 - rect.y0;
    if (cols <= 0 || rows <= 0) return true;
    std::memset(codes, 0, static_cast<size_t>(cols * rows));
    for (int64_t y = rect.y0; y + 1 < rect.y1; ++y) {
        const float* r0 = depth.row(static_cast<size_t>(y));
        const float* r1 = depth.row(static_cast<size_t>(y + 1));
        for (int64_t x = rect.x0; x + 1 < rect.x1; ++x) {
            const float tl = r0[x], tr = r0[x + 1], bl = r1[x], br = r1[x + 1];
            const bool vtl = tl != 0, vtr = tr != 0, vbl = bl != 0, vbr = br != 0;
            const int valid = vtl + vtr + vbl + vbr;
            uint8_t code = 0;
            if (valid == 4) {
                code = std::fabs(tl - br) > std::fabs(tr - bl) ? 9 : 6;
            } else if (valid == 3) {
                code = !vbr ? 1 : !vtl ? 8 : !vbl ? 2 : 4;
            }
            codes[(y - rect.y0) * cols + (x - rect.x0)] = code;
        }
    }
    return true;
}

namespace {

// Chunk point of a pixel centre; the pinhole path skips the per-pixel unproject call.
struct PixelToWorld {
    PixelToWorld(const matrix4x4<double>& m, const Calibration& k) : m(m), k(k) {
        pinhole = k.type == kCameraFrameNoDistortion;
        k.cameraMatrix().inverse(k_inverse);
        rotation = m.rotation();
        centre = vector3<double>(m(0, 3), m(1, 3), m(2, 3)) * (1.0 / m(3, 3));
    }

    vector3<double> operator()(double u, double v, double d) const {
        if (pinhole) {
            const double a = u * d, b = v * d;
            const double* ki = k_inverse.m;
            const double px = ki[0] * a + ki[1] * b + ki[2] * d;
            const double py = ki[3] * a + ki[4] * b + ki[5] * d;
            const double pz = ki[6] * a + ki[7] * b + ki[8] * d;
            const double* r = rotation.m;
            return {r[0] * px + r[1] * py + r[2] * pz + centre[0],
                    r[3] * px + r[4] * py + r[5] * pz + centre[1],
                    r[6] * px + r[7] * py + r[8] * pz + centre[2]};
        }
        const vector3<double> ray = k.unproject({u, v});
        return m.transformPoint(ray * d);
    }

    const matrix4x4<double>& m;
    const Calibration& k;
    bool pinhole = false;
    matrix3x3<double> k_inverse;
    matrix3x3<double> rotation;
    vector3<double> centre;
};

constexpr int kCorners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};  // TL, TR, BL, BR
// Corner indices (into kCorners) of the triangles of bits 1, 2, 4, 8.
constexpr int kTriangles[4][3] = {{0, 2, 1}, {0, 3, 1}, {0, 2, 3}, {1, 2, 3}};

}  // namespace

bool DepthSurface::orientedPoints(const typed_image<float>& depth,
                                  const matrix4x4<double>& camera_to_world,
                                  const Calibration& calibration,
                                  const PixelRect& rect,
                                  opoint3<float>* points,
                                  bool weighted) const {
    if (depth.empty()) return false;
    const int64_t cols = rect.x1 - rect.x0;
    const int64_t rows = rect.y1 - rect.y0;
    if (cols <= 0 || rows <= 0) return true;
    const size_t n = static_cast<size_t>(cols * rows);
    std::memset(static_cast<void*>(points), 0, n * sizeof(opoint3<float>));
    std::vector<float> weights;
    if (weighted) {
        weights.resize(depth.width * depth.height);
        depthWeights(depth, weights.data(), true);
    }
    std::vector<uint8_t> codes(n);
    cellSplits(depth, rect, codes.data());
    const PixelToWorld to_world(camera_to_world, calibration);
    for (int64_t y = rect.y0; y < rect.y1; ++y) {
        const float* row = depth.row(static_cast<size_t>(y));
        for (int64_t x = rect.x0; x < rect.x1; ++x) {
            const float d = row[x];
            if (d == 0) continue;
            const vector3<double> p = to_world(x + 0.5, y + 0.5, d);
            opoint3<float>& o = points[(y - rect.y0) * cols + (x - rect.x0)];
            o.x = static_cast<float>(p[0]);
            o.y = static_cast<float>(p[1]);
            o.z = static_cast<float>(p[2]);
        }
    }
    for (int64_t cy = 0; cy < rows; ++cy) {
        for (int64_t cx = 0; cx < cols; ++cx) {
            const uint8_t code = codes[cy * cols + cx];
            if (code == 0) continue;
            for (int t = 0; t < 4; ++t) {
                if (!(code & (1 << t))) continue;
                opoint3<float>* c[3];
                for (int k = 0; k < 3; ++k) {
                    const int* off = kCorners[kTriangles[t][k]];
                    c[k] = &points[(cy + off[1]) * cols + (cx + off[0])];
                }
                const float ax = c[1]->x - c[0]->x, ay = c[1]->y - c[0]->y, az = c[1]->z - c[0]->z;
                const float bx = c[2]->x - c[0]->x, by = c[2]->y - c[0]->y, bz = c[2]->z - c[0]->z;
                float nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
                const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
                if (len < 1e-20f) {
                    nx = ny = nz = 0;
                } else {
                    nx /= len;
                    ny /= len;
                    nz /= len;
                }
                for (int k = 0; k < 3; ++k) {
                    c[k]->nx += nx;
                    c[k]->ny += ny;
                    c[k]->nz += nz;
                }
            }
        }
    }
    for (int64_t cy = 0; cy < rows; ++cy) {
        for (int64_t cx = 0; cx < cols; ++cx) {
            opoint3<float>& o = points[cy * cols + cx];
            const float s = o.nx * o.nx + o.ny * o.ny + o.nz * o.nz;
            if (s == 0) continue;
            double scale = 1.0 / std::sqrt(static_cast<double>(s));
            if (weighted)
                scale *= weights[static_cast<size_t>(cy + rect.y0) * depth.width +
                                 static_cast<size_t>(cx + rect.x0)];
            o.nx = static_cast<float>(o.nx * scale);
            o.ny = static_cast<float>(o.ny * scale);
            o.nz = static_cast<float>(o.nz * scale);
        }
    }
    return true;
}

bool DepthSurface::orientedPoints(const typed_image<float>& depth,
                                  const matrix4x4<double>& camera_to_world,
                                  const Calibration& calibration,
                                  opoint3<float>* points,
                                  bool weighted) const {
    PixelRect rect;
    rect.x1 = static_cast<int32_t>(depth.width);
    rect.y1 = static_cast<int32_t>(depth.height);
    return orientedPoints(depth, camera_to_world, calibration, rect, points, weighted);
}

}  // namespace quarvel
