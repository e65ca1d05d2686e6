#pragma once

#include "core/bbox.h"
#include "core/matrix.h"
#include "core/vector.h"
#include "crs/coordinate_transform.h"
#include "image/typed_image.h"

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace quarvel {

class DenseCloud;
class DenseReader;
class PointCloud;

// Height rasters of a frame's points over rectangles of a planar output frame (x, y in the
// plane, z the height), for the height-field mesher and the elevation models built above it.
// Bound once to a sparse or a dense cloud, then asked for any number of rasters; each cell holds
// the highest point height that falls into it. Owned by one caller and used by one thread at a
// time; the binding and raster operations run parallel loops inside.
//
// Raster convention: for corners c0, c1 and W x H cells, column j covers x from
// x0 + j (x1 - x0) / W to x0 + (j + 1) (x1 - x0) / W (likewise rows along y); corners may come
// in either order, column 0 always lying on the x0 side.
class DemDataSource {
public:
    // Marks cells no point has reached while a raster is filled.
    static constexpr float kMarker = 3.4028235e38f;
    // Points moved through the transform at once when a dense cloud is rasterised.
    static constexpr size_t kBatchSize = 10485760;

    DemDataSource();
    ~DemDataSource();
    DemDataSource(const DemDataSource&) = delete;
    DemDataSource& operator=(const DemDataSource&) = delete;

    // Chunk coordinates to output coordinates; set before binding.
    void setTransform(const CoordinateTransform& transform) { transform_ = transform; }
    const CoordinateTransform& transform() const { return transform_; }
    // Dense point classes to use; empty for all. Numbers outside 0..255 are ignored.
    void setClasses(const std::set<int>& classes);
    void setNoDataValue(float value) { no_data_ = value; }
    float noDataValue() const { return no_data_; }
    // The largest hole, in cells, that the raster filters close; the source only keeps it.
    void setFilterSize(uint64_t size) { filter_size_ = size; }
    uint64_t filterSize() const { return filter_size_; }

    // Binds a dense cloud: resolution from its recorded spacing times the scale of its stored
    // matrix, extent from its points. permanent_error "Empty extent" when it holds no point;
    // the reader's errors pass through.
    void prepareDenseCloud(const std::shared_ptr<DenseCloud>& cloud);
    // Binds a tie-point cloud: its valid finite points with w != 0, turned so that z follows the
    // output height, heights smoothed by a planar median. null_point_cloud_points "Null point
    // cloud points" without points, permanent_error "Empty extent" when no valid point exists,
    // std::runtime_error "Can't filter points" when none is usable, permanent_error "Empty
    // point cloud" when no spacing can be taken.
    void preparePointCloud(const std::shared_ptr<PointCloud>& cloud);
    // resolution = the median point spacing of the list; permanent_error "Empty point cloud"
    // for an empty list (the resolution is then 0).
    void setResolutionFromPoints(const std::vector<vector3<float>>& points);

    // Spacing of the bound data in chunk units; 0 until bound.
    double resolution() const { return resolution_; }
    // Box of the bound data in output coordinates; empty until bound.
    const bbox3<double>& extent() const { return extent_; }

    // The W x H height raster of the rectangle, no-data where no point fell, or an image without
    // pixels when no point fell into it at all. std::runtime_error "Null data source" when
    // nothing is bound; null_chunk "Null chunk" when the bound cloud has left its chunk.
    typed_image<float> rasterize(const double c0[2],
                                 const double c1[2],
                                 uint64_t width,
                                 uint64_t height) const;

private:
    typed_image<float> rasterizePointCloud(const double c0[2],
                                           const double c1[2],
                                           uint64_t width,
                                           uint64_t height) const;
    typed_image<float> rasterizeDenseCloud(const double c0[2],
                                           const double c1[2],
                                           uint64_t width,
                                           uint64_t height) const;
    // Carries stored points through the transform and keeps the highest height per cell.
    void rasterizePointBatch(std::vector<vector3<double>>& batch,
                             const CoordinateTransform& local,
                             typed_image<float>& raster,
                             const double c0[2],
                             const double c1[2]) const;
    bool classPasses(int cls) const {
        return class_mask_.empty() || cls >= int(class_mask_.size()) ||
               class_mask_[size_t(cls)] != 0;
    }

    CoordinateTransform transform_;
    double resolution_ = 0;
    bbox3<double> extent_;
    float no_data_ = -32767.0f;
    uint64_t filter_size_ = 40;
    std::shared_ptr<PointCloud> point_cloud_;
    std::vector<vector3<float>> points_;
    matrix3x3<double> rotation_ = matrix3x3<double>::identityMatrix();
    std::shared_ptr<DenseCloud> dense_cloud_;
    std::shared_ptr<DenseReader> reader_;
    std::vector<unsigned char> class_mask_;
};

// Drops a point of output coordinates into its cell of the W x H raster over c0, c1 and keeps
// the higher height there. False when the point falls outside the rectangle.
bool dropIntoCell(typed_image<float>& raster,
                  const double c0[2],
                  const double c1[2],
                  const vector3<double>& p);

}  // namespace quarvel
