#include "mesh/generation/mesh_builder_poisson.h"

#include "core/exceptions.h"
#include "core/progress.h"
#include "document/chunk.h"
#include "document/dense/dense_cloud.h"
#include "document/dense/dense_reader.h"
#include "document/frame.h"
#include "document/mesh/mesh_model.h"
#include "document/pointcloud/point_cloud.h"
#include "mesh/generation/poisson_point_stream.h"
#include "mesh/generation/poisson_solver.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace quarvel {

namespace {

bool allZero(const vector3<double>& s) {
    return s[0] == 0 && s[1] == 0 && s[2] == 0;
}

// A region must span a real box before it sizes the octree.
bool usableSize(const vector3<double>& s) {
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(s[k]) || s[k] < 0) return false;
    return !allZero(s);
}

matrix3x3<double> unitColumns(const matrix3x3<double>& m) {
    matrix3x3<double> r = m;
    for (int k = 0; k < 3; ++k) {
        const double len = std::sqrt(m(0, k) * m(0, k) + m(1, k) * m(1, k) + m(2, k) * m(2, k));
        if (len > 0)
            for (int i = 0; i < 3; ++i) r(i, k) = m(i, k) / len;
    }
    return r;
}

class SilentProgress : public ProgressCallback {};

}  // namespace

MeshBuilderPoisson::MeshBuilderPoisson() = default;
MeshBuilderPoisson::~MeshBuilderPoisson() = default;

int MeshBuilderPoisson::depthForGrid(int64_t g) {
    if (g < 2) return 0;
    for (int d = 1; d <= 15; ++d)
        if ((int64_t(1) << d) >= g) return d;
    return 15;
}

void MeshBuilderPoisson::setRegion(const oriented_bbox3<double>& region) {
    if (allZero(size)) {
        axes = region.rotation;
        center = region.center;
        size = region.size;
    }
    if (!usableSize(size)) throw permanent_error("Empty region");
    const int m = size[2] > std::max(size[0], size[1]) ? 2 : (size[1] > size[0] ? 1 : 0);
    const int sel[3] = {(m + 1) % 3, (m + 2) % 3, m};
    const matrix3x3<double> old_axes = axes;
    const vector3<double> old_size = size;
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) axes(i, j) = old_axes(i, sel[j]);
        size[j] = old_size[sel[j]];
    }
}

oriented_bbox3<double> MeshBuilderPoisson::regionBox() const {
    oriented_bbox3<double> box;
    box.rotation = axes;
    box.center = center;
    box.size = size;
    return box;
}

void MeshBuilderPoisson::initSolver(PoissonPointStream& stream, const ProgressCallback& progress) {
    if (!usableSize(size)) throw permanent_error("Empty region");
    // Both size the octree, so they are checked before anything is allocated.
    if (depth < 1 || depth > 15) throw permanent_error("Invalid octree depth");
    if (!(cellSize > 0) || !std::isfinite(cellSize)) throw permanent_error("Zero resolution");
    solver = std::make_shared<PoissonSolver>();
    const double j = std::ldexp(cellSize, depth);
    const matrix3x3<double> rn = unitColumns(axes);
    float stream_axes[9];
    vector3<float> origin;
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 3; ++i) stream_axes[3 * k + i] = float(rn(i, k));
        origin[k] = float(center[k] - (j / 2) * (rn(k, 0) + rn(k, 1) + rn(k, 2)));
    }
    float box[6];
    for (int k = 0; k < 3; ++k) {
        const double w = (size[k] / j) / 2;
        box[k] = float(0.5 - w);
        box[3 + k] = float(0.5 + w);
    }
    stream.setUnitCubeTransform(regionBox(), origin, box, float(1.0 / j), stream_axes);
    solver->depth = depth;
    solver->samplesPerNode = samplesPerNode;
    solver->pointWeight = pointWeight;
    ProgressPoisson adaptor(&progress);
    if (!solver->init(stream, &adaptor)) throw std::runtime_error("Can't initialize solver");
}

void MeshBuilderPoisson::toChunkCoordinates(std::vector<vector3<float>>& vertices) const {
    if (!usableSize(size)) throw permanent_error("Empty region");
    const double l = std::ldexp(cellSize, depth);
    const double m = l / 2;
    const matrix3x3<double> rn = unitColumns(axes);
    for (vector3<float>& v : vertices) {
        vector3<double> local(l * v[0] - m, l * v[1] - m, l * v[2] - m);
        vector3<float> out;
        for (int i = 0; i < 3; ++i)
            out[i] =
                float(center[i] + rn(i, 0) * local[0] + rn(i, 1) * local[1] + rn(i, 2) * local[2]);
        v = out;
    }
}

void MeshBuilderPoisson::buildModel(MeshModel& model, const ProgressCallback& progress) {
    if (!solver) throw std::runtime_error("Null solver");
    // Storing an empty model would report success for a surface that does not exist.
    if (solver->sampleCount == 0) throw permanent_error("Empty surface");
    ProgressPoisson adaptor(&progress);
    if (!solver->buildSurface(&adaptor)) throw std::runtime_error("Can't build surface");
    if (clip && !solver->trim(trimValue)) throw std::runtime_error("Can't clip surface");

    auto mesh = std::make_shared<Mesh>();
    std::vector<vector3<float>> positions(solver->vertices.size());
    for (size_t i = 0; i < positions.size(); ++i) {
        const PoissonMesh::Vertex& v = solver->vertices[i];
        positions[i] = vector3<float>(v.x, v.y, v.z);
    }
    toChunkCoordinates(positions);
    mesh->vertices.resize(positions.size());
    for (size_t i = 0; i < positions.size(); ++i)
        mesh->vertices[i] = MeshVertexP{positions[i][0], positions[i][1], positions[i][2]};
    mesh->faces.resize(solver->faces.size());
    for (size_t i = 0; i < solver->faces.size(); ++i)
        for (int k = 0; k < 3; ++k) mesh->faces[i].v[k] = uint32_t(solver->faces[i][k]);

    OrientedBox box;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) box.rotation[3 * r + c] = axes(r, c);
    box.center = center;
    box.size = size;
    mesh->cropToRegion(box, 0.1 * cellSize);
    if (mesh->faces.empty()) throw permanent_error("Empty surface");

    model.clear();
    model.removeTextures();
    model.setMesh(mesh);
    model.updateInfo();
    progress.progress(100);
}

void MeshBuilderPoisson::depthFromCell(double cell) {
    vector3<int64_t> g;
    for (int k = 0; k < 3; ++k) g[k] = int64_t(size[k] / cell);
    std::cout << "Grid size: " << g[0] << " x " << g[1] << " x " << g[2] << std::endl;
    depth = depthForGrid(std::max(g[0], std::max(g[1], g[2])));
    std::cout << "Tree depth: " << depth << std::endl;
}

void MeshBuilderPoisson::initFromPointCloud(Frame& frame, const ProgressCallback& progress) {
    const std::shared_ptr<Chunk> chunk = frame.chunk();
    if (!chunk) throw null_chunk();
    setRegion(chunk->region());
    const std::shared_ptr<PointCloud> cloud = frame.pointCloud();
    if (!cloud) throw null_point_cloud();
    cloud->update(SilentProgress());
    depth = 9;
    samplesPerNode = 6.0f;
    trimValue = 4.4f;
    cellSize = std::max(std::max(size[0], size[1]), std::max(size[2], 0.0)) / 512;
    PoissonPointStream stream(cloud.get());
    initSolver(stream, progress);
}

void MeshBuilderPoisson::initFromDenseCloud(Frame& frame,
                                            const std::set<int>& classes,
                                            const ProgressCallback& progress) {
    const std::shared_ptr<Chunk> chunk = frame.chunk();
    if (!chunk) throw null_chunk();
    setRegion(chunk->region());
    const std::shared_ptr<DenseCloud> cloud = frame.denseCloud();
    if (!cloud) throw null_dense_cloud();
    auto reader = std::make_shared<DenseReader>(true);
    reader->setDenseCloud(cloud);
    if (!reader->attributes().hasNormals) throw std::runtime_error("Missing point normals");
    const int levels = reader->index().levels;
    int level = denseLevel < 0 ? levels - 1 : denseLevel;
    level = std::min(level, levels - 1);
    double resolution = cellSize;
    if (resolution == 0) {
        const double r = reader->resolution();
        if (!(r > 0) || !std::isfinite(r)) throw permanent_error("Zero resolution");
        resolution = level < levels - 1 ? std::ldexp(r, levels - 1 - level) : r;
    }
    std::vector<uint8_t> mask;
    if (!classes.empty()) {
        mask.assign(256, 0);
        for (int c : classes)
            if (c >= 0 && c < 256) mask[size_t(c)] = 1;
    }
    const double longest = std::max(size[0], std::max(size[1], size[2]));
    const double cell = std::max(longest * 0.000030517578125, resolution);
    depthFromCell(cell);
    cellSize = cell;
    samplesPerNode = 2.0f;
    trimValue = std::min(float(depth - 1), float(depth) - 4.6f + float(levels) - float(level + 1));
    PoissonPointStream stream(reader.get(), cloud.get(), level);
    stream.setClassMask(mask);
    initSolver(stream, progress);
}

void MeshBuilderPoisson::initFromModels(const oriented_bbox3<double>& region,
                                        const std::vector<std::shared_ptr<MeshModel>>& models,
                                        const ProgressCallback& progress,
                                        float areaFactor) {
    setRegion(region);
    if (models.empty()) throw null_model();
    double sum = 0;
    uint64_t count = 0;
    for (const std::shared_ptr<MeshModel>& model : models) {
        const std::shared_ptr<Mesh> mesh = model ? model->mesh() : nullptr;
        if (!mesh || mesh->faces.empty()) throw null_model();
        const size_t n = mesh->vertices.size();
        for (const MeshFaceP& f : mesh->faces) {
            if (f.v[0] >= n || f.v[1] >= n || f.v[2] >= n) continue;
            for (int k = 0; k < 3; ++k) {
                const MeshVertexP& a = mesh->vertices[f.v[k]];
                const MeshVertexP& b = mesh->vertices[f.v[(k + 1) % 3]];
                const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
                const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
                // A non-finite vertex must not turn the cell size into NaN.
                if (!std::isfinite(len)) continue;
                sum += len;
                ++count;
            }
        }
    }
    if (count == 0) throw null_model();
    const double longest = std::max(size[0], std::max(size[1], size[2]));
    const double factor = areaFactor > 0 && std::isfinite(areaFactor) ? areaFactor : 1.0;
    const double cell =
        std::max(longest * 0.000030517578125, (sum / double(count)) * std::sqrt(factor));
    depthFromCell(cell);
    cellSize = cell;
    samplesPerNode = 2.0f;
    trimValue = float(depth);
    PoissonPointStream stream(models, cell);
    initSolver(stream, progress);
}

}  // namespace quarvel
