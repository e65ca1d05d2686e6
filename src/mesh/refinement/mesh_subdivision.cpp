#include "mesh/refinement/mesh_subdivision.h"

#include "document/mesh/mesh.h"
#include "mesh/refinement/face_adjacency.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace quarvel {
namespace refinement {

namespace {

constexpr int kMaxSweeps = 10;
// Faces covering this many pixels or more in their second-best view are too coarse for the
// photos of the level.
constexpr float kSplitSize = 12.0f;

// The (face, slot) with the smallest face index around an edge: the one name every face of the
// edge agrees on.
std::pair<std::uint32_t, int> edgeName(const AdjacencyMesh& topology, std::uint32_t f, int slot) {
    std::pair<std::uint32_t, int> name(f, slot);
    forEachFaceAcrossEdge(topology, f, slot, [&](std::uint32_t face, int edge) {
        if (face < name.first) name = {face, edge};
    });
    return name;
}

double squaredDistance(const MeshVertexP& a, const MeshVertexP& b) {
    const double dx = static_cast<double>(a.x) - b.x;
    const double dy = static_cast<double>(a.y) - b.y;
    const double dz = static_cast<double>(a.z) - b.z;
    return dx * dx + dy * dy + dz * dz;
}

}  // namespace

int subdivideBySize(Mesh& mesh, std::vector<float>& sizes) {
    sizes.resize(mesh.faces.size(), 0.0f);
    int split_sweeps = 0;
    for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
        if (mesh.faces.empty()) break;
        const AdjacencyMesh topology = makeAdjacencyMesh(mesh);
        const std::size_t face_count = mesh.faces.size();
        std::vector<std::uint8_t> masks(face_count, 0);
        std::vector<std::int64_t> midpoints(face_count * 3, -1);
        // Colours follow the vertices only while there is exactly one per vertex; anything else
        // would index colours that do not exist.
        const bool with_colors = mesh.colors.channelCount() > 0 && mesh.colors.size() > 0 &&
                                 mesh.colors.size() == mesh.vertices.size();

        auto midpointOf = [&](std::uint32_t f, int slot) -> std::int64_t {
            const auto name = edgeName(topology, f, slot);
            return midpoints[static_cast<std::size_t>(name.first) * 3 +
                             static_cast<std::size_t>(name.second)];
        };

        bool any = false;
        for (std::size_t f = 0; f < face_count; ++f) {
            if (!(sizes[f] >= kSplitSize)) continue;
            any = true;
            masks[f] = 7;
            const auto face = static_cast<std::uint32_t>(f);
            for (int e = 0; e < 3; ++e) {
                forEachFaceAcrossEdge(topology, face, e, [&](std::uint32_t g, int slot) {
                    masks[g] |= static_cast<std::uint8_t>(1u << slot);
                });
                const auto name = edgeName(topology, face, e);
                std::int64_t& midpoint = midpoints[static_cast<std::size_t>(name.first) * 3 +
                                                   static_cast<std::size_t>(name.second)];
                if (midpoint >= 0) continue;
                const std::uint32_t a = mesh.faces[f].v[e];
                const std::uint32_t b = mesh.faces[f].v[(e + 1) % 3];
                MeshVertexP m;
                m.x = (mesh.vertices[a].x + mesh.vertices[b].x) * 0.5f;
                m.y = (mesh.vertices[a].y + mesh.vertices[b].y) * 0.5f;
                m.z = (mesh.vertices[a].z + mesh.vertices[b].z) * 0.5f;
                midpoint = static_cast<std::int64_t>(mesh.vertices.size());
                mesh.vertices.push_back(m);
                if (with_colors) {
                    ColorArray& colors = mesh.colors;
                    const std::uint64_t index = colors.size();
                    colors.resize(index + 1, colors.channelLayout(), colors.dataType());
                    for (int c = 0; c < colors.channelCount(); ++c)
                        colors.setValue(index, c, (colors.value(a, c) + colors.value(b, c)) * 0.5);
                }
            }
        }
        if (!any) break;
        ++split_sweeps;

        auto addFace = [&](const MeshFaceP& face, float size) {
            mesh.faces.push_back(face);
            sizes.push_back(size);
        };
        auto make = [](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t flags) {
            MeshFaceP face;
            face.v[0] = a;
            face.v[1] = b;
            face.v[2] = c;
            face.flags = flags;
            return face;
        };
        for (std::size_t f = 0; f < face_count; ++f) {
            const std::uint8_t mask = masks[f];
            if (mask == 0) continue;
            const auto face = static_cast<std::uint32_t>(f);
            const MeshFaceP old = mesh.faces[f];
            const std::uint32_t* p = old.v;
            std::uint32_t m[3] = {0, 0, 0};
            for (int e = 0; e < 3; ++e)
                if (mask & (1u << e)) m[e] = static_cast<std::uint32_t>(midpointOf(face, e));
            if (mask == 7) {
                const float quarter = sizes[f] * 0.25f;
                sizes[f] = quarter;
                mesh.faces[f] = make(m[0], m[1], m[2], old.flags);
                for (int l = 0; l < 3; ++l) addFace(make(p[l], m[l], m[(l + 2) % 3], 0), quarter);
            } else if (mask == 1 || mask == 2 || mask == 4) {
                const int l = mask == 1 ? 0 : (mask == 2 ? 1 : 2);
                const float half = sizes[f] * 0.5f;
                sizes[f] = half;
                mesh.faces[f] = make(p[l], m[l], p[(l + 2) % 3], old.flags);
                addFace(make(p[(l + 2) % 3], m[l], p[(l + 1) % 3], 0), half);
            } else {
                // Two split edges: the unsplit edge u keeps one triangle on it, the rest is cut
                // along the diagonal from the end point with the smaller angle.
                const int u = (mask & 1) == 0 ? 0 : ((mask & 2) == 0 ? 1 : 2);
                const std::uint32_t x = p[u], y = p[(u + 1) % 3], z = p[(u + 2) % 3];
                const std::uint32_t myz = m[(u + 1) % 3], mzx = m[(u + 2) % 3];
                const double xy2 = squaredDistance(mesh.vertices[x], mesh.vertices[y]);
                const double xz2 = squaredDistance(mesh.vertices[x], mesh.vertices[z]);
                const double yz2 = squaredDistance(mesh.vertices[y], mesh.vertices[z]);
                // cos X > cos Y, with both sides multiplied by 2 |XY| |XZ| |YZ| so that a
                // degenerate side gives no division by zero.
                const bool x_smaller =
                    (xy2 + xz2 - yz2) * std::sqrt(yz2) > (xy2 + yz2 - xz2) * std::sqrt(xz2);
                const float half = sizes[f] * 0.5f;
                const float quarter = sizes[f] * 0.25f;
                sizes[f] = half;
                if (x_smaller) {
                    mesh.faces[f] = make(x, y, mzx, old.flags);
                    addFace(make(y, myz, mzx, 0), quarter);
                } else {
                    mesh.faces[f] = make(x, y, myz, old.flags);
                    addFace(make(x, myz, mzx, 0), quarter);
                }
                addFace(make(myz, z, mzx, 0), quarter);
            }
        }
    }
    return split_sweeps;
}

}  // namespace refinement
}  // namespace quarvel
