#pragma once

#include "core/bbox.h"
#include "core/matrix.h"
#include "core/vector.h"
#include "document/mesh/base_tri_mesh.h"
#include "document/mesh/color_array.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quarvel {

class Chunk;
class CoordinateTransform;
struct ShapeBoundaries;
class ProgressCallback;

struct MeshVertexP {
    float x = 0, y = 0, z = 0;
};

struct MeshFaceP {
    uint32_t v[3] = {0, 0, 0};
    uint32_t flags = 0;
};

struct MeshVertexT {
    float u = 0, v = 0;
};

struct MeshFaceT {
    uint32_t v[3] = {0, 0, 0};
    int32_t page = 0;
};

// A box in mesh coordinates: rotation rows in row-major order whose columns are the box axes,
// the centre, and the edge lengths along the three axes.
struct OrientedBox {
    double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    vector3<double> center;
    vector3<double> size;

    vector3<double> axis(int i) const {
        return vector3<double>(rotation[i], rotation[3 + i], rotation[6 + i]);
    }
};

// The triangle mesh of a mesh model: positions, faces with a flag word, an optional texture
// layer (one texture face per face, in face order) and optional per-vertex colours, plus where
// its stored form sits in the model archive. Invariants kept by every operation: indices in
// range, texture faces absent or one per face, colours absent or one per vertex. Held by
// shared_ptr; no lock of its own: the owning model serialises access.
class Mesh : public geom::BaseTriMesh<MeshVertexP, MeshFaceP> {
public:
    using VertexTypeP = MeshVertexP;
    using FaceTypeP = MeshFaceP;
    using VertexTypeT = MeshVertexT;
    using FaceTypeT = MeshFaceT;

    // Face flag bits.
    static constexpr uint32_t kSelected = 1;
    static constexpr uint32_t kFiltered = 2;

    geom::BaseTriMesh<VertexTypeT, FaceTypeT> texture;
    ColorArray colors;
    std::string text;
    uint64_t storedSize = 0;      // bytes of the mesh's entry in the model archive, 0 for none
    uint64_t storedPosition = 0;  // the entry's position in the archive's file index
    std::string storedName;       // the entry's name in the model archive
    // Set with release after the data, so a thread that sees it set also sees the data.
    std::atomic<bool> loaded{true};
    bool modified = true;

    Mesh() = default;
    // Copies everything, the stored form and the flags included.
    Mesh(const Mesh& other);
    Mesh& operator=(const Mesh& other);

    // Reads the stored entry from the model archive once (concurrent first calls read once) and
    // repairs its indices (fixIndices), so that data read from a file never indexes out of
    // range. file_io_error "Zero mesh size" without a stored form, "Can't read mesh" when the
    // entry is missing, of another size or unreadable; the archive's open errors pass. A failed
    // read leaves the mesh unloaded.
    void load(const std::string& archive_path, const ProgressCallback& progress);

    // Reads a mesh file (PLY) from a stream into a mesh: vertices, faces, texture layer and
    // colours; false when the data cannot be read. The mesh formats install it at start-up.
    using StreamReader = std::function<bool(Mesh&, std::istream&, const ProgressCallback&)>;
    static void setStreamReader(StreamReader reader);
    // Writes a mesh as a binary PLY file into a stream: vertices, faces, the texture layer when
    // there is one texture face per face, and the colours when with_colors is set and there is
    // one colour per vertex; false when it cannot be written. The mesh formats install it at
    // start-up, and the model archive writes its mesh entry through it.
    using StreamWriter =
        std::function<bool(const Mesh&, std::ostream&, bool with_colors, const ProgressCallback&)>;
    static void setStreamWriter(StreamWriter writer);
    static StreamWriter streamWriter();

    bool hasTexCoords() const { return texture.faces.size() == faces.size(); }
    // 1 + the largest page of any texture face (negative pages count as 0).
    int textureCount() const;
    bbox3<float> boundingBox() const;
    void clearSelection();
    uint64_t selectedFaceCount() const;
    bool hasVertexColors() const { return colors.size() == vertices.size(); }
    void setVertexColors(const std::vector<vector3<unsigned char>>& rgb);
    // Colours as 8-bit RGB: through the chunk's colour settings when given, else by rescaling.
    std::vector<vector3<unsigned char>> vertexColorsRGB(const std::shared_ptr<Chunk>& chunk) const;
    // Geometry, texture layer and colours; a fresh loaded, modified mesh without stored form.
    std::shared_ptr<Mesh> clone() const;

    // Makes every index valid: drops a texture layer without texture vertices or with a face
    // count of its own, and sets out-of-range indices to 0. Each repair is reported on standard
    // output as a "Warning: " line.
    void fixIndices();

    // Area-weighted unit normals per vertex; (0, 0, 0) where no valid face contributes.
    void computeVertexNormals(std::vector<vector3<float>>& normals) const;
    // Projective transform of the positions: (r0.p, r1.p, r2.p) / (r3.p). A vertex whose
    // homogeneous weight is 0 would become inf; it keeps its position instead.
    void transform(const matrix4x4<float>& m);
    // The 10th-percentile RMS edge length of the faces; 0 without faces.
    double resolution() const;
    std::shared_ptr<Mesh> extractTexturePage(uint64_t page) const;
    // Listed faces in list order with the vertices they use; no texture layer. Indices past the
    // face list are skipped.
    std::shared_ptr<Mesh> extractFaces(const std::vector<uint32_t>& face_indices) const;
    // Removes faces whose mask byte is non-zero (missing bytes count as 0) and every vertex no
    // remaining face uses; the texture layer and colours follow.
    void removeFaces(const std::vector<uint8_t>& mask);

    // Keeps the part on the positive side of the plane n.v = offset: crossing faces are split,
    // new vertices interpolate position, texture coordinate and colour. Vertices within the
    // tolerance of the plane count as on it. Faces keep their winding.
    void cutByPlane(const vector3<double>& normal, double offset, double tolerance);
    // Six plane cuts keeping the part inside the box.
    void cropToRegion(const OrientedBox& box, double tolerance);
    // Keeps the part inside a shape boundary: unchanged when the mesh's box lies inside it,
    // emptied (colour format kept) when outside, else cut by one vertical plane per edge of the
    // convex outline the boundary gives around the box. The transform carries mesh coordinates
    // into the boundary's; it is linearised at the centre of the mesh's box, and a transform
    // that cannot be inverted there leaves the mesh as it is.
    void cropToBoundary(const ShapeBoundaries& boundaries,
                        const CoordinateTransform& transform,
                        double tolerance);
    // The faces overlapping the box, without texture layer, cropped to it.
    std::shared_ptr<Mesh> croppedCopy(const OrientedBox& box, double tolerance) const;

    // Toggles the selection of every face that is not filtered out.
    void invertSelection();
    // One step adds every unfiltered face sharing a vertex with a selected face. False (and no
    // change) for a mesh without vertices or faces.
    bool growSelection(int steps);
    // One step removes every selected, unfiltered face sharing a vertex with an unselected one.
    bool shrinkSelection(int steps);
    // The nearest unfiltered face hit by the ray from origin towards target (in front of the
    // origin), -1 when none; hit receives the hit point only when a face is found.
    int pickFace(const vector3<float>& origin,
                 const vector3<float>& target,
                 vector3<float>& hit) const;

private:
    void compactVertices(const std::vector<uint8_t>& used);
};

}  // namespace quarvel
