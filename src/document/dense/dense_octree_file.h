#pragma once

#include "core/matrix.h"
#include "core/tree_index.h"
#include "crs/coordinate_system.h"
#include "document/dense/dense_tree.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace quarvel {

// A whole dense octree as the file codec sees it: the node index, the attribute template
// (colour format and hasNormals), each node's record offset and point count in node order, and
// the coordinate system of the stored coordinates.
struct DenseOctreeData {
    TreeIndex index;
    DenseTree::NodeData attributes;
    std::vector<uint64_t> offsets;
    std::vector<uint32_t> sizes;
    matrix4x4<double> transform = matrix4x4<double>::identityMatrix();
    CoordinateSystem crs;
};

// The binary dense octree file: property table, one planar NODE record per node, the pre-order
// index, the coordinate-system record and a 32-byte trailer that points back at the index.
// Stateless; every operation reports failure as false and throws nothing of its own, so that
// its callers name the file in their errors. Reads check every count and offset against the
// stream's length before anything is allocated from it.
class DenseOctreeFile {
public:
    struct Property {
        uint32_t id = 0;
        uint32_t valueType = 0;  // 0 unsigned integer, 1 signed integer, 2 floating point
        uint32_t bits = 0;
        uint32_t reserved = 0;
    };

    // Four ASCII letters read as a little-endian word.
    static constexpr uint32_t fourCC(const char (&text)[5]) {
        return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
               static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
    }

    // Value type and bits of a colour data type code, and the way back (0 when unknown).
    static void colorPropertyType(int data_type, uint32_t& value_type, uint32_t& bits);
    static int colorDataType(uint32_t value_type, uint32_t bits);
    // Bytes of one point in a NODE record of a tree with these attributes.
    static uint64_t pointRecordSize(const DenseTree::NodeData& attributes);

    static bool writeLayout(const DenseOctreeData& tree, std::ostream& out);
    static bool readLayout(DenseOctreeData& tree, std::istream& in);
    static bool writeProperties(std::ostream& out, const std::vector<Property>& properties);
    static bool readProperties(std::istream& in, std::vector<Property>& properties);

    static bool writeNode(const DenseTree::NodeData& node,
                          std::ostream& out,
                          std::vector<char>& scratch);
    static bool writeNode(const DenseTree::NodeData& node, std::ostream& out);
    // Decodes the record at the current position into node, whose colour format and hasNormals
    // the caller sets first. Fails without allocating when the count exceeds what the stream
    // still holds.
    static bool readNode(DenseTree::NodeData& node, std::istream& in, std::vector<char>& scratch);
    static bool readNode(DenseTree::NodeData& node, std::istream& in);
    static bool writeColors(std::ostream& out,
                            const ColorArray& colors,
                            std::vector<char>& scratch);
    static bool readColors(std::istream& in, ColorArray& colors, std::vector<char>& scratch);

    // Index arrays in pre-order, the coordinate-system record and the trailer.
    static bool writeIndex(const DenseOctreeData& tree, std::ostream& out);
    // Reads trailer, index and coordinate system, and rebuilds the nodes in pre-order
    // numbering. Offsets and sizes change only on full success.
    static bool readIndex(DenseOctreeData& tree, std::istream& in);
    static bool writeCrs(const DenseOctreeData& tree, std::ostream& out);
    static bool readCrs(DenseOctreeData& tree, std::istream& in, uint64_t limit);
    static bool writeTrailer(uint64_t index_start, std::ostream& out);
    // True when every node record the index names lies whole between the property table (which
    // ends at properties_end) and the index, so that no read can run past the file.
    static bool checkRecords(const DenseOctreeData& tree,
                             uint64_t properties_end,
                             std::istream& in);
    static bool readTrailer(std::istream& in, uint64_t& index_start, uint64_t& index_length);
};

// Deepest octree the file accepts: far beyond any real cloud, small enough that a box never
// underflows and depth checks stay cheap.
constexpr int kMaxDenseLevels = 32;

// A dense octree file opened for reading whole nodes. Opening reads and validates the layout
// and index; every failure names the file. One thread at a time.
class DenseOctreeReader {
public:
    // Throws std::runtime_error "Can't open dense cloud: <path>" for a missing or damaged file.
    explicit DenseOctreeReader(const std::string& path);
    ~DenseOctreeReader();

    const DenseOctreeData& tree() const { return tree_; }
    const std::string& path() const { return path_; }
    int nodeCount() const { return static_cast<int>(tree_.index.nodes.size()); }

    // Reads node info.index with the given box reference. Throws std::runtime_error
    // "Can't read dense cloud: invalid node" / "... out of range node" / "... bad stream",
    // followed by the file name.
    void readNode(const TreeIndex::NodeInfo& info, DenseTree::NodeData& out);
    void readNode(int node, DenseTree::NodeData& out);

private:
    struct Impl;
    std::string path_;
    DenseOctreeData tree_;
    std::unique_ptr<Impl> impl_;
    std::vector<char> scratch_;
};

// Writes a dense octree file: nodes in any order, then the index. The file is written beside
// the target and renamed into place by finish(); a writer destroyed unfinished removes it.
class DenseOctreeWriter {
public:
    // attributes gives the colour format and hasNormals of every node. Throws file_io_error
    // when the file cannot be created, std::runtime_error "Can't write dense cloud" for a colour
    // type that has no file form.
    DenseOctreeWriter(const std::string& path, const DenseTree::NodeData& attributes);
    ~DenseOctreeWriter();

    // Writes the points of node index (in the numbering of the index passed to finish).
    void writeNode(int index, const DenseTree::NodeData& node);
    // Writes the index of tree (its offsets and sizes are those of the written nodes; nodes
    // never written are empty) and moves the file into place.
    void finish(const TreeIndex& index,
                const matrix4x4<double>& transform,
                const CoordinateSystem& crs);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quarvel
