#pragma once

#include <vector>

namespace quarvel {

class Mesh;

namespace refinement {

// Splits, in up to ten sweeps, every face whose size (its pixel count in its second-best view)
// is 12 or more into four, and its neighbours along the shared edges into two or three, so that
// the mesh stays conforming: a shared edge gets one midpoint, named by the smallest face index
// around it. New faces inherit an estimate of their size (a half or a quarter of the parent),
// so no new measurement is needed between sweeps. Vertices, faces and per-vertex colours
// (when there is one colour per vertex) grow in place; rewritten faces keep their flags, new
// faces get flags 0, and every face keeps the orientation of the face it comes from. `sizes`
// holds one value per face (missing values count as 0) and grows with the faces. Returns the
// number of sweeps that split something.
int subdivideBySize(Mesh& mesh, std::vector<float>& sizes);

}  // namespace refinement
}  // namespace quarvel
