#pragma once

#include "core/vector.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace quarvel {

class PoissonPointStream;
class ProgressCallback;

struct PoissonMesh {
    // value: the solver's sampling-density estimate at the vertex, in octree-depth units; the
    // trimming compares it with its trim value.
    struct Vertex {
        float x, y, z, value;
    };
};

// The system's side of the solver's progress reports.
class PoissonProgressInterface {
public:
    virtual ~PoissonProgressInterface() = default;
    virtual void progress(double percent) = 0;
    virtual void check() = 0;
};

class ProgressPoisson : public PoissonProgressInterface {
public:
    explicit ProgressPoisson(const ProgressCallback* target) : target_(target) {}
    void progress(double percent) override;
    void check() override;

private:
    const ProgressCallback* target_;
};

using EdgeVertexMap = std::unordered_map<uint64_t, int>;

// One screened Poisson reconstruction over the points of a stream in the unit cube, run by
// Open3D's port of the PoissonRecon kit; the result is a plain vertex list with per-vertex
// density values and a triangle list. Only one reconstruction runs at a time per process (the
// kit keeps process-wide state); init and buildSurface serialise on a process-wide lock.
class PoissonSolver {
public:
    PoissonSolver();
    ~PoissonSolver();

    std::vector<PoissonMesh::Vertex> vertices;
    std::vector<vector3<int>> faces;
    int depth = 8;
    float samplesPerNode = 1.0f;
    float pointWeight = 4.0f;
    int64_t sampleCount = 0;

    // Reads the oriented samples (each pass from reset); a sample whose normal is not longer
    // than 1e-6 or that is not finite is skipped. False for a depth outside 1..15.
    bool init(PoissonPointStream& stream, PoissonProgressInterface* progress);
    // Solves and extracts the iso-surface, then frees the kit's state. False without samples
    // from init or when the kit fails.
    bool buildSurface(PoissonProgressInterface* progress);
    // Keeps the part of the surface whose smoothed density exceeds trim_value, filling small
    // holes and dropping small islands the cut leaves. Always true.
    bool trim(float trim_value);

    double triangleArea(const vector3<int>& t) const;
    void splitTriangle(const vector3<int>& t,
                       std::vector<vector3<int>>& below,
                       std::vector<bool>& below_cut,
                       std::vector<vector3<int>>& above,
                       std::vector<bool>& above_cut,
                       float trim_value,
                       EdgeVertexMap& cut_vertices);

private:
    struct Impl;
    std::shared_ptr<Impl> impl;
};

PoissonMesh::Vertex interpolateIsoVertex(const PoissonMesh::Vertex& a,
                                         const PoissonMesh::Vertex& b,
                                         float value);
int triangulatePolygon(const std::vector<PoissonMesh::Vertex>& vertices,
                       const std::vector<int>& polygon,
                       std::vector<vector3<int>>& out);
std::vector<std::vector<int>> connectedComponents(const std::vector<vector3<int>>& triangles);
void removeUnreferencedVertices(std::vector<PoissonMesh::Vertex>& vertices,
                                std::vector<vector3<int>>& triangles);

}  // namespace quarvel
