#pragma once

#include "core/bbox.h"
#include "core/matrix.h"
#include "core/tree_index.h"
#include "document/dense/dense_tree.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quarvel {

class ProgressCallback;

// Dense points as a flat list of float vertices relative to an origin, with one colour element
// per vertex: what point readers, depth-map fusion and the builder produce before the points
// are arranged in an octree. A plain value; one thread at a time.
struct DensePointsList {
    struct VertexType {
        float x = 0, y = 0, z = 0;
        float nx = 0, ny = 0, nz = 0;
        uint8_t cls = 0;  // as the class byte of DenseTree::Point
    };

    std::vector<VertexType> vertices;
    ColorArray colors;
    vector3<double> origin;
    bool hasNormals = true;

    uint64_t size() const { return vertices.size(); }
    void clear();
    // Appends one vertex and one colour element; the colour pointer may be null only when the
    // list's colours have no element size.
    void pushBack(const VertexType& vertex, const void* color);
    // New vertices and colour bytes are zero.
    void resize(uint64_t n);
    // Vertex positions plus the origin; the empty box for no vertices.
    bbox3<double> boundingBox() const;
    // The origin moves through the whole matrix; positions and normals through its 3x3 part,
    // normals renormalised (zero stays zero).
    void transform(const matrix4x4<double>& m);
};

class DensePoints;

// The octree construction lives in the dense cloud builder, a layer above the document; it
// installs these at start-up (tests install them too). build fills a block whose levels and root
// cube are set from a list; finish gives the inner levels, left empty by build, their points.
struct DensePointsBuilder {
    std::function<void(DensePoints&, const DensePointsList&)> build;
    std::function<void(DensePoints&)> finish;
};

// A tile's points held in memory as an octree block: node after node, each owning one
// contiguous run of points (and the colour elements with the same indices) described by
// offsets and counts. Merging appends whole runs in path order. No lock: one thread at a time.
class DensePoints {
public:
    TreeIndex index;
    // All points of all nodes; its colour format and hasNormals are the block's.
    DenseTree::NodeData data;
    std::vector<uint64_t> offsets;
    std::vector<uint64_t> counts;

    DensePoints();

    uint64_t pointCount() const { return data.points.size(); }
    // Sets the grid for points of the box spaced r apart: a cube from the box minimum whose
    // edge r * 256 * 2^(levels - 1) covers the box's largest extent, with the fewest levels
    // (at least 1) that do. Throws permanent_error "Zero resolution" when r is not positive,
    // and "Can't build dense points: box too large for the level limit" when no level count
    // of the file format covers the box.
    void init(const bbox3<double>& box, double r);
    // Empties nodes, points and colour elements; the root cube and format stay.
    void clear();
    // Appends a node reached from the root by path. A path whose ancestor is missing is reported
    // as "missing leaf node" and its node is left unlinked.
    void addNode(const TreePath& path, uint64_t offset, uint64_t count);
    // Throws std::runtime_error "Can't read dense cloud: invalid node" (out reset) or
    // "... out of range node".
    void readNode(const TreeIndex::NodeInfo& info, DenseTree::NodeData& out) const;
    // Merges other into this block node by node in path order; other is only read. Blocks must
    // share the root cube and level count: "Can't append dense points: offset mismatch",
    // "... size mismatch", "... level count mismatch", checked before anything moves.
    void append(const DensePoints& other);
    // Builds the list on this block's grid (levels and root cube) and merges it in; on a block
    // without points the block is built from the list directly. Both run with finish.
    void append(const DensePointsList& list);

    // Replaces nodes, points, colours and hasNormals with the octree of the list on this block's
    // grid; with finish every inner level gets its subsampled points too. Throws
    // std::runtime_error "Can't build dense points: ..." for a grid or list it cannot hold, and
    // when no builder is installed.
    void build(const DensePointsList& list, bool finish);
    // Fills the inner levels of a block whose deepest nodes hold its points.
    void finish();

    // Installs the octree builder for every block of the process; call before any build.
    static void setBuilder(DensePointsBuilder builder);

    // Merges all blocks pairwise in passes (about log2 of their number) and returns the one
    // left; empty for no blocks. The vector is consumed.
    static std::shared_ptr<DensePoints> mergeAll(std::vector<std::shared_ptr<DensePoints>>& blocks,
                                                 const ProgressCallback& progress);
};

}  // namespace quarvel
