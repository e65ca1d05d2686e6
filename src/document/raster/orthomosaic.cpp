#include "document/raster/orthomosaic.h"

#include "core/file_utils.h"
#include "core/mutex.h"
#include "image/data_type.h"

namespace quarvel {

namespace {

// 0 for a file that cannot be examined (empty path, missing file): sizes only weight progress.
uint64_t fileBytes(const std::string& path) {
    if (path.empty()) return 0;
    FileInfo info;
    return fileInfo(path, info) ? info.size : 0;
}

}  // namespace

Orthomosaic::Orthomosaic()
    : Asset(AssetType::Orthomosaic, -1, nullptr),
      RasterPyramid(LevelOrigin::PixelCentre),
      channel_layout_(ChannelLayout::RGB),
      data_type_(kDataTypeUInt8) {
    setLoaded(true);
    Asset::setModified(true, 0);
}

Orthomosaic::Orthomosaic(const std::string& archive_path)
    : Asset(AssetType::Orthomosaic, -1, nullptr),
      RasterPyramid(LevelOrigin::PixelCentre),
      channel_layout_(ChannelLayout::RGB),
      data_type_(kDataTypeUInt8) {
    setPath(archive_path);
}

Orthomosaic::~Orthomosaic() = default;

double Orthomosaic::resolution(int level) const {
    return RasterPyramid::resolution(level, projection());
}

OrthoProjection Orthomosaic::projection() const {
    MutexLock lock(mutex());
    return projection_;
}

void Orthomosaic::setProjection(const OrthoProjection& projection) {
    MutexLock lock(mutex());
    projection_ = projection;
}

CoordinateSystem Orthomosaic::crs() const {
    MutexLock lock(mutex());
    return projection_.crs;
}

void Orthomosaic::setCrs(const CoordinateSystem& crs) {
    MutexLock lock(mutex());
    projection_.crs = crs;
}

ChannelLayout Orthomosaic::channelLayout() const {
    MutexLock lock(mutex());
    return channel_layout_;
}

void Orthomosaic::setChannelLayout(const ChannelLayout& layout) {
    MutexLock lock(mutex());
    channel_layout_ = layout;
}

std::vector<std::string> Orthomosaic::orthophotoList() const {
    MutexLock lock(mutex());
    return orthophotos_;
}

bool Orthomosaic::hasOrthophotos() const {
    MutexLock lock(mutex());
    return !orthophotos_.empty();
}

void Orthomosaic::addOrthophoto(const std::string& path) {
    load();
    MutexLock lock(mutex());
    orthophotos_.push_back(path);
}

void Orthomosaic::removeOrthophotos() {
    clearPatches();
    {
        MutexLock lock(mutex());
        if (orthophotos_.empty()) return;
        pending_removals_.insert(pending_removals_.end(), orthophotos_.begin(), orthophotos_.end());
        orthophotos_.clear();
    }
    setModified(true, 0);
    notifyModified(kOrthophotosChanged);
}

std::vector<std::string> Orthomosaic::pendingRemovals() const {
    MutexLock lock(mutex());
    return pending_removals_;
}

bool Orthomosaic::hasPatch(uint32_t key) const {
    MutexLock lock(mutex());
    return patches_.count(key) != 0;
}

std::shared_ptr<Orthomosaic::Patch> Orthomosaic::patch(uint32_t key) const {
    MutexLock lock(mutex());
    auto found = patches_.find(key);
    return found == patches_.end() ? nullptr : found->second;
}

std::set<uint32_t> Orthomosaic::patchKeys() const {
    MutexLock lock(mutex());
    std::set<uint32_t> keys;
    for (const auto& entry : patches_) keys.insert(keys.end(), entry.first);
    return keys;
}

void Orthomosaic::setPatch(uint32_t key, const std::shared_ptr<Patch>& patch) {
    load();
    {
        MutexLock lock(mutex());
        patches_[key] = patch;
    }
    setModified(true, 0);
    notifyModified(kPatchesChanged);
}

void Orthomosaic::removePatches(const std::set<uint32_t>& keys) {
    // On a mosaic never read the stored patches would come back when it is read for saving.
    load();
    {
        MutexLock lock(mutex());
        for (uint32_t key : keys) patches_.erase(key);
    }
    setModified(true, 0);
    notifyModified(kPatchesChanged);
}

void Orthomosaic::clearPatches() {
    load();
    {
        MutexLock lock(mutex());
        if (patches_.empty()) return;
        patches_.clear();
    }
    setModified(true, 0);
    notifyModified(kPatchesChanged);
}

uint64_t Orthomosaic::dataSize() const {
    uint64_t size = 1;
    for (const Tile& tile : tiles_) size += fileBytes(tile.path) + fileBytes(tile.mask);
    for (const std::string& path : orthophotoList()) size += fileBytes(path);
    return size;
}

}  // namespace quarvel
