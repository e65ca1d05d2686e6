#pragma once

#include <vector>

namespace quarvel {

class GraphCutsTriangulation;
class ProgressCallback;

// Relabels cells around vertices where the inside/outside labels pinch (the cells of one label
// around the vertex fall into several facet-connected groups), so that the surface between the
// labels becomes a manifold there. Even passes fill (the outside cells of a mostly inside vertex
// become inside, except infinite and very large ones), odd passes carve (the inside cells of a
// mostly outside vertex become outside); the pass numbered max_iterations only detects.
// labels is indexed by the cells' info index (true = inside) and infinite cells must be outside
// on entry. Borrows the vertices' meshIndex and leaves it at -1. Results do not depend on the
// thread count; aborted from progress leaves the labels of the pass that was cut short.
void improveCellsTopology(GraphCutsTriangulation& triangulation,
                          std::vector<bool>& labels,
                          int max_iterations,
                          const ProgressCallback& progress);

}  // namespace quarvel
