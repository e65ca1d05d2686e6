#pragma once

#include "core/vector.h"
#include "document/dense/dense_tree.h"

#include <cstddef>
#include <vector>

namespace quarvel {

class DenseCloudCache;

// What lies under the cursor on a dense cloud, answered from its node cache: the octree is
// walked from the root through nodes the cache holds; where a node's children are not loaded
// the node's own coarser points stand in, so a display loader's cache answers from memory only.
// Points are in chunk coordinates (the cloud's transformMatrix maps stored ones there). Removed
// points never count. Callable from any thread that may use the cache.

// Where the ray from p0 through p1 first passes within a node's point spacing (its box diagonal
// over 32) of a cloud point: the point of the ray. False, out unchanged, when it misses.
bool pickPoint(DenseCloudCache& cache,
               const vector3<double>& p0,
               const vector3<double>& p1,
               vector3<double>& out);
// The k cloud points nearest q, nearest first (equal distances in the order found).
std::vector<vector3<double>> nearestPoints(DenseCloudCache& cache,
                                           const vector3<double>& q,
                                           size_t k);
// The least-squares plane (a, b, c, d) of the 200 points nearest the picked point; false
// without a hit or with fewer than 3 points there.
bool pickPlane(DenseCloudCache& cache,
               const vector3<double>& p0,
               const vector3<double>& p1,
               vector4<double>& plane);

// The slab test of a ray against a box; a comparison with a NaN counts as a hit.
bool rayHitsBox(const TreeIndex::Box& box,
                const vector3<double>& origin,
                const vector3<double>& direction);

}  // namespace quarvel
