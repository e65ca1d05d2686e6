#pragma once

#include "core/bbox.h"
#include "core/matrix.h"
#include "core/utf8_fstream.h"
#include "document/dense/dense_cloud.h"
#include "document/dense/dense_octree_file.h"
#include "document/dense/fixed_buffer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quarvel {

class CoordinateTransform;

// Reads the nodes of one tile of a dense cloud, whether the tile is a block of points, the
// bytes of an octree file in memory, or a file on disk; opened for writing it rewrites nodes in
// place. Keeps the tile and the cloud alive. One thread at a time; each thread makes its own.
class DenseReader {
public:
    explicit DenseReader(bool read_only = true);
    ~DenseReader();
    DenseReader(const DenseReader&) = delete;
    DenseReader& operator=(const DenseReader&) = delete;

    // Binds to the tile, or to the cloud's first tile when tile is null. Throws
    // std::runtime_error "Null dense tile", "Empty dense tile path", "Can't open dense cloud:
    // <path>" or "Can't open dense cloud" (a tile in memory), or the file stream's error.
    void setDenseCloud(const std::shared_ptr<DenseCloud>& cloud,
                       const std::shared_ptr<DenseCloud::Tile>& tile = nullptr);

    const TreeIndex& index() const { return index_; }
    const DenseTree::NodeData& attributes() const { return template_; }
    const std::vector<uint64_t>& offsets() const { return offsets_; }
    const std::vector<uint32_t>& sizes() const { return sizes_; }
    bool readOnly() const { return read_only_; }
    // Whether the bound tile's points carry colours (a colour format with channels).
    bool hasColors() const { return template_.colors.channelCount() > 0; }
    // The transform and coordinate system recorded in the tile file; identity and undefined for
    // a tile held as a block of points, whose cloud carries them.
    const matrix4x4<double>& tileTransform() const { return tile_transform_; }
    const CoordinateSystem& tileCrs() const { return tile_crs_; }

    // Throws std::runtime_error "Can't read dense cloud: invalid node" (out reset),
    // "... out of range node" or "... bad stream".
    void readNode(const TreeIndex::NodeInfo& info, DenseTree::NodeData& out);
    // readNode, then colours as 8-bit RGB through the chunk's colour settings when the cloud
    // belongs to a chunk.
    void readNodeWithColorTransform(const TreeIndex::NodeInfo& info, DenseTree::NodeData& out);
    // Rewrites the node's points in place; the point count may not change. Throws
    // std::runtime_error "Can't write dense cloud: read-only mode", "...: invalid node",
    // "...: out of range node", "...: wrong point count", "...: bad stream".
    void writeNode(const TreeIndex::NodeInfo& info, const DenseTree::NodeData& data);
    void close();

    // The cloud's recorded point spacing, else the root edge over 64 cells of the deepest
    // level; 0 for a reader without levels.
    double resolution() const;
    // Box of the unremoved points inside the region (all points for a region of size zero)
    // after the matrix, taken from the first level holding more than 1000 of them.
    bbox3<double> boundingBox(const matrix4x4<double>& m, const oriented_bbox3<double>& region);
    // The same through a coordinate transform; points it cannot carry are left out.
    bbox3<double> boundingBox(const CoordinateTransform& transform,
                              const oriented_bbox3<double>& region);
    // Orders node indices by record offset so that reading them walks the file forwards.
    void sortByOffset(std::vector<int>& node_indices) const;

private:
    // Maps a stored point to the output; false leaves the point out.
    using PointMap = std::function<bool(const vector3<double>&, vector3<double>&)>;
    bbox3<double> boxOfPoints(const oriented_bbox3<double>& region, const PointMap& map);
    void openTile(const std::shared_ptr<DenseCloud::Tile>& tile);
    bool readIndex(std::istream& in);
    std::iostream& stream();

    TreeIndex index_;
    DenseTree::NodeData template_;
    std::vector<uint64_t> offsets_;
    std::vector<uint32_t> sizes_;
    matrix4x4<double> tile_transform_ = matrix4x4<double>::identityMatrix();
    CoordinateSystem tile_crs_;
    bool read_only_;
    std::shared_ptr<DenseCloud> cloud_;
    std::shared_ptr<DenseCloud::Tile> tile_;
    utf8::fstream file_;
    fixedstream memory_;
    std::vector<char> scratch_;
};

}  // namespace quarvel
