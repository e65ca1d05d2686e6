#include "mesh/elevation/dem_data_source.h"

#include "core/exceptions.h"
#include "document/chunk.h"
#include "document/dense/dense_cloud.h"
#include "document/dense/dense_octree_file.h"
#include "document/dense/dense_reader.h"
#include "document/pointcloud/point_cloud.h"
#include "mesh/elevation/point_height_filter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>

namespace quarvel {

namespace {

double elapsedSince(std::chrono::steady_clock::time_point start) {
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return s < 0 ? 0 : s;
}

// Root-mean-square column length of the upper 3 x 3 block: the scale of a similarity.
double matrixScale(const matrix4x4<double>& m) {
    double sum = 0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) sum += m(r, c) * m(r, c);
    return std::sqrt(sum / 3);
}

bool regionLimits(const oriented_bbox3<double>& region) {
    return region.size[0] != 0 || region.size[1] != 0 || region.size[2] != 0;
}

bool insideRegion(const oriented_bbox3<double>& region, const vector3<double>& p) {
    const vector3<double> d = p - region.center;
    for (int k = 0; k < 3; ++k) {
        const double along = region.rotation(0, k) * d[0] + region.rotation(1, k) * d[1] +
                             region.rotation(2, k) * d[2];
        if (!(std::fabs(along) <= region.size[k] / 2)) return false;
    }
    return true;
}

TreeIndex::Box childBox(const TreeIndex::Box& parent, int slot) {
    TreeIndex::Box box;
    for (int k = 0; k < 3; ++k) {
        const double mid = (parent.min[k] + parent.max[k]) * 0.5;
        const bool upper = (slot >> k) & 1;
        box.min[k] = upper ? mid : parent.min[k];
        box.max[k] = upper ? parent.max[k] : mid;
    }
    return box;
}

// The marker cells become no-data; an image without pixels when no cell was reached.
typed_image<float> finishRaster(typed_image<float>& raster, float no_data) {
    bool reached = false;
    for (size_t i = 0; i < raster.height; ++i) {
        float* row = raster.row(i);
        for (size_t j = 0; j < raster.width; ++j) {
            if (row[j] == DemDataSource::kMarker)
                row[j] = no_data;
            else
                reached = true;
        }
    }
    if (!reached) return typed_image<float>();
    return std::move(raster);
}

// Rasters are sized by the caller; a size whose cell count cannot be addressed is refused
// before anything is allocated.
typed_image<float> markerRaster(uint64_t width, uint64_t height) {
    if (width == 0 || height == 0) return typed_image<float>();
    if (width > std::numeric_limits<size_t>::max() / sizeof(float) / height)
        throw std::runtime_error("Grid size overflow");
    typed_image<float> raster(size_t(width), size_t(height), 1);
    raster.fill(DemDataSource::kMarker);
    return raster;
}

}  // namespace

bool dropIntoCell(typed_image<float>& raster,
                  const double c0[2],
                  const double c1[2],
                  const vector3<double>& p) {
    const double fx = (p[0] - c0[0]) * double(raster.width) / (c1[0] - c0[0]);
    const double fy = (p[1] - c0[1]) * double(raster.height) / (c1[1] - c0[1]);
    // NaN and points beyond the rectangle fail these tests, so no cast below can overflow.
    if (!(fx >= 0 && fx < double(raster.width) && fy >= 0 && fy < double(raster.height)))
        return false;
    const size_t j = std::min(size_t(std::floor(fx)), raster.width - 1);
    const size_t i = std::min(size_t(std::floor(fy)), raster.height - 1);
    float& cell = raster.row(i)[j];
    const float z = float(p[2]);
    if (cell == DemDataSource::kMarker || z > cell) cell = z;
    return true;
}

DemDataSource::DemDataSource() = default;
DemDataSource::~DemDataSource() = default;

void DemDataSource::setClasses(const std::set<int>& classes) {
    class_mask_.clear();
    if (classes.empty()) return;
    class_mask_.assign(256, 0);
    for (int k : classes)
        if (k >= 0 && k < 256) class_mask_[size_t(k)] = 1;
}

void DemDataSource::prepareDenseCloud(const std::shared_ptr<DenseCloud>& cloud) {
    if (!cloud) throw null_dense_cloud();
    auto reader = std::make_shared<DenseReader>(true);
    reader->setDenseCloud(cloud);
    reader_ = reader;
    dense_cloud_ = cloud;
    const matrix4x4<double> stored_to_chunk = cloud->transformMatrix();
    resolution_ = reader->resolution() * matrixScale(stored_to_chunk);
    CoordinateTransform local = transform_;
    local.prependMatrix(stored_to_chunk);
    extent_ = reader->boundingBox(local,
                                  oriented_bbox3<double>{matrix3x3<double>::identityMatrix(),
                                                         vector3<double>(0, 0, 0),
                                                         vector3<double>(0, 0, 0)});
    if (extent_.isEmpty()) throw permanent_error("Empty extent");
}

void DemDataSource::preparePointCloud(const std::shared_ptr<PointCloud>& cloud) {
    if (!cloud) throw null_point_cloud();
    const std::shared_ptr<PointCloud::Points> stored = cloud->points();
    if (!stored) throw null_point_cloud_points();
    const std::vector<PointCloud::Point>& records = stored->data;
    // Only points with a place on the ground take part: valid, not at infinity and finite (a
    // point without coordinates cannot fall into any cell and would poison the spacing).
    const auto used = [](const PointCloud::Point& p) {
        return (p.flags & 1u) != 0 && p.w != 0 && std::isfinite(p.x) && std::isfinite(p.y) &&
               std::isfinite(p.z);
    };
    bbox3<double> chunk_box;
    for (const PointCloud::Point& p : records)
        if (used(p)) chunk_box.add(vector3<double>(p.x, p.y, p.z));
    if (chunk_box.isEmpty()) throw permanent_error("Empty extent");
    const vector3<double> centre = (chunk_box.min + chunk_box.max) * 0.5;
    const matrix3x3<double> rotation = transform_.rotationAt(centre);

    const auto start = std::chrono::steady_clock::now();
    points_.clear();
    points_.reserve(records.size());
    for (const PointCloud::Point& p : records) {
        if (!used(p)) continue;
        const vector3<double> q = rotation * vector3<double>(p.x, p.y, p.z);
        points_.push_back(vector3<float>(float(q[0]), float(q[1]), float(q[2])));
    }
    std::cout << points_.size() << " points extracted in " << elapsedSince(start) << " sec"
              << std::endl;
    if (!medianFilterHeights(points_)) throw std::runtime_error("Can't filter points");
    setResolutionFromPoints(points_);

    extent_ = bbox3<double>();
    for (const PointCloud::Point& p : records)
        if (used(p)) extent_.add(transform_.transform(vector3<double>(p.x, p.y, p.z)));
    if (extent_.isEmpty()) throw permanent_error("Empty extent");
    rotation_ = rotation;
    point_cloud_ = cloud;
}

void DemDataSource::setResolutionFromPoints(const std::vector<vector3<float>>& points) {
    resolution_ = 0;
    if (points.empty()) throw permanent_error("Empty point cloud");
    resolution_ = estimatePointSpacing(points);
}

typed_image<float> DemDataSource::rasterize(const double c0[2],
                                            const double c1[2],
                                            uint64_t width,
                                            uint64_t height) const {
    if (point_cloud_) return rasterizePointCloud(c0, c1, width, height);
    if (dense_cloud_) return rasterizeDenseCloud(c0, c1, width, height);
    throw std::runtime_error("Null data source");
}

typed_image<float> DemDataSource::rasterizePointCloud(const double c0[2],
                                                      const double c1[2],
                                                      uint64_t width,
                                                      uint64_t height) const {
    const std::shared_ptr<Chunk> chunk = point_cloud_->chunk();
    if (!chunk) throw null_chunk();
    const oriented_bbox3<double> region = chunk->region();
    const bool limited = regionLimits(region);
    matrix3x3<double> back;
    rotation_.inverse(back);
    typed_image<float> raster = markerRaster(width, height);
    if (!raster.data) return raster;

    // Points are carried in parallel into a list in their own order and dropped into cells
    // afterwards in that order, so each cell keeps the same highest height whatever the threads.
    const int64_t n = int64_t(points_.size());
    std::vector<vector3<double>> mapped(points_.size());
    std::vector<unsigned char> keep(points_.size(), 0);
    StoredException failure;
#pragma omp parallel for schedule(dynamic, 10)
    for (int64_t k = 0; k < n; ++k) {
        if (failure.hasException()) continue;
        try {
            const vector3<float>& q = points_[size_t(k)];
            const vector3<double> p = back * vector3<double>(q[0], q[1], q[2]);
            if (limited && !insideRegion(region, p)) continue;
            mapped[size_t(k)] = transform_.transform(p);
            keep[size_t(k)] = 1;
        } catch (const std::exception& e) {
            failure.store(e);
        } catch (...) {
            failure.storeUnknown();
        }
    }
    failure.rethrow();
    for (size_t k = 0; k < mapped.size(); ++k)
        if (keep[k]) dropIntoCell(raster, c0, c1, mapped[k]);
    return finishRaster(raster, no_data_);
}

typed_image<float> DemDataSource::rasterizeDenseCloud(const double c0[2],
                                                      const double c1[2],
                                                      uint64_t width,
                                                      uint64_t height) const {
    if (!reader_) throw std::runtime_error("Null dense reader");
    const matrix4x4<double> stored_to_chunk = dense_cloud_->transformMatrix();
    CoordinateTransform local = transform_;
    local.prependMatrix(stored_to_chunk);
    const std::shared_ptr<Chunk> chunk = dense_cloud_->chunk();
    if (!chunk) throw null_chunk();
    const oriented_bbox3<double> chunk_region = chunk->region();
    const bool limited = regionLimits(chunk_region);

    // The region in stored coordinates, so that points are tested before any transform.
    oriented_bbox3<double> region;
    if (limited) {
        matrix4x4<double> chunk_to_stored;
        stored_to_chunk.inverse(chunk_to_stored);
        const vector3<double>& c = chunk_region.center;
        double q[4];
        for (int r = 0; r < 4; ++r)
            q[r] = chunk_to_stored(r, 0) * c[0] + chunk_to_stored(r, 1) * c[1] +
                   chunk_to_stored(r, 2) * c[2] + chunk_to_stored(r, 3);
        region.center = vector3<double>(q[0] / q[3], q[1] / q[3], q[2] / q[3]);
        region.rotation = chunk_to_stored.rotation() * chunk_region.rotation;
        const double scale = matrixScale(chunk_to_stored);
        region.size = chunk_region.size * scale;
    }

    const double xmin = std::min(c0[0], c1[0]), xmax = std::max(c0[0], c1[0]);
    const double ymin = std::min(c0[1], c1[1]), ymax = std::max(c0[1], c1[1]);
    const TreeIndex& index = reader_->index();
    std::vector<TreeIndex::NodeInfo> leaves;
    if (!index.nodes.empty()) {
        struct Entry {
            int node;
            int slot;
            int depth;
            TreeIndex::Box box;
        };
        TreeIndex::Box root;
        for (int k = 0; k < 3; ++k) {
            root.min[size_t(k)] = index.origin[size_t(k)];
            root.max[size_t(k)] = index.origin[size_t(k)] + index.size[size_t(k)];
        }
        std::vector<Entry> stack{{0, 0, 0, root}};
        while (!stack.empty()) {
            const Entry e = stack.back();
            stack.pop_back();
            double lo[2] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
            double hi[2] = {std::numeric_limits<double>::lowest(),
                            std::numeric_limits<double>::lowest()};
            for (int corner = 0; corner < 8; ++corner) {
                const vector3<double> p(corner & 1 ? e.box.max[0] : e.box.min[0],
                                        corner & 2 ? e.box.max[1] : e.box.min[1],
                                        corner & 4 ? e.box.max[2] : e.box.min[2]);
                const vector3<double> o = local.transform(p);
                for (int k = 0; k < 2; ++k) {
                    lo[k] = std::min(lo[k], o[k]);
                    hi[k] = std::max(hi[k], o[k]);
                }
            }
            if (lo[0] > xmax || hi[0] < xmin || lo[1] > ymax || hi[1] < ymin) continue;
            const TreeIndex::Node& node = index.nodes[size_t(e.node)];
            bool leaf = true;
            // Children are pushed in reverse so that they are visited in octant order. The
            // depth bound keeps a damaged index with a cycle from looping.
            for (int slot = 7; slot >= 0; --slot) {
                const int child = node.children[size_t(slot)];
                if (child < 0 || size_t(child) >= index.nodes.size()) continue;
                leaf = false;
                if (e.depth + 1 < kMaxDenseLevels)
                    stack.push_back(Entry{child, slot, e.depth + 1, childBox(e.box, slot)});
            }
            if (leaf) {
                TreeIndex::NodeInfo info;
                info.index = e.node;
                info.slot = e.slot;
                info.box = e.box;
                leaves.push_back(info);
            }
        }
    }
    if (leaves.empty()) return typed_image<float>();
    // Leaves are read in the order of their records, so a file is read forwards.
    const std::vector<uint64_t>& offsets = reader_->offsets();
    const auto offset = [&offsets](int node) {
        return node >= 0 && size_t(node) < offsets.size() ? offsets[size_t(node)] : 0;
    };
    std::stable_sort(leaves.begin(),
                     leaves.end(),
                     [&](const TreeIndex::NodeInfo& a, const TreeIndex::NodeInfo& b) {
                         return offset(a.index) < offset(b.index);
                     });

    typed_image<float> raster = markerRaster(width, height);
    if (!raster.data) return raster;
    uint64_t expected = 0;
    for (const TreeIndex::NodeInfo& leaf : leaves)
        if (size_t(leaf.index) < reader_->sizes().size())
            expected += reader_->sizes()[size_t(leaf.index)];
    std::vector<vector3<double>> batch;
    batch.reserve(size_t(std::min<uint64_t>(expected, kBatchSize)));
    DenseTree::NodeData data;
    for (const TreeIndex::NodeInfo& leaf : leaves) {
        reader_->readNode(leaf, data);
        const TreeIndex::Box& box = leaf.box;
        for (const DenseTree::Point& point : data.points) {
            if (point.removed() || !classPasses(point.pointClass())) continue;
            const vector3<double> p(DenseTree::decode(box.min[0], box.max[0], point.x),
                                    DenseTree::decode(box.min[1], box.max[1], point.y),
                                    DenseTree::decode(box.min[2], box.max[2], point.z));
            if (limited && !insideRegion(region, p)) continue;
            batch.push_back(p);
            if (batch.size() == kBatchSize) {
                rasterizePointBatch(batch, local, raster, c0, c1);
                batch.clear();
            }
        }
    }
    rasterizePointBatch(batch, local, raster, c0, c1);
    return finishRaster(raster, no_data_);
}

void DemDataSource::rasterizePointBatch(std::vector<vector3<double>>& batch,
                                        const CoordinateTransform& local,
                                        typed_image<float>& raster,
                                        const double c0[2],
                                        const double c1[2]) const {
    const int64_t n = int64_t(batch.size());
    StoredException failure;
#pragma omp parallel for schedule(static)
    for (int64_t k = 0; k < n; ++k) {
        if (failure.hasException()) continue;
        try {
            batch[size_t(k)] = local.transform(batch[size_t(k)]);
        } catch (const std::exception& e) {
            failure.store(e);
        } catch (...) {
            failure.storeUnknown();
        }
    }
    failure.rethrow();
    for (const vector3<double>& p : batch) dropIntoCell(raster, c0, c1, p);
}

}  // namespace quarvel
