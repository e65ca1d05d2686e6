#pragma once

#include <cstdint>

namespace quarvel {

class MeshModel;
class ProgressCallback;

// Reduces the mesh of source to at most face_count faces by quadric edge collapse and writes
// the result into destination (which may be source itself). Vertex colours travel with the
// collapses; texture coordinates and textures are dropped. With no more faces than requested
// the source is copied unchanged. Throws permanent_error "Invalid face count: 0" for a zero
// request and "Mesh too large to decimate" past 32-bit counts, both before anything is
// allocated or changed; an abort from progress leaves destination untouched.
void decimateMesh(MeshModel& source,
                  MeshModel& destination,
                  const ProgressCallback& progress,
                  uint64_t face_count);

}  // namespace quarvel
