#include "mesh_test_shapes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

namespace quarvel {
namespace test {

std::shared_ptr<Mesh> icosphere(int levels, double radius) {
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    std::vector<vector3<double>> v = {{-1, t, 0},
                                      {1, t, 0},
                                      {-1, -t, 0},
                                      {1, -t, 0},
                                      {0, -1, t},
                                      {0, 1, t},
                                      {0, -1, -t},
                                      {0, 1, -t},
                                      {t, 0, -1},
                                      {t, 0, 1},
                                      {-t, 0, -1},
                                      {-t, 0, 1}};
    std::vector<std::array<uint32_t, 3>> f = {
        {0, 11, 5},  {0, 5, 1},  {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
        {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
        {3, 8, 9},   {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    for (auto& p : v) p = p * (1.0 / p.norm());
    for (int l = 0; l < levels; ++l) {
        std::map<std::pair<uint32_t, uint32_t>, uint32_t> mid;
        const auto middle = [&](uint32_t a, uint32_t b) {
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            const auto it = mid.find(key);
            if (it != mid.end()) return it->second;
            vector3<double> m = (v[a] + v[b]) * 0.5;
            v.push_back(m * (1.0 / m.norm()));
            mid[key] = uint32_t(v.size() - 1);
            return uint32_t(v.size() - 1);
        };
        std::vector<std::array<uint32_t, 3>> next;
        for (const auto& tri : f) {
            const uint32_t a = middle(tri[0], tri[1]), b = middle(tri[1], tri[2]),
                           c = middle(tri[2], tri[0]);
            next.push_back({tri[0], a, c});
            next.push_back({tri[1], b, a});
            next.push_back({tri[2], c, b});
            next.push_back({a, b, c});
        }
        f.swap(next);
    }
    auto mesh = std::make_shared<Mesh>();
    for (const auto& p : v)
        mesh->vertices.push_back(
            MeshVertexP{float(p[0] * radius), float(p[1] * radius), float(p[2] * radius)});
    for (const auto& tri : f) {
        MeshFaceP face;
        for (int k = 0; k < 3; ++k) face.v[k] = tri[size_t(k)];
        mesh->faces.push_back(face);
    }
    return mesh;
}

std::shared_ptr<Mesh> gridCube(int n, double h) {
    auto mesh = std::make_shared<Mesh>();
    std::map<std::array<int, 3>, uint32_t> index;
    const auto vertex = [&](int i, int j, int k) {
        const std::array<int, 3> key{i, j, k};
        const auto it = index.find(key);
        if (it != index.end()) return it->second;
        const double s = 2 * h / n;
        mesh->vertices.push_back(
            MeshVertexP{float(-h + i * s), float(-h + j * s), float(-h + k * s)});
        index[key] = uint32_t(mesh->vertices.size() - 1);
        return index[key];
    };
    const auto addFace = [&](uint32_t a, uint32_t b, uint32_t c) {
        MeshFaceP face;
        face.v[0] = a;
        face.v[1] = b;
        face.v[2] = c;
        mesh->faces.push_back(face);
    };
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side)
            for (int a = 0; a < n; ++a)
                for (int b = 0; b < n; ++b) {
                    std::array<uint32_t, 4> q;
                    const int corners[4][2] = {{a, b}, {a + 1, b}, {a + 1, b + 1}, {a, b + 1}};
                    for (int c = 0; c < 4; ++c) {
                        int ijk[3];
                        ijk[axis] = side * n;
                        ijk[(axis + 1) % 3] = corners[c][0];
                        ijk[(axis + 2) % 3] = corners[c][1];
                        q[size_t(c)] = vertex(ijk[0], ijk[1], ijk[2]);
                    }
                    // (axis+1, axis+2) is right-handed with axis, so this order faces +axis.
                    if (side == 1) {
                        addFace(q[0], q[1], q[2]);
                        addFace(q[0], q[2], q[3]);
                    } else {
                        addFace(q[0], q[2], q[1]);
                        addFace(q[0], q[3], q[2]);
                    }
                }
    return mesh;
}

double terrainHeight(double x, double y) {
    return 0.15 * std::sin(2.0 * x) * std::cos(1.5 * y) + 0.05 * x;
}

std::shared_ptr<Mesh> terrain(int n) {
    auto mesh = std::make_shared<Mesh>();
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const double x = -1 + 2.0 * i / n, y = -1 + 2.0 * j / n;
            mesh->vertices.push_back(MeshVertexP{float(x), float(y), float(terrainHeight(x, y))});
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const uint32_t a = uint32_t(j * (n + 1) + i), b = a + 1, c = a + uint32_t(n) + 2,
                           d = a + uint32_t(n) + 1;
            MeshFaceP f1, f2;
            f1.v[0] = a, f1.v[1] = b, f1.v[2] = c;
            f2.v[0] = a, f2.v[1] = c, f2.v[2] = d;
            mesh->faces.push_back(f1);
            mesh->faces.push_back(f2);
        }
    return mesh;
}

std::shared_ptr<MeshModel> modelOf(const std::shared_ptr<Mesh>& mesh) {
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    model->updateInfo();
    return model;
}

double oneSidedVertexDistance(const Mesh& a, const Mesh& b) {
    // Bucket b's vertices in a uniform grid and search growing shells around each query.
    bbox3<float> box = b.boundingBox();
    const double extent =
        std::max({box.max[0] - box.min[0], box.max[1] - box.min[1], box.max[2] - box.min[2]});
    const double cell = std::max(extent / 64, 1e-9);
    std::unordered_map<int64_t, std::vector<uint32_t>> grid;
    const auto key = [&](int64_t i, int64_t j, int64_t k) { return (i * 4096 + j) * 4096 + k; };
    const auto coord = [&](float x, int axis) {
        return int64_t(std::floor((x - box.min[axis]) / cell)) + 1024;
    };
    for (uint32_t i = 0; i < b.vertices.size(); ++i) {
        const MeshVertexP& p = b.vertices[i];
        grid[key(coord(p.x, 0), coord(p.y, 1), coord(p.z, 2))].push_back(i);
    }
    double worst = 0;
    for (const MeshVertexP& p : a.vertices) {
        const int64_t ci = coord(p.x, 0), cj = coord(p.y, 1), ck = coord(p.z, 2);
        double best = std::numeric_limits<double>::max();
        for (int r = 0; r < 200; ++r) {
            for (int64_t i = ci - r; i <= ci + r; ++i)
                for (int64_t j = cj - r; j <= cj + r; ++j)
                    for (int64_t k = ck - r; k <= ck + r; ++k) {
                        if (std::max({std::abs(i - ci), std::abs(j - cj), std::abs(k - ck)}) != r)
                            continue;
                        const auto it = grid.find(key(i, j, k));
                        if (it == grid.end()) continue;
                        for (uint32_t v : it->second) {
                            const MeshVertexP& q = b.vertices[v];
                            const double d = std::sqrt(double(p.x - q.x) * (p.x - q.x) +
                                                       double(p.y - q.y) * (p.y - q.y) +
                                                       double(p.z - q.z) * (p.z - q.z));
                            best = std::min(best, d);
                        }
                    }
            if (best <= r * cell) break;
        }
        worst = std::max(worst, best);
    }
    return worst;
}

std::shared_ptr<Mesh> surfaceSamples(const Mesh& mesh, int k) {
    auto out = std::make_shared<Mesh>();
    for (const MeshFaceP& f : mesh.faces) {
        const MeshVertexP& a = mesh.vertices[f.v[0]];
        const MeshVertexP& b = mesh.vertices[f.v[1]];
        const MeshVertexP& c = mesh.vertices[f.v[2]];
        for (int i = 0; i <= k; ++i)
            for (int j = 0; i + j <= k; ++j) {
                const float u = float(i) / k, v = float(j) / k, w = 1 - u - v;
                out->vertices.push_back(MeshVertexP{w * a.x + u * b.x + v * c.x,
                                                    w * a.y + u * b.y + v * c.y,
                                                    w * a.z + u * b.z + v * c.z});
            }
    }
    return out;
}

bool isClosedManifold(const Mesh& mesh) {
    std::map<std::pair<uint32_t, uint32_t>, int> edges;
    for (const MeshFaceP& f : mesh.faces) {
        if (f.v[0] == f.v[1] || f.v[1] == f.v[2] || f.v[0] == f.v[2]) return false;
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = f.v[k], b = f.v[(k + 1) % 3];
            ++edges[std::make_pair(std::min(a, b), std::max(a, b))];
        }
    }
    for (const auto& e : edges)
        if (e.second != 2) return false;
    return true;
}

}  // namespace test
}  // namespace quarvel
