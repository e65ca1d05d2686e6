// Models made from models: copies for other frames and exports, merges of several chunks'
// models, and extracts by texture page, face list or box. Every result lives in memory, loaded
// and modified, until somebody stores it.

#include "core/exceptions.h"
#include "document/mesh/mesh_model.h"
#include "document/meta_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quarvel {

std::shared_ptr<MeshModel> MeshModel::copy() {
    load();
    const std::shared_ptr<Mesh> source = mesh();
    if (!source) throw null_mesh();
    auto result = std::make_shared<MeshModel>();
    result->copyMeta(*this);
    result->color_ = color_;
    result->face_count_ = face_count_;
    result->vertex_count_ = vertex_count_;
    result->has_uv_ = has_uv_;
    result->has_vertex_colors_ = has_vertex_colors_;
    result->selected_face_count_ = selected_face_count_;
    // The face flag words come along with the faces, so the copy's faces keep their selection.
    result->mesh_ = source->clone();
    result->bands_ = bands_;
    result->data_type_ = data_type_;
    for (unsigned long page : textureIds())
        if (const std::shared_ptr<Texture> t = texture(page))
            result->textures_[page] = makeTexture(t->data);
    return result;
}

void MeshModel::append(const std::shared_ptr<MeshModel>& other, const matrix4x4<float>& m) {
    if (!other) throw null_mesh();
    load();
    other->load();
    const std::shared_ptr<Mesh> mine = mesh();
    const std::shared_ptr<Mesh> theirs = other->mesh();
    if (!mine || !theirs) throw null_mesh();

    uint32_t page_offset = 0;
    if (!mine->texture.faces.empty()) {
        uint32_t largest = 0;
        for (const Mesh::FaceTypeT& f : mine->texture.faces)
            largest = std::max(largest, static_cast<uint32_t>(f.page));
        page_offset = largest + 1;
    }
    const uint32_t vertex_base = static_cast<uint32_t>(mine->vertices.size());
    const uint32_t texture_base = static_cast<uint32_t>(mine->texture.vertices.size());
    const bool had_vertices = !mine->vertices.empty();

    // A copy first, so that appending a model to itself reads the lists as they were.
    const Mesh other_mesh(*theirs);
    mine->vertices.insert(
        mine->vertices.end(), other_mesh.vertices.begin(), other_mesh.vertices.end());
    mine->texture.vertices.insert(mine->texture.vertices.end(),
                                  other_mesh.texture.vertices.begin(),
                                  other_mesh.texture.vertices.end());

    // -0.0 compares equal to 0.0, so a transform that differs only by the sign of a zero counts
    // as the identity and leaves the vertices bit for bit alone.
    bool identity = true;
    const matrix4x4<float> unit = matrix4x4<float>::identityMatrix();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) identity = identity && m(r, c) == unit(r, c);
    if (!identity) {
        for (size_t i = vertex_base; i < mine->vertices.size(); ++i) {
            Mesh::VertexTypeP& v = mine->vertices[i];
            const double p[4] = {v.x, v.y, v.z, 1.0};
            double q[4];
            for (int r = 0; r < 4; ++r)
                q[r] = m(r, 0) * p[0] + m(r, 1) * p[1] + m(r, 2) * p[2] + m(r, 3) * p[3];
            // A vertex sent to infinity keeps its position rather than turning into inf or NaN.
            if (q[3] == 0.0 || !std::isfinite(q[3])) continue;
            v.x = static_cast<float>(q[0] / q[3]);
            v.y = static_cast<float>(q[1] / q[3]);
            v.z = static_cast<float>(q[2] / q[3]);
        }
    }

    const bool mine_has_colors = mine->colors.channelCount() > 0 && !mine->colors.bytes().empty();
    const bool theirs_has_colors =
        other_mesh.colors.channelCount() > 0 && !other_mesh.colors.bytes().empty();
    if (!had_vertices) {
        mine->colors = other_mesh.colors;
    } else if (mine_has_colors && theirs_has_colors) {
        if (mine->colors.dataType() == other_mesh.colors.dataType() &&
            mine->colors.channelLayout() == other_mesh.colors.channelLayout()) {
            std::vector<char>& bytes = mine->colors.bytes();
            bytes.insert(
                bytes.end(), other_mesh.colors.bytes().begin(), other_mesh.colors.bytes().end());
        } else {
            mine->colors.bytes().clear();
        }
    }

    mine->faces.reserve(mine->faces.size() + other_mesh.faces.size());
    for (const Mesh::FaceTypeP& f : other_mesh.faces) {
        Mesh::FaceTypeP g = f;
        for (uint32_t& v : g.v) v += vertex_base;
        mine->faces.push_back(g);
    }
    mine->texture.faces.reserve(mine->texture.faces.size() + other_mesh.texture.faces.size());
    for (const Mesh::FaceTypeT& f : other_mesh.texture.faces) {
        Mesh::FaceTypeT g = f;
        for (uint32_t& v : g.v) v += texture_base;
        g.page = static_cast<int32_t>(static_cast<uint32_t>(f.page) + page_offset);
        mine->texture.faces.push_back(g);
    }
    if (mine->texture.faces.size() != mine->faces.size()) {
        mine->texture.faces.clear();
        mine->texture.vertices.clear();
    }
    mine->modified = true;

    for (unsigned long page : other->textureIds())
        if (const std::shared_ptr<Texture> t = other->texture(page))
            setTexture(page_offset + page, makeTexture(t->data));
}

std::shared_ptr<MeshModel> MeshModel::extractTexturePage(uint64_t page) {
    load();
    const std::shared_ptr<Mesh> source = mesh();
    if (!source) throw null_mesh();
    auto result = std::make_shared<MeshModel>();
    result->setMesh(source->extractTexturePage(page));
    if (const std::shared_ptr<Texture> t = texture(page))
        result->setTexture(0, makeTexture(t->data));
    return result;
}

std::shared_ptr<MeshModel> MeshModel::extractFaces(const std::vector<int>& faces) {
    load();
    const std::shared_ptr<Mesh> source = mesh();
    if (!source) throw null_mesh();
    // Negative indices name no face; they are left out rather than wrapped to huge ones.
    std::vector<uint32_t> list;
    list.reserve(faces.size());
    for (int f : faces)
        if (f >= 0) list.push_back(static_cast<uint32_t>(f));
    auto result = std::make_shared<MeshModel>();
    result->setMesh(source->extractFaces(list));
    result->setMeta(meta());
    result->setColor(color_);
    return result;
}

std::shared_ptr<MeshModel> MeshModel::croppedCopy(const OrientedBox& box, double tolerance) {
    load();
    const std::shared_ptr<Mesh> source = mesh();
    if (!source) throw null_mesh();
    auto result = std::make_shared<MeshModel>();
    result->setMesh(source->croppedCopy(box, tolerance));
    result->setMeta(meta());
    result->setColor(color_);
    return result;
}

}  // namespace quarvel
