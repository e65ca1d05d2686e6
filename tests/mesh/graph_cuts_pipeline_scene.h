#pragma once

// Scenes for the graph-cut meshing pipeline: true depth images of the graph-cut test shapes, a
// provider that hands them out the way the real ones do, and the rendered terrain chunk whose
// depth maps are computed by stereo matching.

#include "core/bbox.h"
#include "dense/depth_image.h"
#include "dense/depthmaps/task_build_depth_maps_params.h"
#include "document/camera.h"
#include "document/mesh/mesh.h"
#include "graph_cuts_scene.h"
#include "mesh/generation/graph_cuts_mesh_builder.h"
#include "support/terrain_scene.h"

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace quarvel {
namespace test {

// The camera's depth map of the sphere or the box of a graph-cut scene, at the photo's size
// divided by downscale: depth along the viewing axis of each pixel centre, 0 where the ray
// misses.
std::shared_ptr<DepthImage> shapeDepthImage(GcShape shape, const Camera& camera, int downscale);

// A provider of true depth images on one thread of its own, as the model task's provider
// behaves: one item per key taken, in order, `depths` closed once `keys` is drained, a failure
// stored in both queues. `image` makes the image of a key (null: an item without image); it may
// throw to make the provider fail at that key.
class FunctionDepthProvider : public GraphCutsMeshBuilder::DepthMapsProvider {
public:
    using ImageFunction = std::function<std::shared_ptr<DepthImage>(unsigned key)>;

    explicit FunctionDepthProvider(ImageFunction image) : image_(std::move(image)) {}
    ~FunctionDepthProvider() override;

    void start(std::shared_ptr<BlockingQueue<unsigned>> keys,
               std::shared_ptr<BlockingQueue<MergedDepthImageWithKey>> depths) override;
    void join() override;

    // Keys taken, in order; read after join.
    std::vector<unsigned> taken;
    bool started = false;
    std::atomic<bool> running{false};
    // Thrown by start() itself when set.
    bool failStart = false;
    // When not negative, the thread fails ("Depth map broke") this many milliseconds after the
    // start without taking a key.
    int failBeforeKeysMs = -1;

private:
    void run();

    ImageFunction image_;
    std::shared_ptr<BlockingQueue<unsigned>> keys_;
    std::shared_ptr<BlockingQueue<MergedDepthImageWithKey>> depths_;
    std::thread thread_;
};

// The two halves of the Hausdorff distance between a mesh and the true surface: the largest
// `distance` to the truth of the mesh's vertices and face centres that pass `keep`, and the
// largest distance (capped at cap) from the true-surface samples that pass it to the mesh.
struct MeshDistances {
    double toTruth = 0;
    double toMesh = 0;
};
MeshDistances meshDistances(const Mesh& mesh,
                            const std::function<double(const vector3<double>&)>& distance,
                            const Mesh& samples,
                            double cap,
                            const std::function<bool(const vector3<double>&)>& keep);

// Both meshes hold the same vertices, faces and colours, bit for bit.
bool sameMesh(const Mesh& a, const Mesh& b);

// The rendered terrain chunk of the depth-map tests (3 x 2 cameras 40 m above the ground, 8 m
// apart, 320 x 240 photos held in memory) with the task of a half-resolution run. Drawing the
// photos dominates a short run: without `photos` the cameras get none.
struct RenderedTerrain {
    TerrainScene scene;
    TaskBuildDepthMapsParams task;
    std::set<unsigned> keys;
    // The ground inside the cameras' common view, where the mesh is built and compared.
    oriented_bbox3<double> inner;

    explicit RenderedTerrain(bool photos = true);
};

// A camera's true depth map of that terrain at the photo's size divided by downscale.
std::shared_ptr<DepthImage> terrainDepthImage(const Camera& camera, int downscale);
// Vertical distance to the terrain of RenderedTerrain: an upper bound of the true one.
double terrainDistance(const vector3<double>& p);
// Points of that terrain on a grid of about `spacing` over the box's horizontal extent.
std::shared_ptr<Mesh> terrainSamples(const oriented_bbox3<double>& box, double spacing);

}  // namespace test
}  // namespace quarvel
