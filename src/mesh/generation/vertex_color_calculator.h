#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace quarvel {

class DenseCloud;
class DenseReader;
class MeshModel;
class PointCloud;
class ProgressCallback;

// Gives every vertex of a mesh model a colour from the points of a dense cloud (or of the tie
// points, through a temporary dense cloud): a B-spline-weighted mean of the nearby points of the
// selected classes, gathered from fine to coarse kernels until enough weight is found, with the
// mean colours of the octree nodes and finally of the whole selection filling in where the
// points are sparse, so every vertex gets a colour. Colours keep the cloud's channel count and
// sample type. One call at a time per object; each call runs one OpenMP loop over the vertices.
class VertexColorCalculator {
public:
    // Point classes to take colours from; empty (the default) takes every class. Values
    // outside 0..255 are ignored.
    void setClasses(const std::set<int>& classes);

    // Replaces the mesh's vertex colours and the model's bands and colour data type. Throws
    // null_dense_cloud "Null dense cloud", null_mesh "Null mesh", permanent_error "Empty dense
    // cloud" when no point of the selected classes exists; a cloud without colours only prints
    // a warning. The model is changed only after every vertex has its colour, so a failure or
    // an abort leaves it as it was.
    void fromDenseCloud(MeshModel& model,
                        const std::shared_ptr<DenseCloud>& cloud,
                        const ProgressCallback& progress);

    // The same from the frame's tie points, each with its track's colour. Throws
    // null_point_cloud "Null point cloud", null_chunk "Null chunk", null_frame "Null frame",
    // null_point_cloud_points, null_point_cloud_tracks, permanent_error "Empty point cloud"
    // when no point is valid, null_mesh, and permanent_error "Zero resolution" when the mesh
    // has no horizontal extent; all before the model is touched.
    void fromPointCloud(MeshModel& model,
                        const std::shared_ptr<PointCloud>& cloud,
                        const ProgressCallback& progress);

private:
    void computeNodeColors(DenseReader& reader);

    std::vector<char> class_mask_;
    std::vector<double> node_colors_;  // channels x nodes
    std::vector<uint64_t> node_counts_;
};

}  // namespace quarvel
