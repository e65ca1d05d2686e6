#pragma once

namespace quarvel {

class MeshModel;

// Makes the mesh of model a manifold and optionally smooths it once: vertices with a non-finite
// coordinate go first (their count is printed); then, pass after pass, every vertex whose faces
// form more than one fan or that has an edge with more than two faces is removed, until a pass
// removes none; with smoothing_weight w > 0 each remaining vertex moves to
// (p + w * sum of neighbours) / (1 + w * neighbour count), interior vertices only unless
// smooth_boundary is non-zero. Removed vertices are deleted with their faces at the end.
// Results do not depend on the thread count. Nothing for a model without mesh.
void fixMeshTopology(MeshModel& model, int smooth_boundary, float smoothing_weight);

}  // namespace quarvel
