#pragma once

#include "core/matrix.h"
#include "image/typed_image.h"
#include "mesh/generation/planar_delaunay.h"

#include <cstdint>
#include <memory>
#include <set>

namespace quarvel {

class Frame;
class MeshModel;
class ProgressCallback;

// The height-field (2.5D) mesher: an elevation grid laid over the region in the region's own
// frame is hole-filled by natural-neighbour interpolation, approximated by a greedy terrain
// triangulation whose size follows faceCount, and written into a mesh model in chunk
// coordinates. The settings are plain data; the steps run on the caller's thread and open
// OpenMP regions inside.
//
// Grids are one-channel float images whose empty cells hold kEmpty (compared exactly). A grid
// rectangle is {min.x, min.y, max.x, max.y} in the grid frame; cell (j, i) is centred at
// (min.x + (j + 0.5) dx, min.y + (i + 0.5) dy).
class MeshBuilderDem {
public:
    // A site of the hole interpolation: position in scaled grid coordinates and the index
    // i * W + j of its cell in the full-resolution grid; the four far corners have ids -1 to -4
    // and carry no height.
    struct Vertex {
        float x;
        float y;
        int64_t id;
    };
    using Triangulation = geom::Delaunay<Vertex>;

    static constexpr float kEmpty = 3.4028235e38f;

    MeshBuilderDem();

    int source = 1;  // 1: dense cloud, 0: tie points
    bool interpolate = true;
    uint64_t faceCount = 0;  // target faces of the approximation; 0: stop by error instead
    uint64_t maxHoleSize = 40;
    int minCameras = 0;
    std::set<int> classes;
    double resolution = 0;  // output: the grid cell size used

    // Replaces the vertices and faces of the model's mesh with the height field of the frame's
    // dense cloud (source 1) or tie points (source 0) over the chunk's region, and writes
    // resolution. Progress 0 to 100. Throws permanent_error "Empty region", null_chunk,
    // null_dense_cloud, null_point_cloud, std::runtime_error "Zero grid resolution" or "Grid
    // size overflow", null_image "Null image" when no point reaches the grid, permanent_error
    // "Empty surface" when the points leave no face, and what the point source and the
    // progress callback raise. On every failure the model and resolution stay as they were.
    void build(const std::shared_ptr<Frame>& frame,
               MeshModel& model,
               const ProgressCallback& progress);

    // Fills the empty cells of the grid in place by natural-neighbour interpolation of the
    // heights on the rims of the holes, coarse to fine on grids with W + H > 10000. Cells that
    // cannot be interpolated stay empty. A grid without pixels, or a rectangle without area,
    // is left unchanged. Progress 0 to 100; an abort passes through, the grid then holding the
    // cells filled so far.
    void interpolateHoles(typed_image<float>& grid,
                          const double rect[4],
                          const ProgressCallback& progress);

    // Fills the empty cells of the W x H grid out from the triangulation of rim sites whose
    // heights are read from the full-resolution grid data by vertex id. s scales grid-frame
    // coordinates to triangulation coordinates.
    void interpolateGrid(const Triangulation& triangulation,
                         const typed_image<float>& data,
                         typed_image<float>& out,
                         size_t width,
                         size_t height,
                         double s,
                         const double rect[4],
                         const ProgressCallback& progress);

    // Replaces the vertices and faces of the model's mesh with a greedy triangulation of the
    // grid (in grid-frame coordinates relative to the rectangle's min corner). Cells that
    // held no height stay without vertex, so the mesh has holes there. Fills the grid's empty
    // cells and reuses it as scratch. null_image "Null image" for a grid without pixels,
    // null_mesh "Null mesh" for a model without mesh (both before anything changes).
    void triangulateGrid(MeshModel& model,
                         typed_image<float>& grid,
                         const double rect[4],
                         const ProgressCallback& progress);

    // Maps the mesh vertices (grid frame, relative to the rectangle's min corner) to chunk
    // coordinates through the inverse of chunk_to_grid, scale removed.
    void transformVertices(MeshModel& model,
                           const matrix4x4<double>& chunk_to_grid,
                           const double rect[4]);

private:
    void interpolateLevel(const Triangulation& triangulation,
                          const typed_image<float>& data,
                          typed_image<float>& out,
                          size_t width,
                          size_t height,
                          size_t cell_step,
                          double s,
                          const double rect[4],
                          const ProgressCallback& progress);
};

}  // namespace quarvel
