#pragma once

#include "core/vector.h"

namespace quarvel {

class Chunk;

// Surface kinds of the scene, as bits: 1 sparse point cloud, 2 dense cloud, 4 mesh model, 8 tiled
// model, 16 drawing plane; 0xffff asks for every kind.
//
// Whether `to` can be seen from `from` past the surfaces of the given kinds in the chunk's
// current frame: true when the ray from `from` towards `to` hits nothing, or hits at a distance
// of at least 0.99 times that of `to` (a surface just short of the point does not hide it).
// Only the mesh model can be hit so far; the other kinds have no surface to test against yet.
bool isVisibleFrom(const Chunk& chunk,
                   const vector3<float>& from,
                   const vector3<float>& to,
                   int surface_kinds);

}  // namespace quarvel
