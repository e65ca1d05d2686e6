#include "document/raster/elevation.h"

#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/mutex.h"
#include "core/progress.h"
#include "document/frame.h"

#include <exception>

namespace quarvel {

namespace {

// 0 for a file that cannot be examined: sizes only weight progress and reports.
uint64_t tileFileSize(const std::string& path) {
    FileInfo info;
    return fileInfo(path, info) ? info.size : 0;
}

}  // namespace

Elevation::Elevation()
    : Asset(AssetType::Elevation, -1, nullptr), RasterPyramid(LevelOrigin::Corner) {
    setLoaded(true);
    Asset::setModified(true, 0);
}

Elevation::Elevation(const std::string& archive_path)
    : Asset(AssetType::Elevation, -1, nullptr), RasterPyramid(LevelOrigin::Corner) {
    setPath(archive_path);
}

Elevation::~Elevation() = default;

void Elevation::setValueRange(float min, float max) {
    min_value_ = min;
    max_value_ = max;
}

double Elevation::resolution(int level) const {
    return RasterPyramid::resolution(level, projection());
}

OrthoProjection Elevation::projection() const {
    MutexLock lock(mutex());
    return projection_;
}

CoordinateSystem Elevation::crs() const {
    MutexLock lock(mutex());
    return projection_.crs;
}

void Elevation::setProjection(const OrthoProjection& projection) {
    MutexLock lock(mutex());
    projection_ = projection;
}

void Elevation::setCrs(const CoordinateSystem& crs) {
    MutexLock lock(mutex());
    projection_.crs = crs;
}

Palette Elevation::palette() const {
    MutexLock lock(mutex());
    return palette_;
}

void Elevation::setPalette(const Palette& palette) {
    // On a model never read the stored palette would replace this one when it is read for
    // saving.
    load();
    MutexLock lock(mutex());
    if (palette_ == palette) return;
    palette_ = palette;
    setModified(true, 0);
    // The type lock is not recursive: a listener reading the palette back on this thread would
    // wait for itself if it were still held.
    lock.unlock();
    notifyModified(256);
}

std::shared_ptr<Asset> Elevation::clone(const std::shared_ptr<Frame>& target,
                                        int key,
                                        const ProgressCallback& progress) {
    if (!target) throw null_frame();
    const std::string frame_folder = target->folder();
    if (frame_folder.empty()) throw null_elevation();
    // A model bound to its archive but never read has no tiles listed yet.
    load();
    const std::string folder = createUniqueDirectory(frame_folder + "/elevation");
    std::shared_ptr<Elevation> result;
    try {
        result = copy(folder + "/elevation.zip", progress);
    } catch (const std::exception&) {
        // Cancelled: the copied tiles are gone already; the new folder goes too.
        removeFile(folder);
        throw;
    }
    if (!result) {
        removeFile(folder);
        throw null_elevation();
    }
    if (key == -1) {
        target->setActiveAsset(AssetType::Elevation, result);
    } else {
        target->setAsset(AssetType::Elevation, key, result);
    }
    progress.progress(100);
    return result;
}

std::shared_ptr<Elevation> Elevation::copy(const std::string& archive_path,
                                           const ProgressCallback& progress) const {
    auto result = std::make_shared<Elevation>();
    result->copyMeta(*this);
    result->setProjection(projection());
    result->setExtent(minCorner(0), maxCorner(0));
    result->setSize(width(0), height(0));
    result->setTileSize(tileWidth(), tileHeight());
    result->setTileLevelCount(tileLevelCount());
    result->setLevelCount(levelCount());
    result->setNodataValue(nodata_value_);
    result->setValueRange(min_value_, max_value_);
    // A copy that lost its colouring would show differently in the new project.
    result->palette_ = palette();

    const std::string dir = parentPath(archive_path);
    std::vector<uint64_t> sizes;
    sizes.reserve(tiles_.size());
    // Summed in double: the progress weights only need proportions, and a double cannot wrap.
    double total = 1;
    for (const Tile& tile : tiles_) {
        sizes.push_back(tileFileSize(tile.path));
        total += static_cast<double>(sizes.back());
    }

    TemporaryFiles copied;
    double done = 1;
    for (size_t i = 0; i < tiles_.size(); ++i) {
        const double s = static_cast<double>(sizes[i]);
        const ProgressAdaptor step(progress, done * 100 / total, (done + s) * 100 / total);
        // Only the file name is taken from the stored path, so a copy never lands outside the
        // new folder; a name that is no file name cannot be copied at all.
        const std::string name = fileName(tiles_[i].path);
        if (name.empty() || name == "." || name == "..") return nullptr;
        const std::string destination = dir + "/" + name;
        copied.add(destination);
        try {
            if (!copyFile(tiles_[i].path, destination, step)) return nullptr;
        } catch (const file_io_error&) {
            // A missing or unreadable tile fails the copy as a whole; cancellation passes on.
            return nullptr;
        }
        Tile tile = tiles_[i];
        tile.path = destination;
        result->addTile(tile);
        step.progress(100);
        done += s;
    }
    result->setPath(archive_path);
    copied.clear();
    return result;
}

uint64_t Elevation::dataSize() const {
    uint64_t size = 1;
    for (const Tile& tile : tiles_) size += tileFileSize(tile.path);
    return size;
}

uint64_t Elevation::unsavedDataSize() const {
    return isModified() ? 1 : 0;
}

}  // namespace quarvel
