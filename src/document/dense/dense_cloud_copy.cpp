// Copies of a dense cloud: the settings and statistics taken over, every tile read node by node
// and written again as an octree file beside the new archive or as file bytes in memory.

#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/mutex.h"
#include "core/progress.h"
#include "core/utf8_fstream.h"
#include "document/dense/dense_cloud.h"
#include "document/dense/dense_octree_file.h"
#include "document/dense/dense_reader.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

namespace quarvel {

bool writeDenseTile(DenseReader& reader,
                    std::ostream& out,
                    const matrix4x4<double>& transform,
                    const CoordinateSystem& crs,
                    const ProgressCallback& progress) {
    DenseOctreeData tree;
    tree.attributes.colors.copyFormat(reader.attributes().colors);
    tree.attributes.hasNormals = reader.attributes().hasNormals;
    if (!DenseOctreeFile::writeLayout(tree, out)) return false;
    const TreeIndex& index = reader.index();
    const size_t count = index.nodes.size();
    tree.offsets.assign(count, 0);
    tree.sizes.assign(count, 0);
    DenseTree::NodeData node;
    std::vector<char> scratch;
    for (size_t i = 0; i < count; ++i) {
        TreeIndex::NodeInfo info;
        info.index = static_cast<int>(i);
        info.slot = 0;
        info.box = index.nodeBounds(static_cast<int>(i));
        reader.readNode(info, node);
        const std::streampos at = out.tellp();
        if (at < 0 || node.points.size() > std::numeric_limits<uint32_t>::max()) return false;
        tree.offsets[i] = static_cast<uint64_t>(at);
        tree.sizes[i] = static_cast<uint32_t>(node.points.size());
        if (!DenseOctreeFile::writeNode(node, out, scratch)) return false;
        progress.progress(static_cast<double>(i + 1) * 100.0 / static_cast<double>(count));
    }
    tree.index = index;
    tree.transform = transform;
    tree.crs = crs;
    if (!DenseOctreeFile::writeIndex(tree, out)) return false;
    out.flush();
    return !out.fail();
}

namespace {

// Bytes of a tile, to weight the progress of the copy.
uint64_t tileSize(const DenseCloud::Tile& tile) {
    if (!tile.path.empty()) {
        FileInfo info;
        return fileInfo(tile.path, info) ? info.size : 0;
    }
    if (!tile.data.empty()) return tile.data.size();
    if (tile.points) return tile.points->pointCount() * sizeof(DenseTree::Point);
    return 0;
}

// "dense_cloud.oc3", else "dense_cloud.1.oc3", "dense_cloud.2.oc3" ...: a name that neither
// another tile of this copy nor a file already in the folder uses.
std::string freeTileName(const std::string& folder,
                         const std::string& wanted,
                         const std::set<std::string>& taken,
                         bool in_place) {
    if (!taken.count(wanted) && (in_place || !fileExists(folder + "/" + wanted))) return wanted;
    const size_t dot = wanted.rfind('.');
    const std::string stem = dot == std::string::npos ? wanted : wanted.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : wanted.substr(dot);
    for (int n = 1;; ++n) {
        const std::string name = stem + "." + std::to_string(n) + extension;
        if (!taken.count(name) && !fileExists(folder + "/" + name)) return name;
    }
}

}  // namespace

std::shared_ptr<DenseCloud> DenseCloud::copy(const ProgressCallback& progress) {
    return copy(std::string(), progress);
}

std::shared_ptr<DenseCloud> DenseCloud::copy(const std::string& archive_path,
                                             const ProgressCallback& progress) {
    // A cloud never read has no tiles yet: its copy would silently be empty.
    load();
    const std::shared_ptr<DenseCloud> self =
        std::static_pointer_cast<DenseCloud>(shared_from_this());
    auto result = std::make_shared<DenseCloud>();
    result->copyMeta(*this);
    const std::string current = path();
    std::vector<std::shared_ptr<Tile>> source;
    {
        MutexLock lock(mutex());
        result->crs_ = crs_;
        result->transform_ = transform_;
        result->bands_ = bands_;
        result->data_type_ = data_type_;
        result->stored_statistics_ = stored_statistics_;
        result->current_statistics_ = current_statistics_;
        source = tiles_;
    }
    result->Asset::setModified(isModified() || archive_path != current, 0);
    result->setPath(archive_path);
    if (archive_path == current) result->setLoaded(isLoaded());

    std::vector<uint64_t> sizes;
    double total = 0;
    for (const std::shared_ptr<Tile>& tile : source) {
        sizes.push_back(tileSize(*tile));
        total += static_cast<double>(sizes.back());
    }
    const std::string folder = parentPath(archive_path);
    TemporaryFiles written;
    std::set<std::string> taken;
    // Tiles already in place keep their names; they are reserved first so that no other tile
    // is written over them.
    if (!archive_path.empty()) {
        for (const std::shared_ptr<Tile>& tile : source)
            if (!tile->path.empty() && parentPath(tile->path) == folder)
                taken.insert(fileName(tile->path));
    }
    std::vector<std::shared_ptr<Tile>> copied;
    double before = 0;
    for (size_t j = 0; j < source.size(); ++j) {
        const std::shared_ptr<Tile>& tile = source[j];
        const double share = total > 0 ? static_cast<double>(sizes[j]) : 0.0;
        const double from = total > 0 ? before * 100.0 / total : 0.0;
        const double to = total > 0 ? (before + share) * 100.0 / total : 100.0;
        before += share;
        ProgressAdaptor part(progress, from, to);

        auto target = std::make_shared<Tile>();
        if (!archive_path.empty()) {
            const bool in_place = !tile->path.empty() && parentPath(tile->path) == folder;
            if (in_place) {
                target->path = tile->path;
                copied.push_back(target);
                continue;
            }
            const std::string wanted =
                tile->path.empty() ? std::string("dense_cloud.oc3") : fileName(tile->path);
            const std::string name = freeTileName(folder, wanted, taken, false);
            taken.insert(name);
            target->path = folder + "/" + name;
        }

        DenseReader reader;
        reader.setDenseCloud(self, tile);
        // A block of points carries no transform of its own: the cloud's applies to it.
        const matrix4x4<double> m = tile->points ? storedTransform() : reader.tileTransform();
        const CoordinateSystem c = tile->points ? crs() : reader.tileCrs();
        if (!archive_path.empty()) {
            const std::string temporary = target->path + ".tmp";
            written.add(temporary);
            written.add(target->path);
            // A target that cannot be created or written makes the copy fail as a whole.
            bool ok = false;
            try {
                utf8::ofstream out(10u << 20);
                out.open(temporary, std::ios::out | std::ios::binary | std::ios::trunc);
                ok = writeDenseTile(reader, out, m, c, part);
                out.close();
            } catch (const file_io_error&) {
                ok = false;
            }
            if (!ok) return nullptr;
            replaceFile(target->path, temporary);
        } else {
            std::ostringstream out(std::ios::out | std::ios::binary);
            if (!writeDenseTile(reader, out, m, c, part)) return nullptr;
            target->data = out.str();
        }
        copied.push_back(target);
        part.progress(100);
    }
    {
        MutexLock lock(result->mutex());
        result->tiles_.swap(copied);
    }
    written.clear();
    return result;
}

}  // namespace quarvel
