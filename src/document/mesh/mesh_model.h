#pragma once

#include "core/bbox.h"
#include "core/matrix.h"
#include "document/asset.h"
#include "document/band.h"
#include "document/mesh/mesh.h"
#include "document/mesh/mesh_model_cmd.h"
#include "document/mesh/texture.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace quarvel {

class CoordinateTransform;

// The mesh model of a frame (asset type 20): one Mesh plus what belongs to the asset: display
// colour, bands and colour data type, counts cached for panes that must not load geometry, the
// selection count and filter state, and the undo and redo history of mesh edits. The history
// lives in memory only. No lock of its own: one editing thread at a time.
class MeshModel : public Asset {
public:
    // Change flags sent to listeners.
    static constexpr int kGeometryChanged = 256;
    static constexpr int kTexturesChanged = 512;
    static constexpr int kColorChanged = 1024;

    explicit MeshModel(const std::shared_ptr<Frame>& frame = nullptr);
    // A model stored at archive_path: not loaded, not modified; its document is read by load()
    // and the geometry and texture pages on first use.
    explicit MeshModel(const std::string& archive_path);
    ~MeshModel() override;

    uint64_t faceCount() const { return face_count_; }
    uint64_t vertexCount() const { return vertex_count_; }
    bool hasUV() const { return has_uv_; }
    bool hasVertexColors() const { return has_vertex_colors_; }
    uint64_t selectedFaceCount() const { return selected_face_count_; }
    bool isFiltered() const { return filtered_; }
    const std::vector<Band>& bands() const { return bands_; }
    void setBands(const std::vector<Band>& bands) { bands_ = bands; }
    int dataType() const { return data_type_; }
    void setDataType(int type) { data_type_ = type; }
    // r, g, b, a.
    std::array<uint8_t, 4> color() const { return color_; }
    void setColor(const std::array<uint8_t, 4>& rgba);

    size_t textureCount() const { return textures_.size(); }
    bool hasTextures() const { return !textures_.empty(); }
    bool hasTexture(uint64_t page) const { return textures_.count(page) != 0; }
    std::set<unsigned long> textureIds() const;
    // The page's texture, its bytes read from the archive first when not loaded yet (the
    // texture's read errors pass); empty when the page is absent.
    std::shared_ptr<Texture> texture(uint64_t page) const;
    void setTexture(uint64_t page, const std::shared_ptr<Texture>& texture);
    // Announces a texture change even when the page was absent.
    void removeTexture(uint64_t page);
    // Drops every page and the "atlas" metadata; nothing for a model without textures.
    void removeTextures();

    // The geometry, read from the archive first when not loaded yet (the mesh's read errors
    // pass, and the next call tries again); may be empty.
    std::shared_ptr<Mesh> mesh() const;
    // Replaces the geometry (an empty pointer is allowed); cached counts are refreshed by
    // updateInfo().
    void setMesh(const std::shared_ptr<Mesh>& mesh);
    void updateInfo();
    // Repairs the mesh's indices (Mesh::fixIndices); counts are not refreshed.
    void checkUV();
    void computeVertexNormals(std::vector<vector3<float>>& normals) const;
    double resolution() const;
    // Bounds of the vertices mapped through m with division by the fourth row.
    bbox3<double> boundingBox(const matrix4x4<double>& m) const;
    // Bounds of the vertices mapped through the transform.
    bbox3<double> boundingBox(const CoordinateTransform& transform) const;
    // Vertex colours as 8-bit RGB through the colour settings of the model's chunk.
    std::vector<vector3<unsigned char>> vertexColorsRGB() const;
    // Moves every vertex. The recorded edits keep positions of the old frame, so the history is
    // cleared: undoing across a transform would bring back vertices where they no longer are.
    void transformVertices(const matrix4x4<float>& m);
    int pickFace(const vector3<float>& from, const vector3<float>& to, vector3<float>& hit) const;
    // Empties the geometry and the history; not undoable.
    void clear();
    // Crops the geometry to the box and clears the history; not undoable.
    void cropToRegion(const OrientedBox& box, double tolerance);
    // Crops the geometry to a shape boundary and clears the history; not undoable.
    void cropToBoundary(const ShapeBoundaries& boundaries,
                        const CoordinateTransform& transform,
                        double tolerance);

    // Carries out a recorded command and keeps it for undo; false (stacks unchanged) when it
    // does not apply to the current mesh.
    bool applyCommand(const std::shared_ptr<MeshModelCmd>& command);
    void addFaces(const std::vector<Mesh::FaceTypeP>& faces);
    // Removes the selected faces (or, with invert, the unselected ones); nothing when no face is
    // selected.
    void deleteSelection(bool invert);
    void cropSelection() { deleteSelection(true); }
    bool undo();
    bool redo();
    bool canUndo() const;
    bool canRedo() const;
    void clearHistory();
    size_t undoDepth() const { return undo_.size(); }
    size_t redoDepth() const { return redo_.size(); }

    // Recounts the selection and the cached counts after an edit of the geometry.
    void refreshAfterEdit();

    // Stores the flag and announces non-zero flags; the frame is not marked.
    void setModified(bool modified, int flags) override;
    uint64_t dataSize() const override;
    uint64_t unsavedDataSize() const override { return isModified() ? dataSize() : 0; }

private:
    std::shared_ptr<Mesh> mesh_;
    std::map<unsigned long, std::shared_ptr<Texture>> textures_;
    std::array<uint8_t, 4> color_{{128, 128, 176, 255}};
    std::vector<Band> bands_;
    int data_type_;
    uint64_t face_count_ = 0;
    uint64_t vertex_count_ = 0;
    bool has_uv_ = false;
    bool has_vertex_colors_ = false;
    uint64_t selected_face_count_ = 0;
    bool filtered_ = false;
    std::deque<std::shared_ptr<MeshModelCmd>> undo_;
    std::deque<std::shared_ptr<MeshModelCmd>> redo_;
};

}  // namespace quarvel
