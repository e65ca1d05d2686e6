#pragma once

#include "core/bbox.h"
#include "core/matrix.h"
#include "core/vector.h"
#include "document/dense/dense_tree.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace quarvel {

class DenseCloud;
class DenseReader;
class Mesh;
class MeshModel;
class PointCloud;

// An oriented, coloured sample point.
struct PoissonSample {
    vector3<float> position;
    vector3<float> normal;
    vector3<unsigned char> color;
};

// The source of oriented points for the Poisson solver; rewound between its passes.
class PoissonPointStreamInterface {
public:
    virtual ~PoissonPointStreamInterface() = default;
    virtual void reset() = 0;
    // The next accepted point; false once the stream is exhausted (and again until reset).
    virtual bool nextPoint(vector3<float>& position,
                           vector3<float>& normal,
                           vector3<unsigned char>& color) = 0;
};

// Streams the tie points of a frame, one level of a dense cloud or the vertices of mesh models
// as oriented points mapped into the solver's unit cube, dropping points outside the region
// box. Points leave with positions in unit-cube coordinates and normals turned into the region
// axes. Non-finite positions or normals are dropped too, so a broken cloud never reaches the
// solver. One thread at a time; the sources must outlive the stream.
class PoissonPointStream : public PoissonPointStreamInterface {
public:
    // Tie points with normals towards the aligned cameras that observe them.
    explicit PoissonPointStream(PointCloud* cloud);
    // The points of one node-tree level of a dense cloud bound to reader.
    PoissonPointStream(DenseReader* reader, DenseCloud* cloud, int level);
    // Vertices of private copies of the models' meshes, with faces split until every edge is
    // shorter than max_edge (negative: no splitting).
    PoissonPointStream(const std::vector<std::shared_ptr<MeshModel>>& models, double max_edge);
    ~PoissonPointStream() override;

    // region in chunk coordinates (axes as columns of rotation); box as min x, y, z then max;
    // axes row-major, row k the k-th region axis.
    void setUnitCubeTransform(const oriented_bbox3<double>& region,
                              const vector3<float>& origin,
                              const float box[6],
                              float scale,
                              const float axes[9]);
    // Only the classes whose entries are non-zero pass; an empty mask passes every class.
    void setClassMask(std::vector<uint8_t> mask) { classMask = std::move(mask); }

    bool toUnitCube(const PoissonSample& in,
                    vector3<float>& position,
                    vector3<float>& normal,
                    vector3<unsigned char>& color) const;

    void reset() override;
    bool nextPoint(vector3<float>& position,
                   vector3<float>& normal,
                   vector3<unsigned char>& color) override;

    const std::vector<PoissonSample>& sparse() const { return sparsePoints; }

private:
    struct WalkState {
        int nodeId;
        int childSlot;
        vector3<double> nodeMin, nodeMax;
    };

    void startWalk();
    void loadNextNode();
    void nextNode();
    bool advanceToSibling();
    void prepareMesh();

    oriented_bbox3<double> region;
    vector3<float> origin;
    float axes[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    float scale = 0;
    vector3<float> boxMin;
    vector3<float> boxMax;
    uint64_t elementIndex = 0;
    uint64_t meshIndex = 0;

    PointCloud* pointCloud = nullptr;
    std::vector<PoissonSample> sparsePoints;

    DenseReader* reader = nullptr;
    DenseCloud* denseCloud = nullptr;
    int level = 0;
    WalkState walk{-1, -1, {}, {}};
    std::vector<WalkState> stack;
    DenseTree::NodeData nodeData;
    bool nodeLoaded = false;
    matrix3x3<double> normalRotation = matrix3x3<double>::identityMatrix();
    matrix3x3<double> pointScale = matrix3x3<double>::identityMatrix();
    double uniformScale = 1;
    matrix4x4<double> cloudMatrix = matrix4x4<double>::identityMatrix();
    vector3<double> pointOffset;
    std::vector<uint8_t> classMask;

    std::vector<std::shared_ptr<Mesh>> meshes;
    double maxEdge = 0;
    std::vector<vector4<float>> normalSums;
    std::vector<vector3<unsigned char>> vertexColours;
};

}  // namespace quarvel
