#pragma once

#include "core/bbox.h"
#include "core/matrix.h"
#include "core/vector.h"

#include <memory>
#include <set>
#include <vector>

namespace quarvel {

class Frame;
class MeshModel;
class PoissonPointStream;
class PoissonSolver;
class ProgressCallback;

// Builds a mesh model by screened Poisson reconstruction from a frame's tie points, one level
// of its dense cloud, or existing models. The reconstruction cube is aligned with the region
// (longest extent on the third axis), its cell size and depth come from the source's point
// spacing, and the result is written in chunk coordinates, cropped to the region. Run one of
// the init functions, then buildModel. One thread at a time.
class MeshBuilderPoisson {
public:
    MeshBuilderPoisson();
    ~MeshBuilderPoisson();

    std::shared_ptr<PoissonSolver> solver;
    matrix3x3<double> axes = matrix3x3<double>::identityMatrix();  // columns: box axes
    vector3<double> center;
    vector3<double> size;
    double cellSize = 0;  // 0: derived from the source
    int depth = 0;
    float samplesPerNode = 1.0f;
    bool clip = false;
    float pointWeight = 4.0f;
    int denseLevel = -1;  // negative: the finest level
    float trimValue = 0;

    // Takes the region unless one is set already; permanent_error "Empty region" when none is.
    void setRegion(const oriented_bbox3<double>& region);
    void initSolver(PoissonPointStream& stream, const ProgressCallback& progress);
    void toChunkCoordinates(std::vector<vector3<float>>& vertices) const;
    // Writes the surface into model only once it exists: permanent_error "Empty surface" (model
    // untouched) when the samples give no surface inside the region.
    void buildModel(MeshModel& model, const ProgressCallback& progress);

    void initFromPointCloud(Frame& frame, const ProgressCallback& progress);
    void initFromDenseCloud(Frame& frame,
                            const std::set<int>& classes,
                            const ProgressCallback& progress);
    void initFromModels(const oriented_bbox3<double>& region,
                        const std::vector<std::shared_ptr<MeshModel>>& models,
                        const ProgressCallback& progress,
                        float areaFactor);

    // The octree depth that covers a grid of g cells along its longest axis: 0 below 2 cells,
    // else the smallest d with 2^d >= g, at most 15.
    static int depthForGrid(int64_t g);

private:
    oriented_bbox3<double> regionBox() const;
    void depthFromCell(double cell);
};

}  // namespace quarvel
