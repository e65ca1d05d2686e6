#pragma once

#include "core/bbox.h"

#include <vector>

namespace quarvel {

class MeshModel;

// Cleans a freshly extracted graph-cut surface in place: removes the faces with a vertex outside
// the region shrunk to 95 %, then, starting from the mesh border and the removed faces, peels
// connected pieces that mostly face away from their cameras (fewer than a third of their faces
// flagged in faces_camera, one flag per face) and chains of badly shaped faces (16 times the
// local mean area, needle-like, or with an angle above about 134 or below about 18 degrees);
// finally drops faces without any surviving neighbour and the vertices no face uses. Pieces and
// bad faces that touch neither the border nor the removed faces stay. Faces past the end of
// faces_camera count as not facing. Nothing for a model without mesh.
void filterMeshFaces(MeshModel& model,
                     const std::vector<bool>& faces_camera,
                     const oriented_bbox3<double>& region);

// Deletes the flagged vertices (one flag per vertex; missing flags keep), every face that uses
// one, and the flagged faces (faces past the end of removed_faces are kept), renumbering the
// rest in order; face flags and vertex colours stay with their elements.
void compactMesh(MeshModel& model,
                 const std::vector<bool>& removed_vertices,
                 const std::vector<bool>& removed_faces);

}  // namespace quarvel
