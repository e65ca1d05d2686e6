#pragma once

#include "core/bbox.h"
#include "core/vector.h"
#include "document/mesh/mesh.h"

#include <memory>
#include <set>
#include <vector>

namespace quarvel {

class DenseCloud;
class Frame;
class MeshModel;
class ProgressCallback;
class SPSS;
struct MlsNeighbour;

// Builds a surface of arbitrary shape from the oriented points of a frame's dense cloud, without
// filling holes: a moving-least-squares surface over the points is sampled on a regular grid that
// fills the chunk region, with the spacing of the cloud, and its zero level is extracted with
// marching cubes. The grid is worked in blocks of about 256 cells per axis, so only one block of
// samples exists at a time; blocks share their border vertices through the marching cubes, so
// they join without stitching. The result replaces the model's mesh in chunk coordinates, with
// identical vertices welded and degenerate and repeated faces removed. One build per object, on
// the caller's thread; the sampling runs in parallel inside.
class MeshBuilderMls {
public:
    // Marks grid nodes where the surface has no value; the marching cubes makes nothing there.
    static constexpr float kUndefined = 12345679872.0f;

    MeshBuilderMls();
    ~MeshBuilderMls();

    // Point classes taking part; empty means every class. Members outside 0..255 select nothing.
    std::set<int> pointClasses;
    // The chunk region, copied by build.
    oriented_bbox3<double> region;
    // Grid spacing: the point spacing of the dense cloud, in chunk units.
    double resolution = 0;
    // Grid nodes per axis of the region frame.
    vector3<int> gridSize;
    // Cells per block per axis.
    vector3<int> blockSize;

    // The whole operation. Checks everything that sizes the work before anything is allocated
    // and writes the model only once a surface exists, so a failure leaves it as it was.
    // null_frame, null_chunk, null_dense_cloud "Null dense cloud", std::runtime_error "Missing
    // point normals", permanent_error "Zero resolution", "Empty region", "Grid too large for the
    // region and resolution", "Empty surface"; the reader's errors and the callback's aborted
    // pass through.
    void build(const std::shared_ptr<Frame>& frame,
               MeshModel& model,
               const ProgressCallback& progress);
    // Loads the points, builds the surface and fills mesh with the extracted vertices and faces
    // in the region frame, using region, resolution, gridSize, blockSize and pointClasses.
    // permanent_error "Empty region", "Zero resolution", "Grid too large for the region and
    // resolution" or "Invalid block size" for values that do not describe a grid.
    void generate(const std::shared_ptr<DenseCloud>& denseCloud,
                  const std::shared_ptr<Mesh>& mesh,
                  const ProgressCallback& progress);
    // Maps every vertex from the region frame to chunk coordinates.
    void toChunkCoordinates(MeshModel& model) const;
    void toChunkCoordinates(Mesh& mesh) const;

    // Sorts the vertices by position and merges identical ones, then drops faces with a repeated
    // corner and faces that repeat another with the same corners in the same cyclic order. Faces
    // with a corner outside the vertex array are dropped too. Vertices no face uses stay.
    static void cleanMesh(Mesh& mesh);
    // The face order of the cleaning: first, then second, then third corner index.
    static bool faceLess(const Mesh::FaceTypeP& a, const Mesh::FaceTypeP& b);
    // Blocks of about 256 cells: an axis of up to 383 nodes is one block, a longer one is cut
    // into blocks of 192 to 320 cells, all equal but the last.
    static vector3<int> blockSizeFor(const vector3<int>& gridSize);

private:
    void checkGrid() const;
    void evaluateBlock(const SPSS& surface,
                       const vector3<float>& origin,
                       const vector3<int>& offset,
                       const vector3<int>& nodeCounts,
                       float* samples,
                       std::vector<std::vector<MlsNeighbour>>& scratch) const;
};

}  // namespace quarvel
