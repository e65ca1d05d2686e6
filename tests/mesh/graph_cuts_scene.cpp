#include "graph_cuts_scene.h"

#include "camera/calibration.h"
#include "document/sensor.h"
#include "image/channel_layout.h"
#include "image/data_type.h"
#include "support/depth_scene.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>
#include <utility>

namespace quarvel {
namespace test {
namespace {

bool hitSphere(const vector3<double>& o, const vector3<double>& d, double& t, vector3<double>& n) {
    const double b = o.dot(d), c = o.dot(o) - 1.0, disc = b * b - c;
    if (disc < 0) return false;
    t = -b - std::sqrt(disc);
    if (t <= 0) return false;
    n = o + d * t;
    return true;
}

bool hitBox(const vector3<double>& o, const vector3<double>& d, double& t, vector3<double>& n) {
    double lo = 0, hi = std::numeric_limits<double>::infinity();
    int axis = -1;
    for (int a = 0; a < 3; ++a) {
        if (d[a] == 0) {
            if (std::fabs(o[a]) > 1) return false;
            continue;
        }
        double t0 = (-1 - o[a]) / d[a], t1 = (1 - o[a]) / d[a];
        if (t0 > t1) std::swap(t0, t1);
        if (t0 > lo) {
            lo = t0;
            axis = a;
        }
        hi = std::min(hi, t1);
    }
    if (lo > hi || axis < 0) return false;
    t = lo;
    n = vector3<double>(0, 0, 0);
    n[axis] = d[axis] > 0 ? -1 : 1;
    return true;
}

bool hitTerrain(const vector3<double>& o, const vector3<double>& d, double& t, vector3<double>& n) {
    const auto above = [&](double s) {
        const vector3<double> p = o + d * s;
        return p[2] > terrainZ(p[0], p[1]);
    };
    const double step = 0.01;
    for (double s = 0; s < 20; s += step) {
        if (above(s + step)) continue;
        double a = s, b = s + step;
        for (int k = 0; k < 50; ++k) {
            const double m = 0.5 * (a + b);
            (above(m) ? a : b) = m;
        }
        t = 0.5 * (a + b);
        const vector3<double> p = o + d * t;
        if (std::fabs(p[0]) > 1.6 || std::fabs(p[1]) > 1.6) return false;
        const double h = 1e-5;
        const double gx = (terrainZ(p[0] + h, p[1]) - terrainZ(p[0] - h, p[1])) / (2 * h);
        const double gy = (terrainZ(p[0], p[1] + h) - terrainZ(p[0], p[1] - h)) / (2 * h);
        n = vector3<double>(-gx, -gy, 1);
        return true;
    }
    return false;
}

std::vector<vector3<double>> cameraCentres(GcShape shape) {
    std::vector<vector3<double>> out;
    if (shape == GcShape::Terrain) {
        for (int r = -1; r <= 1; ++r)
            for (int c = -1; c <= 1; ++c) out.emplace_back(1.2 * c, 1.2 * r, 3.0);
        return out;
    }
    // The six axis directions and the eight diagonals, slightly turned so that no camera looks
    // straight along a box axis.
    for (int a = 0; a < 3; ++a)
        for (int s = -1; s <= 1; s += 2) {
            vector3<double> d(0.13, 0.21, 0.17);
            d[a] = s;
            out.push_back(d);
        }
    for (int x = -1; x <= 1; x += 2)
        for (int y = -1; y <= 1; y += 2)
            for (int z = -1; z <= 1; z += 2) out.emplace_back(x, y, z);
    for (vector3<double>& c : out) c = c * (4.0 / c.norm());
    return out;
}

}  // namespace

// A dome with ripples: over the middle of the data it stays well above the lower convex hull of
// the points (where the surface touches that hull there is no inside cell below it and the
// method leaves a hole).
double terrainZ(double x, double y) {
    return 0.3 - 0.12 * (x * x + y * y) + 0.08 * std::sin(3 * x + 0.5) * std::cos(2.5 * y);
}

double shapeDistance(GcShape shape, const vector3<double>& p) {
    switch (shape) {
        case GcShape::Sphere:
            return std::fabs(p.norm() - 1.0);
        case GcShape::Box: {
            double outside = 0, inside = -std::numeric_limits<double>::infinity();
            for (int a = 0; a < 3; ++a) {
                const double q = std::fabs(p[a]) - 1.0;
                outside += std::max(q, 0.0) * std::max(q, 0.0);
                inside = std::max(inside, q);
            }
            return outside > 0 ? std::sqrt(outside) : -inside;
        }
        case GcShape::Terrain:
            // The vertical distance overstates the true one on slopes; fine for a bound.
            return std::fabs(p[2] - terrainZ(p[0], p[1]));
    }
    return 0;
}

std::shared_ptr<Mesh> shapeSamples(GcShape shape, double spacing, double margin) {
    auto mesh = std::make_shared<Mesh>();
    const auto add = [&](double x, double y, double z) {
        mesh->vertices.push_back(
            {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
    };
    const int n = static_cast<int>(std::ceil(2.0 / spacing));
    if (shape == GcShape::Terrain) {
        const double lo = -1 + margin, hi = 1 - margin;
        const int m = static_cast<int>(std::ceil((hi - lo) / spacing));
        for (int i = 0; i <= m; ++i)
            for (int j = 0; j <= m; ++j) {
                const double x = lo + (hi - lo) * i / m, y = lo + (hi - lo) * j / m;
                add(x, y, terrainZ(x, y));
            }
        return mesh;
    }
    for (int a = 0; a < 3; ++a)
        for (int s = -1; s <= 1; s += 2)
            for (int i = 0; i <= n; ++i)
                for (int j = 0; j <= n; ++j) {
                    vector3<double> p;
                    p[a] = s;
                    p[(a + 1) % 3] = -1 + 2.0 * i / n;
                    p[(a + 2) % 3] = -1 + 2.0 * j / n;
                    if (shape == GcShape::Sphere) p = p * (1.0 / p.norm());
                    add(p[0], p[1], p[2]);
                }
    return mesh;
}

namespace {

// Closest point of triangle abc to p (the region tests of Ericson, Real-Time Collision
// Detection, 5.1.5).
vector3<double> closestOnTriangle(const vector3<double>& p,
                                  const vector3<double>& a,
                                  const vector3<double>& b,
                                  const vector3<double>& c) {
    const vector3<double> ab = b - a, ac = c - a, ap = p - a;
    const double d1 = ab.dot(ap), d2 = ac.dot(ap);
    if (d1 <= 0 && d2 <= 0) return a;
    const vector3<double> bp = p - b;
    const double d3 = ab.dot(bp), d4 = ac.dot(bp);
    if (d3 >= 0 && d4 <= d3) return b;
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
    const vector3<double> cp = p - c;
    const double d5 = ab.dot(cp), d6 = ac.dot(cp);
    if (d6 >= 0 && d5 <= d6) return c;
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
        return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    const double denom = 1.0 / (va + vb + vc);
    return a + ab * (vb * denom) + ac * (vc * denom);
}

}  // namespace

double distanceToSurface(const Mesh& points, const Mesh& mesh, double cap) {
    // Triangles binned into cells of size cap; a query looks at its cell and the 26 around it.
    const auto cell = [&](double x) { return static_cast<int64_t>(std::floor(x / cap)); };
    std::map<std::tuple<int64_t, int64_t, int64_t>, std::vector<uint32_t>> grid;
    const auto vertex = [&](uint32_t v) {
        return vector3<double>(mesh.vertices[v].x, mesh.vertices[v].y, mesh.vertices[v].z);
    };
    for (uint32_t f = 0; f < mesh.faces.size(); ++f) {
        vector3<double> lo = vertex(mesh.faces[f].v[0]), hi = lo;
        for (const uint32_t v : mesh.faces[f].v)
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], vertex(v)[k]);
                hi[k] = std::max(hi[k], vertex(v)[k]);
            }
        for (int64_t x = cell(lo[0]); x <= cell(hi[0]); ++x)
            for (int64_t y = cell(lo[1]); y <= cell(hi[1]); ++y)
                for (int64_t z = cell(lo[2]); z <= cell(hi[2]); ++z) grid[{x, y, z}].push_back(f);
    }
    double worst = 0;
    for (const MeshVertexP& q : points.vertices) {
        const vector3<double> p(q.x, q.y, q.z);
        double best = cap;
        for (int64_t x = cell(p[0]) - 1; x <= cell(p[0]) + 1; ++x)
            for (int64_t y = cell(p[1]) - 1; y <= cell(p[1]) + 1; ++y)
                for (int64_t z = cell(p[2]) - 1; z <= cell(p[2]) + 1; ++z) {
                    const auto it = grid.find({x, y, z});
                    if (it == grid.end()) continue;
                    for (const uint32_t f : it->second) {
                        const MeshFaceP& face = mesh.faces[f];
                        const vector3<double> c = closestOnTriangle(
                            p, vertex(face.v[0]), vertex(face.v[1]), vertex(face.v[2]));
                        best = std::min(best, (c - p).norm());
                    }
                }
        worst = std::max(worst, best);
    }
    return worst;
}

bool isManifoldEdges(const Mesh& mesh) {
    std::map<std::pair<uint32_t, uint32_t>, int> edges;
    for (const MeshFaceP& f : mesh.faces) {
        if (f.v[0] == f.v[1] || f.v[1] == f.v[2] || f.v[2] == f.v[0]) return false;
        for (int e = 0; e < 3; ++e) {
            const uint32_t a = f.v[e], b = f.v[(e + 1) % 3];
            if (++edges[{std::min(a, b), std::max(a, b)}] > 2) return false;
        }
    }
    return true;
}

GcScene makeGcScene(const GcSceneOptions& o) {
    GcScene scene;
    Calibration lens(kCameraFrame, o.width, o.height);
    lens.f = o.focal;
    lens.cx = 0;
    lens.cy = 0;
    matrix3x3<double> k_inverse;
    lens.cameraMatrix().inverse(k_inverse);

    scene.chunk = Chunk::create();
    scene.frame = scene.chunk->addFrame(0);
    std::shared_ptr<Sensor> sensor = scene.chunk->addSensor();
    sensor->setResolution(o.width, o.height);
    sensor->setCalibration(lens);

    if (o.shape == GcShape::Terrain) {
        scene.region.center = vector3<double>(0, 0, 0);
        scene.region.size = vector3<double>(2, 2, 4);
    } else {
        scene.region.size = vector3<double>(3, 3, 3);
    }

    for (const vector3<double>& centre : cameraCentres(o.shape)) {
        const vector3<double> target = o.shape == GcShape::Terrain
                                           ? vector3<double>(0.5 * centre[0], 0.5 * centre[1], 0)
                                           : vector3<double>(0, 0, 0);
        const matrix4x4<double> pose = lookAt(centre, target);
        std::shared_ptr<CameraBase> base = scene.chunk->addCamera();
        base->setSensor(sensor);
        base->setTransform(pose);
        scene.cameras.push_back(scene.frame->camera(base->key()));

        DepthMapPoints points;
        if (o.colors) points.colors.resize(0, ChannelLayout(ChannelLayout::RGB), kDataTypeUInt8);
        for (int i = 0; i < o.height; ++i)
            for (int j = 0; j < o.width; ++j) {
                const double u = j + 0.5, v = i + 0.5;
                const double* ki = k_inverse.m;
                const vector3<double> ray(ki[0] * u + ki[1] * v + ki[2],
                                          ki[3] * u + ki[4] * v + ki[5],
                                          ki[6] * u + ki[7] * v + ki[8]);
                vector3<double> d(pose(0, 0) * ray[0] + pose(0, 1) * ray[1] + pose(0, 2) * ray[2],
                                  pose(1, 0) * ray[0] + pose(1, 1) * ray[1] + pose(1, 2) * ray[2],
                                  pose(2, 0) * ray[0] + pose(2, 1) * ray[1] + pose(2, 2) * ray[2]);
                d = d * (1.0 / d.norm());
                double t = 0;
                vector3<double> normal;
                const bool hit = o.shape == GcShape::Sphere ? hitSphere(centre, d, t, normal)
                                 : o.shape == GcShape::Box  ? hitBox(centre, d, t, normal)
                                                            : hitTerrain(centre, d, t, normal);
                if (!hit) continue;
                normal = normal * (1.0 / normal.norm());
                const vector3<double> p = centre + d * t;
                opoint3<float> point;
                point.x = static_cast<float>(p[0]);
                point.y = static_cast<float>(p[1]);
                point.z = static_cast<float>(p[2]);
                point.nx = static_cast<float>(normal[0]);
                point.ny = static_cast<float>(normal[1]);
                point.nz = static_cast<float>(normal[2]);
                points.points.push_back(point);
                points.weights.push_back(1.0f);
                if (o.colors) {
                    const unsigned char rgb[3] = {
                        static_cast<unsigned char>(128 + 100 * p[0] / 1.6),
                        static_cast<unsigned char>(128 + 100 * p[1] / 1.6),
                        static_cast<unsigned char>(128 + 60 * p[2] / 1.6)};
                    points.colors.append(rgb, 1);
                }
            }
        scene.points.push_back(std::move(points));
    }
    return scene;
}

}  // namespace test
}  // namespace quarvel
