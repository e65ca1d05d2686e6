#pragma once

#include "camera/camera_transform.h"
#include "core/bbox.h"
#include "dense/camera_cell_fusion.h"
#include "document/mesh/color_array.h"
#include "image/channel_layout.h"

#include <map>
#include <memory>

namespace quarvel {

class Camera;
class GraphCutsTriangulation;
class MeshModel;
class ProgressCallback;

// One camera's depth map as oriented points (chunk coordinates) with one weight and, optionally,
// one colour per point: the input of GraphCutsTriangulationBuilder::addDepthMap.
using DepthMapPoints = FusedCameraPoints;

// Builds a closed surface from depth maps: the points of all depth maps accumulate in one 3D
// Delaunay triangulation, near points of different cameras merging when they agree in every
// camera that saw them; buildMesh then weighs cells and facets by the lines of sight, labels the
// cells inside or outside by a minimum s-t cut and extracts the facets between the two labels.
//
// Owned (shared) by the depth-map fusion pipeline, which calls reset, optionally setColorFormat,
// addDepthMap once per camera and then buildMesh. Calls must not overlap; each call runs its own
// OpenMP loops, and its results do not depend on the thread count.
class GraphCutsTriangulationBuilder {
public:
    GraphCutsTriangulationBuilder();
    ~GraphCutsTriangulationBuilder();
    GraphCutsTriangulationBuilder(const GraphCutsTriangulationBuilder&) = delete;
    GraphCutsTriangulationBuilder& operator=(const GraphCutsTriangulationBuilder&) = delete;

    // Wall-clock seconds spent in addDepthMap and its stages, accumulated.
    double totalTime = 0;
    double searchTime = 0;
    double mergeTime = 0;
    double insertTime = 0;

    std::shared_ptr<GraphCutsTriangulation> triangulation;
    // Every camera that contributed points, and its transform, by camera key.
    std::map<unsigned, std::shared_ptr<Camera>> cameras;
    std::map<unsigned, CameraTransform> cameraTransforms;
    // One element per coloured vertex; 0 channels means the builder keeps no colours.
    ColorArray colors;

    float mergeTolerance = 2.0f;    // pixels
    bool strictMasks = false;       // cells seen only over masked-out pixels become outside
    bool visibilityFilter = false;  // drop surface pieces that face away from their cameras
    float sigmaFactor = 2.0f;       // visibility sigma in median edge lengths
    float surfaceWeight = 1.0f;     // weight of the surface-quality terms of the cut

    // Replaces the triangulation by an empty one and zeroes the times; cameras and colours stay.
    void reset();
    // The data type and channel layout the vertex colours are kept in; call before the first
    // depth map (colours kept so far are dropped).
    void setColorFormat(int data_type, ChannelLayout layout);

    // Merges one camera's points: each point joins its nearest existing vertex when both project
    // within mergeTolerance pixels of each other in every camera of that vertex and in this one,
    // else it becomes a new vertex. Points of one call never merge with each other. Points with
    // a non-finite coordinate are skipped. Colours in another format are converted first.
    // null_camera for an empty camera; std::invalid_argument when the weights (or the colours,
    // when given) are not one per point; aborted from progress.
    void addDepthMap(const std::shared_ptr<Camera>& camera,
                     const DepthMapPoints& points,
                     const ProgressCallback& progress);
    void addCameraPoints(const std::shared_ptr<Camera>& camera,
                         const DepthMapPoints& points,
                         const ProgressCallback& progress) {
        addDepthMap(camera, points, progress);
    }

    // The whole run: cages around camera centres outside the points, visibility weights, strict
    // masks, weak support, minimum cut, label repair, extraction of the surface inside region,
    // optional camera-facing filter, topology fixing and decimation to a quarter of the faces.
    // The model receives the new mesh only when the run succeeds; permanent_error "Empty surface"
    // (model untouched) when no surface comes out, std::invalid_argument for settings out of
    // range, std::runtime_error "Integer overflow!" past 2^31 - 1 cells, aborted from progress.
    void buildMesh(MeshModel& model,
                   const ProgressCallback& progress,
                   oriented_bbox3<double> region);
};

}  // namespace quarvel
