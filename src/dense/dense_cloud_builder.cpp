#include "dense/dense_cloud_builder.h"

#include "camera/camera_transform.h"
#include "core/convex_hull.h"
#include "core/exceptions.h"
#include "core/linear_algebra.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "core/text_format.h"
#include "dense/dense_cloud_accumulator.h"
#include "dense/depth_colors.h"
#include "dense/depth_filter.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/dense/dense_cloud.h"
#include "document/dense/dense_points.h"
#include "document/frame.h"
#include "document/meta_data.h"
#include "document/pointcloud/point_cloud.h"
#include "document/raster/depth_maps.h"
#include "document/raster/encoded_images.h"
#include "document/sensor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <mutex>

namespace quarvel {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::max(0.0, std::chrono::duration<double>(Clock::now() - start).count());
}

void printDone(Clock::time_point start) {
    std::cout << "done in " << secondsSince(start) << " sec" << std::endl;
}

std::vector<vector3<double>> boxCorners(const oriented_bbox3<double>& box) {
    std::vector<vector3<double>> corners(8);
    regionCorners(box, corners.data());
    return corners;
}

bool isAligned(const Camera& camera) {
    return camera.base() && camera.base()->isAligned();
}

bool isEnabled(const Camera& camera) {
    return camera.base() && camera.base()->enabled();
}

// Decoded depths with every value that is not a positive finite number marked as missing: a
// NaN or infinite depth in a stored map would otherwise turn into NaN positions and normals
// in the cloud, and a negative one into a point behind the camera.
typed_image<float> decodeDepth(const DepthMap& map) {
    typed_image<float> image = decodeImageF32(map.data);
    if (image.empty()) return image;
    if (image.channels != 1) throw std::runtime_error("Invalid depth map: more than one channel");
    for (size_t y = 0; y < image.height; ++y) {
        float* row = image.row(y);
        for (size_t x = 0; x < image.width; ++x)
            if (!(row[x] > 0 && row[x] < std::numeric_limits<float>::infinity())) row[x] = 0;
    }
    return image;
}

typed_image<float> viewOf(DepthImage& image) {
    typed_image<float> view;
    if (image.data() == nullptr) return view;
    view.width = image.width;
    view.height = image.height;
    view.channels = 1;
    view.stride = image.width;
    view.data = image.data();
    return view;
}

// The depth map's calibration with the decoded image's size: the depth map may have been
// computed at a reduced resolution, its calibration scaled with it.
Calibration depthCalibration(const DepthMap& map, const typed_image<float>& image) {
    Calibration k = map.calibration;
    k.width = image.width;
    k.height = image.height;
    return k;
}

// Ignores percentages and forwards only the cancel check.
class CancelCheckOnly : public ProgressCallback {
public:
    explicit CancelCheckOnly(const ProgressCallback& target) : target_(target) {}
    void progress(double) const override { target_.check(); }
    void check() const override { target_.check(); }

private:
    const ProgressCallback& target_;
};

}  // namespace

void normalizeCameraType(Calibration& k) {
    const BrownCorrection& b = k.brown;
    if (k.type == kCameraFrame && b.k1 == 0 && b.k2 == 0 && b.k3 == 0 && b.k4 == 0 && b.p1 == 0 &&
        b.p2 == 0 && b.s1 == 0 && b.s2 == 0 && !k.ebnerEnabled)
        k.type = kCameraFrameNoDistortion;
}

void fitGrid(DensePoints& points, const bbox3<double>& box, double resolution) {
    double extent = 0;
    for (int a = 0; a < 3; ++a) extent = std::max(extent, box.max[a] - box.min[a]);
    if (!(resolution > 0)) throw permanent_error("Zero resolution");
    double edge = 256 * resolution;
    int levels = 1;
    // The octree file holds a bounded depth; a box this much larger than the resolution is a
    // unit mistake, refused rather than turned into an endless loop.
    while (extent > edge) {
        edge *= 2;
        if (++levels > 32) throw permanent_error("Zero resolution");
    }
    points.index.levels = levels;
    points.index.origin = {box.min[0], box.min[1], box.min[2]};
    points.index.size = {edge, edge, edge};
    points.index.dataMin = {box.min[0], box.min[1], box.min[2]};
    points.index.dataMax = {box.max[0], box.max[1], box.max[2]};
}

DenseCloudBuilder::DenseCloudBuilder(double density_percent, int max_neighbors, bool point_colors)
    : density(density_percent), maxNeighbors(max_neighbors), pointColors(point_colors) {}

double DenseCloudBuilder::cellSize() const {
    return resolution / std::sqrt(density / 100);
}

std::vector<vector3<double>> DenseCloudBuilder::CameraVolume::points() const {
    std::vector<vector3<double>> out;
    out.push_back(transformCenter(transform));
    matrix3x3<double> k_inverse;
    if (calibration.type >= 0 && calibration.type <= 3) {
        calibration.cameraMatrix().inverse(k_inverse);
    } else {
        k_inverse = matrix3x3<double>::identityMatrix();
    }
    const double corners[4][2] = {{x0, y0}, {x0, y1}, {x1, y0}, {x1, y1}};
    for (const auto& c : corners) {
        const double* m = k_inverse.m;
        const vector3<double> ray(m[0] * c[0] + m[1] * c[1] + m[2],
                                  m[3] * c[0] + m[4] * c[1] + m[5],
                                  m[6] * c[0] + m[7] * c[1] + m[8]);
        out.push_back(transform.transformPoint(ray * static_cast<double>(maxDepth)));
    }
    return out;
}

bool DenseCloudBuilder::CameraVolume::intersects(const oriented_bbox3<double>& box) const {
    if (!(x0 <= x1) || !(y0 <= y1)) return false;
    return convexHullsIntersect(points(), boxCorners(box));
}

bool DenseCloudBuilder::CameraVolume::intersects(const CameraVolume& other) const {
    if (!(x0 <= x1) || !(y0 <= y1) || !(other.x0 <= other.x1) || !(other.y0 <= other.y1))
        return false;
    return convexHullsIntersect(points(), other.points());
}

DenseCloudBuilder::CameraVolume cameraVolumeFromDepthImage(const DepthImage& image) {
    DenseCloudBuilder::CameraVolume v;
    v.transform = image.transform;
    v.calibration = image.calibration;
    const float* d = image.data();
    if (d == nullptr) return v;
    size_t xmin = SIZE_MAX, ymin = SIZE_MAX, xmax = 0, ymax = 0;
    bool any = false;
    for (size_t y = 0; y < image.height; ++y) {
        for (size_t x = 0; x < image.width; ++x) {
            const float value = d[y * image.width + x];
            if (value == 0) continue;
            any = true;
            xmin = std::min(xmin, x);
            ymin = std::min(ymin, y);
            xmax = std::max(xmax, x);
            ymax = std::max(ymax, y);
            if (value > v.maxDepth) v.maxDepth = value;
        }
    }
    if (!any) {
        v.x0 = v.y0 = std::numeric_limits<float>::infinity();
        v.x1 = v.y1 = -std::numeric_limits<float>::infinity();
        return v;
    }
    v.x0 = static_cast<float>(xmin);
    v.y0 = static_cast<float>(ymin);
    v.x1 = static_cast<float>(xmax + 1);
    v.y1 = static_cast<float>(ymax + 1);
    return v;
}

void sumRegionFootprints(const DepthImage* image,
                         const oriented_bbox3<double>& box,
                         double& sum,
                         uint64_t& count,
                         float threshold) {
    if (image == nullptr) throw std::runtime_error("Null depth image");
    const float* d = image->data();
    if (d == nullptr) return;
    std::vector<float> weights;
    if (threshold != 0) {
        weights.resize(image->width * image->height);
        image->borderWeights(weights.data(), true);
    }
    const Calibration& k = image->calibration;
    const double f = k.inverseFocal();
    const double s = transformScale(image->transform);
    matrix3x3<double> k_inverse;
    k.cameraMatrix().inverse(k_inverse);
    const double* r = box.rotation.m;
    for (size_t i = 0; i < image->height; ++i) {
        for (size_t j = 0; j < image->width; ++j) {
            const size_t at = i * image->width + j;
            const double depth = d[at];
            if (depth == 0) continue;
            if (threshold != 0 && weights[at] < threshold) continue;
            vector3<double> ray;
            if (k.type == kCameraFrame) {
                const double* m = k_inverse.m;
                const double u = j + 0.5, v = i + 0.5;
                ray = {m[0] * u + m[1] * v + m[2],
                       m[3] * u + m[4] * v + m[5],
                       m[6] * u + m[7] * v + m[8]};
            } else {
                ray = k.unproject({j + 0.5, i + 0.5});
            }
            const vector3<double> p = image->transform.transformPoint(ray * depth) - box.center;
            bool inside = true;
            for (int a = 0; a < 3 && inside; ++a) {
                const double l = r[a] * p[0] + r[3 + a] * p[1] + r[6 + a] * p[2];
                inside = l >= -box.size[a] / 2 && l <= box.size[a] / 2;
            }
            if (!inside) continue;
            ++count;
            sum += f * s * depth;
        }
    }
}

void DenseCloudBuilder::selectCameras(const std::shared_ptr<Frame>& frame,
                                      const std::shared_ptr<DepthMaps>& depth_maps,
                                      const ProgressCallback& progress) {
    const Clock::time_point start = Clock::now();
    std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    if (!chunk) throw null_chunk();
    region = chunk->region();
    cameraVolumes.clear();
    const std::vector<std::shared_ptr<Camera>> cameras = frame->cameras(1);

    if (pointColors) {
        colorLayout = ChannelLayout(ChannelLayout::RGB);
        colorDataType = kDataTypeUInt8;
        for (const std::shared_ptr<Camera>& camera : cameras) {
            if (!camera || !isAligned(*camera) || !isEnabled(*camera) || !camera->sensor())
                continue;
            camera->planesChannelLayout(colorLayout, colorDataType);
            bands = camera->sensor()->bands();
            if (bands.size() != static_cast<size_t>(colorLayout.count))
                fillBandsForLayout(bands, colorLayout);
            break;
        }
    } else {
        colorLayout = ChannelLayout();
        colorDataType = 0;
    }

    const std::vector<vector3<double>> corners = boxCorners(region);
    // Per-camera totals, summed in camera order after the loop: a sum in the order the
    // threads finish would change the resolution's last bits, and with it the whole grid,
    // from run to run.
    std::vector<double> sums(cameras.size(), 0.0);
    std::vector<uint64_t> counts(cameras.size(), 0);
    uint64_t stored = 0;
    std::mutex lock;
    const int64_t n = static_cast<int64_t>(cameras.size());
    parallelFor(n, [&](int64_t i) {
        const std::shared_ptr<Camera>& camera = cameras[static_cast<size_t>(i)];
        if (!camera || !isEnabled(*camera) || !isAligned(*camera) || !depth_maps) return;
        const unsigned key = static_cast<unsigned>(camera->key());
        const std::shared_ptr<DepthMap> map = depth_maps->depthMap(key, false);
        if (!map) return;
        const matrix4x4<double> transform = camera->base()->transform();
        if (!CameraTransform(transform, map->calibration).intersectsFrustum(corners)) return;
        typed_image<float> pixels = decodeDepth(*map);
        if (pixels.empty()) return;
        DepthImage image(pixels.width, pixels.height, pixels.data);
        image.transform = transform;
        image.calibration = depthCalibration(*map, pixels);
        normalizeCameraType(image.calibration);
        const CameraVolume volume = cameraVolumeFromDepthImage(image);
        if (!volume.intersects(region)) return;
        double sum = 0;
        uint64_t count = 0;
        sumRegionFootprints(&image, region, sum, count, 0);
        uint64_t done = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            done = ++stored;
            cameraVolumes[key] = volume;
            sums[static_cast<size_t>(i)] = sum;
            counts[static_cast<size_t>(i)] = count;
        }
        progress.progress(100.0 * static_cast<double>(done) / static_cast<double>(n));
    });
    progress.progress(100);
    std::cout << "selected " << cameraVolumes.size() << " cameras in " << secondsSince(start)
              << " sec" << std::endl;
    double footprint_sum = 0;
    uint64_t pixel_count = 0;
    for (size_t i = 0; i < cameras.size(); ++i) {
        footprint_sum += sums[i];
        pixel_count += counts[i];
    }
    resolution =
        pixel_count != 0 ? footprint_sum / static_cast<double>(pixel_count) : footprint_sum;
}

std::set<unsigned> DenseCloudBuilder::camerasForBox(const std::shared_ptr<Frame>& frame,
                                                    const oriented_bbox3<double>& box,
                                                    bool verbose) const {
    const Clock::time_point start = Clock::now();
    KeySet keys;
    for (const auto& entry : cameraVolumes) keys.insert(entry.first);
    std::set<unsigned> result;
    for (const std::shared_ptr<Camera>& camera : frame->camerasByKeys(keys)) {
        if (!camera || !isEnabled(*camera) || !isAligned(*camera)) continue;
        if (!camera->base()->intersectsRegion(box)) continue;
        const auto volume = cameraVolumes.find(static_cast<unsigned>(camera->key()));
        if (volume == cameraVolumes.end() || !volume->second.intersects(box)) continue;
        result.insert(static_cast<unsigned>(camera->key()));
    }
    if (verbose)
        std::cout << "selected " << result.size() << " cameras in " << secondsSince(start) << " sec"
                  << std::endl;
    return result;
}

void DenseCloudBuilder::overlappingCameras(const std::vector<std::shared_ptr<Camera>>& cameras,
                                           const Camera& camera,
                                           std::set<unsigned>& keys) const {
    const unsigned own = static_cast<unsigned>(camera.key());
    const auto reference = cameraVolumes.find(own);
    if (reference == cameraVolumes.end()) return;
    std::vector<char> hit(cameras.size(), 0);
    parallelFor(static_cast<int64_t>(cameras.size()), [&](int64_t i) {
        const std::shared_ptr<Camera>& other = cameras[static_cast<size_t>(i)];
        if (!other || static_cast<unsigned>(other->key()) == own) return;
        const auto volume = cameraVolumes.find(static_cast<unsigned>(other->key()));
        if (volume == cameraVolumes.end()) return;
        hit[static_cast<size_t>(i)] = reference->second.intersects(volume->second);
    });
    for (size_t i = 0; i < cameras.size(); ++i)
        if (hit[i]) keys.insert(static_cast<unsigned>(cameras[i]->key()));
}

std::shared_ptr<DensePoints> DenseCloudBuilder::createPoints(const matrix4x4<double>& m) const {
    matrix4x4<double> inverse;
    m.inverse(inverse);
    bbox3<double> bounds;
    for (const vector3<double>& c : boxCorners(region)) bounds.add(inverse.transformPoint(c));
    auto points = std::make_shared<DensePoints>();
    const double s = transformScale(m);
    fitGrid(*points, bounds, s > 0 ? 0.25 * resolution / s : 0.0);
    points->data.colors.resize(0, colorLayout, colorDataType);
    points->data.colors.setChannelLayout(colorLayout);
    return points;
}

std::vector<oriented_bbox3<double>> DenseCloudBuilder::regions(
    const std::shared_ptr<Frame>& frame, const std::shared_ptr<DepthMaps>& depth_maps) const {
    std::vector<oriented_bbox3<double>> result;
    if (cameraVolumes.empty() || resolution == 0) return result;
    KeySet keys;
    for (const auto& entry : cameraVolumes) keys.insert(entry.first);
    double sum = 0;
    uint64_t count = 0;
    // Only the calibrations are needed: the table entries, without reading any depth bytes.
    const std::vector<std::shared_ptr<DepthMapsBlock>> blocks =
        depth_maps ? depth_maps->loadedBlocks() : std::vector<std::shared_ptr<DepthMapsBlock>>();
    for (const std::shared_ptr<Camera>& camera : frame->camerasByKeys(keys)) {
        if (!camera) continue;
        std::shared_ptr<DepthMap> map;
        for (const std::shared_ptr<DepthMapsBlock>& block : blocks) {
            map = block ? block->depthMapEntry(static_cast<unsigned>(camera->key())) : nullptr;
            if (map) break;
        }
        if (!map) continue;
        sum += static_cast<double>(std::max(map->calibration.width, map->calibration.height));
        ++count;
    }
    unsigned cells = 4096;
    if (count != 0 && sum / static_cast<double>(count) > 4096) {
        // A depth map wider than the largest usable tile is a corrupt record, not a reason to
        // fuse the whole volume at once.
        cells = static_cast<unsigned>(std::min(sum / static_cast<double>(count), 65536.0));
    }
    std::vector<oriented_bbox3<double>> tiles;
    splitBox(region, cells, tiles);
    for (const oriented_bbox3<double>& tile : tiles)
        if (!camerasForBox(frame, tile, false).empty()) result.push_back(tile);
    return result;
}

void DenseCloudBuilder::splitBox(const oriented_bbox3<double>& box,
                                 unsigned cells_per_tile,
                                 std::vector<oriented_bbox3<double>>& out) const {
    const double cell = cellSize();
    if (!(cell > 0) || !std::isfinite(cell)) throw permanent_error("Zero resolution");
    uint64_t cells[3], tiles[3];
    for (int a = 0; a < 3; ++a) {
        const double c = box.size[a] / cell;
        // More than 2^40 cells along an edge is a unit mistake (a region of kilometres at
        // micrometre spacing); refused before it makes a trillion tiles.
        if (!(c >= 0) || c > 1099511627776.0) throw permanent_error("Zero resolution");
        cells[a] = static_cast<uint64_t>(c);
    }
    std::cout << "working volume: " << cells[0] << "x" << cells[1] << "x" << cells[2] << std::endl;
    const uint64_t c = std::max<unsigned>(cells_per_tile, 1);
    for (int a = 0; a < 3; ++a) {
        tiles[a] = (cells[a] + c / 2) / c;
        if (tiles[a] == 0) tiles[a] = 1;
    }
    std::cout << "tiles: " << tiles[0] << "x" << tiles[1] << "x" << tiles[2] << std::endl;
    const double* r = box.rotation.m;
    for (uint64_t iz = 0; iz < tiles[2]; ++iz) {
        for (uint64_t iy = 0; iy < tiles[1]; ++iy) {
            for (uint64_t ix = 0; ix < tiles[0]; ++ix) {
                oriented_bbox3<double> tile;
                tile.rotation = box.rotation;
                const double sx = box.size[0] / tiles[0], sy = box.size[1] / tiles[1],
                             sz = box.size[2] / tiles[2];
                tile.size = {sx, sy, sz};
                const double lx = (ix - (tiles[0] - 1) / 2.0) * sx;
                const double ly = (iy - (tiles[1] - 1) / 2.0) * sy;
                const double lz = (iz - (tiles[2] - 1) / 2.0) * sz;
                tile.center = {box.center[0] + r[0] * lx + r[1] * ly + r[2] * lz,
                               box.center[1] + r[3] * lx + r[4] * ly + r[5] * lz,
                               box.center[2] + r[6] * lx + r[7] * ly + r[8] * lz};
                out.push_back(tile);
            }
        }
    }
}

std::shared_ptr<DepthImage> DenseCloudBuilder::loadDepthImage(const std::shared_ptr<Camera>& camera,
                                                              const DepthMaps& depth_maps) const {
    if (camera) {
        const auto cached = depthImageCache.find(static_cast<unsigned>(camera->key()));
        if (cached != depthImageCache.end()) return cached->second;
    }
    if (!camera || !camera->photo()) return nullptr;
    const std::shared_ptr<DepthMap> map =
        depth_maps.depthMap(static_cast<unsigned>(camera->key()), false);
    if (!map) return nullptr;
    const typed_image<float> pixels = decodeDepth(*map);
    if (pixels.empty()) return nullptr;
    auto image = std::make_shared<DepthImage>(pixels.width, pixels.height);
    for (size_t y = 0; y < pixels.height; ++y)
        std::copy(pixels.row(y), pixels.row(y) + pixels.width, image->data() + y * pixels.width);
    image->transform = camera->base()->transform();
    image->calibration = depthCalibration(*map, pixels);
    normalizeCameraType(image->calibration);
    return image;
}

typed_image<float> DenseCloudBuilder::weightImage(const std::shared_ptr<Camera>& camera,
                                                  const std::shared_ptr<DepthImage>& depth) const {
    if (camera) {
        const auto cached = imageCache.find(static_cast<unsigned>(camera->key()));
        if (cached != imageCache.end()) return cached->second;
    }
    if (!depth || depth->data() == nullptr) return typed_image<float>();
    typed_image<float> weights(depth->width, depth->height, 1);
    depth->borderWeights(weights.data, !inParallelRegion());
    return weights;
}

void DenseCloudBuilder::preloadDepth(const std::shared_ptr<Frame>& frame,
                                     const std::set<unsigned>& keys,
                                     const DepthMaps& depth_maps) {
    const std::vector<std::shared_ptr<Camera>> cameras =
        frame->camerasByKeys(KeySet(keys.begin(), keys.end()));
    std::cout << "preloading data... " << std::flush;
    const Clock::time_point start = Clock::now();
    std::vector<std::shared_ptr<DepthImage>> depths(cameras.size());
    std::vector<typed_image<float>> weights(cameras.size());
    parallelFor(static_cast<int64_t>(cameras.size()), [&](int64_t i) {
        const size_t at = static_cast<size_t>(i);
        depths[at] = loadDepthImage(cameras[at], depth_maps);
        weights[at] = weightImage(cameras[at], depths[at]);
    });
    for (size_t i = 0; i < cameras.size(); ++i) {
        if (!cameras[i]) continue;
        const unsigned key = static_cast<unsigned>(cameras[i]->key());
        depthImageCache.emplace(key, depths[i]);
        imageCache.emplace(key, weights[i]);
    }
    printDone(start);
}

void DenseCloudBuilder::filterRegion(const std::shared_ptr<Frame>& frame,
                                     const std::set<unsigned>& keys,
                                     const oriented_bbox3<double>& box,
                                     const std::shared_ptr<DensePoints>& points,
                                     const matrix4x4<double>& m,
                                     const DepthMaps& depth_maps,
                                     const ProgressCallback& progress) {
    const Clock::time_point start = Clock::now();
    std::cout << "filtering depth maps... " << std::flush;
    const std::vector<std::shared_ptr<Camera>> cameras =
        frame->camerasByKeys(KeySet(keys.begin(), keys.end()));
    std::vector<std::shared_ptr<DepthImage>> results(cameras.size());
    const std::shared_ptr<PointCloud> point_cloud = frame->pointCloud();
    if (!point_cloud) throw null_point_cloud();
    for (size_t f = 0; f < cameras.size(); ++f) {
        progress.progress(100.0 * static_cast<double>(f) / static_cast<double>(cameras.size()));
        const std::shared_ptr<Camera>& camera = cameras[f];
        if (!camera || !isEnabled(*camera) || !isAligned(*camera)) continue;
        results[f] = filterDepthMap(
            frame, keys, static_cast<unsigned>(camera->key()), *point_cloud, depth_maps);
    }
    printDone(start);
    depthImageCache.clear();
    imageCache.clear();
    // The extraction's percentages have no share of the region's progress, but a cancel must
    // still stop it: a long fusion would otherwise run to its end after the user cancelled.
    extractPoints(frame, cameras, results, box, points, m, CancelCheckOnly(progress));
}

std::shared_ptr<DepthImage> DenseCloudBuilder::filterDepthMap(const std::shared_ptr<Frame>& frame,
                                                              const std::set<unsigned>& candidates,
                                                              unsigned key,
                                                              const PointCloud& point_cloud,
                                                              const DepthMaps& depth_maps) {
    const std::shared_ptr<Camera> camera = frame->camera(static_cast<int>(key));
    if (!camera) return nullptr;
    const std::shared_ptr<DepthImage> reference = loadDepthImage(camera, depth_maps);
    if (!reference || !filterDepth) return reference;
    std::set<unsigned> overlapping;
    overlappingCameras(
        frame->camerasByKeys(KeySet(candidates.begin(), candidates.end())), *camera, overlapping);
    const std::set<unsigned> neighbors =
        selectNeighborCameras(frame, camera, overlapping, point_cloud, maxNeighbors);
    const std::vector<std::shared_ptr<Camera>> neighbor_cameras =
        frame->camerasByKeys(KeySet(neighbors.begin(), neighbors.end()));
    const typed_image<float> reference_weights = weightImage(camera, reference);
    if (reference_weights.empty() || neighbor_cameras.empty()) return reference;

    std::vector<std::shared_ptr<DepthImage>> sources{reference}, warped{reference};
    std::vector<typed_image<float>> source_weights{reference_weights},
        warped_weights{reference_weights};
    for (const std::shared_ptr<Camera>& neighbor : neighbor_cameras) {
        const std::shared_ptr<DepthImage> depth = loadDepthImage(neighbor, depth_maps);
        const typed_image<float> weights = weightImage(neighbor, depth);
        if (!depth || weights.empty()) continue;
        sources.push_back(depth);
        source_weights.push_back(weights);
        auto target = std::make_shared<DepthImage>(reference->width, reference->height);
        target->calibration = reference->calibration;
        target->transform = reference->transform;
        warped.push_back(target);
        typed_image<float> target_weights(reference->width, reference->height, 1);
        target_weights.setZero();
        warped_weights.push_back(target_weights);
    }
    warpNeighbors(sources, source_weights, warped, warped_weights);
    auto output = std::make_shared<DepthImage>(reference->width, reference->height);
    output->calibration = reference->calibration;
    output->transform = reference->transform;
    filterDepthPixels(sources, source_weights, warped, warped_weights, *output);
    return output;
}

void DenseCloudBuilder::warpNeighbors(const std::vector<std::shared_ptr<DepthImage>>& sources,
                                      const std::vector<typed_image<float>>& source_weights,
                                      const std::vector<std::shared_ptr<DepthImage>>& warped_depth,
                                      const std::vector<typed_image<float>>& warped_weights) const {
    if (sources.size() < 2) return;
    std::vector<WarpBlock> blocks;
    for (size_t s = 1; s < sources.size(); ++s) {
        if (!sources[s]) continue;
        const uint64_t w = sources[s]->width, h = sources[s]->height;
        const uint64_t rows = (h + 29) / 31, cols = (w + 29) / 31;
        for (uint64_t by = 0; by < rows; ++by) {
            for (uint64_t bx = 0; bx < cols; ++bx) {
                WarpBlock b;
                b.entry = s;
                b.x0 = bx * 31;
                b.y0 = by * 31;
                b.x1 = std::min<uint64_t>(b.x0 + 32, w);
                b.y1 = std::min<uint64_t>(b.y0 + 32, h);
                blocks.push_back(b);
            }
        }
    }
    warpDepthBlocks(blocks, sources, source_weights, warped_depth, warped_weights);
}

any_image DenseCloudBuilder::cameraColors(const std::shared_ptr<Camera>& camera,
                                          typed_image<float>& depth,
                                          const Calibration& calibration) const {
    if (!pointColors) return any_image();
    if (!camera) throw null_camera();
    if (depth.empty()) throw null_image();
    return sampleLayerColors(*camera, depth, calibration, colorLayout, colorDataType, false);
}

void DenseCloudBuilder::extractPoints(const std::shared_ptr<Frame>& frame,
                                      const std::vector<std::shared_ptr<Camera>>& cameras,
                                      const std::vector<std::shared_ptr<DepthImage>>& depth_images,
                                      const oriented_bbox3<double>& box,
                                      const std::shared_ptr<DensePoints>& points,
                                      const matrix4x4<double>& m,
                                      const ProgressCallback& progress) {
    (void)frame;
    const size_t n = cameras.size();
    std::vector<typed_image<float>> views(n);
    std::vector<Calibration> calibrations(n);
    std::vector<any_image> colors(n);
    std::cout << "preloading data... " << std::flush;
    const Clock::time_point start = Clock::now();
    parallelFor(static_cast<int64_t>(n), [&](int64_t i) {
        const size_t at = static_cast<size_t>(i);
        if (at >= depth_images.size() || !depth_images[at]) return;
        calibrations[at] = depth_images[at]->calibration;
        views[at] = viewOf(*depth_images[at]);
        if (views[at].empty()) return;
        colors[at] = cameraColors(cameras[at], views[at], calibrations[at]);
    });
    printDone(start);
    accumulatePoints(cameras, views, colors, calibrations, box, points, m, progress);
}

std::shared_ptr<DensePoints> DenseCloudBuilder::extractRegionPoints(
    const std::shared_ptr<Frame>& frame,
    const DepthMaps& depth_maps,
    const oriented_bbox3<double>& box,
    const matrix4x4<double>& m,
    const ProgressCallback& progress) {
    std::shared_ptr<DensePoints> points = createPoints(matrix4x4<double>::identityMatrix());
    const std::set<unsigned> keys = camerasForBox(frame, box, true);
    const std::vector<std::shared_ptr<Camera>> cameras =
        frame->camerasByKeys(KeySet(keys.begin(), keys.end()));
    const size_t n = cameras.size();
    std::vector<typed_image<float>> views(n);
    std::vector<Calibration> calibrations(n);
    std::cout << "preloading data... " << std::flush;
    Clock::time_point start = Clock::now();
    for (size_t i = 0; i < n; ++i) {
        if (!cameras[i]) continue;
        const std::shared_ptr<DepthMap> map =
            depth_maps.depthMap(static_cast<unsigned>(cameras[i]->key()), false);
        if (!map) throw null_depth_map();
        views[i] = decodeDepth(*map);
        calibrations[i] = depthCalibration(*map, views[i]);
    }
    printDone(start);
    start = Clock::now();
    std::cout << "preprocessing images... " << std::flush;
    std::vector<any_image> colors(n);
    int64_t done = 0;
    std::mutex lock;
    parallelFor(static_cast<int64_t>(n), [&](int64_t i) {
        const size_t at = static_cast<size_t>(i);
        colors[at] = cameraColors(cameras[at], views[at], calibrations[at]);
        int64_t count = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            count = ++done;
        }
        progress.progress(50.0 * static_cast<double>(count) / static_cast<double>(n));
    });
    printDone(start);
    start = Clock::now();
    accumulatePoints(
        cameras, views, colors, calibrations, box, points, m, ProgressAdaptor(progress, 50, 100));
    std::cout << points->pointCount() << " points extracted in " << secondsSince(start) << " sec"
              << std::endl;
    return points;
}

void DenseCloudBuilder::accumulatePoints(const std::vector<std::shared_ptr<Camera>>& cameras,
                                         std::vector<typed_image<float>>& depth_views,
                                         const std::vector<any_image>& colors,
                                         const std::vector<Calibration>& calibrations,
                                         const oriented_bbox3<double>& box,
                                         const std::shared_ptr<DensePoints>& points,
                                         const matrix4x4<double>& m,
                                         const ProgressCallback& progress) {
    std::vector<typed_image<float>> weights(depth_views.size());
    parallelFor(static_cast<int64_t>(depth_views.size()), [&](int64_t i) {
        const typed_image<float>& view = depth_views[static_cast<size_t>(i)];
        if (view.empty()) return;
        typed_image<float> w(view.width, view.height, 1);
        DepthImage image(view.width, view.height, view.data);
        image.borderWeights(w.data, false);
        weights[static_cast<size_t>(i)] = w;
    });
    std::vector<oriented_bbox3<double>> tiles;
    splitBox(box, 4096, tiles);
    for (size_t t = 0; t < tiles.size(); ++t) {
        const double from = 100.0 * static_cast<double>(t) / static_cast<double>(tiles.size());
        const double to = 100.0 * static_cast<double>(t + 1) / static_cast<double>(tiles.size());
        accumulateTile(cameras,
                       depth_views,
                       weights,
                       colors,
                       calibrations,
                       tiles[t],
                       points,
                       m,
                       ProgressAdaptor(progress, from, to));
    }
}

void DenseCloudBuilder::accumulateTile(const std::vector<std::shared_ptr<Camera>>& cameras,
                                       const std::vector<typed_image<float>>& depth_views,
                                       const std::vector<typed_image<float>>& weights,
                                       const std::vector<any_image>& colors,
                                       const std::vector<Calibration>& calibrations,
                                       const oriented_bbox3<double>& tile,
                                       const std::shared_ptr<DensePoints>& points,
                                       const matrix4x4<double>& m,
                                       const ProgressCallback& progress) {
    auto accumulator = std::make_unique<DenseCloudAccumulator>();
    accumulator->setRegion(tile, cellSize());
    const Clock::time_point start = Clock::now();
    std::cout << "accumulating data... " << std::flush;
    // Cameras are fused in batches: their candidates are gathered in parallel, then merged in
    // camera order, so that the cloud is the same whatever the thread count. A batch holds
    // as many cameras as there are threads, which bounds the pending memory.
    const int64_t n = static_cast<int64_t>(cameras.size());
    const int64_t batch = std::max(1, maxThreadCount());
    for (int64_t first = 0; first < n; first += batch) {
        const int64_t count = std::min(batch, n - first);
        std::vector<std::vector<DenseCloudAccumulator::PendingList>> pending(
            static_cast<size_t>(count));
        parallelFor(count, [&](int64_t j) {
            const size_t at = static_cast<size_t>(first + j);
            if (at >= depth_views.size() || depth_views[at].empty()) return;
            Calibration k = calibrations[at];
            k.width = depth_views[at].width;
            k.height = depth_views[at].height;
            normalizeCameraType(k);
            if (!cameras[at] || !cameras[at]->base()) throw null_camera();
            const matrix4x4<double> transform = cameras[at]->base()->transform();
            std::vector<DenseCloudAccumulator::PendingList>& lists =
                pending[static_cast<size_t>(j)];
            lists.resize(DenseCloudAccumulator::kBuckets);
            accumulator->accumulate(
                depth_views[at], weights[at], colors[at], transform, k, lists.data());
        });
        accumulator->mergeInOrder(pending);
        progress.progress(100.0 * static_cast<double>(first + count) / static_cast<double>(n));
    }
    printDone(start);
    accumulator->build(*points, m);
}

void DenseCloudBuilder::processRegion(const std::shared_ptr<Frame>& frame,
                                      const std::shared_ptr<DepthMaps>& depth_maps,
                                      const std::shared_ptr<DensePoints>& points,
                                      const oriented_bbox3<double>& box,
                                      const matrix4x4<double>& m,
                                      const ProgressCallback& progress) {
    const std::set<unsigned> keys = camerasForBox(frame, box, true);
    if (keys.empty()) return;
    preloadDepth(frame, keys, *depth_maps);
    filterRegion(frame, keys, box, points, m, *depth_maps, progress);
}

void DenseCloudBuilder::storeMeta(const std::shared_ptr<DepthMaps>& depth_maps,
                                  DenseCloud& cloud) const {
    std::shared_ptr<MetaData> source = cloud.meta();
    auto meta = std::make_shared<MetaData>(source ? *source : MetaData());
    if (depth_maps) {
        if (std::shared_ptr<MetaData> depth_meta = depth_maps->meta()) {
            const std::pair<const char*, const char*> keys[] = {
                {"depth/duration", "depth/duration"},
                {"depth/depth_downscale", "dense_cloud/depth_downscale"},
                {"depth/depth_filter_mode", "dense_cloud/depth_filter_mode"}};
            for (const auto& k : keys)
                if (depth_meta->contains(k.first))
                    meta->setValue(k.second, depth_meta->value(k.first));
        }
    }
    if (resolution != 0) meta->setValue("dense_cloud/resolution", formatDouble(resolution));
    if (density != 0) meta->setValue("dense_cloud/density", formatDouble(density));
    cloud.setMeta(meta);
    cloud.setBands(bands);
    cloud.setDataType(colorDataType);
}

std::shared_ptr<DenseCloud> DenseCloudBuilder::buildDenseCloud(
    const std::shared_ptr<Frame>& frame,
    const std::shared_ptr<DepthMaps>& depth_maps,
    const ProgressCallback& progress) {
    if (!depth_maps) throw null_depth_maps();
    if (!frame) throw null_frame();
    depthImageCache.clear();
    imageCache.clear();
    const Clock::time_point start = Clock::now();
    selectCameras(frame, depth_maps, ProgressAdaptor(progress, 0, 10));
    if (resolution == 0) throw permanent_error("Zero resolution");
    const std::vector<oriented_bbox3<double>> boxes = regions(frame, depth_maps);
    if (boxes.empty()) throw permanent_error("Empty region list");
    const matrix4x4<double> identity = matrix4x4<double>::identityMatrix();
    std::shared_ptr<DensePoints> block = createPoints(identity);
    if (!pointColors) block->data.colors.resize(0, ChannelLayout(), kDataTypeUInt8);
    std::vector<std::shared_ptr<DensePoints>> blocks;
    for (size_t i = 0; i < boxes.size(); ++i) {
        const double n = static_cast<double>(boxes.size());
        auto copy = std::make_shared<DensePoints>();
        copy->index.levels = block->index.levels;
        copy->index.origin = block->index.origin;
        copy->index.size = block->index.size;
        copy->index.dataMin = block->index.dataMin;
        copy->index.dataMax = block->index.dataMax;
        copy->data.colors.copyFormat(block->data.colors);
        copy->data.hasNormals = true;
        processRegion(frame,
                      depth_maps,
                      copy,
                      boxes[i],
                      identity,
                      ProgressAdaptor(progress, 10 + 80 * i / n, 10 + 80 * (i + 1) / n));
        blocks.push_back(copy);
    }
    block = DensePoints::mergeAll(blocks, ProgressAdaptor(progress, 90, 100));
    const uint64_t count = block ? block->pointCount() : 0;
    std::cout << count << " points extracted" << std::endl;
    if (count == 0) throw permanent_error("Empty point list");
    auto cloud = std::make_shared<DenseCloud>();
    cloud->setTransform(identity);
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = block;
    cloud->addTile(tile);
    const double seconds = secondsSince(start);
    storeMeta(depth_maps, *cloud);
    std::shared_ptr<MetaData> meta = cloud->meta();
    auto updated = std::make_shared<MetaData>(meta ? *meta : MetaData());
    updated->setValue("dense_cloud/duration", formatDouble(seconds));
    cloud->setMeta(updated);
    return cloud;
}

std::set<unsigned> selectNeighborCameras(const std::shared_ptr<Frame>& frame,
                                         const std::shared_ptr<Camera>& reference,
                                         const std::set<unsigned>& candidates,
                                         const PointCloud& point_cloud,
                                         int limit) {
    std::set<unsigned> result;
    const std::shared_ptr<PointCloud::Points> points = point_cloud.points();
    if (!points || points->data.empty() || !reference || !isAligned(*reference)) return result;
    const unsigned own = static_cast<unsigned>(reference->key());
    const std::shared_ptr<PointCloud::Projections> mine = point_cloud.projectionsByKey(own, false);
    if (!mine || mine->data.empty()) return result;
    // Track id -> point index, for the tracks the reference sees.
    std::map<int32_t, size_t> point_of_track;
    for (size_t i = 0; i < points->data.size(); ++i)
        point_of_track[static_cast<int32_t>(points->data[i].track)] = i;
    const CameraTransform ta = reference->cameraTransform();
    std::vector<std::pair<unsigned, double>> scored;
    for (const std::shared_ptr<Camera>& other :
         frame->camerasByKeys(KeySet(candidates.begin(), candidates.end()))) {
        if (!other || !isAligned(*other) || static_cast<unsigned>(other->key()) == own) continue;
        const std::shared_ptr<PointCloud::Projections> theirs =
            point_cloud.projectionsByKey(static_cast<unsigned>(other->key()), false);
        if (!theirs || theirs->data.empty()) continue;
        const CameraTransform tb = other->cameraTransform();
        double score = 0;
        size_t b = 0;
        for (const PointCloud::Projection& pa : mine->data) {
            const auto found = point_of_track.find(pa.track);
            if (found == point_of_track.end()) continue;
            const PointCloud::Point& point = points->data[found->second];
            if (!(point.flags & 1)) continue;
            while (b < theirs->data.size() && theirs->data[b].track < pa.track) ++b;
            if (b >= theirs->data.size() || theirs->data[b].track != pa.track) continue;
            if (point.w == 0) {
                score += 1;
                continue;
            }
            const vector3<double> x(point.x / point.w, point.y / point.w, point.z / point.w);
            double h[9] = {};
            for (const CameraTransform* t : {&ta, &tb}) {
                const vector3<double> q = t->inverseTransform().transformPoint(x);
                Calibration::Derivatives d;
                d.clear();
                t->calibration().projectionDerivatives(d, q);
                const matrix3x3<double> r = t->transform().rotation();
                // J (2x3, by camera-space point) times R^T gives the derivative by chunk point.
                double j[2][3];
                for (int row = 0; row < 2; ++row)
                    for (int c = 0; c < 3; ++c) {
                        double s = 0;
                        for (int k = 0; k < 3; ++k)
                            s += (row == 0 ? d.du(k) : d.dv(k)) * r.m[c * 3 + k];
                        j[row][c] = s;
                    }
                for (int i = 0; i < 3; ++i)
                    for (int k = 0; k < 3; ++k)
                        h[i * 3 + k] += j[0][i] * j[0][k] + j[1][i] * j[1][k];
            }
            double values[3], work[32];
            computeSvd(
                h, 3, 3, 3, values, nullptr, 3, nullptr, 3, work, sizeof(work) / sizeof(double));
            const double largest = std::sqrt(std::max(0.0, values[0]));
            const double smallest = std::sqrt(std::max(0.0, values[2]));
            double ratio = smallest > 0 ? largest / smallest : 1000.0;
            ratio = std::min(1000.0, std::max(1.0, ratio));
            score += 1.0 / ratio;
        }
        scored.push_back({static_cast<unsigned>(other->key()), score});
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
        return a.second > b.second;
    });
    const size_t keep = limit < 0 ? scored.size() : std::min<size_t>(scored.size(), limit);
    for (size_t i = 0; i < keep; ++i) result.insert(scored[i].first);
    return result;
}

}  // namespace quarvel
