#pragma once

#include "document/mesh/base_tri_mesh.h"

#include <cstdint>
#include <vector>

namespace quarvel {

class Mesh;

namespace refinement {

// A vertex of the topology-only mesh: positions stay in the refined Mesh, so the vertex list
// only carries the count.
struct MeshVertexFF {};

// A face with its links to the faces across its edges. Edge slot k joins v[k] and v[(k+1) % 3];
// adjacentFace[k] is the face across that edge and adjacentEdge[k] the edge's slot in it. A
// border edge links the face to itself (with its own slot); the faces around an edge used by
// three or more faces form a cycle. -1 means not linked yet.
struct MeshFaceFF {
    std::uint32_t v[3] = {0, 0, 0};
    std::int32_t adjacentFace[3] = {-1, -1, -1};
    std::int32_t adjacentEdge[3] = {-1, -1, -1};
};

using AdjacencyMesh = geom::BaseTriMesh<MeshVertexFF, MeshFaceFF>;

// Fills the links of every face from its vertex indices alone: one sort of the 3 x faces edge
// records, one pass over the runs of equal edges. Every slot of every face is written.
void buildAdjacency(AdjacencyMesh& mesh);

// The topology copy of a mesh (one record per vertex and face), linked.
AdjacencyMesh makeAdjacencyMesh(const Mesh& mesh);

// Calls visit(face, slot) for every other face around edge `slot` of face `f`, walking the
// cycle of links until it comes back to f or meets an unlinked slot. A border edge visits
// nothing.
template <class Visit>
void forEachFaceAcrossEdge(const AdjacencyMesh& mesh, std::uint32_t f, int slot, Visit&& visit) {
    std::int32_t face = mesh.faces[f].adjacentFace[slot];
    std::int32_t edge = mesh.faces[f].adjacentEdge[slot];
    // A cycle never holds more records than there are faces; the bound also stops a walk over
    // links that do not close (only possible for a mesh linked by hand).
    std::size_t steps = 0;
    while (face >= 0 && edge >= 0 && edge < 3 && static_cast<std::uint32_t>(face) != f &&
           steps++ < mesh.faces.size()) {
        visit(static_cast<std::uint32_t>(face), static_cast<int>(edge));
        const MeshFaceFF& record = mesh.faces[static_cast<std::size_t>(face)];
        const std::int32_t next_face = record.adjacentFace[edge];
        edge = record.adjacentEdge[edge];
        face = next_face;
    }
}

}  // namespace refinement
}  // namespace quarvel
