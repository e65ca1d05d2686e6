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
class ProgressCallback;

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

    // Reads the model document of the archive once (concurrent first calls read once); the
    // geometry and the texture pages stay in the archive until first used. The archive's and
    // XML errors, std::runtime_error "Invalid model document" and the version check's error
    // leave the model unloaded.
    void load() override;
    // Writes the model into its own archive, or into a new "model" folder of the owner frame.
    // null_frame without a frame; file_io_error "Can't create model folder" when the frame has
    // no folder yet.
    void store() override;
    // Writes the archive at path when anything changed (the model, its mesh or a texture page,
    // or another path); afterwards the model refers to that archive and nothing is modified.
    void storeTo(const std::string& path, const ProgressCallback& progress);
    // Writes a complete model archive ("mesh.ply", the texture pages, "doc.xml") at path; it
    // appears there only when complete. std::runtime_error "Can't write model: mesh.ply" or
    // "Can't write texture: <entry>", the archive's errors, the read errors of data not read
    // yet.
    void writeArchive(const std::string& path, const ProgressCallback& progress);
    // Writes source's archive at path and returns a model referring to it (not loaded).
    static std::shared_ptr<MeshModel> writeAndOpen(MeshModel& source,
                                                   const std::string& path,
                                                   const ProgressCallback& progress);
    // The model's copy in a new "model" folder of target (held in memory when target has no
    // folder), installed under key (-1: the chunk's active model). null_model when none was
    // made.
    std::shared_ptr<Asset> clone(const std::shared_ptr<Frame>& target,
                                 int key,
                                 const ProgressCallback& progress) override;

    // A loaded, modified model in memory with a deep copy of the data: mesh, texture pages,
    // colour, bands, data type and cached counts, sharing the metadata. No history, no path.
    std::shared_ptr<MeshModel> copy();
    // Merges other's geometry and texture pages into this model: other's pages move past this
    // model's highest page, its vertices through transform (left bit for bit alone by the
    // identity). Counts are refreshed by updateInfo(). null_mesh when either has no mesh.
    void append(const std::shared_ptr<MeshModel>& other, const matrix4x4<float>& transform);
    // A new model with the faces of one texture page and that page's texture as page 0.
    std::shared_ptr<MeshModel> extractTexturePage(uint64_t page);
    // A new model with the listed faces (no texture layer), the metadata and the colour.
    std::shared_ptr<MeshModel> extractFaces(const std::vector<int>& faces);
    // A new model with the part inside the box, the metadata and the colour.
    std::shared_ptr<MeshModel> croppedCopy(const OrientedBox& box, double tolerance);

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
