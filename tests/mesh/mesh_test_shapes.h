#pragma once

#include "document/mesh/mesh.h"
#include "document/mesh/mesh_model.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace quarvel {
namespace test {

// Unit-radius icosphere around the origin, refined `levels` times (20 * 4^levels faces),
// outward winding.
std::shared_ptr<Mesh> icosphere(int levels, double radius = 1.0);
// Axis-aligned cube [-h, h]^3 with each face cut into n x n quads (12 n^2 triangles),
// outward winding.
std::shared_ptr<Mesh> gridCube(int n, double h);
// A height field z = f(x, y) over [-1, 1]^2 on an n x n grid of quads (2 n^2 triangles).
std::shared_ptr<Mesh> terrain(int n);
double terrainHeight(double x, double y);

std::shared_ptr<MeshModel> modelOf(const std::shared_ptr<Mesh>& mesh);

// Largest distance from any vertex of a to the vertex set of b (brute force over a grid).
double oneSidedVertexDistance(const Mesh& a, const Mesh& b);
// Points spread over every face (k * (k + 1) / 2 per face, k >= 1), as a vertex-only mesh, so that
// vertex distances to it approximate distances to the surface within edge / k.
std::shared_ptr<Mesh> surfaceSamples(const Mesh& mesh, int k);
// Every edge used by exactly two faces, and no face repeats a vertex.
bool isClosedManifold(const Mesh& mesh);

}  // namespace test
}  // namespace quarvel
