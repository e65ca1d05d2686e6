#include "document/mesh/shape_vertices.h"

#include "core/exceptions.h"
#include "core/mutex.h"
#include "core/progress.h"
#include "document/chunk.h"
#include "document/chunk_transform.h"
#include "document/frame.h"
#include "document/marker.h"
#include "document/raster/elevation.h"
#include "document/raster/elevation_cache.h"
#include "document/shapes/shapes.h"

#include <cfloat>
#include <cstdint>
#include <stdexcept>

namespace quarvel {

namespace {

// Where the markers of an attached shape are mapped from: chunk coordinates through the chunk
// transform into its world system, or into local coordinates while the transform is
// incomplete (an unreferenced chunk).
struct MarkerFrame {
    matrix4x4<double> world_from_chunk;
    CoordinateSystem world;
};

bool markerFrame(const Frame& frame, MarkerFrame& out) {
    std::shared_ptr<Chunk> chunk = frame.chunk();
    if (!chunk) return false;
    const ChunkTransform transform = chunk->transform();
    out.world_from_chunk = transform.matrix();
    out.world = transform.isComplete() ? chunk->worldCrs() : CoordinateSystem("LOCAL");
    return true;
}

// The marker's position in chunk coordinates; false when the frame has no such marker or it
// has no position. A direction (one view, no reference) is taken as it stands.
bool markerPoint(const Frame& frame, uint32_t key, vector3<double>& point_in_chunk) {
    if (key > static_cast<uint32_t>(INT32_MAX)) return false;
    std::shared_ptr<Marker> marker = frame.marker(static_cast<int>(key));
    if (!marker || !marker->hasPosition(false)) return false;
    const vector4<double> p = marker->position(false);
    const double w = p[3] != 0.0 ? p[3] : 1.0;
    point_in_chunk = vector3<double>(p[0] / w, p[1] / w, p[2] / w);
    return true;
}

// The vertices in target, z included; false when no list can be produced.
bool convert(const std::shared_ptr<Frame>& frame,
             const std::shared_ptr<Shape>& shape,
             const OrthoProjection& target,
             bool strict,
             std::vector<vector3<double>>& out) {
    if (!frame || !shape) return false;
    const std::vector<uint32_t> ids = shape->vertexIds();
    if (!ids.empty()) {
        MarkerFrame mapping;
        if (!markerFrame(*frame, mapping)) return false;
        out.resize(ids.size());
        for (size_t i = 0; i < ids.size(); ++i) {
            vector3<double> point_in_chunk;
            if (markerPoint(*frame, ids[i], point_in_chunk)) {
                const vector3<double> point_in_world =
                    mapping.world_from_chunk.transformPoint(point_in_chunk);
                out[i] = target.project(point_in_world, mapping.world);
            } else {
                if (strict) return false;
                out[i] = vector3<double>(DBL_MAX, DBL_MAX, DBL_MAX);
            }
        }
        return true;
    }
    std::shared_ptr<Shapes> asset = frameShapes(frame);
    if (!asset) return false;
    const OrthoProjection source = asset->projection();
    const std::vector<vector3<double>> vertices = shape->vertices();
    out.resize(vertices.size());
    if (shape->hasZ()) {
        for (size_t i = 0; i < vertices.size(); ++i)
            out[i] = OrthoProjection::transform(vertices[i], source, target);
    } else {
        for (size_t i = 0; i < vertices.size(); ++i) {
            const vector2<double> p = OrthoProjection::transformXY(
                vector2<double>(vertices[i].x(), vertices[i].y()), source, target);
            out[i] = vector3<double>(p.x(), p.y(), 0.0);
        }
    }
    return true;
}

std::shared_ptr<Frame> frameOf(const std::shared_ptr<Shape>& shape) {
    if (!shape) throw null_shape();
    std::shared_ptr<ShapeGroup> layer = shape->group();
    if (!layer) throw null_shape_group();
    std::shared_ptr<Shapes> asset = layer->shapes();
    if (!asset) throw null_shapes();
    std::shared_ptr<Frame> frame = asset->frame();
    if (!frame) throw null_frame();
    return frame;
}

}  // namespace

bool tryShapeVertices2D(const std::shared_ptr<Frame>& frame,
                        const std::shared_ptr<Shape>& shape,
                        const OrthoProjection& target,
                        std::vector<vector2<double>>& out,
                        bool strict) {
    std::vector<vector3<double>> points;
    if (!convert(frame, shape, target, strict, points)) return false;
    out.resize(points.size());
    for (size_t i = 0; i < points.size(); ++i)
        out[i] = vector2<double>(points[i].x(), points[i].y());
    return true;
}

bool tryShapeVertices3D(const std::shared_ptr<Frame>& frame,
                        const std::shared_ptr<Shape>& shape,
                        const OrthoProjection& target,
                        std::vector<vector3<double>>& out,
                        bool strict) {
    std::vector<vector3<double>> points;
    if (!convert(frame, shape, target, strict, points)) return false;
    out.swap(points);
    return true;
}

std::vector<vector2<double>> shapeVertices2D(const std::shared_ptr<Shape>& shape,
                                             const OrthoProjection& target,
                                             bool strict) {
    std::vector<vector2<double>> out;
    if (!tryShapeVertices2D(frameOf(shape), shape, target, out, strict))
        throw std::runtime_error("Can't transform vertices");
    return out;
}

std::vector<vector3<double>> shapeVertices3D(const std::shared_ptr<Shape>& shape,
                                             const OrthoProjection& target,
                                             bool strict) {
    std::vector<vector3<double>> out;
    if (!tryShapeVertices3D(frameOf(shape), shape, target, out, strict))
        throw std::runtime_error("Can't transform vertices");
    return out;
}

bool updateShapeAltitude(const std::shared_ptr<Shape>& shape, ElevationCache* cache) {
    if (!shape) throw null_shape();
    if (!cache) throw std::runtime_error("Null elevation cache");
    std::shared_ptr<Shapes> asset = shape->owner();
    if (!asset) throw null_shapes();
    const OrthoProjection shapes_projection = asset->projection();
    if (shape->hasVertexIds()) return true;
    try {
        std::shared_ptr<Elevation> model = cache->elevation();
        if (!model) return false;
        const OrthoProjection model_projection = model->projection();
        const float nodata = model->nodataValue();
        if (!CoordinateSystem::canTransform(shapes_projection.crs, model_projection.crs))
            return false;
        const bool convert = !(shapes_projection.crs == model_projection.crs &&
                               shapes_projection.matrix == model_projection.matrix);
        std::vector<vector3<double>> vertices = shape->vertices();
        for (auto& vertex : vertices) {
            const vector3<double> on_model =
                convert ? OrthoProjection::transform(vertex, shapes_projection, model_projection)
                        : vertex;
            const float height = cache->altitude(vector2<double>(on_model.x(), on_model.y()), true);
            if (height == nodata) return false;
            if (convert) {
                const vector3<double> back =
                    OrthoProjection::transform(vector3<double>(on_model.x(), on_model.y(), height),
                                               model_projection,
                                               shapes_projection);
                vertex.z() = back.z();
            } else {
                vertex.z() = height;
            }
        }
        // A worker drapes while the views read: the list and the heights flag change together
        // under the shapes lock.
        MutexLock lock(asset->mutex());
        shape->setVertices(vertices, true);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void updateShapeAltitudes(const std::vector<std::shared_ptr<Shape>>& shapes,
                          int* updated,
                          int* failed,
                          const ProgressCallback& progress) {
    if (shapes.empty()) return;
    if (!shapes.front()) throw null_shape();
    std::shared_ptr<Shapes> asset = shapes.front()->owner();
    if (!asset) throw null_shapes();
    std::shared_ptr<Frame> frame = asset->frame();
    if (!frame) throw null_frame();

    std::unique_ptr<ElevationCache> cache;
    if (auto model =
            std::dynamic_pointer_cast<Elevation>(frame->chunkActiveAsset(AssetType::Elevation))) {
        model->load();
        cache = std::make_unique<ElevationCache>(ElevationCache::kDefaultCapacity);
        cache->setElevation(model);
    }
    progress.status("Updating altitudes...");
    int done = 0;
    int missed = 0;
    const size_t n = shapes.size();
    for (size_t i = 1; i <= n; ++i) {
        const std::shared_ptr<Shape>& shape = shapes[i - 1];
        if (shape && shape->hasVertexIds()) continue;
        if (updateShapeAltitude(shape, cache.get()))
            ++done;
        else
            ++missed;
        if (done > 0) asset->setModified(true, 0);
        progress.progress(static_cast<double>(i) * 100.0 / static_cast<double>(n));
    }
    if (updated) *updated = done;
    if (failed) *failed = missed;
    progress.progress(100);
}

}  // namespace quarvel
