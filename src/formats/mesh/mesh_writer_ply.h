#pragma once

#include <iosfwd>

namespace quarvel {

class Mesh;
class ProgressCallback;

// Writes a mesh as a little-endian binary PLY file: positions as floats, the colour channels
// in the colour array's own type, triangles as "vertex_indices" lists, and per-corner texture
// coordinates ("texcoord") with page numbers ("texnumber", only when a page other than 0 is
// used). The header describes exactly what the body holds. One writer per call; no shared state.
class MeshWriterPLY {
public:
    // Texture coordinates are written when set and the mesh has one texture face per face.
    bool texCoords = true;
    // Colours are written when set and the mesh has one colour element per vertex.
    bool colors = true;

    // True when written; false when the stream fails. std::runtime_error "incorrect color type"
    // for colours of a type PLY has no name for (after the first header lines).
    bool writePly(const Mesh& mesh, std::ostream& out, const ProgressCallback& progress) const;
};

}  // namespace quarvel
