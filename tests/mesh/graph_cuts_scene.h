#pragma once

// Known surfaces seen by cameras: every camera's depth map is ray cast against the true surface
// and turned into the oriented points graph-cut meshing takes, with the chunk, sensor and
// cameras that go with them.

#include "core/bbox.h"
#include "core/vector.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/mesh/mesh.h"
#include "mesh/generation/graph_cuts_triangulation_builder.h"

#include <memory>
#include <vector>

namespace quarvel {
namespace test {

enum class GcShape { Sphere, Box, Terrain };

struct GcSceneOptions {
    GcShape shape = GcShape::Sphere;
    int width = 96;
    int height = 72;
    double focal = 100;
    bool colors = false;
};

struct GcScene {
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::vector<std::shared_ptr<Camera>> cameras;
    std::vector<DepthMapPoints> points;  // one record per camera
    oriented_bbox3<double> region;
};

// Sphere of radius 1 and the box [-1, 1]^3 seen from 14 cameras around them at distance 4;
// terrain z = terrainZ(x, y) over [-1.6, 1.6]^2 seen from 9 cameras above. The region holds the
// whole sphere or box, and the middle [-1, 1]^2 of the terrain.
GcScene makeGcScene(const GcSceneOptions& options);

double terrainZ(double x, double y);
// Distance of a point to the true surface of the shape.
double shapeDistance(GcShape shape, const vector3<double>& p);
// Points on the true surface, spaced about `spacing` apart (for the terrain: inside the region,
// away from its border by `margin`).
std::shared_ptr<Mesh> shapeSamples(GcShape shape, double spacing, double margin = 0);
// Largest distance from the vertices of points to the surface of mesh (its triangles), each
// distance capped at cap.
double distanceToSurface(const Mesh& points, const Mesh& mesh, double cap);
// Every edge with at most two faces and no face repeating a vertex.
bool isManifoldEdges(const Mesh& mesh);

}  // namespace test
}  // namespace quarvel
