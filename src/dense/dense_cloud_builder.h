#pragma once

#include "camera/calibration.h"
#include "core/bbox.h"
#include "core/matrix.h"
#include "dense/depth_image.h"
#include "document/band.h"
#include "document/element_list.h"
#include "image/channel_layout.h"
#include "image/typed_image.h"

#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quarvel {

class Camera;
class DenseCloud;
class DensePoints;
class DepthMaps;
class Frame;
class PointCloud;
class ProgressCallback;

// One dense cloud build: the settings of the task, the working volume, one volume per camera
// taking part, and the depth and weight images of the region being processed. Every stage of
// the build (camera selection, regions, filtering, extraction) is one of its operations. Built
// on the caller's stack per frame; its stages run their own parallel loops and are not to be
// called from several threads at once.
class DenseCloudBuilder {
public:
    // The part of space a camera's depth map covers: a pyramid from the camera centre over the
    // rectangle of valid pixels, pushed out to the largest depth.
    struct CameraVolume {
        float x0 = 3.4028235e38f;
        float y0 = 3.4028235e38f;
        float x1 = -3.4028235e38f;
        float y1 = -3.4028235e38f;
        float maxDepth = 0;
        matrix4x4<double> transform;
        Calibration calibration;

        // The apex, then the corners (x0, y0), (x0, y1), (x1, y0), (x1, y1) at maxDepth.
        std::vector<vector3<double>> points() const;
        bool intersects(const oriented_bbox3<double>& box) const;
        bool intersects(const CameraVolume& other) const;
    };

    std::map<unsigned, CameraVolume> cameraVolumes;
    std::map<unsigned, std::shared_ptr<DepthImage>> depthImageCache;
    std::map<unsigned, typed_image<float>> imageCache;
    oriented_bbox3<double> region;
    bool filterDepth = true;
    double resolution = 0;
    double density = 100;
    int maxNeighbors = -1;
    bool pointColors = true;
    ChannelLayout colorLayout;
    std::vector<Band> bands;
    int colorDataType = 0;

    // The task's "density" (percent), "max_neighbors" and "point_colors".
    DenseCloudBuilder(double density = 100, int max_neighbors = -1, bool point_colors = true);

    // The accumulation cell edge: resolution / sqrt(density / 100).
    double cellSize() const;

    // The frame's depth maps as a new dense cloud in chunk coordinates, not attached to the
    // frame: camera selection, regions, filtering and extraction region by region, merged into
    // one block. null_depth_maps, "Zero resolution", "Empty region list", "Empty point list";
    // the first failure of any worker (a cancellation among them) after every loop has ended.
    std::shared_ptr<DenseCloud> buildDenseCloud(const std::shared_ptr<Frame>& frame,
                                                const std::shared_ptr<DepthMaps>& depth_maps,
                                                const ProgressCallback& progress);

    // Camera selection: region, cameraVolumes, resolution and the colour format. null_chunk.
    void selectCameras(const std::shared_ptr<Frame>& frame,
                       const std::shared_ptr<DepthMaps>& depth_maps,
                       const ProgressCallback& progress);
    // Keys of the enabled, aligned cameras with a volume that meets the box.
    std::set<unsigned> camerasForBox(const std::shared_ptr<Frame>& frame,
                                     const oriented_bbox3<double>& box,
                                     bool verbose) const;
    // Adds to keys every listed camera other than camera whose volume meets camera's.
    void overlappingCameras(const std::vector<std::shared_ptr<Camera>>& cameras,
                            const Camera& camera,
                            std::set<unsigned>& keys) const;
    // An empty block framed on the region seen under m^-1, with the builder's colour format.
    std::shared_ptr<DensePoints> createPoints(const matrix4x4<double>& m) const;

    std::vector<oriented_bbox3<double>> regions(const std::shared_ptr<Frame>& frame,
                                                const std::shared_ptr<DepthMaps>& depth_maps) const;
    // Cuts box into tiles of about cells_per_tile accumulation cells per edge, x fastest.
    void splitBox(const oriented_bbox3<double>& box,
                  unsigned cells_per_tile,
                  std::vector<oriented_bbox3<double>>& out) const;
    void processRegion(const std::shared_ptr<Frame>& frame,
                       const std::shared_ptr<DepthMaps>& depth_maps,
                       const std::shared_ptr<DensePoints>& points,
                       const oriented_bbox3<double>& box,
                       const matrix4x4<double>& m,
                       const ProgressCallback& progress);

    // Depth image of a camera (from the cache, else decoded); null without photo or depth map.
    std::shared_ptr<DepthImage> loadDepthImage(const std::shared_ptr<Camera>& camera,
                                               const DepthMaps& depth_maps) const;
    typed_image<float> weightImage(const std::shared_ptr<Camera>& camera,
                                   const std::shared_ptr<DepthImage>& depth) const;
    void preloadDepth(const std::shared_ptr<Frame>& frame,
                      const std::set<unsigned>& keys,
                      const DepthMaps& depth_maps);
    // Filters every camera's depth map against its neighbours, empties the caches and
    // extracts the points into the block. null_point_cloud without tie points.
    void filterRegion(const std::shared_ptr<Frame>& frame,
                      const std::set<unsigned>& keys,
                      const oriented_bbox3<double>& box,
                      const std::shared_ptr<DensePoints>& points,
                      const matrix4x4<double>& m,
                      const DepthMaps& depth_maps,
                      const ProgressCallback& progress);
    std::shared_ptr<DepthImage> filterDepthMap(const std::shared_ptr<Frame>& frame,
                                               const std::set<unsigned>& candidates,
                                               unsigned key,
                                               const PointCloud& point_cloud,
                                               const DepthMaps& depth_maps);
    void warpNeighbors(const std::vector<std::shared_ptr<DepthImage>>& sources,
                       const std::vector<typed_image<float>>& source_weights,
                       const std::vector<std::shared_ptr<DepthImage>>& warped_depth,
                       const std::vector<typed_image<float>>& warped_weights) const;

    void extractPoints(const std::shared_ptr<Frame>& frame,
                       const std::vector<std::shared_ptr<Camera>>& cameras,
                       const std::vector<std::shared_ptr<DepthImage>>& depth_images,
                       const oriented_bbox3<double>& box,
                       const std::shared_ptr<DensePoints>& points,
                       const matrix4x4<double>& m,
                       const ProgressCallback& progress);
    // One region of a network build, its depth maps read from the asset: a new block with the
    // region's points. null_depth_map for a selected camera without a depth map.
    std::shared_ptr<DensePoints> extractRegionPoints(const std::shared_ptr<Frame>& frame,
                                                     const DepthMaps& depth_maps,
                                                     const oriented_bbox3<double>& box,
                                                     const matrix4x4<double>& m,
                                                     const ProgressCallback& progress);
    void accumulatePoints(const std::vector<std::shared_ptr<Camera>>& cameras,
                          std::vector<typed_image<float>>& depth_views,
                          const std::vector<any_image>& colors,
                          const std::vector<Calibration>& calibrations,
                          const oriented_bbox3<double>& box,
                          const std::shared_ptr<DensePoints>& points,
                          const matrix4x4<double>& m,
                          const ProgressCallback& progress);
    void accumulateTile(const std::vector<std::shared_ptr<Camera>>& cameras,
                        const std::vector<typed_image<float>>& depth_views,
                        const std::vector<typed_image<float>>& weights,
                        const std::vector<any_image>& colors,
                        const std::vector<Calibration>& calibrations,
                        const oriented_bbox3<double>& tile,
                        const std::shared_ptr<DensePoints>& points,
                        const matrix4x4<double>& m,
                        const ProgressCallback& progress);
    // Photo colours of the depth view; clears depth pixels whose point misses the photos.
    any_image cameraColors(const std::shared_ptr<Camera>& camera,
                           typed_image<float>& depth,
                           const Calibration& calibration) const;

    // The builder's state for the later subtasks of a network build, written to a temporary
    // file beside path and moved over it. file_io_error "Can't create file: ", "Can't save
    // dense cloud data: " and the path.
    void saveData(const std::string& path) const;
    void writeData(std::ostream& out) const;
    // Restores the state saveData wrote; file_io_error "Can't load dense cloud data: " and the
    // path for a file that is short, damaged or holds values no build can use.
    void loadData(const std::string& path);
    // False, leaving the builder unchanged, for a failed stream or a damaged file: every count
    // is checked against the bytes left in the stream before it sizes anything.
    [[nodiscard]] bool readData(std::istream& in);

    // Build settings and depth-map settings into the cloud's metadata, bands and data type.
    void storeMeta(const std::shared_ptr<DepthMaps>& depth_maps, DenseCloud& cloud) const;
};

// The volume of a depth image: bounding rectangle of its valid pixels and its largest depth.
DenseCloudBuilder::CameraVolume cameraVolumeFromDepthImage(const DepthImage& image);

// Adds to sum the footprint (depth / f times the transform's scale) and to count the number of
// valid pixels whose point lies in the box; pixels below the weight threshold are skipped.
void sumRegionFootprints(const DepthImage* image,
                         const oriented_bbox3<double>& box,
                         double& sum,
                         uint64_t& count,
                         float threshold);

// The candidates (by key) that best triangulate their common tie points with the reference:
// sorted by pairTriangulationScore, limit of them kept (all for a negative limit).
std::set<unsigned> selectNeighborCameras(const std::shared_ptr<Frame>& frame,
                                         const std::shared_ptr<Camera>& reference,
                                         const std::set<unsigned>& candidates,
                                         const PointCloud& point_cloud,
                                         int limit);

// A depth map's frame camera without distortion terms (P3, P4 not looked at) becomes type 0, so
// that later stages take their pinhole paths.
void normalizeCameraType(Calibration& calibration);

// Frames an empty point block on a box so that the position step inside a deepest node is the
// resolution: root cube 256 x resolution x 2^k at the box's minimum corner. permanent_error
// "Zero resolution" for a resolution of 0 or less.
void fitGrid(DensePoints& points, const bbox3<double>& box, double resolution);

}  // namespace quarvel
