#include "mesh/refinement/face_adjacency.h"

#include "document/mesh/mesh.h"

#include <algorithm>
#include <tuple>

namespace quarvel {
namespace refinement {

namespace {

struct EdgeRecord {
    std::uint32_t face;
    std::uint32_t lower;
    std::uint32_t higher;
    std::uint32_t slot;
};

}  // namespace

void buildAdjacency(AdjacencyMesh& mesh) {
    std::vector<EdgeRecord> edges;
    edges.reserve(mesh.faces.size() * 3);
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const MeshFaceFF& face = mesh.faces[f];
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t a = face.v[k];
            const std::uint32_t b = face.v[(k + 1) % 3];
            edges.push_back({static_cast<std::uint32_t>(f), std::min(a, b), std::max(a, b), k});
        }
    }
    // Face and slot break ties so that the cycle order does not depend on the sort.
    std::sort(edges.begin(), edges.end(), [](const EdgeRecord& x, const EdgeRecord& y) {
        return std::tie(x.lower, x.higher, x.face, x.slot) <
               std::tie(y.lower, y.higher, y.face, y.slot);
    });
    std::size_t first = 0;
    while (first < edges.size()) {
        std::size_t end = first + 1;
        while (end < edges.size() && edges[end].lower == edges[first].lower &&
               edges[end].higher == edges[first].higher)
            ++end;
        for (std::size_t i = first; i < end; ++i) {
            const EdgeRecord& r = edges[i];
            const EdgeRecord& s = edges[i + 1 < end ? i + 1 : first];
            mesh.faces[r.face].adjacentFace[r.slot] = static_cast<std::int32_t>(s.face);
            mesh.faces[r.face].adjacentEdge[r.slot] = static_cast<std::int32_t>(s.slot);
        }
        first = end;
    }
}

AdjacencyMesh makeAdjacencyMesh(const Mesh& mesh) {
    AdjacencyMesh topology;
    topology.vertices.resize(mesh.vertices.size());
    topology.faces.resize(mesh.faces.size());
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        for (int k = 0; k < 3; ++k) topology.faces[f].v[k] = mesh.faces[f].v[k];
    buildAdjacency(topology);
    return topology;
}

}  // namespace refinement
}  // namespace quarvel
