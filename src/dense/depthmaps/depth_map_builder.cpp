#include "dense/depthmaps/depth_map_builder.h"

#include "core/exceptions.h"
#include "dense/best_neighbors.h"
#include "dense/depthmaps/camera_pair_graph.h"
#include "dense/depthmaps/depth_map_builder_cache.h"
#include "dense/depthmaps/disparity_range_estimator.h"
#include "document/camera.h"
#include "document/frame.h"
#include "document/marker.h"
#include "document/pointcloud/point_cloud.h"
#include "document/pointcloud/point_cloud_cache.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <iostream>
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

DepthMapBuilder::DepthMapBuilder() = default;

DepthMapBuilder::DepthMapBuilder(const DepthMapBuilder& other)
    : params(other.params),
      work_count_(other.work_count_),
      cpu_fallbacks_(other.cpu_fallbacks_),
      stereo_time_(other.stereo_time_),
      gpu_context_(other.gpu_context_),
      cache_(other.cache_) {}

DepthMapBuilder::~DepthMapBuilder() { cache_.reset(); }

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
        if (marker_points.empty() && tie_points.size() < static_cast<std::size_t>(std::max(0, min_count)))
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
        item.pairs.erase(std::remove_if(item.pairs.begin(),
                                        item.pairs.end(),
                                        [&best](const WarpPair& p) {
                                            return best.count(p.partnerKey) == 0;
                                        }),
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
                const double u1 = k_inverse[0](0, 0) * x + k_inverse[0](0, 1) * y + k_inverse[0](0, 2);
                const double u2 = k_inverse[1](0, 0) * (x - disparity) + k_inverse[1](0, 1) * y +
                                  k_inverse[1](0, 2);
                double z = baseline / (u1 - u2);
                if (!(z > 0)) z = FLT_MAX;
                const vector3<double> point = back * vector3<double>(x * z, y * z, z) + o[0];
                const vector3<double> local =
                    region.rotation.transposedCopy() * (point - region.center);
                vector3<float> clamped;
                for (int a = 0; a < 3; ++a)
                    clamped[a] = static_cast<float>(std::max(-double(FLT_MAX), std::min(double(FLT_MAX), local[a])));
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

}  // namespace quarvel
