#include "dense/depthmaps/depth_map_builder.h"

#include "core/exceptions.h"
#include "core/progress.h"
#include "dense/best_neighbors.h"
#include "dense/depthmaps/camera_pair_graph.h"
#include "dense/depthmaps/depth_map_builder_cache.h"
#include "dense/depthmaps/depth_map_merge.h"
#include "dense/depthmaps/depth_map_warp.h"
#include "dense/depthmaps/disparity_range_estimator.h"
#include "dense/depthmaps/pair_depth_conversion.h"
#include "dense/depthmaps/stereo_rectification.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/marker.h"
#include "document/pointcloud/point_cloud.h"
#include "document/pointcloud/point_cloud_cache.h"
#include "gpu/context.h"
#include "gpu/gpu_exception.h"
#include "gpu/gpu_settings.h"
#include "gpu/shared_device_buffer.h"
#include "image/fill_no_data.h"
#include "stereo/gpu/depth_builder_kernels.h"
#include "stereo/gpu/hierarchical_stereo.h"
#include "stereo/stereo_gpu.h"
#include "stereo/stereo_private.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstddef>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <utility>

namespace quarvel {

namespace {

constexpr double kPi = 3.14159265358979323846;

double secondsSince(std::chrono::steady_clock::time_point start) {
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return s < 0 ? 0 : s;
}

// Scale of a photo's film-to-pixel mapping; 1 for an ordinary photo.
double pixelScale(const matrix3x3<double>& m) {
    const double sum =
        m(0, 0) * m(0, 0) + m(0, 1) * m(0, 1) + m(1, 0) * m(1, 0) + m(1, 1) * m(1, 1);
    return sum > 0 ? std::sqrt(sum / 2) : 0;
}

matrix3x3<double> calibrationMatrix(const Calibration& k) {
    return {k.f + k.b1,
            k.b2,
            static_cast<double>(k.width) / 2 + k.cx,
            0,
            k.f,
            static_cast<double>(k.height) / 2 + k.cy,
            0,
            0,
            1};
}

}  // namespace

DepthMapBuilder::DepthMapBuilder() : stereo_(std::make_unique<StereoPrivate>()) {}

DepthMapBuilder::DepthMapBuilder(const DepthMapBuilder& other)
    : params(other.params),
      work_count_(other.work_count_),
      cpu_fallbacks_(other.cpu_fallbacks_),
      stereo_time_(other.stereo_time_),
      gpu_context_(other.gpu_context_),
      stereo_(std::make_unique<StereoPrivate>()),
      cache_(other.cache_) {
    // An engine of its own that shares the prototype's GPU matchers.
    stereo_->gpu = other.stereo_->gpu;
    stereo_->hierarchicalGpu = other.stereo_->hierarchicalGpu;
}

DepthMapBuilder::~DepthMapBuilder() {
    cache_.reset();
    stereo_.reset();
}

bool DepthMapBuilder::usesGpu() const {
    return stereo_ && stereo_->hasGpu();
}

void DepthMapBuilder::setupParameters(const TaskBuildDepthMapsParams& task,
                                      const std::shared_ptr<Frame>& frame) {
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    if (!chunk) throw null_chunk();
    const bool stereo_pair = chunk->isStereoPair();
    params.downscale = task.downscale;
    params.imageCacheSize = task.image_cache_size;
    params.optimizeRange = task.optimize_range;
    params.enableHierarchical = task.enable_hierarchical;
    params.maxGpuMultiplier = task.max_gpu_multiplier;
    params.dogFilterThreshold = task.dog_filter_threshold;
    params.region = chunk->region();
    params.allCameras = task.cameras.empty() ? 1 : 0;
    params.maxNeighbors = task.max_neighbors;
    params.gpuSelfCheck = gpuSelfCheck.load();
    if (stereo_pair) {
        // A single stereo photo pair: few tie points, and the whole overlap is wanted.
        params.pointThreshold = 10;
        params.sigmaDepth = 4.0f;
        params.sigmaSpace = 8.0f;
        params.holesThreshold = 0.001f;
    } else {
        params.pointThreshold = task.point_threshold;
    }
    struct FilterMode {
        int p2;
        float threshold;
        bool segments;
    };
    static const FilterMode modes[4] = {
        {200, 0.001f, false}, {800, 0.002f, false}, {2000, 0.005f, true}, {200, 0.0f, false}};
    if (task.filter_mode < 0 || task.filter_mode > 3)
        throw std::runtime_error("Unsupported filter mode");
    const FilterMode& mode = modes[task.filter_mode];
    params.p1 = 40;
    params.p2 = mode.p2;
    params.filterThreshold = mode.threshold;
    params.removeSmallSegments = mode.segments;
    if (regionIsEmpty(params.region)) throw permanent_error("Empty region");
}

void DepthMapBuilder::useCudaDevice(int device, std::size_t budget) {
    gpu_context_.setCudaDevice(device);
    stereo_->gpu = std::make_shared<StereoGpu>();
    stereo_->hierarchicalGpu = std::make_shared<HierarchicalStereoGpu>();
    stereo_->hierarchicalGpu->setMemoryLimit(budget);
}

void DepthMapBuilder::useOpenCLDevice(cl_device_id device, std::size_t budget) {
    gpu_context_.setOpenCLDevice(device);
    stereo_->gpu = std::make_shared<StereoGpu>();
    stereo_->hierarchicalGpu = std::make_shared<HierarchicalStereoGpu>();
    stereo_->hierarchicalGpu->setMemoryLimit(budget);
}

void DepthMapBuilder::useProcessor() {
    // A fresh handle refers to no device of its own.
    gpu_context_ = gpu::Context();
    stereo_->gpu.reset();
    stereo_->hierarchicalGpu.reset();
}

float DepthMapBuilder::throughput() const {
    if (stereo_time_ == 0) return 0;
    return static_cast<float>(static_cast<double>(work_count_) / stereo_time_);
}

void DepthMapBuilder::setCache(std::shared_ptr<DepthMapBuilderCache> cache) {
    cache_ = std::move(cache);
}

std::set<std::uint32_t> DepthMapBuilder::usableCameraKeys(const std::shared_ptr<Frame>& frame) {
    if (!frame) throw null_frame();
    // Enabled (1), aligned (2) and of the primary channel (0x20).
    return frame->cameraKeys(0x23);
}

std::set<std::uint32_t> DepthMapBuilder::camerasInRegion(
    const std::shared_ptr<Frame>& frame, const std::set<std::uint32_t>& keys) const {
    if (regionIsEmpty(params.region)) return keys;
    if (!frame) throw null_frame();
    std::set<std::uint32_t> result;
    for (const std::shared_ptr<Camera>& camera : frame->camerasByKeys(keys)) {
        const std::shared_ptr<CameraBase> base = camera->base();
        if (base && base->intersectsRegion(params.region))
            result.insert(static_cast<std::uint32_t>(camera->key()));
    }
    return result;
}

std::set<std::uint32_t> DepthMapBuilder::camerasInRegion(
    const std::shared_ptr<Frame>& frame) const {
    return camerasInRegion(frame, usableCameraKeys(frame));
}

void DepthMapBuilder::sortPointCloud(const std::shared_ptr<Frame>& frame,
                                     const std::set<std::uint32_t>& keys,
                                     PointCloudCache& cache) {
    if (!frame) throw null_frame();
    const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
    if (!cloud) return;
    const auto start = std::chrono::steady_clock::now();
    std::cout << "sorting point cloud... " << std::flush;
    const std::shared_ptr<PointCloud::Points> points = cloud->points();
    if (points && !isSortedByTrack(*points)) {
        // A new object: readers that hold the old list keep their consistent copy.
        auto sorted = std::make_shared<PointCloud::Points>(*points);
        PointCloud::sortPoints(sorted->data);
        cloud->setPoints(sorted);
        std::cout << "warning: fixed not sorted points buffer" << std::endl;
    }
    unsigned fixed = 0;
    for (const std::shared_ptr<Camera>& camera : frame->camerasByKeys(keys)) {
        if (!cache.hasProjections(camera)) continue;
        const std::shared_ptr<PointCloud::Projections> list = cache.projections(camera);
        if (!list || isSortedByTrack(*list)) continue;
        auto sorted = std::make_shared<PointCloud::Projections>(*list);
        PointCloud::sortProjections(sorted->data);
        cache.setProjections(camera, sorted);
        ++fixed;
    }
    if (fixed != 0)
        std::cout << "warning: fixed " << fixed << " not sorted projections buffers" << std::endl;
    std::cout << "done in " << secondsSince(start) << " sec" << std::endl;
}

void DepthMapBuilder::processMatches(const std::shared_ptr<Frame>& frame,
                                     const std::set<std::uint32_t>& keys,
                                     CameraPairGraph& graph,
                                     PointCloudCache& cache) const {
    const auto start = std::chrono::steady_clock::now();
    std::cout << "processing matches... " << std::flush;
    graph.build(frame, keys, cache, params.region);
    std::cout << "done in " << secondsSince(start) << " sec" << std::endl;
}

void DepthMapBuilder::trackPoints(const std::shared_ptr<PointCloud>& cloud,
                                  TrackPointTable& table) {
    table.clear();
    if (!cloud) return;
    const std::uint64_t tracks = cloud->trackCount();
    const std::shared_ptr<PointCloud::Points> points = cloud->points();
    table.assign(tracks, {vector3<float>(0, 0, 0), false});
    if (!points) return;
    for (const PointCloud::Point& p : points->data) {
        if (!(p.flags & 1) || p.w == 0 || p.track >= table.size()) continue;
        table[p.track] = {vector3<float>(p.x, p.y, p.z), true};
    }
}

std::vector<std::shared_ptr<Marker>> DepthMapBuilder::markersOnCamera(
    const std::shared_ptr<Frame>& frame, const std::shared_ptr<Camera>& camera) {
    std::vector<std::shared_ptr<Marker>> result;
    if (!frame) throw null_frame();
    for (const std::shared_ptr<Marker>& marker : frame->markers(0))
        if (marker && marker->hasProjectionByCamera(camera)) result.push_back(marker);
    return result;
}

void DepthMapBuilder::buildWorkItem(const std::shared_ptr<Frame>& frame,
                                    const std::vector<std::shared_ptr<Camera>>& candidates,
                                    const std::shared_ptr<Camera>& camera,
                                    WorkItem& item,
                                    DisparityRangeEstimator& estimator,
                                    const CameraPairGraph& graph,
                                    const TrackPointTable& track_points,
                                    PointCloudCache& cache) const {
    if (!camera) throw null_camera();
    item.cameraKey = static_cast<std::uint32_t>(camera->key());
    item.pairs.clear();
    const int min_count = std::max(params.pointThreshold, graph.maxMatchCount(item.cameraKey) / 10);
    const std::vector<std::shared_ptr<Marker>> markers = markersOnCamera(frame, camera);

    std::vector<vector3<float>> marker_points;
    std::vector<vector3<float>> tie_points;
    for (const std::shared_ptr<Camera>& candidate : candidates) {
        if (candidate == camera) continue;
        if (!candidate) throw null_camera();
        marker_points.clear();
        tie_points.clear();
        const auto key = static_cast<std::uint32_t>(candidate->key());
        if (params.useMarkers)
            commonMarkerPoints(camera, candidate, params.region, marker_points, markers);
        if (marker_points.empty() && graph.matchCount(item.cameraKey, key) < min_count) continue;
        commonTiePoints(camera, candidate, cache, params.region, tie_points, track_points);
        if (marker_points.empty() &&
            tie_points.size() < static_cast<std::size_t>(std::max(0, min_count)))
            continue;
        WarpPair pair;
        pair.cameraKey = item.cameraKey;
        pair.partnerKey = key;
        if (!rectifyPair(camera, candidate, tie_points, marker_points, pair, estimator)) continue;
        if (!pairMeetsRegion(pair, params.region)) continue;
        item.pairs.push_back(pair);
    }

    // Weak pairs: far less parallax than the best partner, or under one degree.
    double largest = 0;
    for (const WarpPair& pair : item.pairs) largest = std::max(largest, pair.angle);
    const double limit = std::min(0.1 * largest, kPi / 180);
    item.pairs.erase(std::remove_if(item.pairs.begin(),
                                    item.pairs.end(),
                                    [limit](const WarpPair& p) { return p.angle < limit; }),
                     item.pairs.end());

    if (params.maxNeighbors > 0 &&
        static_cast<std::size_t>(params.maxNeighbors) < item.pairs.size()) {
        std::set<std::uint32_t> partners;
        for (const WarpPair& pair : item.pairs) partners.insert(pair.partnerKey);
        const std::set<std::uint32_t> best =
            selectBestNeighbors(frame, camera, partners, cache, params.maxNeighbors);
        item.pairs.erase(
            std::remove_if(item.pairs.begin(),
                           item.pairs.end(),
                           [&best](const WarpPair& p) { return best.count(p.partnerKey) == 0; }),
            item.pairs.end());
    }
}

bool DepthMapBuilder::pairMeetsRegion(const WarpPair& pair, const oriented_bbox3<double>& region) {
    if (regionIsEmpty(region)) return true;
    if (static_cast<unsigned>(pair.calib.calibration.type) > 3 ||
        static_cast<unsigned>(pair.partnerCalib.calibration.type) > 3)
        return true;

    // Frame-type rectified cameras: sample the depth frustum of the disparity window.
    matrix3x3<double> k[2];
    matrix3x3<double> r[2];
    vector3<double> o[2];
    const matrix4x4<double>* transforms[2] = {&pair.transform, &pair.partnerTransform};
    const Calibration* calibs[2] = {&pair.calib.calibration, &pair.partnerCalib.calibration};
    for (int c = 0; c < 2; ++c) {
        matrix4x4<double> inverse;
        transforms[c]->inverse(inverse);
        const matrix3x3<double> km = calibrationMatrix(*calibs[c]);
        matrix3x4<double> p;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j) {
                double s = 0;
                for (int l = 0; l < 3; ++l) s += km(i, l) * inverse(l, j);
                p(i, j) = s;
            }
        p.decomposeProjection(k[c], r[c], o[c]);
    }
    const double baseline = (o[1] - o[0]).norm();
    matrix3x3<double> k_inverse[2];
    k[0].inverse(k_inverse[0]);
    k[1].inverse(k_inverse[1]);
    const matrix3x3<double> back = r[0].transposedCopy() * k_inverse[0];

    vector3<float> samples[10][10][10];
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j)
            for (int d = 0; d < 10; ++d) {
                const double x = i * (pair.width / 9) + 0.5;
                const double y = j * (pair.height / 9) + 0.5;
                const double disparity = pair.minDisparity + d * (pair.numDisparities / 9);
                const double u1 =
                    k_inverse[0](0, 0) * x + k_inverse[0](0, 1) * y + k_inverse[0](0, 2);
                const double u2 = k_inverse[1](0, 0) * (x - disparity) + k_inverse[1](0, 1) * y +
                                  k_inverse[1](0, 2);
                double z = baseline / (u1 - u2);
                if (!(z > 0)) z = FLT_MAX;
                const vector3<double> point = back * vector3<double>(x * z, y * z, z) + o[0];
                const vector3<double> local =
                    region.rotation.transposedCopy() * (point - region.center);
                vector3<float> clamped;
                for (int a = 0; a < 3; ++a)
                    clamped[a] = static_cast<float>(
                        std::max(-double(FLT_MAX), std::min(double(FLT_MAX), local[a])));
                samples[i][j][d] = clamped;
            }
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j)
            for (int d = 0; d < 9; ++d) {
                float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
                float hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
                for (int corner = 0; corner < 8; ++corner) {
                    const vector3<float>& p =
                        samples[i + (corner & 1)][j + ((corner >> 1) & 1)][d + ((corner >> 2) & 1)];
                    for (int a = 0; a < 3; ++a) {
                        lo[a] = std::min(lo[a], p[a]);
                        hi[a] = std::max(hi[a], p[a]);
                    }
                }
                bool overlaps = true;
                for (int a = 0; a < 3; ++a)
                    if (lo[a] > region.size[a] / 2 || hi[a] < -region.size[a] / 2) overlaps = false;
                if (overlaps) return true;
            }
    return false;
}

bool DepthMapBuilder::rectifyPair(const std::shared_ptr<Camera>& camera1,
                                  const std::shared_ptr<Camera>& camera2,
                                  const std::vector<vector3<float>>& tie_points,
                                  const std::vector<vector3<float>>& marker_points,
                                  WarpPair& pair,
                                  DisparityRangeEstimator& estimator) const {
    if (!camera1 || !camera2) throw null_camera();
    return rectifyPair(camera1->cameraTransform(),
                       camera2->cameraTransform(),
                       static_cast<std::uint32_t>(camera1->key()),
                       static_cast<std::uint32_t>(camera2->key()),
                       tie_points,
                       marker_points,
                       pair,
                       estimator);
}

bool DepthMapBuilder::rectifyPair(const CameraTransform& camera1,
                                  const CameraTransform& camera2,
                                  std::uint32_t key1,
                                  std::uint32_t key2,
                                  const std::vector<vector3<float>>& tie_points,
                                  const std::vector<vector3<float>>& marker_points,
                                  WarpPair& pair,
                                  DisparityRangeEstimator& estimator) const {
    const vector3<double> c1 = camera1.center();
    const vector3<double> c2 = camera2.center();
    if ((c1 - c2).squaredNorm() < 1e-20) return false;
    const double focal = (pixelScale(camera1.imageTransform()) * camera1.calibration().f +
                          pixelScale(camera2.imageTransform()) * camera2.calibration().f) /
                         2;
    const double angle = estimator.pairAngle(c1, c2, tie_points, marker_points);
    // The pair's largest expected parallax must reach 10 photo pixels.
    if (angle * focal < 10) return false;

    const vector3<double> b = (c2 - c1).normalized();
    const matrix3x3<double> r1 = camera1.transform().rotation();
    const matrix3x3<double> r2 = camera2.transform().rotation();
    const vector3<double> z1(r1(0, 2), r1(1, 2), r1(2, 2));
    const vector3<double> z2(r2(0, 2), r2(1, 2), r2(2, 2));
    const vector3<double> y = (z1 + z2).cross(b).normalized();
    const vector3<double> z = b.cross(y);
    matrix4x4<double> pose1 = matrix4x4<double>::identityMatrix();
    for (int i = 0; i < 3; ++i) {
        pose1(i, 0) = b[i];
        pose1(i, 1) = y[i];
        pose1(i, 2) = z[i];
    }
    matrix4x4<double> pose2 = pose1;
    for (int i = 0; i < 3; ++i) {
        pose1(i, 3) = c1[i];
        pose2(i, 3) = c2[i];
    }

    // A rectified image first spans every direction: W columns over the elevation, 2W rows
    // over a full turn about the baseline, at the depth maps' pixel size.
    const double columns = kPi * focal / params.downscale;
    if (!(columns >= 1 && columns < 1e9)) return false;
    const auto width = static_cast<std::uint64_t>(columns);
    WarpCalib calib1;
    calib1.calibration = Calibration();
    calib1.calibration.type = kCameraTransverseSpherical;
    calib1.calibration.width = width;
    calib1.calibration.height = 2 * width;
    calib1.calibration.f = static_cast<double>(2 * width) / (2 * kPi);
    WarpCalib calib2 = calib1;

    if (params.optimizeRange)
        estimator.optimizeRange(pose1, pose2, calib1, calib2, tie_points, marker_points);

    PixelBox box1, box2;
    int dmin = 0, n = 0;
    if (!estimator.estimateRange(camera1,
                                 camera2,
                                 pose1,
                                 pose2,
                                 calib1,
                                 calib2,
                                 tie_points,
                                 marker_points,
                                 box1,
                                 box2,
                                 dmin,
                                 n))
        return false;
    if (!(box1.xmax > box1.xmin && box1.ymax > box1.ymin && box2.xmax > box2.xmin &&
          box2.ymax > box2.ymin && n > 0))
        return false;

    const auto w = static_cast<double>(calib1.calibration.width);
    const auto h = static_cast<double>(calib1.calibration.height);
    const int crop_width = std::max(box1.xmax - box1.xmin + 1, box2.xmax - box2.xmin + 1);
    const int crop_height = box1.ymax - box1.ymin + 1;
    // A sliver of overlap narrower than its disparity range cannot be matched at all; the
    // stereo matcher would refuse it and fail the camera's whole depth map.
    if (n > crop_width) return false;
    const int x1 = std::min(box1.xmin, static_cast<int>(w) - crop_width);
    const int x2 = std::min(box2.xmin, static_cast<int>(w) - crop_width);
    calib1.calibration.cx += w / 2 - x1 - crop_width / 2.0;
    calib1.calibration.cy += h / 2 - box1.ymin - crop_height / 2.0;
    calib2.calibration.cx += w / 2 - x2 - crop_width / 2.0;
    calib2.calibration.cy += h / 2 - box1.ymin - crop_height / 2.0;
    for (WarpCalib* c : {&calib1, &calib2}) {
        c->calibration.width = static_cast<std::uint64_t>(crop_width);
        c->calibration.height = static_cast<std::uint64_t>(crop_height);
    }

    pair.cameraKey = key1;
    pair.partnerKey = key2;
    pair.transform = pose1;
    pair.partnerTransform = pose2;
    pair.calib = calib1;
    pair.partnerCalib = calib2;
    pair.width = crop_width;
    pair.height = crop_height;
    pair.minDisparity = dmin + x2 - x1;
    pair.numDisparities = n;
    pair.angle = angle;
    return true;
}

Calibration DepthMapBuilder::depthMapCalibration(const CameraTransform& camera, int downscale) {
    if (downscale < 1) throw std::runtime_error("Invalid parameter");
    const double s = pixelScale(camera.imageTransform());
    const double* region = camera.imageRegion();
    const Calibration& k = camera.calibration();
    Calibration out;
    out.type = k.type;
    const double w = std::floor((region[2] - region[0]) * s);
    const double h = std::floor((region[3] - region[1]) * s);
    // A region read from a project is checked before it sizes anything.
    if (!(w >= 0 && h >= 0 && w < 1e9 && h < 1e9)) throw std::runtime_error("Invalid image region");
    out.width = static_cast<std::uint64_t>(w) / static_cast<std::uint64_t>(downscale);
    out.height = static_cast<std::uint64_t>(h) / static_cast<std::uint64_t>(downscale);
    out.f = k.f * s / downscale;
    out.cx = k.cx * s / downscale;
    out.cy = k.cy * s / downscale;
    out.b1 = out.b2 = 0;
    out.brown = BrownCorrection();
    out.ebner = EbnerCorrection();
    out.brownEnabled = false;
    out.ebnerEnabled = false;
    return out;
}

typed_image<float> DepthMapBuilder::tiePointDistanceImage(
    const std::shared_ptr<Camera>& camera,
    std::size_t w,
    std::size_t h,
    const TrackPointTable& track_points,
    const PointCloud::Projections& projections) {
    if (!camera) throw null_camera();
    typed_image<float> image(w, h, 1);
    for (std::size_t y = 0; y < h; ++y) std::fill(image.row(y), image.row(y) + w, FLT_MAX);
    const auto wp = static_cast<float>(camera->imageWidth());
    const auto hp = static_cast<float>(camera->imageHeight());
    const vector3<double> centre = camera->base() ? camera->base()->center() : vector3<double>();
    for (const PointCloud::Projection& q : projections.data) {
        const auto track = static_cast<std::uint32_t>(q.track);
        if (track >= track_points.size() || !track_points[track].second) continue;
        const float cf = static_cast<float>(w) * q.x / wp + 0.5f;
        const float rf = static_cast<float>(h) * q.y / hp + 0.5f;
        if (!(cf >= 0 && rf >= 0 && cf < static_cast<float>(w) && rf < static_cast<float>(h)))
            continue;
        const auto column = static_cast<std::size_t>(cf), row = static_cast<std::size_t>(rf);
        if (column >= w || row >= h) continue;
        const vector3<float>& p = track_points[track].first;
        image.row(row)[column] =
            static_cast<float>((vector3<double>(p[0], p[1], p[2]) - centre).norm());
    }
    fillNoData(image, FLT_MAX);
    return image;
}

namespace {

// Runs `convert` on a device copy of the map's samples on the calling thread's GPU context
// and stores the result, with every value that is not a positive finite number as 0 as on the
// processor. False, the samples untouched, without such a context or when the device fails;
// the caller then converts on the processor.
template <class Convert>
bool convertOnDevice(DepthMapBuffer& depth, Convert convert) {
    if (depth.samples.empty() || gpu::Context().type() == gpu::kBackendNone) return false;
    try {
        gpu::shared_device_buffer_typed<float> buffer(depth.samples.size());
        buffer.upload(depth.samples.data(), depth.samples.size());
        convert(buffer);
        std::vector<float> out(depth.samples.size());
        buffer.download(out.data(), out.size());
        for (float& v : out)
            if (!(std::isfinite(v) && v > 0)) v = 0;
        depth.samples.swap(out);
        return true;
    } catch (const gpu::gpu_exception& e) {
        std::cout << "Error: " << e.what() << std::endl;
        return false;
    }
}

vector3<double> centreOf(const matrix4x4<double>& m) {
    return {m(0, 3) / m(3, 3), m(1, 3) / m(3, 3), m(2, 3) / m(3, 3)};
}

// First row of the inverse intrinsic matrix: the normalised column of a pixel.
vector3<double> inverseIntrinsicRow(const Calibration& k) {
    matrix3x3<double> inverse;
    k.cameraMatrix().inverse(inverse);
    return {inverse(0, 0), inverse(0, 1), inverse(0, 2)};
}

}  // namespace

void DepthMapBuilder::disparityToDepth(DepthMapBuffer& depth,
                                       const matrix4x4<double>& transform,
                                       const matrix4x4<double>& partner_transform,
                                       const WarpCalib& calib,
                                       const WarpCalib& partner_calib) {
    if (static_cast<unsigned>(calib.calibration.type) <= 3 &&
        static_cast<unsigned>(partner_calib.calibration.type) <= 3) {
        const double baseline = (centreOf(transform) - centreOf(partner_transform)).norm();
        const bool done = convertOnDevice(depth, [&](gpu::shared_device_buffer_typed<float>& map) {
            DepthBuilderKernels().disp2depth(map,
                                             depth.width,
                                             depth.height,
                                             inverseIntrinsicRow(calib.calibration),
                                             inverseIntrinsicRow(partner_calib.calibration),
                                             baseline);
        });
        if (done) {
            depth.calib = calib;
            depth.transform = transform;
            return;
        }
    }
    DepthMapView view = depth.view();
    disparityToDepthOnProcessor(view, transform, partner_transform, calib, partner_calib);
    depth.calib = view.calib;
    depth.transform = view.transform;
}

void DepthMapBuilder::disparityToDistance(DepthMapBuffer& depth,
                                          const matrix4x4<double>& transform,
                                          const matrix4x4<double>& partner_transform,
                                          const WarpCalib& calib,
                                          const WarpCalib& partner_calib) {
    const vector3<double> base = centreOf(partner_transform) - centreOf(transform);
    const bool done = convertOnDevice(depth, [&](gpu::shared_device_buffer_typed<float>& map) {
        DepthBuilderKernels().disp2distance(map,
                                            depth.width,
                                            depth.height,
                                            calib,
                                            partner_calib,
                                            transform,
                                            partner_transform,
                                            base);
    });
    if (done) {
        depth.calib = calib;
        depth.transform = transform;
        return;
    }
    DepthMapView view = depth.view();
    disparityToDistanceOnProcessor(view, transform, partner_transform, calib, partner_calib);
    depth.calib = view.calib;
    depth.transform = view.transform;
}

namespace {

// The border and mask filter on the calling thread's GPU context, with the same geometry as
// the processor filter; false, the samples untouched, without such a context, for a photo too
// large for the kernels' ints, or when the device fails.
bool filterBordersOnDevice(DepthMapBuffer& depth,
                           const CameraTransform& camera,
                           const typed_image<unsigned char>& mask,
                           int border,
                           float invalid) {
    if (depth.samples.empty() || gpu::Context().type() == gpu::kBackendNone) return false;
    const std::uint64_t wi = camera.width(), hi = camera.height();
    if (wi > static_cast<std::uint64_t>(INT32_MAX) || hi > static_cast<std::uint64_t>(INT32_MAX))
        return false;
    const bool use_mask = mask.data != nullptr && mask.width == wi && mask.height == hi &&
                          mask.stride <= static_cast<std::size_t>(INT32_MAX);
    const bool frame_variant = depth.calib.calibration.type == kCameraFrame;
    matrix4x4<double> camera_inverse;
    camera.transform().inverse(camera_inverse);
    matrix4x4<double> m;
    if (frame_variant) {
        // Pixel times depth to the photo camera: the inverse of intrinsics times world-to-camera.
        const matrix3x3<double> k = depth.calib.calibration.cameraMatrix();
        const matrix3x4<double> a = worldToCamera(depth.transform);
        matrix4x4<double> p4;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j) {
                double s = 0;
                for (int l = 0; l < 3; ++l) s += k(i, l) * a(l, j);
                p4(i, j) = s;
            }
        p4(3, 3) = 1;
        matrix4x4<double> p4_inverse;
        p4.inverse(p4_inverse);
        m = camera_inverse * p4_inverse;
    } else {
        m = camera_inverse * depth.transform;
    }
    const int w = static_cast<int>(wi), h = static_cast<int>(hi);
    try {
        gpu::shared_device_buffer_typed<float> map(depth.samples.size());
        map.upload(depth.samples.data(), depth.samples.size());
        gpu::shared_device_buffer_typed<unsigned char> mask_buffer;
        int step = 0;
        if (use_mask) {
            step = static_cast<int>(mask.stride);
            const std::size_t bytes = mask.stride * (mask.height - 1) + mask.width;
            mask_buffer = gpu::shared_device_buffer_typed<unsigned char>(bytes);
            mask_buffer.upload(mask.data, bytes);
        }
        DepthBuilderKernels kernels;
        if (frame_variant) {
            kernels.filterBordersFrame(map,
                                       mask_buffer,
                                       depth.width,
                                       depth.height,
                                       w,
                                       h,
                                       step,
                                       border,
                                       w - border,
                                       h - border,
                                       invalid,
                                       camera.calibration(),
                                       camera.imageTransform(),
                                       m);
        } else {
            kernels.filterBorders(map,
                                  mask_buffer,
                                  depth.width,
                                  depth.height,
                                  w,
                                  h,
                                  step,
                                  border,
                                  w - border,
                                  h - border,
                                  invalid,
                                  depth.calib,
                                  camera.calibration(),
                                  camera.imageTransform(),
                                  m);
        }
        std::vector<float> out(depth.samples.size());
        map.download(out.data(), out.size());
        depth.samples.swap(out);
        return true;
    } catch (const gpu::gpu_exception& e) {
        std::cout << "Error: " << e.what() << std::endl;
        return false;
    }
}

}  // namespace

namespace {

// Rectification on the calling thread's GPU context, with the geometry of the processor
// rectification; an empty image without such a context, for a sample type without a kernel or
// when the device refuses or fails (the caller then rectifies on the processor).
any_image rectifyOnDevice(const any_image& photo,
                          const CameraTransform& camera,
                          const matrix4x4<double>& rectified,
                          const WarpCalib& calib,
                          const typed_image<float>& distances) {
    if (photo.data == nullptr || gpu::Context().type() == gpu::kBackendNone) return {};
    if (photo.type != kDataTypeUInt8 && photo.type != kDataTypeUInt16 &&
        photo.type != kDataTypeUInt32 && photo.type != kDataTypeFloat32)
        return {};
    const std::size_t W = calib.calibration.width, H = calib.calibration.height;
    if (W == 0 || H == 0) return {};
    matrix3x3<double> r;
    for (int col = 0; col < 3; ++col) {
        const double len = std::sqrt(rectified(0, col) * rectified(0, col) +
                                     rectified(1, col) * rectified(1, col) +
                                     rectified(2, col) * rectified(2, col));
        for (int row = 0; row < 3; ++row) r(row, col) = len != 0 ? rectified(row, col) / len : 0;
    }
    const double w4 = rectified(3, 3);
    const vector3<double> centre(rectified(0, 3) / w4, rectified(1, 3) / w4, rectified(2, 3) / w4);
    const bool rolling = !camera.rollingShutter().isZero() && distances.data != nullptr;
    if (distances.width > static_cast<std::size_t>(INT32_MAX) ||
        distances.height > static_cast<std::size_t>(INT32_MAX))
        return {};
    try {
        gpu::any_image src, dst;
        src.upload(photo);
        dst.allocate(W, H, photo.channels, static_cast<int>(photo.type));
        gpu::shared_device_buffer_typed<float> map;
        if (rolling) {
            std::vector<float> packed(distances.width * distances.height);
            for (std::size_t y = 0; y < distances.height; ++y)
                std::copy(distances.row(y),
                          distances.row(y) + distances.width,
                          packed.begin() + static_cast<std::ptrdiff_t>(y * distances.width));
            map = gpu::shared_device_buffer_typed<float>(std::max<std::size_t>(packed.size(), 1));
            map.upload(packed.data(), packed.size());
        }
        DepthBuilderKernels().imageRectify(src,
                                           dst,
                                           map,
                                           static_cast<int>(distances.width),
                                           static_cast<int>(distances.height),
                                           photo.width,
                                           photo.height,
                                           photo.channels,
                                           W,
                                           H,
                                           calib,
                                           centre,
                                           r,
                                           camera,
                                           false,
                                           rolling);
        any_image result = dst.download();
        result.roles = photo.roles;
        result.roles.resetOutOfRange(photo.channels);
        return result;
    } catch (const gpu::gpu_exception& e) {
        std::cout << "Error: " << e.what() << std::endl;
        return {};
    }
}

}  // namespace

// The photo rectified on the bound GPU device, or on the processor when the device cannot.
any_image DepthMapBuilder::rectifyForPair(const any_image& photo,
                                          const CameraTransform& camera,
                                          const matrix4x4<double>& rectified,
                                          const WarpCalib& calib,
                                          const typed_image<float>& distances) {
    any_image result = rectifyOnDevice(photo, camera, rectified, calib, distances);
    if (result.data != nullptr) return result;
    return rectifyImage(photo, camera, rectified, calib, distances, false);
}

void DepthMapBuilder::filterFrameBorders(DepthMapBuffer& depth,
                                         const Camera& camera,
                                         const typed_image<unsigned char>& mask,
                                         int border,
                                         float invalid) {
    if (filterBordersOnDevice(depth, camera.cameraTransform(), mask, border, invalid)) return;
    DepthMapView view = depth.view();
    filterFrameBordersOnProcessor(view, camera.cameraTransform(), mask, border, invalid);
}

namespace {

// The depth-map warp on the calling thread's GPU context, with the geometry of the processor
// warp; false, the destination untouched, without such a context or when the device fails.
bool warpOnDevice(const DepthMapBuffer& source, DepthMapBuffer& destination) {
    if (destination.samples.empty() || source.samples.empty() ||
        gpu::Context().type() == gpu::kBackendNone)
        return false;
    const bool frames = source.calib.calibration.type == kCameraFrame &&
                        destination.calib.calibration.type == kCameraFrame;
    matrix3x3<double> h, b, k_inverse;
    matrix4x4<double> d;
    if (frames) {
        // Pixel-to-pixel homographies of the two views and the source's inverse intrinsics.
        matrix3x3<double> m[2];
        const DepthMapBuffer* views[2] = {&source, &destination};
        for (int v = 0; v < 2; ++v) {
            const matrix3x3<double> k = views[v]->calib.calibration.cameraMatrix();
            const matrix3x4<double> t = worldToCamera(views[v]->transform);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    double s = 0;
                    for (int l = 0; l < 3; ++l) s += k(i, l) * t(l, j);
                    m[v](i, j) = s;
                }
        }
        matrix3x3<double> m0_inverse, m1_inverse;
        m[0].inverse(m0_inverse);
        m[1].inverse(m1_inverse);
        h = m[0] * m1_inverse;
        b = m[1] * m0_inverse;
        source.calib.calibration.cameraMatrix().inverse(k_inverse);
    } else {
        matrix4x4<double> source_inverse;
        source.transform.inverse(source_inverse);
        d = source_inverse * destination.transform;
    }
    try {
        gpu::shared_device_buffer_typed<float> in(source.samples.size());
        in.upload(source.samples.data(), source.samples.size());
        gpu::shared_device_buffer_typed<float> out(destination.samples.size());
        DepthBuilderKernels kernels;
        if (frames) {
            kernels.warpDepthMapFrameToFrame(in,
                                             out,
                                             source.width,
                                             source.height,
                                             h,
                                             destination.width,
                                             destination.height,
                                             b,
                                             k_inverse,
                                             kWarpRejectThreshold);
        } else {
            kernels.warpDepthMapAnyToAny(in,
                                         out,
                                         source.width,
                                         source.height,
                                         source.calib,
                                         destination.width,
                                         destination.height,
                                         destination.calib,
                                         d,
                                         kWarpRejectThreshold);
        }
        std::vector<float> result(destination.samples.size());
        out.download(result.data(), result.size());
        // A stored map never holds a value that is not finite.
        for (float& v : result)
            if (!std::isfinite(v)) v = 0;
        destination.samples.swap(result);
        return true;
    } catch (const gpu::gpu_exception& e) {
        std::cout << "Error: " << e.what() << std::endl;
        return false;
    }
}

}  // namespace

void DepthMapBuilder::warpDepthMap(const DepthMapBuffer& source, DepthMapBuffer& destination) {
    if (warpOnDevice(source, destination)) return;
    DepthMapBuffer& src = const_cast<DepthMapBuffer&>(source);
    DepthMapView in = src.view();
    DepthMapView out = destination.view();
    warpDepthMapOnProcessor(in, out);
}

void DepthMapBuilder::computePairDepth(const std::shared_ptr<Frame>& frame,
                                       const WarpPair& pair,
                                       const any_image& photo,
                                       const any_image& partner_photo,
                                       DepthMapBuffer& depth,
                                       const TrackPointTable& track_points,
                                       PointCloudCache& cache,
                                       const ProgressCallback& progress) {
    if (!frame) throw null_frame();
    const std::shared_ptr<Camera> camera = frame->camera(static_cast<int>(pair.cameraKey));
    const std::shared_ptr<Camera> partner = frame->camera(static_cast<int>(pair.partnerKey));
    const Calibration& k1 = pair.calib.calibration;
    const Calibration& k2 = pair.partnerCalib.calibration;
    if (pair.width < 0 || pair.height < 0 || std::uint64_t(pair.width) != k1.width ||
        std::uint64_t(pair.height) != k1.height || k1.width != k2.width || k1.height != k2.height)
        throw std::runtime_error("Wrong warp size");
    if (!camera || !partner) throw null_camera();
    if (photo.empty() || partner_photo.empty()) throw null_image();
    const std::uint64_t full_width[2] = {camera->imageWidth(), partner->imageWidth()};

    const auto rectify_start = std::chrono::steady_clock::now();
    const std::shared_ptr<Camera> cameras[2] = {camera, partner};
    const any_image* photos[2] = {&photo, &partner_photo};
    CameraTransform transforms[2];
    typed_image<float> distances[2];
    for (int i = 0; i < 2; ++i) {
        transforms[i] = scaleCameraTransform(
            cameras[i]->cameraTransform(), photos[i]->width, photos[i]->height, params.downscale);
        if (transforms[i].rollingShutter().isZero()) continue;
        const auto projections = cache.projections(cameras[i]);
        if (projections->data.empty()) continue;
        distances[i] = tiePointDistanceImage(cameras[i],
                                             (photos[i]->width + 1) / 2,
                                             (photos[i]->height + 1) / 2,
                                             track_points,
                                             *projections);
    }
    if (gpu_context_.hasDevice()) gpu_context_.activate();
    const any_image rectified =
        rectifyForPair(photo, transforms[0], pair.transform, pair.calib, distances[0]);
    const any_image partner_rectified = rectifyForPair(
        partner_photo, transforms[1], pair.partnerTransform, pair.partnerCalib, distances[1]);
    const double rectify_seconds = secondsSince(rectify_start);

    depth.resize(k1.width, k1.height);
    StereoParams stereo;
    stereo.disp_min = pair.minDisparity;
    stereo.disp_num = pair.numDisparities;
    stereo.p1 = params.p1;
    stereo.p2 = params.p2;
    stereo.paths = 16;
    stereo.census_width = 7;
    stereo.census_height = 7;
    stereo.filter_threshold = params.filterThreshold;
    stereo.holes_threshold = params.holesThreshold;
    stereo.sigma_depth = params.sigmaDepth;
    stereo.sigma_space = params.sigmaSpace;
    stereo.hierarchical = params.enableHierarchical;
    stereo.self_check = params.gpuSelfCheck;
    stereo.lr_check = true;
    stereo.texture_threshold = params.dogFilterThreshold;
    stereo_->statistics = StereoStatistics();
    // The engine writes straight into the depth samples through a non-owning view.
    typed_image<float> disparity;
    disparity.width = depth.width;
    disparity.height = depth.height;
    disparity.channels = 1;
    disparity.stride = depth.width;
    disparity.data = depth.samples.data();
    const ProgressAdaptor matching(progress, 10, 100);
    const std::function<void(double)> report = [&matching](double p) { matching.progress(p); };
    if (!stereo_->computeDisparity(rectified, partner_rectified, disparity, stereo, report, false))
        throw std::runtime_error("Can't calculate disparity");

    const auto convert_start = std::chrono::steady_clock::now();
    if (static_cast<unsigned>(k1.type) > 3 || static_cast<unsigned>(k2.type) > 3)
        disparityToDistance(
            depth, pair.transform, pair.partnerTransform, pair.calib, pair.partnerCalib);
    else
        disparityToDepth(
            depth, pair.transform, pair.partnerTransform, pair.calib, pair.partnerCalib);
    const double convert_seconds = secondsSince(convert_start);

    const auto border_start = std::chrono::steady_clock::now();
    for (int i = 0; i < 2; ++i) {
        const typed_image<unsigned char> mask = cameras[i]->maskImage();
        const int border =
            static_cast<unsigned>(cameras[i]->cameraTransform().calibration().type) > 3
                ? 0
                : static_cast<int>(std::max<std::uint64_t>(5, full_width[i] / 200));
        filterFrameBorders(depth, *cameras[i], mask, border, 0.0f);
    }
    const double border_seconds = secondsSince(border_start);

    const StereoStatistics stats = stereo_->statistics;
    work_count_ += static_cast<std::int64_t>(stats.evaluations);
    cpu_fallbacks_ += stats.cpu_fallbacks;
    stereo_time_ += stats.matching_time;
    std::cout << "timings:"
              << " rectify: " << rectify_seconds << " disparity: " << stats.matching_time
              << " borders: " << border_seconds + stats.border_time
              << " filter: " << convert_seconds + stats.filter_time << " fill: " << stats.holes_time
              << std::endl;
}

namespace {

// Segments of 4-connected samples whose depths differ by less than `tolerance` times the
// lateral size of a pixel at that depth; segments smaller than `min_size` become `fill`.
void removeSmallSegments(DepthMapBuffer& map, std::size_t min_size, float tolerance, float fill) {
    const std::size_t w = map.width, h = map.height, n = w * h;
    const double f = map.calib.calibration.f > 0 ? map.calib.calibration.f : 1;
    std::vector<std::int32_t> label(n, -1);
    std::vector<std::size_t> stack, members;
    for (std::size_t start = 0; start < n; ++start) {
        if (map.samples[start] == 0 || label[start] >= 0) continue;
        members.clear();
        stack.assign(1, start);
        label[start] = 1;
        while (!stack.empty()) {
            const std::size_t p = stack.back();
            stack.pop_back();
            members.push_back(p);
            const float d = map.samples[p];
            const double limit = tolerance * d / f;
            const std::size_t x = p % w, y = p / w;
            const std::size_t neighbours[4] = {
                x > 0 ? p - 1 : n, x + 1 < w ? p + 1 : n, y > 0 ? p - w : n, y + 1 < h ? p + w : n};
            for (std::size_t q : neighbours) {
                if (q == n || label[q] >= 0 || map.samples[q] == 0) continue;
                if (!(std::fabs(map.samples[q] - d) < limit)) continue;
                label[q] = 1;
                stack.push_back(q);
            }
        }
        if (members.size() < min_size)
            for (std::size_t p : members) map.samples[p] = fill;
    }
}

}  // namespace

void DepthMapBuilder::processWorkItem(const std::shared_ptr<Frame>& frame,
                                      const WorkItem& item,
                                      std::vector<std::shared_ptr<DepthMapBuffer>>& maps,
                                      const TrackPointTable& track_points,
                                      PointCloudCache& cache,
                                      const ProgressCallback& progress) {
    if (!frame) throw null_frame();
    if (!cache_) throw std::runtime_error("Null photo cache");
    const std::shared_ptr<Camera> camera = frame->camera(static_cast<int>(item.cameraKey));
    if (!camera || !camera->base()) throw null_camera();
    const Calibration calibration =
        depthMapCalibration(camera->cameraTransform(), params.downscale);
    const any_image photo = cache_->get(camera);
    const std::size_t first = maps.size();
    const std::size_t n = item.pairs.size();
    for (std::size_t i = 0; i < n; ++i) {
        const WarpPair& pair = item.pairs[i];
        const ProgressAdaptor step(progress, i * 100.0 / n, (i + 1) * 100.0 / n);
        const std::shared_ptr<Camera> partner = frame->camera(static_cast<int>(pair.partnerKey));
        if (!partner) throw null_camera();
        const any_image partner_photo = cache_->get(partner);
        DepthMapBuffer raw;
        computePairDepth(frame, pair, photo, partner_photo, raw, track_points, cache, step);
        auto warped = std::make_shared<DepthMapBuffer>();
        warped->resize(calibration.width, calibration.height);
        warped->calib.calibration = calibration;
        warped->transform = camera->base()->transform();
        warpDepthMap(raw, *warped);
        maps.push_back(warped);
        step.progress(100);
    }
    if (params.filterThreshold != 0 && params.removeSmallSegments)
        for (std::size_t i = first; i < maps.size(); ++i) {
            std::size_t valid = 0;
            for (float v : maps[i]->samples) valid += v != 0;
            const auto min_size =
                static_cast<std::size_t>(static_cast<float>(valid) * params.filterThreshold);
            removeSmallSegments(*maps[i], min_size, 4.0f, 0.0f);
        }
}

void DepthMapBuilder::buildDepthMap(const std::shared_ptr<Frame>& frame,
                                    const WorkItem& item,
                                    DepthMapBuffer& depth,
                                    const TrackPointTable& track_points,
                                    PointCloudCache& cache,
                                    const ProgressCallback& progress) {
    if (item.pairs.empty()) throw std::runtime_error("Empty image pairs list");
    std::vector<std::shared_ptr<DepthMapBuffer>> maps;
    processWorkItem(frame, item, maps, track_points, cache, progress);
    if (maps.size() != item.pairs.size()) throw std::runtime_error("Wrong array size");
    const matrix4x4<double>& t = maps[0]->transform;
    const vector3<double> reference(t(0, 3) / t(3, 3), t(1, 3) / t(3, 3), t(2, 3) / t(3, 3));
    std::vector<double> baselines;
    std::vector<DepthMapView> views;
    for (std::size_t i = 0; i < maps.size(); ++i) {
        const std::shared_ptr<Camera> partner =
            frame->camera(static_cast<int>(item.pairs[i].partnerKey));
        if (!partner || !partner->base()) throw null_camera();
        baselines.push_back((partner->base()->center() - reference).norm());
        views.push_back(maps[i]->view());
    }
    mergeDepthMaps(views, &baselines, depth);
}

void DepthMapBuilder::buildPairDepthMap(const std::shared_ptr<Frame>& frame,
                                        const WarpPair& pair,
                                        DepthMapBuffer& depth,
                                        const TrackPointTable& track_points,
                                        PointCloudCache& cache,
                                        const ProgressCallback& progress) {
    if (!frame) throw null_frame();
    if (!cache_) throw std::runtime_error("Null photo cache");
    const std::shared_ptr<Camera> camera = frame->camera(static_cast<int>(pair.cameraKey));
    const std::shared_ptr<Camera> partner = frame->camera(static_cast<int>(pair.partnerKey));
    if (!camera || !partner || !camera->base()) throw null_camera();
    const Calibration calibration =
        depthMapCalibration(camera->cameraTransform(), params.downscale);
    const any_image photo = cache_->get(camera);
    const any_image partner_photo = cache_->get(partner);
    DepthMapBuffer raw;
    computePairDepth(frame, pair, photo, partner_photo, raw, track_points, cache, progress);
    depth.resize(calibration.width, calibration.height);
    depth.calib = WarpCalib();
    depth.calib.calibration = calibration;
    depth.transform = camera->base()->transform();
    warpDepthMap(raw, depth);
}

}  // namespace quarvel
