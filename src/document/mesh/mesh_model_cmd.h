#pragma once

#include "document/mesh/color_array.h"
#include "document/mesh/mesh.h"

#include <cstdint>
#include <vector>

namespace quarvel {

class MeshModel;

// One undoable mesh edit: exactly the faces and vertices an edit takes away or brings in, each
// with its index in the mesh that holds them, so that undo and redo put them back or take them
// out at the same places. Never copies the whole mesh. Created with the model that owns the undo
// stacks, recorded once, then moved between the stacks. Used on the editing thread only.
class MeshModelCmd {
public:
    // The record of one edit of one indexed mesh (the geometry or its texture layer).
    template <class MeshType>
    struct MeshOp {
        using VertexRecord = typename decltype(MeshType::vertices)::value_type;
        using FaceRecord = typename decltype(MeshType::faces)::value_type;
        struct Vertex {
            VertexRecord value;
            int32_t index;
        };
        struct Face {
            FaceRecord value;
            int32_t index;
        };

        int64_t faceCountWithout = 0;
        int64_t faceCountWith = 0;
        int64_t vertexCountWithout = 0;
        int64_t vertexCountWith = 0;
        std::vector<Vertex> vertices;
        std::vector<Face> faces;

        // Records the faces the mask removes (non-zero bytes, or zero bytes with invert) and
        // every vertex no kept face uses.
        void recordRemoval(const MeshType& mesh, const std::vector<uint8_t>& mask, bool invert);
        // From the mesh without the records to the mesh with them.
        void insert(MeshType& mesh) const;
        // From the mesh with the records to the mesh without them.
        void remove(MeshType& mesh) const;
        bool hasCounts(const MeshType& mesh, bool with) const;
    };

    using GeometryOp = MeshOp<geom::BaseTriMesh<Mesh::VertexTypeP, Mesh::FaceTypeP>>;
    using TextureOp = MeshOp<geom::BaseTriMesh<Mesh::VertexTypeT, Mesh::FaceTypeT>>;

    explicit MeshModelCmd(MeshModel* model) : model_(model) {}

    // Records the removal of the masked faces (bit 0 of the faces' flags for a selection delete).
    // Afterwards the caller's mask entries of filtered faces read 0.
    void recordRemoval(std::vector<uint8_t>& mask, bool invert);
    // Records appending the faces, which use existing vertices; a textured mesh gets one texture
    // vertex at (0, 0) shared by their texture faces.
    void recordAddition(const std::vector<Mesh::FaceTypeP>& faces);

    // Only the four counts are compared: an edit that keeps them does not block the history.
    bool canUndo() const;
    bool canRedo() const;
    bool undo();
    bool redo();

    bool added() const { return added_; }
    const GeometryOp& geometry() const { return geometry_; }
    const TextureOp& textureOp() const { return texture_; }
    const ColorArray& colors() const { return colors_; }

private:
    bool countsMatch(bool with) const;
    void insert();
    void remove();

    MeshModel* model_;
    GeometryOp geometry_;
    TextureOp texture_;
    ColorArray colors_;
    bool added_ = false;
};

}  // namespace quarvel
