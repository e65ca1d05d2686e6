#pragma once

// The passes of one graph-cut mesh run, in the order the builder runs them. Private to the mesh
// library; tests use them to check single passes.

#include "camera/camera_transform.h"
#include "core/vector.h"
#include "mesh/generation/graph_cuts_triangulation.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace quarvel {

class Camera;
class ProgressCallback;

namespace graph_cuts {

// Camera centres by camera key, sorted, for lookups from the vertices' camera lists.
struct CameraCentres {
    std::vector<unsigned> keys;
    std::vector<vector3<double>> centres;

    explicit CameraCentres(const std::map<unsigned, CameraTransform>& transforms);
    // The centre of a camera key, null for a key without transform (none of the builder's own
    // vertices has one; the lookup only guards against edited camera maps).
    const vector3<double>* find(unsigned key) const;
};

// For every camera whose centre lies outside the convex hull of the points, eight cage vertices
// around it (at 1/16 of the distance to its nearest vertex, offset by +0.1 of that step), so that
// afterwards every centre lies inside the hull. Returns the number of cage vertices inserted.
size_t addCameraCages(GraphCutsTriangulation& t, const CameraCentres& centres);

// Numbers the cells in container order into their info index and returns them in that order;
// weights gets one zeroed record per cell. Both stay empty below three dimensions.
std::vector<GcCell> indexCells(GraphCutsTriangulation& t, std::vector<cell_info_t>& weights);

// The cell around each camera centre, marked containsCamera in weights.
std::map<unsigned, camera_cell_t> markCameraCells(const GraphCutsTriangulation& t,
                                                  const CameraCentres& centres,
                                                  std::vector<cell_info_t>& weights);

// Median length of the finite edges; 0 without any.
double medianEdgeLength(const GraphCutsTriangulation& t);

// Free-space weight on every facet that the line of sight from each vertex to each of its
// cameras crosses, softened within about sigma of the point, and inside weight on the cell just
// behind the point. Rethrows the first exception of the loop (a cancel from progress).
void traceVisibilityRays(const GraphCutsTriangulation& t,
                         const CameraCentres& centres,
                         double sigma,
                         std::vector<cell_info_t>& weights,
                         const ProgressCallback& progress);

// Cells whose four corners all land on masked-out pixels of a camera's mask lose their inside
// weight and gain 1 on each facet. Cameras without a mask are skipped. Returns the number of
// masks traversed.
int traceMasks(const GraphCutsTriangulation& t,
               const std::vector<GcCell>& cells,
               const std::map<unsigned, std::shared_ptr<Camera>>& cameras,
               const std::map<unsigned, CameraTransform>& transforms,
               std::vector<cell_info_t>& weights,
               const ProgressCallback& progress);

// Raises the inside weight behind points where the free-space evidence in front of the point is
// large (above 10) and more than twice the evidence behind it.
void addWeakSupport(const GraphCutsTriangulation& t,
                    const CameraCentres& centres,
                    std::vector<cell_info_t>& weights,
                    const ProgressCallback& progress);

// Capacity of the arcs of the facet shared by cell c (facet j) and its neighbour, without the
// visibility weights: 0.1 x (angle term + shape term + area term).
float surfaceTerm(
    const GraphCutsTriangulation& t, const GcCell& c, int j, double sigma, float surface_weight);

// Labels every cell (by index) inside (true) or outside by a minimum s-t cut over the cells.
// std::runtime_error "Integer overflow!" past 2^31 - 1 cells.
std::vector<bool> minimumCutLabels(const GraphCutsTriangulation& t,
                                   const std::vector<GcCell>& cells,
                                   const std::vector<cell_info_t>& weights,
                                   double sigma,
                                   float surface_weight,
                                   const ProgressCallback& graph_progress,
                                   const ProgressCallback& cut_progress);

}  // namespace graph_cuts
}  // namespace quarvel
