#include "mesh/generation/filter_mesh_faces.h"

#include "document/mesh/mesh.h"
#include "document/mesh/mesh_model.h"
#include "mesh/geometry/disjoint_sets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <tuple>

namespace quarvel {
namespace {

vector3<double> position(const Mesh& mesh, uint32_t v) {
    const MeshVertexP& p = mesh.vertices[v];
    return vector3<double>(p.x, p.y, p.z);
}

// Face adjacency across edges: for each face and edge slot e (0: a-b, 1: b-c, 2: c-a) the next
// (face, slot) around that edge. The faces sharing an edge form one cycle; a boundary edge links
// its face to itself.
struct FaceLinks {
    std::vector<uint32_t> face;
    std::vector<uint8_t> slot;

    explicit FaceLinks(const Mesh& mesh) {
        const size_t f_count = mesh.faces.size();
        face.resize(3 * f_count);
        slot.resize(3 * f_count);
        struct Halfedge {
            uint32_t lo, hi, face;
            uint8_t slot;
        };
        std::vector<Halfedge> edges;
        edges.reserve(3 * f_count);
        for (size_t f = 0; f < f_count; ++f)
            for (int e = 0; e < 3; ++e) {
                const uint32_t a = mesh.faces[f].v[e], b = mesh.faces[f].v[(e + 1) % 3];
                edges.push_back({std::min(a, b), std::max(a, b), uint32_t(f), uint8_t(e)});
            }
        // A total order, so that the cycles are the same on every run.
        std::sort(edges.begin(), edges.end(), [](const Halfedge& x, const Halfedge& y) {
            return std::tie(x.lo, x.hi, x.face, x.slot) < std::tie(y.lo, y.hi, y.face, y.slot);
        });
        for (size_t i = 0; i < edges.size();) {
            size_t j = i;
            while (j < edges.size() && edges[j].lo == edges[i].lo && edges[j].hi == edges[i].hi)
                ++j;
            for (size_t k = i; k < j; ++k) {
                const Halfedge& next = edges[k + 1 < j ? k + 1 : i];
                face[3 * edges[k].face + edges[k].slot] = next.face;
                slot[3 * edges[k].face + edges[k].slot] = next.slot;
            }
            i = j;
        }
    }

    // Calls visit(g) for every other face on the cycle of edge slot e of face f.
    template <class Visit>
    void aroundEdge(uint32_t f, int e, Visit&& visit) const {
        uint32_t g = face[3 * f + e];
        int s = slot[3 * f + e];
        while (!(g == f && s == e)) {
            visit(g);
            const uint32_t next = face[3 * g + s];
            s = slot[3 * g + s];
            g = next;
        }
    }
};

}  // namespace

void compactMesh(MeshModel& model,
                 const std::vector<bool>& removed_vertices,
                 const std::vector<bool>& removed_faces) {
    const std::shared_ptr<Mesh> mesh = model.mesh();
    if (!mesh) return;
    const size_t v_count = mesh->vertices.size();
    const auto vertex_removed = [&](size_t v) {
        return v < removed_vertices.size() && removed_vertices[v];
    };
    std::vector<uint32_t> prefix(v_count + 1, 0);
    for (size_t v = 0; v < v_count; ++v) prefix[v + 1] = prefix[v] + (vertex_removed(v) ? 1 : 0);

    std::vector<MeshVertexP> vertices;
    vertices.reserve(v_count - prefix[v_count]);
    ColorArray colors;
    colors.resize(0, mesh->colors.channelLayout(), mesh->colors.dataType());
    const bool with_colors = mesh->colors.channelCount() > 0;
    const bool colors_per_vertex = with_colors && mesh->colors.size() == v_count;
    for (size_t v = 0; v < v_count; ++v) {
        if (vertex_removed(v)) continue;
        vertices.push_back(mesh->vertices[v]);
        if (colors_per_vertex) colors.append(mesh->colors.at(v), 1);
    }
    std::vector<MeshFaceP> faces;
    faces.reserve(mesh->faces.size());
    for (size_t f = 0; f < mesh->faces.size(); ++f) {
        if (f < removed_faces.size() && removed_faces[f]) continue;
        MeshFaceP face = mesh->faces[f];
        bool keep = true;
        for (uint32_t& v : face.v) {
            if (v >= v_count || vertex_removed(v)) {
                keep = false;
                break;
            }
            v -= prefix[v];
        }
        if (keep) faces.push_back(face);
    }
    mesh->vertices.swap(vertices);
    mesh->faces.swap(faces);
    if (colors_per_vertex) mesh->colors.swap(colors);
}

void filterMeshFaces(MeshModel& model,
                     const std::vector<bool>& faces_camera,
                     const oriented_bbox3<double>& region) {
    const std::shared_ptr<Mesh> mesh_ptr = model.mesh();
    if (!mesh_ptr) return;
    const Mesh& mesh = *mesh_ptr;
    const size_t f_count = mesh.faces.size(), v_count = mesh.vertices.size();
    for (const MeshFaceP& f : mesh.faces)
        for (const uint32_t v : f.v)
            if (v >= v_count) return;  // broken indices: nothing here can be trusted

    // Face areas and their mean over a wide neighbourhood of every vertex.
    std::vector<float> face_area(f_count);
    std::vector<float> area_sum(v_count, 0), face_count(v_count, 0);
#pragma omp parallel for schedule(static)
    for (int64_t f = 0; f < int64_t(f_count); ++f) {
        const MeshFaceP& face = mesh.faces[size_t(f)];
        const vector3<double> p0 = position(mesh, face.v[0]);
        face_area[size_t(f)] = static_cast<float>(
            0.5 * (position(mesh, face.v[1]) - p0).cross(position(mesh, face.v[2]) - p0).norm());
    }
    for (size_t f = 0; f < f_count; ++f)
        for (const uint32_t v : mesh.faces[f].v) {
            area_sum[v] += face_area[f];
            face_count[v] += 1;
        }
    for (int pass = 0; pass < 10; ++pass) {
        std::vector<float> new_sum(v_count, 0), new_count(v_count, 0);
        for (const MeshFaceP& face : mesh.faces)
            for (int j = 0; j < 3; ++j) {
                const uint32_t a = face.v[j], b = face.v[(j + 1) % 3];
                new_sum[b] += area_sum[a];
                new_count[b] += face_count[a];
                new_sum[a] += area_sum[b];
                new_count[a] += face_count[b];
            }
        area_sum.swap(new_sum);
        face_count.swap(new_count);
    }

    // Vertices outside the region shrunk to 95 % about its centre.
    std::vector<uint8_t> vertex_out(v_count, 0);
#pragma omp parallel for schedule(static)
    for (int64_t v = 0; v < int64_t(v_count); ++v) {
        const vector3<double> p = position(mesh, uint32_t(v));
        for (int k = 0; k < 3; ++k) {
            double along = 0;
            for (int r = 0; r < 3; ++r) along += region.rotation(r, k) * (p[r] - region.center[r]);
            if (std::fabs(along) > 0.5 * 0.95 * region.size[k]) vertex_out[size_t(v)] = 1;
        }
    }
    std::vector<uint8_t> outside(f_count, 0), removal(f_count, 0);
    for (size_t f = 0; f < f_count; ++f)
        for (const uint32_t v : mesh.faces[f].v)
            if (vertex_out[v]) outside[f] = removal[f] = 1;
    std::vector<uint8_t> final_removal = outside;

    const FaceLinks links(mesh);

    // Connected pieces, never mixing faces inside and outside the shrunk region; a piece seen
    // from the front by fewer than a third of its faces is rejected.
    DisjointSets pieces{static_cast<int64_t>(f_count)};
    for (uint32_t f = 0; f < f_count; ++f)
        for (int e = 0; e < 3; ++e)
            links.aroundEdge(f, e, [&](uint32_t g) {
                if (outside[g] == outside[f]) pieces.unite(f, g);
            });
    std::map<int64_t, std::pair<int64_t, int64_t>> facing;  // root -> (facing, not facing)
    for (size_t f = 0; f < f_count; ++f) {
        auto& counts = facing[pieces.find(int64_t(f))];
        (f < faces_camera.size() && faces_camera[f] ? counts.first : counts.second)++;
    }
    std::set<int64_t> rejected;
    for (const auto& [root, counts] : facing)
        if (2 * counts.first < counts.second) rejected.insert(root);
    for (size_t f = 0; f < f_count; ++f)
        if (rejected.count(pieces.find(int64_t(f)))) removal[f] = 1;

            // Badly shaped faces.
#pragma omp parallel for schedule(static)
    for (int64_t fi = 0; fi < int64_t(f_count); ++fi) {
        const size_t f = size_t(fi);
        const MeshFaceP& face = mesh.faces[f];
        double mean = 0;
        for (const uint32_t v : face.v)
            mean += face_count[v] > 0 ? double(area_sum[v] / face_count[v]) : 0.0;
        vector3<float> p[3];
        for (int j = 0; j < 3; ++j) {
            const MeshVertexP& q = mesh.vertices[face.v[j]];
            p[j] = vector3<float>(q.x, q.y, q.z);
        }
        float longest = 1.1754944e-38f, shortest = 3.4028235e38f;
        float max_cos = 1.1754944e-38f, min_cos = 3.4028235e38f;
        for (int j = 0; j < 3; ++j) {
            const float l = (p[(j + 1) % 3] - p[j]).norm();
            longest = std::max(longest, l);
            shortest = std::min(shortest, l);
            const vector3<float> u = p[(j + 1) % 3] - p[j], w = p[(j + 2) % 3] - p[j];
            const float c = u.dot(w) / (u.norm() * w.norm());
            max_cos = std::max(max_cos, c);
            min_cos = std::min(min_cos, c);
        }
        // A zero-length edge makes the cosines NaN; the side test catches that face.
        if (mean / 3 * 16 < double(face_area[f]) || shortest <= 0.125f * longest ||
            min_cos < -0.7f || max_cos > 0.95f || !(min_cos == min_cos) || !(max_cos == max_cos))
            removal[f] = 1;
    }

    // Peel from the mesh border and the outside faces through chains of marked faces.
    std::vector<uint8_t> visited(f_count, 0);
    std::deque<uint32_t> queue;
    for (uint32_t f = 0; f < f_count; ++f) {
        if (outside[f]) continue;
        for (int e = 0; e < 3; ++e) {
            const uint32_t g = links.face[3 * f + e];
            if ((g == f && links.slot[3 * f + e] == e) || outside[g]) {
                visited[f] = 1;
                queue.push_back(f);
                break;
            }
        }
    }
    while (!queue.empty()) {
        const uint32_t q = queue.front();
        queue.pop_front();
        if (!removal[q]) continue;
        final_removal[q] = 1;
        for (int e = 0; e < 3; ++e)
            links.aroundEdge(q, e, [&](uint32_t g) {
                if (outside[g] || visited[g]) return;
                visited[g] = 1;
                queue.push_back(g);
            });
    }
    removal = final_removal;

    // Faces left without any surviving neighbour.
    const std::vector<uint8_t> snapshot = removal;
#pragma omp parallel for schedule(static)
    for (int64_t fi = 0; fi < int64_t(f_count); ++fi) {
        const uint32_t f = uint32_t(fi);
        if (snapshot[f]) continue;
        bool linked = false;
        for (int e = 0; e < 3 && !linked; ++e)
            links.aroundEdge(f, e, [&](uint32_t g) {
                if (!snapshot[g]) linked = true;
            });
        if (!linked) removal[f] = 1;
    }

    std::vector<bool> unreferenced(v_count, true);
    std::vector<bool> removed_faces(f_count, false);
    for (size_t f = 0; f < f_count; ++f) {
        removed_faces[f] = removal[f] != 0;
        if (!removal[f])
            for (const uint32_t v : mesh.faces[f].v) unreferenced[v] = false;
    }
    compactMesh(model, unreferenced, removed_faces);
}

}  // namespace quarvel
