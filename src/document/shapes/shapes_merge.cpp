#include "core/exceptions.h"
#include "core/parallel.h"
#include "document/shapes/shapes.h"

#include <map>

namespace quarvel {

void Shapes::merge(const std::shared_ptr<Shapes>& source) {
    if (!source) throw null_shapes();
    const OrthoProjection from = source->projection();
    if (shapeCount() == 0) setProjection(from);
    const OrthoProjection to = projection();

    std::map<uint32_t, std::shared_ptr<ShapeGroup>> layers;
    for (const auto& s : source->shapes()) {
        std::shared_ptr<Shape> n = addShape();
        const std::vector<uint32_t> ids = s->vertexIds();
        if (ids.empty()) {
            // Full 3D conversion also for shapes without heights: their z is 0 either way.
            std::vector<vector3<double>> vertices = s->vertices();
            for (auto& v : vertices) v = OrthoProjection::transform(v, from, to);
            n->setVertices(vertices);
        } else {
            n->setVertexIds(ids);
        }
        n->setType(s->type());
        n->setBoundary(s->boundary());
        n->setHasZ(s->hasZ());
        n->setLabel(s->label());
        n->setMeta(s->meta());
        if (std::shared_ptr<ShapeGroup> g = s->group()) {
            const uint32_t key = static_cast<uint32_t>(g->key());
            auto it = layers.find(key);
            if (it == layers.end()) {
                std::shared_ptr<ShapeGroup> layer = addGroup();
                layer->setEnabled(g->enabled());
                layer->setLabel(g->label());
                layer->setLabelsEnabled(g->labelsEnabled());
                layer->setStyle(g->style());
                it = layers.emplace(key, layer).first;
            }
            n->setGroup(it->second);
        }
    }
}

void Shapes::reproject(const OrthoProjection& target) {
    const std::vector<std::shared_ptr<Shape>> list = shapes();
    const OrthoProjection from = projection();
    // Every list is computed before any is stored, so a conversion error leaves the asset as it
    // was.
    std::vector<std::vector<vector3<double>>> converted(list.size());
    // Contour sets hold thousands of shapes; each list is converted on its own thread. A
    // conversion error is raised after the loop, before any shape changed.
    parallelFor(static_cast<int64_t>(list.size()), [&](int64_t i) {
        const Shape& s = *list[static_cast<size_t>(i)];
        std::vector<vector3<double>>& out = converted[static_cast<size_t>(i)];
        if (s.hasVertexIds()) return;
        if (s.hasZ()) {
            out = OrthoProjection::transformPoints(s.vertices(), from, target);
        } else {
            const std::vector<vector2<double>> xy =
                OrthoProjection::transformPointsXY(s.vertices2D(), from, target);
            out.reserve(xy.size());
            for (const auto& p : xy) out.emplace_back(p.x(), p.y(), 0.0);
        }
    });
    for (size_t i = 0; i < list.size(); ++i)
        if (!converted[i].empty()) list[i]->setVertices(converted[i]);
    setProjection(target);
    changed();
}

}  // namespace quarvel
