#include "mesh/generation/poisson_solver.h"

#include "core/parallel.h"
#include "core/progress.h"
#include "mesh/generation/poisson_point_stream.h"

#include <open3d/geometry/PointCloud.h>
#include <open3d/geometry/TriangleMesh.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <tuple>

namespace quarvel {

namespace {

// The kit keeps process-wide state, so reconstructions take turns.
std::mutex& kitMutex() {
    static std::mutex mutex;
    return mutex;
}

uint64_t edgeKey(int a, int b) {
    const uint64_t lo = uint32_t(std::min(a, b)), hi = uint32_t(std::max(a, b));
    return (lo << 32) | hi;
}

double area3(const PoissonMesh::Vertex& a,
             const PoissonMesh::Vertex& b,
             const PoissonMesh::Vertex& c) {
    const double e1[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
    const double e2[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1],
                         e1[2] * e2[0] - e1[0] * e2[2],
                         e1[0] * e2[1] - e1[1] * e2[0]};
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

// The kit emits the same surface whatever its thread count, but in an order that depends on
// how its threads shared the work. Sorting vertices by position and faces by their corners
// makes the result a function of the samples alone.
void canonicalOrder(std::vector<PoissonMesh::Vertex>& vertices, std::vector<vector3<int>>& faces) {
    const auto key = [](const PoissonMesh::Vertex& v) {
        return std::make_tuple(v.x, v.y, v.z, v.value);
    };
    std::vector<int> order(vertices.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return key(vertices[size_t(a)]) < key(vertices[size_t(b)]);
    });
    std::vector<int> rank(vertices.size());
    std::vector<PoissonMesh::Vertex> sorted(vertices.size());
    for (size_t i = 0; i < order.size(); ++i) {
        rank[size_t(order[i])] = int(i);
        sorted[i] = vertices[size_t(order[i])];
    }
    vertices.swap(sorted);
    for (vector3<int>& t : faces) {
        vector3<int> r(rank[size_t(t[0])], rank[size_t(t[1])], rank[size_t(t[2])]);
        // Rotate the smallest corner first; the winding stays.
        while (r[0] > r[1] || r[0] > r[2]) r = vector3<int>(r[1], r[2], r[0]);
        t = r;
    }
    std::sort(faces.begin(), faces.end(), [](const vector3<int>& a, const vector3<int>& b) {
        return std::make_tuple(a[0], a[1], a[2]) < std::make_tuple(b[0], b[1], b[2]);
    });
}

}  // namespace

struct PoissonSolver::Impl {
    open3d::geometry::PointCloud samples;
};

void ProgressPoisson::progress(double percent) {
    if (target_) target_->progress(percent);
}

void ProgressPoisson::check() {
    if (target_) target_->check();
}

PoissonSolver::PoissonSolver() = default;
PoissonSolver::~PoissonSolver() = default;

bool PoissonSolver::init(PoissonPointStream& stream, PoissonProgressInterface* progress) {
    impl = std::make_shared<Impl>();
    sampleCount = 0;
    // Depth 0 has no interior cell to solve on; past 15 the octree keys overflow.
    if (depth < 1 || depth > 15) return false;
    stream.reset();
    vector3<float> p, n;
    vector3<unsigned char> c;
    int64_t read = 0;
    while (stream.nextPoint(p, n, c)) {
        if (++read % 10000 == 0 && progress) progress->check();
        const float len = n.norm();
        if (!(len > 1e-6f) || !std::isfinite(len)) continue;
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
        impl->samples.points_.emplace_back(p[0], p[1], p[2]);
        impl->samples.normals_.emplace_back(n[0] / len, n[1] / len, n[2] / len);
    }
    sampleCount = int64_t(impl->samples.points_.size());
    return true;
}

bool PoissonSolver::buildSurface(PoissonProgressInterface* progress) {
    if (!impl || sampleCount == 0) return false;
    if (progress) progress->check();
    std::shared_ptr<open3d::geometry::TriangleMesh> mesh;
    std::vector<double> densities;
    {
        std::lock_guard<std::mutex> lock(kitMutex());
        // The kit fits its cube to the bounding box of all points given, those it drops
        // included; two points without normals at opposite corners pin that cube to the unit
        // cube, so the octree cells are the builder's cells.
        impl->samples.points_.emplace_back(0, 0, 0);
        impl->samples.normals_.emplace_back(0, 0, 0);
        impl->samples.points_.emplace_back(1, 1, 1);
        impl->samples.normals_.emplace_back(0, 0, 0);
        if (progress) progress->progress(10);
        std::tie(mesh, densities) = open3d::geometry::TriangleMesh::CreateFromPointCloudPoisson(
            impl->samples, size_t(depth), 0.0f, 1.0f, false, maxThreadCount());
    }
    impl.reset();
    if (!mesh || densities.size() != mesh->vertices_.size()) return false;
    vertices.clear();
    vertices.reserve(mesh->vertices_.size());
    for (size_t i = 0; i < mesh->vertices_.size(); ++i) {
        const Eigen::Vector3d& v = mesh->vertices_[i];
        vertices.push_back(
            PoissonMesh::Vertex{float(v.x()), float(v.y()), float(v.z()), float(densities[i])});
    }
    faces.clear();
    faces.reserve(mesh->triangles_.size());
    const int count = int(vertices.size());
    for (const Eigen::Vector3i& t : mesh->triangles_) {
        if (t.x() < 0 || t.y() < 0 || t.z() < 0 || t.x() >= count || t.y() >= count ||
            t.z() >= count)
            continue;
        faces.emplace_back(t.x(), t.y(), t.z());
    }
    mesh.reset();
    canonicalOrder(vertices, faces);
    if (progress) progress->progress(100);
    return true;
}

PoissonMesh::Vertex interpolateIsoVertex(const PoissonMesh::Vertex& a,
                                         const PoissonMesh::Vertex& b,
                                         float value) {
    if (a.value == b.value)
        return PoissonMesh::Vertex{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2, a.value};
    const float s = (a.value - value) / (a.value - b.value);
    return PoissonMesh::Vertex{b.x * s + a.x * (1 - s),
                               b.y * s + a.y * (1 - s),
                               b.z * s + a.z * (1 - s),
                               b.value * s + a.value * (1 - s)};
}

int triangulatePolygon(const std::vector<PoissonMesh::Vertex>& vertices,
                       const std::vector<int>& polygon,
                       std::vector<vector3<int>>& out) {
    const size_t n = polygon.size();
    if (n < 3) return 0;
    if (n == 3) {
        out.emplace_back(polygon[0], polygon[1], polygon[2]);
        return 1;
    }
    const auto v = [&](size_t i) -> const PoissonMesh::Vertex& {
        return vertices[size_t(polygon[i])];
    };
    if (n == 4) {
        const double a = area3(v(0), v(1), v(2)) + area3(v(2), v(3), v(0));
        const double b = area3(v(0), v(1), v(3)) + area3(v(3), v(1), v(2));
        if (b < a) {
            out.emplace_back(polygon[0], polygon[1], polygon[3]);
            out.emplace_back(polygon[3], polygon[1], polygon[2]);
        } else {
            out.emplace_back(polygon[0], polygon[1], polygon[2]);
            out.emplace_back(polygon[2], polygon[3], polygon[0]);
        }
        return 2;
    }
    // Minimum-area triangulation of a polygon by dynamic programming over its diagonals.
    std::vector<double> cost(n * n, 0.0);
    std::vector<size_t> split(n * n, 0);
    for (size_t gap = 2; gap < n; ++gap)
        for (size_t i = 0; i + gap < n; ++i) {
            const size_t j = i + gap;
            cost[i * n + j] = std::numeric_limits<double>::max();
            for (size_t k = i + 1; k < j; ++k) {
                const double c = cost[i * n + k] + cost[k * n + j] + area3(v(i), v(k), v(j));
                if (c < cost[i * n + j]) {
                    cost[i * n + j] = c;
                    split[i * n + j] = k;
                }
            }
        }
    int made = 0;
    std::vector<std::pair<size_t, size_t>> todo{{0, n - 1}};
    while (!todo.empty()) {
        const auto [i, j] = todo.back();
        todo.pop_back();
        if (j < i + 2) continue;
        const size_t k = split[i * n + j];
        out.emplace_back(polygon[i], polygon[k], polygon[j]);
        ++made;
        todo.emplace_back(i, k);
        todo.emplace_back(k, j);
    }
    return made;
}

double PoissonSolver::triangleArea(const vector3<int>& t) const {
    return area3(vertices[size_t(t[0])], vertices[size_t(t[1])], vertices[size_t(t[2])]);
}

void PoissonSolver::splitTriangle(const vector3<int>& t,
                                  std::vector<vector3<int>>& below,
                                  std::vector<bool>& below_cut,
                                  std::vector<vector3<int>>& above,
                                  std::vector<bool>& above_cut,
                                  float trim_value,
                                  EdgeVertexMap& cut_vertices) {
    bool is_above[3];
    for (int k = 0; k < 3; ++k) is_above[k] = trim_value < vertices[size_t(t[k])].value;
    if (is_above[0] && is_above[1] && is_above[2]) {
        above.push_back(t);
        above_cut.push_back(false);
        return;
    }
    if (!is_above[0] && !is_above[1] && !is_above[2]) {
        below.push_back(t);
        below_cut.push_back(false);
        return;
    }
    const auto cutVertex = [&](int p, int q) {
        const uint64_t key = edgeKey(t[p], t[q]);
        const auto it = cut_vertices.find(key);
        if (it != cut_vertices.end()) return it->second;
        const int index = int(vertices.size());
        vertices.push_back(
            interpolateIsoVertex(vertices[size_t(t[p])], vertices[size_t(t[q])], trim_value));
        cut_vertices.emplace(key, index);
        return index;
    };
    const auto emit = [&](const std::vector<int>& polygon, bool side_above) {
        std::vector<vector3<int>>& list = side_above ? above : below;
        std::vector<bool>& flags = side_above ? above_cut : below_cut;
        const int made = triangulatePolygon(vertices, polygon, list);
        flags.insert(flags.end(), size_t(made), true);
    };
    int j = 0;
    for (int k = 0; k < 3; ++k)
        if (is_above[k] && !is_above[(k + 2) % 3]) {
            j = k;
            break;
        }
    std::vector<int> polygon{cutVertex((j + 2) % 3, j)};
    bool side = true;
    for (int step = 0; step < 4; ++step) {
        const int corner = (j + step) % 3;
        const int pred = (corner + 2) % 3;
        if (is_above[corner] == side) {
            polygon.push_back(t[corner]);
        } else {
            const int cv = cutVertex(pred, corner);
            polygon.push_back(cv);
            emit(polygon, side);
            polygon = {cv, t[corner]};
            side = !side;
        }
    }
}

std::vector<std::vector<int>> connectedComponents(const std::vector<vector3<int>>& triangles) {
    const size_t n = triangles.size();
    std::vector<size_t> parent(n);
    for (size_t i = 0; i < n; ++i) parent[i] = i;
    std::unordered_map<uint64_t, size_t> first;
    first.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        const vector3<int>& t = triangles[i];
        for (int k = 0; k < 3; ++k) {
            const auto [it, inserted] = first.emplace(edgeKey(t[k], t[(k + 1) % 3]), i);
            if (inserted) continue;
            // Point the whole chain, root included, at i: i becomes the root.
            size_t x = it->second;
            while (parent[x] != x) {
                const size_t next = parent[x];
                parent[x] = i;
                x = next;
            }
            parent[x] = i;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        size_t r = i;
        while (parent[r] != r) r = parent[r];
        size_t x = i;
        while (parent[x] != r) {
            const size_t next = parent[x];
            parent[x] = r;
            x = next;
        }
    }
    std::vector<int> component_of_root(n, -1);
    std::vector<std::vector<int>> components;
    for (size_t r = 0; r < n; ++r)
        if (parent[r] == r) {
            component_of_root[r] = int(components.size());
            components.emplace_back();
        }
    for (size_t i = 0; i < n; ++i)
        components[size_t(component_of_root[parent[i]])].push_back(int(i));
    return components;
}

void removeUnreferencedVertices(std::vector<PoissonMesh::Vertex>& vertices,
                                std::vector<vector3<int>>& triangles) {
    std::vector<int> remap(vertices.size(), -1);
    for (const vector3<int>& t : triangles)
        for (int k = 0; k < 3; ++k) remap[size_t(t[k])] = 0;
    int next = 0;
    for (size_t i = 0; i < vertices.size(); ++i)
        if (remap[i] == 0) {
            remap[i] = next;
            vertices[size_t(next)] = vertices[i];
            ++next;
        }
    vertices.resize(size_t(next));
    for (vector3<int>& t : triangles)
        for (int k = 0; k < 3; ++k) t[k] = remap[size_t(t[k])];
}

bool PoissonSolver::trim(float trim_value) {
    // Smooth the density values over the edges first, so that the cut line follows the broad
    // shape of the sampling rather than single-vertex noise.
    std::vector<float> sum(vertices.size()), count(vertices.size());
    for (int pass = 0; pass < 5; ++pass) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        std::fill(count.begin(), count.end(), 0.0f);
        for (const vector3<int>& t : faces)
            for (int k = 0; k < 3; ++k) {
                const size_t a = size_t(t[k]), b = size_t(t[(k + 1) % 3]);
                sum[a] += vertices[b].value;
                sum[b] += vertices[a].value;
                count[a] += 1;
                count[b] += 1;
            }
        for (size_t i = 0; i < vertices.size(); ++i)
            if (count[i] > 0) vertices[i].value = (vertices[i].value + sum[i]) / (count[i] + 1);
    }

    std::vector<vector3<int>> below, above;
    std::vector<bool> below_cut, above_cut;
    EdgeVertexMap cut_vertices;
    for (const vector3<int>& t : faces)
        splitTriangle(t, below, below_cut, above, above_cut, trim_value, cut_vertices);

    struct Component {
        std::vector<int> triangles;
        double area = 0;
        bool touchesCut = false;
    };
    const auto describe = [&](const std::vector<vector3<int>>& list, const std::vector<bool>& cut) {
        std::vector<Component> out;
        for (std::vector<int>& triangles : connectedComponents(list)) {
            Component c;
            for (int i : triangles) {
                c.area += triangleArea(list[size_t(i)]);
                if (cut[size_t(i)]) c.touchesCut = true;
            }
            c.triangles = std::move(triangles);
            out.push_back(std::move(c));
        }
        return out;
    };
    const std::vector<Component> below_parts = describe(below, below_cut);
    const std::vector<Component> above_parts = describe(above, above_cut);
    double total = 0;
    for (const Component& c : above_parts) total += c.area;
    const double hole_ratio = double(0.001f), island_ratio = double(0.0001f);
    std::vector<vector3<int>> kept;
    for (const Component& c : below_parts)
        if (c.area < hole_ratio * total && c.touchesCut)
            for (int i : c.triangles) kept.push_back(below[size_t(i)]);
    for (const Component& c : above_parts)
        if (!(c.area < island_ratio * total && c.touchesCut))
            for (int i : c.triangles) kept.push_back(above[size_t(i)]);
    // Filled holes come first, then the kept surface, in component order.
    removeUnreferencedVertices(vertices, kept);
    faces = std::move(kept);
    return true;
}

}  // namespace quarvel
