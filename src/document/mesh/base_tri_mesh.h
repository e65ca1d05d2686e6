#pragma once

#include <vector>

namespace quarvel::geom {

// An indexed triangle mesh over any vertex and face record: the vertex list, then the faces
// that index it. Plain value; its users keep the indices in range.
template <class Vertex, class Face>
struct BaseTriMesh {
    std::vector<Vertex> vertices;
    std::vector<Face> faces;
};

}  // namespace quarvel::geom
