#include "document/mesh/mesh_model_cmd.h"

#include "document/mesh/mesh_model.h"

#include <algorithm>
#include <cstring>

namespace quarvel {

namespace {

template <class Face>
bool indicesBelow(const Face& f, size_t count) {
    return f.v[0] < count && f.v[1] < count && f.v[2] < count;
}

}  // namespace

template <class MeshType>
void MeshModelCmd::MeshOp<MeshType>::recordRemoval(const MeshType& mesh,
                                                   const std::vector<uint8_t>& mask,
                                                   bool invert) {
    vertices.clear();
    faces.clear();
    const size_t face_count = mesh.faces.size();
    const size_t vertex_count = mesh.vertices.size();
    if (face_count == 0) {
        faceCountWith = faceCountWithout = 0;
        vertexCountWith = vertexCountWithout = static_cast<int64_t>(vertex_count);
        return;
    }
    std::vector<uint8_t> used(vertex_count, 0);
    for (size_t i = 0; i < face_count; ++i) {
        const bool marked = i < mask.size() && mask[i] != 0;
        if (marked != invert) {
            faces.push_back({mesh.faces[i], static_cast<int32_t>(i)});
        } else if (indicesBelow(mesh.faces[i], vertex_count)) {
            for (int k = 0; k < 3; ++k) used[mesh.faces[i].v[k]] = 1;
        }
    }
    for (size_t i = 0; i < vertex_count; ++i)
        if (!used[i]) vertices.push_back({mesh.vertices[i], static_cast<int32_t>(i)});
    faceCountWith = static_cast<int64_t>(face_count);
    vertexCountWith = static_cast<int64_t>(vertex_count);
    faceCountWithout = faceCountWith - static_cast<int64_t>(faces.size());
    vertexCountWithout = vertexCountWith - static_cast<int64_t>(vertices.size());
}

template <class MeshType>
void MeshModelCmd::MeshOp<MeshType>::insert(MeshType& mesh) const {
    const size_t old_faces = static_cast<size_t>(faceCountWithout);
    const size_t old_vertices = static_cast<size_t>(vertexCountWithout);
    mesh.faces.resize(static_cast<size_t>(faceCountWith));
    mesh.vertices.resize(static_cast<size_t>(vertexCountWith));
    std::vector<uint8_t> recorded_vertex(mesh.vertices.size(), 0);
    std::vector<uint8_t> recorded_face(mesh.faces.size(), 0);
    for (const Vertex& v : vertices) recorded_vertex[v.index] = 1;
    for (const Face& f : faces) recorded_face[f.index] = 1;
    std::vector<uint32_t> vertex_target;
    vertex_target.reserve(old_vertices);
    for (size_t i = 0; i < recorded_vertex.size(); ++i)
        if (!recorded_vertex[i]) vertex_target.push_back(static_cast<uint32_t>(i));
    std::vector<uint32_t> face_target;
    face_target.reserve(old_faces);
    for (size_t i = 0; i < recorded_face.size(); ++i)
        if (!recorded_face[i]) face_target.push_back(static_cast<uint32_t>(i));
    for (size_t i = 0; i < old_faces; ++i)
        for (int k = 0; k < 3; ++k)
            if (mesh.faces[i].v[k] < vertex_target.size())
                mesh.faces[i].v[k] = vertex_target[mesh.faces[i].v[k]];
    // Targets never lie below their sources, so moving from the last keeps everything intact.
    for (size_t i = old_faces; i-- > 0;) mesh.faces[face_target[i]] = mesh.faces[i];
    for (size_t i = old_vertices; i-- > 0;) mesh.vertices[vertex_target[i]] = mesh.vertices[i];
    for (const Vertex& v : vertices) mesh.vertices[v.index] = v.value;
    for (const Face& f : faces) mesh.faces[f.index] = f.value;
}

template <class MeshType>
void MeshModelCmd::MeshOp<MeshType>::remove(MeshType& mesh) const {
    std::vector<uint8_t> dropped_vertex(mesh.vertices.size(), 0);
    std::vector<uint8_t> dropped_face(mesh.faces.size(), 0);
    for (const Vertex& v : vertices) dropped_vertex[v.index] = 1;
    for (const Face& f : faces) dropped_face[f.index] = 1;
    std::vector<int64_t> map(mesh.vertices.size(), -1);
    size_t kept = 0;
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
        if (dropped_vertex[i]) continue;
        map[i] = static_cast<int64_t>(kept);
        mesh.vertices[kept++] = mesh.vertices[i];
    }
    const int64_t face_count = static_cast<int64_t>(mesh.faces.size());
    const size_t vertex_count = map.size();
#pragma omp parallel for
    for (int64_t i = 0; i < face_count; ++i)
        for (int k = 0; k < 3; ++k)
            if (mesh.faces[i].v[k] < vertex_count && map[mesh.faces[i].v[k]] >= 0)
                mesh.faces[i].v[k] = static_cast<uint32_t>(map[mesh.faces[i].v[k]]);
    size_t kept_faces = 0;
    for (size_t i = 0; i < mesh.faces.size(); ++i)
        if (!dropped_face[i]) mesh.faces[kept_faces++] = mesh.faces[i];
    mesh.faces.resize(static_cast<size_t>(faceCountWithout));
    mesh.vertices.resize(static_cast<size_t>(vertexCountWithout));
}

template <class MeshType>
bool MeshModelCmd::MeshOp<MeshType>::hasCounts(const MeshType& mesh, bool with) const {
    return static_cast<int64_t>(mesh.faces.size()) == (with ? faceCountWith : faceCountWithout) &&
           static_cast<int64_t>(mesh.vertices.size()) ==
               (with ? vertexCountWith : vertexCountWithout);
}

template struct MeshModelCmd::MeshOp<geom::BaseTriMesh<Mesh::VertexTypeP, Mesh::FaceTypeP>>;
template struct MeshModelCmd::MeshOp<geom::BaseTriMesh<Mesh::VertexTypeT, Mesh::FaceTypeT>>;

void MeshModelCmd::recordRemoval(std::vector<uint8_t>& mask, bool invert) {
    added_ = false;
    const std::shared_ptr<Mesh> mesh = model_->mesh();
    if (!mesh) return;
    geometry_.recordRemoval(*mesh, mask, invert);
    texture_.recordRemoval(mesh->texture, mask, invert);
    colors_ = ColorArray();
    colors_.copyFormat(mesh->colors);
    if (mesh->hasVertexColors() && mesh->colors.elementSize() > 0) {
        const size_t element = mesh->colors.elementSize();
        colors_.bytes().resize(geometry_.vertices.size() * element);
        for (size_t i = 0; i < geometry_.vertices.size(); ++i)
            std::memcpy(colors_.at(i), mesh->colors.at(geometry_.vertices[i].index), element);
    }
    for (size_t i = 0; i < mask.size() && i < mesh->faces.size(); ++i)
        if (mesh->faces[i].flags & Mesh::kFiltered) mask[i] = 0;
}

void MeshModelCmd::recordAddition(const std::vector<Mesh::FaceTypeP>& faces) {
    added_ = true;
    const std::shared_ptr<Mesh> mesh = model_->mesh();
    if (!mesh) return;
    const int64_t n = static_cast<int64_t>(faces.size());
    geometry_ = GeometryOp();
    geometry_.faceCountWithout = static_cast<int64_t>(mesh->faces.size());
    geometry_.vertexCountWithout = geometry_.vertexCountWith =
        static_cast<int64_t>(mesh->vertices.size());
    geometry_.faceCountWith = geometry_.faceCountWithout + n;
    for (int64_t i = 0; i < n; ++i)
        geometry_.faces.push_back({faces[i], static_cast<int32_t>(geometry_.faceCountWithout + i)});
    texture_ = TextureOp();
    texture_.faceCountWithout = texture_.faceCountWith =
        static_cast<int64_t>(mesh->texture.faces.size());
    texture_.vertexCountWithout = texture_.vertexCountWith =
        static_cast<int64_t>(mesh->texture.vertices.size());
    if (n == 0 || mesh->texture.faces.empty()) return;
    const int32_t shared = static_cast<int32_t>(texture_.vertexCountWithout);
    texture_.vertices.push_back({Mesh::VertexTypeT(), shared});
    for (int64_t i = 0; i < n; ++i) {
        Mesh::FaceTypeT face;
        face.v[0] = face.v[1] = face.v[2] = static_cast<uint32_t>(shared);
        face.page = 0;
        texture_.faces.push_back({face, static_cast<int32_t>(texture_.faceCountWithout + i)});
    }
    texture_.vertexCountWith = texture_.vertexCountWithout + 1;
    texture_.faceCountWith = texture_.faceCountWithout + n;
}

bool MeshModelCmd::countsMatch(bool with) const {
    const std::shared_ptr<Mesh> mesh = model_->mesh();
    if (!mesh) return false;
    return geometry_.hasCounts(*mesh, with) && texture_.hasCounts(mesh->texture, with);
}

bool MeshModelCmd::canUndo() const {
    return countsMatch(added_);
}

bool MeshModelCmd::canRedo() const {
    return countsMatch(!added_);
}

void MeshModelCmd::insert() {
    const std::shared_ptr<Mesh> mesh = model_->mesh();
    geometry_.insert(*mesh);
    texture_.insert(mesh->texture);
    if (colors_.size() == 0) return;
    ColorArray& target = mesh->colors;
    const size_t element = target.elementSize();
    if (element == 0 || colors_.elementSize() != element) return;
    const size_t old_count = target.size();
    target.bytes().resize(static_cast<size_t>(geometry_.vertexCountWith) * element);
    std::vector<uint8_t> recorded(static_cast<size_t>(geometry_.vertexCountWith), 0);
    for (const auto& v : geometry_.vertices) recorded[v.index] = 1;
    std::vector<size_t> destination;
    destination.reserve(old_count);
    for (size_t i = 0; i < recorded.size(); ++i)
        if (!recorded[i]) destination.push_back(i);
    for (size_t i = std::min(old_count, destination.size()); i-- > 0;)
        std::memmove(target.at(destination[i]), target.at(i), element);
    for (size_t i = 0; i < geometry_.vertices.size(); ++i)
        std::memcpy(target.at(geometry_.vertices[i].index), colors_.at(i), element);
}

void MeshModelCmd::remove() {
    const std::shared_ptr<Mesh> mesh = model_->mesh();
    if (colors_.size() > 0) {
        std::vector<uint8_t> recorded(mesh->vertices.size(), 0);
        for (const auto& v : geometry_.vertices) recorded[v.index] = 1;
        mesh->colors.filter(recorded, false);
    }
    geometry_.remove(*mesh);
    texture_.remove(mesh->texture);
}

bool MeshModelCmd::undo() {
    if (!canUndo()) return false;
    if (added_)
        remove();
    else
        insert();
    model_->refreshAfterEdit();
    return true;
}

bool MeshModelCmd::redo() {
    if (!canRedo()) return false;
    if (added_)
        insert();
    else
        remove();
    model_->refreshAfterEdit();
    return true;
}

}  // namespace quarvel
