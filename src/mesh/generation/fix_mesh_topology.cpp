#include "mesh/generation/fix_mesh_topology.h"

#include "core/exceptions.h"
#include "document/mesh/mesh.h"
#include "document/mesh/mesh_model.h"
#include "mesh/generation/filter_mesh_faces.h"
#include "mesh/geometry/disjoint_sets.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <vector>

namespace quarvel {
namespace {

bool finite(const MeshVertexP& p) {
    return std::fabs(p.x) <= 3.4028235e38f && std::fabs(p.y) <= 3.4028235e38f &&
           std::fabs(p.z) <= 3.4028235e38f;
}

template <class Body>
void parallelVertices(int64_t n, Body&& body) {
    StoredException failure;
#pragma omp parallel for schedule(static)
    for (int64_t v = 0; v < n; ++v) {
        if (failure.hasException()) continue;
        try {
            body(v);
        } catch (const std::exception& e) {
            failure.store(e);
        } catch (...) {
            failure.storeUnknown();
        }
    }
    failure.rethrow();
}

}  // namespace

void fixMeshTopology(MeshModel& model, int smooth_boundary, float smoothing_weight) {
    const std::shared_ptr<Mesh> mesh_ptr = model.mesh();
    if (!mesh_ptr) return;
    Mesh& mesh = *mesh_ptr;
    const size_t v_count = mesh.vertices.size();
    const int64_t n = static_cast<int64_t>(v_count);
    for (const MeshFaceP& f : mesh.faces)
        for (const uint32_t v : f.v)
            if (v >= v_count) throw memory_error("Mesh face index out of range");

    // Faces of every vertex, ascending (a face naming a vertex twice is listed twice).
    std::vector<uint64_t> first(v_count + 1, 0);
    for (const MeshFaceP& f : mesh.faces)
        for (const uint32_t v : f.v) ++first[v + 1];
    for (size_t v = 0; v < v_count; ++v) first[v + 1] += first[v];
    std::vector<uint32_t> around(first[v_count]);
    {
        std::vector<uint64_t> fill(first.begin(), first.end() - 1);
        for (size_t f = 0; f < mesh.faces.size(); ++f)
            for (const uint32_t v : mesh.faces[f].v) around[fill[v]++] = uint32_t(f);
    }

    std::unique_ptr<std::atomic<bool>[]> removed(new std::atomic<bool>[v_count]);
    std::unique_ptr<std::atomic<bool>[]> next_removed(new std::atomic<bool>[v_count]);
    std::unique_ptr<std::atomic<bool>[]> active(new std::atomic<bool>[v_count]);
    std::unique_ptr<std::atomic<bool>[]> next_active(new std::atomic<bool>[v_count]);
    std::atomic<int64_t> not_finite{0};
    for (size_t v = 0; v < v_count; ++v) {
        const bool bad = !finite(mesh.vertices[v]);
        removed[v].store(bad, std::memory_order_relaxed);
        active[v].store(true, std::memory_order_relaxed);
        not_finite += bad ? 1 : 0;
    }
    if (not_finite > 0) std::cout << not_finite << " not finite vertices removed!" << std::endl;

    const auto is_removed = [&](uint32_t v) { return removed[v].load(std::memory_order_relaxed); };
    const auto kept = [&](const MeshFaceP& f) {
        return !is_removed(f.v[0]) && !is_removed(f.v[1]) && !is_removed(f.v[2]);
    };

    for (;;) {
        for (size_t v = 0; v < v_count; ++v) {
            next_removed[v].store(removed[v].load(std::memory_order_relaxed),
                                  std::memory_order_relaxed);
            next_active[v].store(false, std::memory_order_relaxed);
        }
        std::atomic<int64_t> changed{0};
        parallelVertices(n, [&](int64_t vi) {
            const uint32_t v = uint32_t(vi);
            if (!active[v].load(std::memory_order_relaxed) || is_removed(v)) return;
            thread_local std::vector<uint32_t> faces;
            thread_local std::vector<uint32_t> shared;
            thread_local DisjointSets fans;
            faces.clear();
            shared.clear();
            for (uint64_t i = first[v]; i < first[v + 1]; ++i)
                if (kept(mesh.faces[around[i]])) faces.push_back(around[i]);
            fans.reset(int64_t(faces.size()));
            for (size_t a = 0; a < faces.size(); ++a)
                for (size_t b = a + 1; b < faces.size(); ++b) {
                    const MeshFaceP& fa = mesh.faces[faces[a]];
                    const MeshFaceP& fb = mesh.faces[faces[b]];
                    bool found = false;
                    for (int u = 0; u < 3 && !found; ++u)
                        for (int w = 0; w < 3 && !found; ++w)
                            if (fa.v[u] == fb.v[w] && fa.v[u] != v) {
                                shared.push_back(fa.v[u]);
                                fans.unite(int64_t(a), int64_t(b));
                                found = true;
                            }
                }
            bool mark = fans.setCount() >= 2;
            if (!mark) {
                std::sort(shared.begin(), shared.end());
                mark = std::adjacent_find(shared.begin(), shared.end()) != shared.end();
            }
            if (!mark) return;
            changed.fetch_add(1, std::memory_order_relaxed);
            next_removed[v].store(true, std::memory_order_relaxed);
            for (const uint32_t f : faces)
                for (const uint32_t x : mesh.faces[f].v)
                    if (!is_removed(x)) next_active[x].store(true, std::memory_order_relaxed);
        });
        for (size_t v = 0; v < v_count; ++v) {
            removed[v].store(next_removed[v].load(std::memory_order_relaxed),
                             std::memory_order_relaxed);
            active[v].store(next_active[v].load(std::memory_order_relaxed),
                            std::memory_order_relaxed);
        }
        if (changed.load() == 0) break;
    }

    if (smoothing_weight > 0) {
        const float w = smoothing_weight;
        std::vector<MeshVertexP> moved(mesh.vertices);
        parallelVertices(n, [&](int64_t vi) {
            const uint32_t v = uint32_t(vi);
            if (is_removed(v)) return;
            thread_local std::vector<uint32_t> neighbours;
            neighbours.clear();
            float s[3] = {0, 0, 0};
            for (uint64_t i = first[v]; i < first[v + 1]; ++i) {
                const MeshFaceP& f = mesh.faces[around[i]];
                if (!kept(f)) continue;
                for (const uint32_t x : f.v) {
                    if (x == v) continue;
                    neighbours.push_back(x);
                    s[0] += mesh.vertices[x].x;
                    s[1] += mesh.vertices[x].y;
                    s[2] += mesh.vertices[x].z;
                }
            }
            if (neighbours.empty()) return;
            bool eligible = smooth_boundary != 0;
            if (!eligible) {
                std::sort(neighbours.begin(), neighbours.end());
                eligible = neighbours.size() % 2 == 0;
                for (size_t i = 0; eligible && i < neighbours.size(); i += 2)
                    eligible = neighbours[i] == neighbours[i + 1];
            }
            if (!eligible) return;
            const float count = static_cast<float>(neighbours.size());
            const MeshVertexP& p = mesh.vertices[v];
            moved[v].x = (p.x + w * s[0]) / (1 + w * count);
            moved[v].y = (p.y + w * s[1]) / (1 + w * count);
            moved[v].z = (p.z + w * s[2]) / (1 + w * count);
        });
        mesh.vertices.swap(moved);
    }

    std::vector<bool> gone(v_count);
    for (size_t v = 0; v < v_count; ++v) gone[v] = removed[v].load(std::memory_order_relaxed);
    compactMesh(model, gone, {});
}

}  // namespace quarvel
