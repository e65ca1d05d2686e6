#pragma once

#include <array>
#include <vector>

namespace quarvel {

class Mesh;

namespace refinement {

// Per vertex: the summed photometric gradient (x, y, z) and its summed weight.
using VertexAccumulator = std::array<float, 4>;
using VertexVector = std::array<float, 3>;

// The smoothing vector of every vertex: 0.2 times the umbrella vector (membrane term) minus
// 0.8 times the normalised squared umbrella vector (thin-plate term). Vertices on an open border
// (an edge used by one face) and vertices without neighbours get 0, so the border follows only
// the photometric term. Rebuilt from the mesh on every call; the result does not depend on the
// thread count.
std::vector<VertexVector> smoothingVectors(const Mesh& mesh);

// Moves every vertex by step * (smoothness * S + 2.5 * G), G being the weighted mean gradient of
// its accumulator (0 where the weight is 0). Missing accumulators or smoothing vectors count as
// 0.
void moveVertices(Mesh& mesh,
                  const std::vector<VertexAccumulator>& accumulators,
                  const std::vector<VertexVector>& smoothing,
                  float smoothness,
                  float step);

}  // namespace refinement
}  // namespace quarvel
