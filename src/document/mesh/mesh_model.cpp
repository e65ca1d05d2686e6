#include "document/mesh/mesh_model.h"

#include "core/progress.h"
#include "crs/coordinate_transform.h"
#include "document/frame.h"
#include "document/meta_data.h"
#include "image/channel_layout.h"
#include "image/data_type.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quarvel {

MeshModel::MeshModel(const std::shared_ptr<Frame>& frame)
    : Asset(AssetType::Model, -1, frame),
      mesh_(std::make_shared<Mesh>()),
      bands_(bandsForLayout(ChannelLayout(ChannelLayout::RGB))),
      data_type_(kDataTypeUInt8) {
    setLoaded(true);
    Asset::setModified(true, 0);
}

MeshModel::MeshModel(const std::string& archive_path) : MeshModel(std::shared_ptr<Frame>()) {
    setPath(archive_path);
    setLoaded(false);
    Asset::setModified(false, 0);
}

MeshModel::~MeshModel() = default;

std::shared_ptr<Mesh> MeshModel::mesh() const {
    std::shared_ptr<Mesh> m = mesh_;
    if (m && !m->loaded.load(std::memory_order_acquire)) m->load(path(), ProgressCallback());
    return m;
}

void MeshModel::setModified(bool modified, int flags) {
    Asset::setModified(modified, 0);
    if (flags != 0) notifyModified(flags);
}

void MeshModel::setColor(const std::array<uint8_t, 4>& rgba) {
    color_ = rgba;
    setModified(true, kColorChanged);
}

std::set<unsigned long> MeshModel::textureIds() const {
    std::set<unsigned long> ids;
    for (const auto& entry : textures_) ids.insert(entry.first);
    return ids;
}

std::shared_ptr<Texture> MeshModel::texture(uint64_t page) const {
    auto found = textures_.find(page);
    if (found == textures_.end()) return nullptr;
    const std::shared_ptr<Texture>& t = found->second;
    if (t && !t->loaded.load(std::memory_order_acquire)) t->load(path());
    return t;
}

void MeshModel::setTexture(uint64_t page, const std::shared_ptr<Texture>& texture) {
    textures_[page] = texture;
    setModified(true, kTexturesChanged);
}

void MeshModel::removeTexture(uint64_t page) {
    textures_.erase(page);
    setModified(true, kTexturesChanged);
}

void MeshModel::removeTextures() {
    if (textures_.empty()) return;
    textures_.clear();
    if (const std::shared_ptr<MetaData> current = meta()) {
        auto copy = std::make_shared<MetaData>(*current);
        copy->removeGroup("atlas");
        setMeta(copy);
    }
    setModified(true, kTexturesChanged);
}

void MeshModel::setMesh(const std::shared_ptr<Mesh>& mesh) {
    mesh_ = mesh;
    setModified(true, kGeometryChanged);
}

void MeshModel::updateInfo() {
    const std::shared_ptr<Mesh> m = mesh();
    if (!m) {
        face_count_ = vertex_count_ = 0;
        has_uv_ = has_vertex_colors_ = false;
        return;
    }
    face_count_ = m->faces.size();
    vertex_count_ = m->vertices.size();
    has_uv_ = !m->faces.empty() && m->texture.faces.size() == m->faces.size();
    has_vertex_colors_ = m->hasVertexColors();
}

void MeshModel::checkUV() {
    if (const std::shared_ptr<Mesh> m = mesh()) m->fixIndices();
}

void MeshModel::refreshAfterEdit() {
    const std::shared_ptr<Mesh> m = mesh();
    selected_face_count_ = m ? m->selectedFaceCount() : 0;
    updateInfo();
}

void MeshModel::computeVertexNormals(std::vector<vector3<float>>& normals) const {
    normals.clear();
    if (const std::shared_ptr<Mesh> m = mesh()) m->computeVertexNormals(normals);
}

double MeshModel::resolution() const {
    const std::shared_ptr<Mesh> m = mesh();
    return m ? m->resolution() : 0.0;
}

bbox3<double> MeshModel::boundingBox(const matrix4x4<double>& mat) const {
    bbox3<double> box;
    const std::shared_ptr<Mesh> m = mesh();
    if (!m) return box;
    for (const Mesh::VertexTypeP& v : m->vertices) {
        const double p[4] = {v.x, v.y, v.z, 1.0};
        double q[4];
        for (int r = 0; r < 4; ++r)
            q[r] = mat(r, 0) * p[0] + mat(r, 1) * p[1] + mat(r, 2) * p[2] + mat(r, 3) * p[3];
        // A point mapped to infinity has no place in a bounding box.
        if (q[3] == 0.0) continue;
        box.add(vector3<double>(q[0] / q[3], q[1] / q[3], q[2] / q[3]));
    }
    return box;
}

bbox3<double> MeshModel::boundingBox(const CoordinateTransform& transform) const {
    bbox3<double> box;
    const std::shared_ptr<Mesh> m = mesh();
    if (!m) return box;
    for (const Mesh::VertexTypeP& v : m->vertices) {
        const vector3<double> q = transform.transform(vector3<double>(v.x, v.y, v.z));
        if (std::isfinite(q.x()) && std::isfinite(q.y()) && std::isfinite(q.z())) box.add(q);
    }
    return box;
}

std::vector<vector3<unsigned char>> MeshModel::vertexColorsRGB() const {
    const std::shared_ptr<Mesh> m = mesh();
    if (!m) return {};
    const std::shared_ptr<Frame> owner = frame();
    return m->vertexColorsRGB(owner ? owner->chunk() : nullptr);
}

void MeshModel::transformVertices(const matrix4x4<float>& m) {
    clearHistory();
    if (const std::shared_ptr<Mesh> geometry = mesh()) geometry->transform(m);
}

int MeshModel::pickFace(const vector3<float>& from,
                        const vector3<float>& to,
                        vector3<float>& hit) const {
    const std::shared_ptr<Mesh> m = mesh();
    return m ? m->pickFace(from, to, hit) : -1;
}

void MeshModel::clear() {
    if (const std::shared_ptr<Mesh> m = mesh()) {
        m->vertices.clear();
        m->faces.clear();
        m->texture.vertices.clear();
        m->texture.faces.clear();
        m->colors.bytes().clear();
    }
    clearHistory();
}

void MeshModel::cropToRegion(const OrientedBox& box, double tolerance) {
    // Cut faces lose their texture pages' meaning; the pages go without a change notice.
    textures_.clear();
    clearHistory();
    if (const std::shared_ptr<Mesh> m = mesh()) m->cropToRegion(box, tolerance);
}

void MeshModel::cropToBoundary(const ShapeBoundaries& boundaries,
                               const CoordinateTransform& transform,
                               double tolerance) {
    clearHistory();
    if (const std::shared_ptr<Mesh> m = mesh()) m->cropToBoundary(boundaries, transform, tolerance);
}

bool MeshModel::applyCommand(const std::shared_ptr<MeshModelCmd>& command) {
    if (!command || !command->redo()) return false;
    redo_.clear();
    undo_.push_back(command);
    setModified(true, kGeometryChanged);
    return true;
}

void MeshModel::addFaces(const std::vector<Mesh::FaceTypeP>& faces) {
    if (faces.empty()) return;
    auto command = std::make_shared<MeshModelCmd>(this);
    command->recordAddition(faces);
    applyCommand(command);
    setModified(true, kGeometryChanged);
}

void MeshModel::deleteSelection(bool invert) {
    const std::shared_ptr<Mesh> m = mesh();
    if (!m) return;
    std::vector<uint8_t> mask(m->faces.size(), 0);
    bool any = false;
    for (size_t i = 0; i < m->faces.size(); ++i) {
        mask[i] = (m->faces[i].flags & Mesh::kSelected) ? 1 : 0;
        any = any || mask[i];
    }
    if (!any) return;
    auto command = std::make_shared<MeshModelCmd>(this);
    command->recordRemoval(mask, invert);
    applyCommand(command);
    setModified(true, kGeometryChanged);
}

bool MeshModel::undo() {
    if (undo_.empty()) return false;
    std::shared_ptr<MeshModelCmd> command = undo_.back();
    undo_.pop_back();
    const bool done = command->undo();
    redo_.push_back(command);
    setModified(true, kGeometryChanged);
    return done;
}

bool MeshModel::redo() {
    if (redo_.empty()) return false;
    std::shared_ptr<MeshModelCmd> command = redo_.back();
    redo_.pop_back();
    const bool done = command->redo();
    undo_.push_back(command);
    setModified(true, kGeometryChanged);
    return done;
}

bool MeshModel::canUndo() const {
    return !undo_.empty() && undo_.back()->canUndo();
}

bool MeshModel::canRedo() const {
    return !redo_.empty() && redo_.back()->canRedo();
}

void MeshModel::clearHistory() {
    undo_.clear();
    redo_.clear();
}

uint64_t MeshModel::dataSize() const {
    uint64_t size = 1;
    // Sizes only: nothing is read, so the mesh pointer is taken as it is.
    if (const std::shared_ptr<Mesh> m = mesh_) {
        if (!path().empty() && !m->loaded) {
            size += m->storedSize;
        } else {
            size += m->vertices.size() * 12 + m->texture.vertices.size() * 8 +
                    m->faces.size() * 16 + m->texture.faces.size() * 16;
        }
    }
    for (const auto& entry : textures_) {
        const Texture* texture = entry.second.get();
        if (!texture) continue;
        size += !path().empty() && !texture->loaded ? texture->storedSize : texture->data.size();
    }
    return size;
}

}  // namespace quarvel
