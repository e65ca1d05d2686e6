#include "document/mesh/surface_picker.h"

#include "document/chunk.h"
#include "document/frame.h"
#include "document/mesh/mesh_model.h"

#include <memory>

namespace quarvel {

namespace {

constexpr int kMeshSurface = 4;

}  // namespace

bool isVisibleFrom(const Chunk& chunk,
                   const vector3<float>& from,
                   const vector3<float>& to,
                   int surface_kinds) {
    if (!(surface_kinds & kMeshSurface)) return true;
    const std::shared_ptr<Frame> frame = chunk.currentFrame();
    if (!frame) return true;
    const std::shared_ptr<MeshModel> model = frame->model();
    if (!model) return true;
    vector3<float> hit;
    if (model->pickFace(from, to, hit) < 0) return true;
    return (hit - from).norm() >= 0.99f * (to - from).norm();
}

}  // namespace quarvel
