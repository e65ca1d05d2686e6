#include "mesh/refinement/vertex_update.h"

#include "core/exceptions.h"
#include "document/mesh/mesh.h"

#include <cmath>
#include <cstdint>
#include <unordered_map>

namespace quarvel {
namespace refinement {

namespace {

// The weight of the thin-plate term; the membrane term gets the single-precision 1 - 0.8.
constexpr float kThinPlate = 0.8f;

}  // namespace

std::vector<VertexVector> smoothingVectors(const Mesh& mesh) {
    const auto n = static_cast<std::int64_t>(mesh.vertices.size());
    std::vector<std::vector<std::uint32_t>> faces_of(static_cast<std::size_t>(n));
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        for (std::uint32_t v : mesh.faces[f].v)
            if (v < faces_of.size()) faces_of[v].push_back(static_cast<std::uint32_t>(f));

    std::vector<std::vector<std::uint32_t>> neighbours(static_cast<std::size_t>(n));
    std::vector<std::uint8_t> border(static_cast<std::size_t>(n), 0);
    StoredException failure;
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < n; ++i) {
        if (failure.hasException()) continue;
        try {
            const auto v = static_cast<std::uint32_t>(i);
            // Insertion order keeps the neighbour order (and so the float sums) independent of
            // the hash map's layout.
            std::unordered_map<std::uint32_t, int> counts;
            std::vector<std::uint32_t>& list = neighbours[static_cast<std::size_t>(i)];
            for (std::uint32_t f : faces_of[static_cast<std::size_t>(i)]) {
                for (std::uint32_t w : mesh.faces[f].v) {
                    if (w == v || w >= static_cast<std::uint32_t>(n)) continue;
                    if (counts[w]++ == 0) list.push_back(w);
                }
            }
            for (const auto& entry : counts)
                if (entry.second == 1) border[static_cast<std::size_t>(i)] = 1;
        } catch (const std::exception& e) {
            failure.store(e);
        } catch (...) {
            failure.storeUnknown();
        }
    }
    failure.rethrow();

    auto interior = [&](std::int64_t i) {
        return border[static_cast<std::size_t>(i)] == 0 &&
               !neighbours[static_cast<std::size_t>(i)].empty();
    };

    std::vector<VertexVector> umbrella(static_cast<std::size_t>(n), VertexVector{0, 0, 0});
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < n; ++i) {
        if (!interior(i)) continue;
        const std::vector<std::uint32_t>& list = neighbours[static_cast<std::size_t>(i)];
        const auto degree = static_cast<float>(list.size());
        VertexVector sum{0, 0, 0};
        for (std::uint32_t w : list) {
            sum[0] += mesh.vertices[w].x / degree;
            sum[1] += mesh.vertices[w].y / degree;
            sum[2] += mesh.vertices[w].z / degree;
        }
        const MeshVertexP& p = mesh.vertices[static_cast<std::size_t>(i)];
        umbrella[static_cast<std::size_t>(i)] = {sum[0] - p.x, sum[1] - p.y, sum[2] - p.z};
    }

    std::vector<VertexVector> smoothing(static_cast<std::size_t>(n), VertexVector{0, 0, 0});
    const float membrane = 1.0f - kThinPlate;
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < n; ++i) {
        const VertexVector& l = umbrella[static_cast<std::size_t>(i)];
        VertexVector& s = smoothing[static_cast<std::size_t>(i)];
        if (!interior(i)) {
            for (int k = 0; k < 3; ++k) s[k] = membrane * l[k];
            continue;
        }
        const std::vector<std::uint32_t>& list = neighbours[static_cast<std::size_t>(i)];
        const std::size_t degree = list.size();
        const auto degree_f = static_cast<float>(degree);
        VertexVector u{0, 0, 0};
        double nu = 1.0;
        for (std::uint32_t w : list) {
            for (int k = 0; k < 3; ++k) u[k] += umbrella[w][k] / degree_f;
            const std::size_t other = neighbours[w].size();
            if (other > 0) nu += 1.0 / static_cast<double>(degree * other);
        }
        for (int k = 0; k < 3; ++k) {
            const float uk = static_cast<float>((u[k] - l[k]) / nu);
            s[k] = membrane * l[k] - kThinPlate * uk;
        }
    }
    return smoothing;
}

void moveVertices(Mesh& mesh,
                  const std::vector<VertexAccumulator>& accumulators,
                  const std::vector<VertexVector>& smoothing,
                  float smoothness,
                  float step) {
    const auto n = static_cast<std::int64_t>(mesh.vertices.size());
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < n; ++i) {
        const auto index = static_cast<std::size_t>(i);
        VertexVector g{0, 0, 0};
        if (index < accumulators.size() && accumulators[index][3] != 0.0f) {
            const VertexAccumulator& a = accumulators[index];
            for (int k = 0; k < 3; ++k) g[k] = a[k] / a[3];
            // A weight near the smallest float would turn the mean into inf.
            if (!std::isfinite(g[0]) || !std::isfinite(g[1]) || !std::isfinite(g[2])) g = {0, 0, 0};
        }
        VertexVector s{0, 0, 0};
        if (index < smoothing.size()) s = smoothing[index];
        MeshVertexP& p = mesh.vertices[index];
        p.x += (s[0] * smoothness + g[0] * 2.5f) * step;
        p.y += (s[1] * smoothness + g[1] * 2.5f) * step;
        p.z += (s[2] * smoothness + g[2] * 2.5f) * step;
    }
}

}  // namespace refinement
}  // namespace quarvel
