// Copying an orthomosaic into another frame: its own folder with its own copies of every tile,
// partition and orthophoto block file, so that the two can be edited or deleted apart.

#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/progress.h"
#include "document/frame.h"
#include "document/raster/orthomosaic.h"
#include "document/raster/raster_paths.h"

#include <exception>

namespace quarvel {

namespace {

uint64_t fileBytes(const std::string& path) {
    if (path.empty()) return 0;
    FileInfo info;
    return fileInfo(path, info) ? info.size : 0;
}

// Copies one file into folder under its own name, inside the given progress window; false when
// the copy fails. Only the file name is taken over, so a copy never lands outside the folder.
bool copyInto(const std::string& source,
              const std::string& folder,
              TemporaryFiles& copied,
              const ProgressCallback& window,
              std::string& target) {
    const std::string name = fileName(source);
    if (name.empty() || name == "." || name == "..") return false;
    target = folder + "/" + name;
    copied.add(target);
    try {
        if (!copyFile(source, target, window)) return false;
    } catch (const file_io_error&) {
        // A missing or unreadable file fails the copy as a whole; cancellation passes on.
        return false;
    }
    window.progress(100);
    return true;
}

}  // namespace

std::shared_ptr<Orthomosaic> copyOrthomosaic(Orthomosaic& source,
                                             const std::string& archive_path,
                                             const ProgressCallback& progress) {
    // A mosaic bound to its archive but never read has nothing listed yet.
    source.load();
    auto result = std::make_shared<Orthomosaic>();
    result->copyMeta(source);
    result->setProjection(source.projection());
    result->setExtent(source.minCorner(0), source.maxCorner(0));
    result->setSize(source.width(0), source.height(0));
    result->setTileSize(source.tileWidth(), source.tileHeight());
    result->setTileLevelCount(source.tileLevelCount());
    result->setLevelCount(source.levelCount());
    result->setBlendingMode(source.blendingMode());
    result->setHoleFillingDepth(source.holeFillingDepth());
    result->setChannelLayout(source.channelLayout());
    result->setDataType(source.dataType());
    for (uint32_t key : source.patchKeys()) {
        const std::shared_ptr<Orthomosaic::Patch> from = source.patch(key);
        if (!from) continue;
        auto patch = std::make_shared<Orthomosaic::Patch>();
        patch->image_keys = from->image_keys;
        patch->excluded = from->excluded;
        result->setPatch(key, patch);
    }

    const std::string folder = parentPath(archive_path);
    const std::vector<Orthomosaic::Tile> tiles = source.tiles();
    const std::vector<std::string> blocks = source.orthophotoList();
    // Summed in double: progress needs proportions only, and a double cannot wrap.
    double total = 1;
    for (const Orthomosaic::Tile& tile : tiles)
        total += static_cast<double>(fileBytes(tile.path) + fileBytes(tile.mask));
    for (const std::string& block : blocks) total += static_cast<double>(fileBytes(block));

    TemporaryFiles copied;
    double done = 1;
    const auto copyOne = [&](const std::string& from, std::string& to) {
        const double size = static_cast<double>(fileBytes(from));
        const ProgressAdaptor window(progress, 100 * done / total, 100 * (done + size) / total);
        done += size;
        return copyInto(from, folder, copied, window, to);
    };
    for (const Orthomosaic::Tile& from : tiles) {
        Orthomosaic::Tile tile = from;
        if (!from.path.empty() && !copyOne(from.path, tile.path)) return nullptr;
        if (!from.mask.empty() && !copyOne(from.mask, tile.mask)) return nullptr;
        result->addTile(tile);
    }
    for (const std::string& block : blocks) {
        std::string target;
        if (!copyOne(block, target)) return nullptr;
        result->addOrthophoto(target);
    }
    result->setPath(archive_path);
    copied.clear();
    return result;
}

std::shared_ptr<Asset> Orthomosaic::clone(const std::shared_ptr<Frame>& target,
                                          int key,
                                          const ProgressCallback& progress) {
    if (!target) throw null_frame();
    const std::string folder = newAssetFolder(*target, "orthomosaic");
    if (folder.empty()) throw null_orthomosaic();
    std::shared_ptr<Orthomosaic> copy;
    try {
        copy = copyOrthomosaic(*this, folder + "/orthomosaic.zip", progress);
    } catch (const std::exception&) {
        removeDirectoryRecursive(folder);
        throw;
    }
    if (!copy) {
        removeDirectoryRecursive(folder);
        throw null_orthomosaic();
    }
    if (key == -1)
        target->setActiveAsset(AssetType::Orthomosaic, copy);
    else
        target->setAsset(AssetType::Orthomosaic, key, copy);
    progress.progress(100);
    return copy;
}

}  // namespace quarvel
