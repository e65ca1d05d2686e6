#include "document/shapes/shape.h"

#include "document/frame.h"
#include "document/meta_data.h"
#include "document/shapes/shapes.h"

#include <stdexcept>

namespace quarvel {

namespace {

std::shared_ptr<Chunk> chunkOf(const std::shared_ptr<Shapes>& shapes) {
    if (!shapes) return nullptr;
    std::shared_ptr<Frame> frame = shapes->frame();
    return frame ? frame->chunk() : nullptr;
}

}  // namespace

void Shape::setSelected(bool selected) {
    selected_.store(selected, std::memory_order_relaxed);
    if (std::shared_ptr<Shapes> asset = owner()) asset->notifySelected();
}

std::string Shape::label() const {
    MutexLock lock(lock_);
    return label_;
}

void Shape::setLabel(const std::string& label) {
    MutexLock lock(lock_);
    label_ = label;
}

std::vector<vector3<double>> Shape::vertices() const {
    MutexLock lock(lock_);
    return vertices_;
}

void Shape::setVertices(const std::vector<vector3<double>>& vertices) {
    MutexLock lock(lock_);
    vertices_ = vertices;
}

void Shape::setVertices(const std::vector<vector3<double>>& vertices, bool has_z) {
    MutexLock lock(lock_);
    vertices_ = vertices;
    has_z_.store(has_z, std::memory_order_relaxed);
}

std::vector<vector2<double>> Shape::vertices2D() const {
    MutexLock lock(lock_);
    std::vector<vector2<double>> out;
    out.reserve(vertices_.size());
    for (const auto& v : vertices_) out.emplace_back(v.x(), v.y());
    return out;
}

void Shape::setVertices2D(const std::vector<vector2<double>>& vertices) {
    std::vector<vector3<double>> points;
    points.reserve(vertices.size());
    for (const auto& v : vertices) points.emplace_back(v.x(), v.y(), 0.0);
    setVertices(points, false);
}

std::vector<uint32_t> Shape::vertexIds() const {
    MutexLock lock(lock_);
    return vertex_ids_;
}

void Shape::setVertexIds(const std::vector<uint32_t>& ids) {
    MutexLock lock(lock_);
    vertex_ids_ = ids;
}

bool Shape::hasVertexIds() const {
    MutexLock lock(lock_);
    return !vertex_ids_.empty();
}

size_t Shape::vertexCount() const {
    MutexLock lock(lock_);
    return vertex_ids_.empty() ? vertices_.size() : vertex_ids_.size();
}

// The index comes from callers that iterate over vertexCount(); a stale index after another
// thread shortened the list must not read or write past the end, so it is checked here.
vector3<double> Shape::vertex(size_t i) const {
    MutexLock lock(lock_);
    if (i >= vertices_.size()) throw std::out_of_range("Shape vertex index out of range");
    return vertices_[i];
}

void Shape::setVertex(size_t i, const vector3<double>& v) {
    MutexLock lock(lock_);
    if (i >= vertices_.size()) throw std::out_of_range("Shape vertex index out of range");
    vertices_[i] = v;
}

uint32_t Shape::vertexId(size_t i) const {
    MutexLock lock(lock_);
    if (i >= vertex_ids_.size()) throw std::out_of_range("Shape vertex id index out of range");
    return vertex_ids_[i];
}

void Shape::setVertexId(size_t i, uint32_t id) {
    MutexLock lock(lock_);
    if (i >= vertex_ids_.size()) throw std::out_of_range("Shape vertex id index out of range");
    vertex_ids_[i] = id;
}

void Shape::resizeVertices(size_t count) {
    MutexLock lock(lock_);
    if (!vertex_ids_.empty())
        vertex_ids_.resize(count, 0u);
    else
        vertices_.resize(count, vector3<double>(0.0, 0.0, 0.0));
}

std::shared_ptr<MetaData> Shape::meta() const {
    MutexLock lock(lock_);
    return meta_;
}

void Shape::setMeta(const std::shared_ptr<MetaData>& meta) {
    MutexLock lock(lock_);
    meta_ = meta;
}

bool Shape::hasElevation() const {
    std::shared_ptr<MetaData> record = meta();
    return record && record->contains("ELEVATION");
}

std::shared_ptr<ShapeGroup> Shape::group() const {
    MutexLock lock(lock_);
    return group_.lock();
}

void Shape::setGroup(const std::shared_ptr<ShapeGroup>& group) {
    MutexLock lock(lock_);
    group_ = group;
}

std::shared_ptr<Shapes> Shape::owner() const {
    std::shared_ptr<ShapeGroup> layer = group();
    return layer ? layer->shapes() : nullptr;
}

ShapeGroup::ShapeGroup(const std::shared_ptr<Shapes>& shapes, int key)
    : Group(kType, key, chunkOf(shapes)), shapes_(shapes) {}

ShapeGroup::Style ShapeGroup::style() const {
    MutexLock lock(mutex());
    return style_;
}

void ShapeGroup::setStyle(const Style& style) {
    {
        MutexLock lock(mutex());
        style_ = style;
    }
    notifyModified(256);
}

bool ShapeGroup::labelsEnabled() const {
    MutexLock lock(mutex());
    return labels_enabled_;
}

void ShapeGroup::setLabelsEnabled(bool enabled) {
    {
        MutexLock lock(mutex());
        labels_enabled_ = enabled;
    }
    notifyModified(512);
}

void ShapeGroup::assign(const ShapeGroup& other) {
    if (&other == this) return;
    copyFrom(other);
    const Style copied = other.style();
    MutexLock lock(mutex());
    style_ = copied;
}

bool ShapeGroup::isNoLayer() const {
    std::shared_ptr<Shapes> asset = shapes();
    return asset && asset->noLayerGroup().get() == this;
}

bool ShapeGroup::isDefault() const {
    std::shared_ptr<Shapes> asset = shapes();
    return asset && asset->defaultGroup().get() == this;
}

}  // namespace quarvel
