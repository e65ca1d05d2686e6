#pragma once

#include "core/mutex.h"
#include "core/vector.h"
#include "document/group.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quarvel {

class MetaData;
class Shapes;
class ShapeGroup;

// One vector feature of a frame: a point, a polyline or a polygon, its vertices in the
// coordinates of its asset's projection, and optionally the keys of the markers whose positions
// are its vertices instead. Only the Shapes asset creates shapes and assigns their keys; everybody
// else holds them through shared pointers and edits them in place.
//
// Thread-safety: the flags are atomic, and the vertex lists, label, layer link and attribute
// pointer sit behind a lock of the shape's own, so a background job (altitude update) may replace
// the vertices while the views read them. Accessors hand out copies. The shape lock is the
// innermost lock of the document: nothing else is locked while it is held.
class Shape {
public:
    enum ShapeType : int32_t { Point = 0, Polyline = 1, Polygon = 2 };
    enum BoundaryType : int32_t { NoBoundary = 0, InnerBoundary = 1, OuterBoundary = 2 };

    Shape(const Shape&) = delete;
    Shape& operator=(const Shape&) = delete;

    uint32_t key() const { return key_; }

    bool selected() const { return selected_.load(std::memory_order_relaxed); }
    // Stores the flag and announces the selection on the owning asset, on every call.
    void setSelected(bool selected);

    ShapeType type() const { return type_.load(std::memory_order_relaxed); }
    void setType(ShapeType type) { type_.store(type, std::memory_order_relaxed); }
    BoundaryType boundary() const { return boundary_.load(std::memory_order_relaxed); }
    void setBoundary(BoundaryType boundary) {
        boundary_.store(boundary, std::memory_order_relaxed);
    }
    // The third coordinate of the vertices is meaningful.
    bool hasZ() const { return has_z_.load(std::memory_order_relaxed); }
    void setHasZ(bool has_z) { has_z_.store(has_z, std::memory_order_relaxed); }

    std::string label() const;
    void setLabel(const std::string& label);

    std::vector<vector3<double>> vertices() const;
    // hasZ keeps its value.
    void setVertices(const std::vector<vector3<double>>& vertices);
    // Replaces vertices and the heights flag in one step.
    void setVertices(const std::vector<vector3<double>>& vertices, bool has_z);
    // x and y of every stored vertex, in order.
    std::vector<vector2<double>> vertices2D() const;
    std::vector<vector2<double>> verticesXY() const { return vertices2D(); }
    // The points with z = 0; clears hasZ.
    void setVertices2D(const std::vector<vector2<double>>& vertices);

    std::vector<uint32_t> vertexIds() const;
    void setVertexIds(const std::vector<uint32_t>& ids);
    // The shape is attached to markers: its vertices are the markers' positions.
    bool hasVertexIds() const;

    // Number of marker ids of an attached shape, else of stored vertices.
    size_t vertexCount() const;
    // Entry i of the stored vertices; std::out_of_range past the end.
    vector3<double> vertex(size_t i) const;
    void setVertex(size_t i, const vector3<double>& v);
    uint32_t vertexId(size_t i) const;
    void setVertexId(size_t i, uint32_t id);
    // Resizes the marker ids of an attached shape, else the stored vertices; new entries are 0.
    void resizeVertices(size_t count);

    std::shared_ptr<MetaData> meta() const;
    void setMeta(const std::shared_ptr<MetaData>& meta);
    // The attribute record holds "ELEVATION".
    bool hasElevation() const;

    // The layer; empty once it is gone.
    std::shared_ptr<ShapeGroup> group() const;
    void setGroup(const std::shared_ptr<ShapeGroup>& group);
    // The asset, reached through the layer; empty when either is gone. Never throws.
    std::shared_ptr<Shapes> owner() const;

protected:
    explicit Shape(uint32_t key) : key_(key) {}

private:
    const uint32_t key_;
    std::atomic<bool> selected_{false};
    std::atomic<ShapeType> type_{Polyline};
    std::atomic<BoundaryType> boundary_{NoBoundary};
    std::atomic<bool> has_z_{false};

    mutable Mutex lock_;
    std::vector<vector3<double>> vertices_;
    std::vector<uint32_t> vertex_ids_;
    std::string label_;
    std::weak_ptr<ShapeGroup> group_;
    std::shared_ptr<MetaData> meta_;
};

// A layer of shapes: a chunk-level object with a label, an enabled flag, a flag for showing the
// labels of its shapes and a line style. Created only by its Shapes asset, which it never keeps
// alive. Its own fields are guarded by the layer type lock, which may be taken while the asset
// lock is held, never the reverse.
class ShapeGroup : public Group {
public:
    static constexpr int kType = 15;

    // The drawing style of a layer.
    struct Style {
        std::array<uint8_t, 4> color{{255, 255, 255, 255}};  // red, green, blue, alpha
        double alpha = 1.0;                                  // opacity of the layer, 0 to 1

        bool operator==(const Style& o) const { return color == o.color && alpha == o.alpha; }
        bool operator!=(const Style& o) const { return !(*this == o); }
    };

    Style style() const;
    // Announces flag 256; the chunk is not marked modified.
    void setStyle(const Style& style);
    bool labelsEnabled() const;
    // Announces flag 512; the chunk is not marked modified.
    void setLabelsEnabled(bool enabled);
    // Takes label, flags, shared metadata and style of other; labels flag, key and asset stay.
    void assign(const ShapeGroup& other);

    // The asset the layer belongs to; empty once it is gone.
    std::shared_ptr<Shapes> shapes() const { return shapes_.lock(); }
    // Whether this is the asset's "No Layer" (created on demand), respectively its default layer;
    // false once the asset is gone.
    bool isNoLayer() const;
    bool isDefault() const;

protected:
    ShapeGroup(const std::shared_ptr<Shapes>& shapes, int key);

private:
    Style style_;
    bool labels_enabled_ = true;
    std::weak_ptr<Shapes> shapes_;
};

}  // namespace quarvel
