#pragma once

#include "camera/camera_transform.h"
#include "camera/gpu_calibration.h"
#include "core/bbox.h"
#include "core/matrix.h"
#include "dense/depthmaps/common_points.h"
#include "dense/depthmaps/depth_map_warp.h"
#include "dense/depthmaps/task_build_depth_maps_params.h"
#include "document/pointcloud/point_cloud.h"
#include "gpu/context.h"
#include "image/typed_image.h"

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace quarvel {

class Camera;
class CameraPairGraph;
class DepthMapBuilderCache;
class DisparityRangeEstimator;
class Frame;
class Marker;
class PointCloud;
class PointCloudCache;
class ProgressCallback;
struct StereoPrivate;

// The parameters of one depth-map run. A caller that runs several builders copies this block
// from a prototype into each; it does not change while work items are planned or processed.
struct DepthMapBuilderParams {
    int downscale = 1;  // depth-map resolution = photo resolution / downscale
    int p1 = 40;        // stereo penalty of a disparity change of one
    int p2 = 2000;      // stereo penalty of larger disparity changes
    int allCameras = 1;
    float filterThreshold = 0;
    bool removeSmallSegments = true;
    float holesThreshold = 0;
    float sigmaDepth = 0;
    float sigmaSpace = 0;
    int imageCacheSize = 0;  // MiB; 0 lets the photo cache choose
    int pointThreshold = 100;
    oriented_bbox3<double> region;  // three zero sizes: no region
    bool optimizeRange = false;
    bool enableHierarchical = true;
    int maxGpuMultiplier = 2;
    float dogFilterThreshold = -2.0f;
    int maxNeighbors = -1;  // 0 or negative: no limit
    bool gpuSelfCheck = false;
    bool useMarkers = true;
};

// Turns the aligned photos of one frame into depth maps. Holds the run's parameters, the
// statistics of its stereo matching, the GPU context of its device and the run's photo cache.
// Planning (buildWorkItem) only reads the builder and may run on many threads at once; processing
// uses one builder from one thread at a time, several builders sharing the photo cache.
class DepthMapBuilder {
public:
    // One rectified stereo pair of a reference camera with one partner.
    struct WarpPair {
        std::uint32_t cameraKey = 0;
        std::uint32_t partnerKey = 0;
        // Rectified camera to chunk: the pair's common rectified orientation at each centre.
        matrix4x4<double> transform;
        matrix4x4<double> partnerTransform;
        WarpCalib calib;
        WarpCalib partnerCalib;
        int width = 0;  // of both rectified images
        int height = 0;
        int minDisparity = 0;
        int numDisparities = 0;
        double angle = 0;  // radians
    };

    // The job of one camera: its stereo pairs in the order the partners were accepted.
    struct WorkItem {
        std::uint32_t cameraKey = 0;
        std::vector<WarpPair> pairs;
    };

    DepthMapBuilderParams params;

    DepthMapBuilder();
    // Takes the parameters and statistics, shares the GPU context data and the photo cache.
    DepthMapBuilder(const DepthMapBuilder& other);
    DepthMapBuilder& operator=(const DepthMapBuilder&) = delete;
    ~DepthMapBuilder();

    // Whether the stereo engine holds its GPU matchers (the builder is bound to a device).
    bool usesGpu() const;

    // Fills the parameter block from the task and the frame's chunk. null_chunk without a chunk,
    // std::runtime_error "Unsupported filter mode", permanent_error "Empty region".
    void setupParameters(const TaskBuildDepthMapsParams& task, const std::shared_ptr<Frame>& frame);
    // Binds the builder to a device once, before its first pair; `budget` is the device memory
    // in bytes this builder's stereo matching may use.
    void useCudaDevice(int device, std::size_t budget);
    void useOpenCLDevice(cl_device_id device, std::size_t budget);
    void useProcessor();
    // Stereo work per second of matching; 0 before any matching.
    float throughput() const;
    std::int64_t cpuFallbackCount() const { return static_cast<std::int64_t>(cpu_fallbacks_); }

    std::int64_t workCount() const { return work_count_; }
    std::uint64_t cpuFallbacks() const { return cpu_fallbacks_; }
    double stereoTime() const { return stereo_time_; }
    const gpu::Context& gpuContext() const { return gpu_context_; }
    const std::shared_ptr<DepthMapBuilderCache>& cache() const { return cache_; }
    void setCache(std::shared_ptr<DepthMapBuilderCache> cache);

    // --- Frame preparation ---

    // Enabled, aligned cameras of the chunk's primary channel; empty without a chunk.
    static std::set<std::uint32_t> usableCameraKeys(const std::shared_ptr<Frame>& frame);
    // The keys whose cameras see the region (all of them without a region).
    std::set<std::uint32_t> camerasInRegion(const std::shared_ptr<Frame>& frame,
                                            const std::set<std::uint32_t>& keys) const;
    std::set<std::uint32_t> camerasInRegion(const std::shared_ptr<Frame>& frame) const;
    // Replaces point and projection lists that are not in ascending track order by sorted
    // copies, reporting what it fixed on the standard output.
    static void sortPointCloud(const std::shared_ptr<Frame>& frame,
                               const std::set<std::uint32_t>& keys,
                               PointCloudCache& cache);
    void processMatches(const std::shared_ptr<Frame>& frame,
                        const std::set<std::uint32_t>& keys,
                        CameraPairGraph& graph,
                        PointCloudCache& cache) const;
    static void trackPoints(const std::shared_ptr<PointCloud>& cloud, TrackPointTable& table);

    // --- Planning ---

    // Chooses the partners of `camera` among the candidates and sets up one rectified pair per
    // accepted partner. Only reads the builder.
    void buildWorkItem(const std::shared_ptr<Frame>& frame,
                       const std::vector<std::shared_ptr<Camera>>& candidates,
                       const std::shared_ptr<Camera>& camera,
                       WorkItem& item,
                       DisparityRangeEstimator& estimator,
                       const CameraPairGraph& graph,
                       const TrackPointTable& track_points,
                       PointCloudCache& cache) const;
    static std::vector<std::shared_ptr<Marker>> markersOnCamera(
        const std::shared_ptr<Frame>& frame, const std::shared_ptr<Camera>& camera);
    // Whether the pair's depth frustum can reach the region; always true without a region and
    // for the all-around rectified models.
    static bool pairMeetsRegion(const WarpPair& pair, const oriented_bbox3<double>& region);
    // Sets the pair up in its common rectified geometry, or rejects it (false, pair untouched).
    // null_camera for a null camera.
    bool rectifyPair(const std::shared_ptr<Camera>& camera1,
                     const std::shared_ptr<Camera>& camera2,
                     const std::vector<vector3<float>>& tie_points,
                     const std::vector<vector3<float>>& marker_points,
                     WarpPair& pair,
                     DisparityRangeEstimator& estimator) const;
    bool rectifyPair(const CameraTransform& camera1,
                     const CameraTransform& camera2,
                     std::uint32_t key1,
                     std::uint32_t key2,
                     const std::vector<vector3<float>>& tie_points,
                     const std::vector<vector3<float>>& marker_points,
                     WarpPair& pair,
                     DisparityRangeEstimator& estimator) const;

    // --- Processing (one thread at a time per builder) ---

    // The camera model of a camera's depth map: undistorted, at the run's downscale, over the
    // camera's valid image region.
    static Calibration depthMapCalibration(const CameraTransform& camera, int downscale);
    // One pair's depth map in the rectified view of its reference camera: distances along the
    // rays (0 = none). Photos as the photo cache holds them. Throws "Wrong warp size",
    // null_camera, null_image and "Can't calculate disparity".
    void computePairDepth(const std::shared_ptr<Frame>& frame,
                          const WarpPair& pair,
                          const any_image& photo,
                          const any_image& partner_photo,
                          DepthMapBuffer& depth,
                          const TrackPointTable& track_points,
                          PointCloudCache& cache,
                          const ProgressCallback& progress);
    // Distances from the camera centre to its tie points on a w x h grid over the photo, holes
    // interpolated; for rolling-shutter rectification.
    static typed_image<float> tiePointDistanceImage(const std::shared_ptr<Camera>& camera,
                                                    std::size_t w,
                                                    std::size_t h,
                                                    const TrackPointTable& track_points,
                                                    const PointCloud::Projections& projections);
    void disparityToDepth(DepthMapBuffer& depth,
                          const matrix4x4<double>& transform,
                          const matrix4x4<double>& partner_transform,
                          const WarpCalib& calib,
                          const WarpCalib& partner_calib);
    void disparityToDistance(DepthMapBuffer& depth,
                             const matrix4x4<double>& transform,
                             const matrix4x4<double>& partner_transform,
                             const WarpCalib& calib,
                             const WarpCalib& partner_calib);
    // The photo resampled into the rectified camera (`rectified` its camera-to-chunk transform)
    // on the bound OpenCL device, else on the processor; see rectifyImage.
    static any_image rectifyForPair(const any_image& photo,
                                    const CameraTransform& camera,
                                    const matrix4x4<double>& rectified,
                                    const WarpCalib& calib,
                                    const typed_image<float>& distances);
    void filterFrameBorders(DepthMapBuffer& depth,
                            const Camera& camera,
                            const typed_image<unsigned char>& mask,
                            int border,
                            float invalid);
    // Resamples a depth map into another view of the same centre; the destination's size,
    // model and transform are set and its samples allocated beforehand.
    void warpDepthMap(const DepthMapBuffer& source, DepthMapBuffer& destination);

    // One warped depth map per pair of the item, appended in pair order; small segments
    // removed when the filter asks for it.
    void processWorkItem(const std::shared_ptr<Frame>& frame,
                         const WorkItem& item,
                         std::vector<std::shared_ptr<DepthMapBuffer>>& maps,
                         const TrackPointTable& track_points,
                         PointCloudCache& cache,
                         const ProgressCallback& progress);
    // The merged depth map of the item's camera. "Empty image pairs list" for an item without
    // pairs, before any photo is read.
    void buildDepthMap(const std::shared_ptr<Frame>& frame,
                       const WorkItem& item,
                       DepthMapBuffer& depth,
                       const TrackPointTable& track_points,
                       PointCloudCache& cache,
                       const ProgressCallback& progress);
    // One pair's depth map, warped into the reference camera's depth-map geometry.
    void buildPairDepthMap(const std::shared_ptr<Frame>& frame,
                           const WarpPair& pair,
                           DepthMapBuffer& depth,
                           const TrackPointTable& track_points,
                           PointCloudCache& cache,
                           const ProgressCallback& progress);

private:
    std::int64_t work_count_ = 0;
    std::uint64_t cpu_fallbacks_ = 0;
    double stereo_time_ = 0;
    gpu::Context gpu_context_;
    std::unique_ptr<StereoPrivate> stereo_;
    std::shared_ptr<DepthMapBuilderCache> cache_;
};

}  // namespace quarvel
