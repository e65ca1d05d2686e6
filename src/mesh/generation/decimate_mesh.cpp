#include "mesh/generation/decimate_mesh.h"

#include "core/exceptions.h"
#include "core/progress.h"
#include "document/mesh/mesh_model.h"
#include "mesh/geometry/qopt.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quarvel {

void decimateMesh(MeshModel& source,
                  MeshModel& destination,
                  const ProgressCallback& progress,
                  uint64_t face_count) {
    // Collapsing to nothing would silently destroy the model.
    if (face_count == 0) throw permanent_error("Invalid face count: 0");
    const std::shared_ptr<Mesh> src = source.mesh();
    if (!src) throw null_mesh();
    const uint64_t f0 = src->faces.size();
    const uint64_t v0 = src->vertices.size();
    const uint64_t target = std::min(face_count, f0);

    if (target == f0) {
        if (&source == &destination) return;
        const std::shared_ptr<Mesh> dst = destination.mesh();
        if (!dst) throw null_mesh();
        dst->texture.vertices.clear();
        dst->texture.faces.clear();
        destination.removeTextures();
        dst->vertices = src->vertices;
        dst->faces = src->faces;
        dst->colors = src->colors;
        dst->modified = true;
        destination.setMesh(dst);
        destination.checkUV();
        destination.updateInfo();
        return;
    }
    if (v0 >= QOpt::kNone || f0 >= QOpt::kNone) throw permanent_error("Mesh too large to decimate");

    const bool colored = src->hasVertexColors();
    const uint32_t n = colored ? uint32_t(src->colors.channelCount()) : 0;
    QOpt::Mesh work(uint32_t(v0), uint32_t(f0), n);

    bbox3<double> box = source.boundingBox(matrix4x4<double>::identityMatrix());
    vector3<float> c(0, 0, 0);
    if (!box.isEmpty())
        for (int k = 0; k < 3; ++k) {
            const double mid = (box.min[k] + box.max[k]) / 2;
            c[k] = std::isfinite(mid) ? float(mid) : 0.0f;
        }
    for (uint64_t i = 0; i < v0; ++i) {
        const MeshVertexP& p = src->vertices[i];
        QOpt::Vertex& w = work.vertices[i];
        w.x = p.x - c[0];
        w.y = p.y - c[1];
        w.z = p.z - c[2];
        float* attr = work.attribute(uint32_t(i));
        for (uint32_t k = 0; k < n; ++k) attr[k] = float(src->colors.value(i, int(k)));
    }
    for (uint64_t f = 0; f < f0; ++f)
        for (int k = 0; k < 3; ++k) work.faces[f].v[k] = src->faces[f].v[k];
    work.buildAdjacency();
    // A face on a non-finite vertex has no plane; it takes no part, so the vertex drops out.
    for (QOpt::Face& face : work.faces) {
        if (!(face.flags & 1)) continue;
        for (uint32_t v : face.v) {
            const QOpt::Vertex& p = work.vertices[v];
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) face.flags = 0;
        }
    }

    QOpt::Processor processor(work);
    processor.placement = 3;
    processor.quadricWeighting = 1;
    processor.boundaryWeight = 1000.0;
    processor.compactnessThreshold = 0.0;
    processor.penaltyFactor = 1.0;
    processor.extraSwitch = false;
    processor.initialize();

    int64_t last = -1;
    for (;;) {
        if (!processor.run(target, 0.1)) break;
        const uint64_t f = processor.liveFaces;
        if (f <= target) break;
        const int64_t p = int64_t((f0 - f) * 100 / (f0 - target));
        if (p != last) {
            progress.progress(double(p));
            last = p;
        }
    }

    std::vector<uint8_t> used(work.vertices.size(), 0);
    for (const QOpt::Face& face : work.faces)
        if (face.flags & 1)
            for (uint32_t v : face.v) used[v] = 1;
    for (size_t i = 0; i < used.size(); ++i)
        if (!used[i]) work.vertices[i].flags = 0;
    work.compact();
    const size_t v1 = work.vertices.size();

    const std::shared_ptr<Mesh> dst = (&source == &destination) ? src : destination.mesh();
    if (!dst) throw null_mesh();
    const ColorArray src_colors = src->colors;
    dst->vertices.clear();
    dst->faces.clear();
    dst->texture.vertices.clear();
    dst->texture.faces.clear();
    destination.removeTextures();
    dst->vertices.resize(v1);
    if (colored) dst->colors.resize(v1, src_colors.channelLayout(), src_colors.dataType());
    for (size_t j = 0; j < v1; ++j) {
        const QOpt::Vertex& w = work.vertices[j];
        dst->vertices[j].x = w.x + c[0];
        dst->vertices[j].y = w.y + c[1];
        dst->vertices[j].z = w.z + c[2];
        const float* attr = work.attribute(uint32_t(j));
        for (uint32_t k = 0; k < n; ++k) dst->colors.setValue(j, int(k), attr[k]);
    }
    dst->faces.reserve(processor.liveFaces);
    for (const QOpt::Face& face : work.faces) {
        if (!(face.flags & 1)) continue;
        MeshFaceP out;
        for (int k = 0; k < 3; ++k) out.v[k] = face.v[k];
        dst->faces.push_back(out);
    }
    dst->modified = true;
    destination.setMesh(dst);
    destination.checkUV();
    destination.updateInfo();
}

}  // namespace quarvel
