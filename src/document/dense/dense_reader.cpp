#include "document/dense/dense_reader.h"

#include "core/text_format.h"
#include "crs/coordinate_transform.h"
#include "document/chunk.h"
#include "document/dense/tree_cursor.h"
#include "document/frame.h"
#include "document/meta_data.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quarvel {

DenseReader::DenseReader(bool read_only) : read_only_(read_only) {
    index_.dataMin = {std::numeric_limits<double>::max(),
                      std::numeric_limits<double>::max(),
                      std::numeric_limits<double>::max()};
    index_.dataMax = {std::numeric_limits<double>::lowest(),
                      std::numeric_limits<double>::lowest(),
                      std::numeric_limits<double>::lowest()};
}

DenseReader::~DenseReader() = default;

void DenseReader::setDenseCloud(const std::shared_ptr<DenseCloud>& cloud,
                                const std::shared_ptr<DenseCloud::Tile>& tile) {
    openTile(tile ? tile : (cloud ? cloud->firstTile() : nullptr));
    cloud_ = cloud;
}

void DenseReader::openTile(const std::shared_ptr<DenseCloud::Tile>& tile) {
    if (!tile) throw std::runtime_error("Null dense tile");
    tile_ = tile;
    if (tile->points) {
        const DensePoints& block = *tile->points;
        index_ = block.index;
        template_ = DenseTree::NodeData();
        template_.colors.copyFormat(block.data.colors);
        template_.hasNormals = block.data.hasNormals;
        return;
    }
    if (tile->data.empty()) {
        if (tile->path.empty()) throw std::runtime_error("Empty dense tile path");
        const std::ios::openmode mode = read_only_
                                            ? std::ios::in | std::ios::binary
                                            : std::ios::in | std::ios::out | std::ios::binary;
        file_.open(tile->path, mode);
        if (!readIndex(file_)) throw std::runtime_error("Can't open dense cloud: " + tile->path);
        return;
    }
    memory_.open(&tile->data[0], tile->data.size());
    if (!readIndex(memory_)) throw std::runtime_error("Can't open dense cloud");
}

bool DenseReader::readIndex(std::istream& in) {
    if (in.fail() || in.bad()) return false;
    DenseOctreeData tree;
    in.seekg(0);
    if (!DenseOctreeFile::readLayout(tree, in)) return false;
    const std::streampos properties_end = in.tellg();
    if (properties_end < 0 || !DenseOctreeFile::readIndex(tree, in) ||
        !DenseOctreeFile::checkRecords(tree, static_cast<uint64_t>(properties_end), in))
        return false;
    index_ = tree.index;
    offsets_.swap(tree.offsets);
    sizes_.swap(tree.sizes);
    tile_transform_ = tree.transform;
    tile_crs_ = tree.crs;
    template_ = DenseTree::NodeData();
    template_.colors.copyFormat(tree.attributes.colors);
    template_.hasNormals = tree.attributes.hasNormals;
    in.clear();
    return true;
}

std::iostream& DenseReader::stream() {
    if (tile_->data.empty()) return file_;
    return memory_;
}

void DenseReader::readNode(const TreeIndex::NodeInfo& info, DenseTree::NodeData& out) {
    if (info.index < 0 || info.slot < 0) {
        out = DenseTree::NodeData();
        throw std::runtime_error("Can't read dense cloud: invalid node");
    }
    if (!tile_) throw std::runtime_error("Null dense tile");
    if (tile_->points) {
        tile_->points->readNode(info, out);
        return;
    }
    if (static_cast<size_t>(info.index) >= offsets_.size())
        throw std::runtime_error("Can't read dense cloud: out of range node");
    std::iostream& in = stream();
    const std::runtime_error bad("Can't read dense cloud: bad stream");
    if (in.fail() || in.bad()) throw bad;
    // Data written through the same stream must be seen by this read.
    in.sync();
    in.seekg(static_cast<std::streamoff>(offsets_[info.index]));
    if (in.fail() || in.bad()) throw bad;
    out.colors = ColorArray();
    out.colors.copyFormat(template_.colors);
    out.colors.bytes().clear();
    out.hasNormals = template_.hasNormals;
    out.info = info;
    bool ok = DenseOctreeFile::readNode(out, in, scratch_);
    if (ok && !sizes_.empty()) ok = out.points.size() == sizes_[info.index];
    if (!ok) throw bad;
}

void DenseReader::readNodeWithColorTransform(const TreeIndex::NodeInfo& info,
                                             DenseTree::NodeData& out) {
    std::shared_ptr<Chunk> chunk;
    if (cloud_) {
        if (const std::shared_ptr<Frame> frame = cloud_->frame()) chunk = frame->chunk();
    }
    readNode(info, out);
    if (!chunk) return;
    if (out.colors.size() == 0) {
        out.colors.bytes().clear();
        return;
    }
    // The view shares the node's bytes; the conversion writes a new image.
    const typed_image<unsigned char> rgb = Chunk::convertImage(chunk, out.colors.toImage());
    out.colors.assign(any_image::fromTypedImage(rgb));
}

void DenseReader::writeNode(const TreeIndex::NodeInfo& info, const DenseTree::NodeData& data) {
    if (read_only_) throw std::runtime_error("Can't write dense cloud: read-only mode");
    if (info.index < 0 || info.slot < 0)
        throw std::runtime_error("Can't write dense cloud: invalid node");
    if (static_cast<size_t>(info.index) >= index_.nodes.size())
        throw std::runtime_error("Can't write dense cloud: out of range node");
    if (!tile_) throw std::runtime_error("Null dense tile");
    if (tile_->points) {
        DensePoints& block = *tile_->points;
        const size_t node = static_cast<size_t>(info.index);
        if (node >= block.counts.size() || data.points.size() != block.counts[node])
            throw std::runtime_error("Can't write dense cloud: wrong point count");
        std::copy(data.points.begin(),
                  data.points.end(),
                  block.data.points.begin() + block.offsets[node]);
        return;
    }
    if (static_cast<size_t>(info.index) >= offsets_.size())
        throw std::runtime_error("Can't write dense cloud");
    if (sizes_.empty() || data.points.size() != sizes_[info.index])
        throw std::runtime_error("Can't write dense cloud: wrong point count");
    // The record is rewritten in place: its colour planes must keep the file's format.
    if (data.hasNormals != template_.hasNormals ||
        (template_.colors.channelCount() > 0 && !data.points.empty() &&
         (data.colors.dataType() != template_.colors.dataType() ||
          data.colors.channelCount() != template_.colors.channelCount() ||
          data.colors.size() != data.points.size())))
        throw std::runtime_error("Can't write dense cloud: wrong point count");
    std::iostream& out = stream();
    const std::runtime_error bad("Can't write dense cloud: bad stream");
    if (out.fail() || out.bad()) throw bad;
    out.seekp(static_cast<std::streamoff>(offsets_[info.index]));
    if (out.fail() || out.bad()) throw bad;
    if (!DenseOctreeFile::writeNode(data, out, scratch_)) throw bad;
    out.flush();
    if (out.fail() || out.bad()) throw bad;
}

void DenseReader::close() {
    if (!file_.is_open()) return;
    file_.close();
    if (file_.fail() || file_.bad()) throw std::runtime_error("Can't close dense cloud");
}

double DenseReader::resolution() const {
    if (cloud_) {
        if (const std::shared_ptr<MetaData> meta = cloud_->meta()) {
            const double value = parseDouble(meta->value("dense_cloud/resolution", "0"));
            if (value != 0.0 && std::isfinite(value)) return value;
        }
    }
    // Levels come from a file: a shift past 31 or below 0 would be undefined.
    if (index_.levels < 1 || index_.levels > 31) return 0.0;
    return index_.size[0] / (static_cast<double>(1u << (index_.levels - 1)) * 64.0);
}

bbox3<double> DenseReader::boundingBox(const matrix4x4<double>& m,
                                       const oriented_bbox3<double>& region) {
    return boxOfPoints(region, [&m](const vector3<double>& p, vector3<double>& out) {
        double q[4];
        for (int r = 0; r < 4; ++r)
            q[r] = m(r, 0) * p[0] + m(r, 1) * p[1] + m(r, 2) * p[2] + m(r, 3);
        if (q[3] == 0.0) return false;
        out = vector3<double>(q[0] / q[3], q[1] / q[3], q[2] / q[3]);
        return true;
    });
}

bbox3<double> DenseReader::boundingBox(const CoordinateTransform& transform,
                                       const oriented_bbox3<double>& region) {
    return boxOfPoints(region, [&transform](const vector3<double>& p, vector3<double>& out) {
        out = transform.transform(p);
        // Points the transform cannot carry (beyond a projection's domain) have no place.
        return std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2]);
    });
}

bbox3<double> DenseReader::boxOfPoints(const oriented_bbox3<double>& region, const PointMap& map) {
    const bool whole = region.size[0] == 0 && region.size[1] == 0 && region.size[2] == 0;
    // A level without points (a tree declaring more levels than it fills) keeps the box of the
    // level above instead of turning it empty.
    bbox3<double> best;
    DenseTree::NodeData node;
    vector3<double> mapped;
    for (int level = 0; level < index_.levels; ++level) {
        bbox3<double> result;
        uint64_t counted = 0;
        TreeCursor cursor(index_);
        if (level > 0) cursor.next(level);
        for (; !cursor.ended(); cursor.next(level)) {
            readNodeWithColorTransform(cursor.current(), node);
            const TreeIndex::Box& box = cursor.current().box;
            for (const DenseTree::Point& point : node.points) {
                if (point.removed()) continue;
                const vector3<double> p(DenseTree::decode(box.min[0], box.max[0], point.x),
                                        DenseTree::decode(box.min[1], box.max[1], point.y),
                                        DenseTree::decode(box.min[2], box.max[2], point.z));
                if (!whole) {
                    const vector3<double> d = p - region.center;
                    bool inside = true;
                    for (int axis = 0; axis < 3 && inside; ++axis) {
                        const double along = region.rotation(0, axis) * d[0] +
                                             region.rotation(1, axis) * d[1] +
                                             region.rotation(2, axis) * d[2];
                        inside = std::fabs(along) <= region.size[axis] / 2;
                    }
                    if (!inside) continue;
                }
                if (!map(p, mapped)) continue;
                result.add(mapped);
                ++counted;
            }
        }
        if (counted > 0) best = result;
        if (counted > 1000) break;
    }
    return best;
}

void DenseReader::sortByOffset(std::vector<int>& node_indices) const {
    auto offset = [this](int node) {
        return node >= 0 && static_cast<size_t>(node) < offsets_.size() ? offsets_[node] : 0;
    };
    std::stable_sort(node_indices.begin(), node_indices.end(), [&](int a, int b) {
        return offset(a) < offset(b);
    });
}

}  // namespace quarvel
