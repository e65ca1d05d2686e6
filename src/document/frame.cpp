#include "document/frame.h"

#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/mutex.h"
#include "core/progress.h"
#include "document/asset.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/group.h"
#include "document/marker.h"
#include "document/meta_data.h"
#include "document/scalebar.h"

#include <cstdio>
#include <ctime>
#include <limits>
#include <stdexcept>

namespace quarvel {

namespace {

Frame::Reader& frameReader() {
    static Frame::Reader reader;
    return reader;
}

Mutex& readerLock() {
    static Mutex lock;
    return lock;
}

// "YYYY:MM:DD hh:mm:ss" as seconds since 1970 UTC; false for any other text.
bool parseExifTime(const std::string& text, int64_t& seconds) {
    int year, month, day, hour, minute, second;
    char tail;
    if (std::sscanf(text.c_str(),
                    "%d:%d:%d %d:%d:%d%c",
                    &year,
                    &month,
                    &day,
                    &hour,
                    &minute,
                    &second,
                    &tail) != 6) {
        return false;
    }
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 60) {
        return false;
    }
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    seconds = static_cast<int64_t>(::timegm(&t));
    return true;
}

}  // namespace

Frame::Frame(const std::shared_ptr<Chunk>& chunk, int key) : ChunkObject(kType, key, chunk) {}

Frame::~Frame() = default;

std::shared_ptr<Frame> Frame::self() {
    return std::static_pointer_cast<Frame>(shared_from_this());
}

void Frame::setReader(Reader reader) {
    MutexLock lock(readerLock());
    frameReader() = std::move(reader);
}

void Frame::load(const ProgressCallback& progress) {
    if (isLoaded()) return;
    MutexLock lock(MutexPool::instance().mutexFor(this));
    if (isLoaded()) return;
    Reader reader;
    {
        MutexLock reader_lock(readerLock());
        reader = frameReader();
    }
    if (!reader) throw project_io_error("Can't read frame: no project reader installed");
    reader(*this, progress);
    setLoaded(true);
}

std::string Frame::path() const {
    MutexLock lock(mutex());
    return path_;
}

void Frame::setPath(const std::string& path) {
    MutexLock lock(mutex());
    path_ = path;
}

std::string Frame::folder() const {
    return parentPath(path());
}

std::string Frame::createFolder(const std::string& name) const {
    const std::string base = folder();
    const std::string target = base.empty() ? name : base + "/" + name;
    if (base.empty() || name.empty() || name.find('/') != std::string::npos || name == "..") {
        throw file_io_error("Can't create folder: " + target);
    }
    try {
        createDirectory(target);
    } catch (const std::exception&) {
        throw file_io_error("Can't create folder: " + target);
    }
    return target;
}

void Frame::setModified(bool modified, int flags) {
    setModified(modified);
    if (modified && flags != 0) notifyModified(flags);
}

std::shared_ptr<Camera> Frame::createCamera(const std::shared_ptr<CameraBase>& base) {
    auto camera = std::make_shared<Camera>(self(), base);
    {
        MutexLock lock(mutex());
        cameras_.insert(camera);
    }
    setModified(true);
    return camera;
}

std::shared_ptr<Marker> Frame::createMarker(const std::shared_ptr<MarkerBase>& base) {
    auto marker = std::make_shared<Marker>(self(), base);
    {
        MutexLock lock(mutex());
        markers_.insert(marker);
    }
    setModified(true);
    return marker;
}

std::shared_ptr<Scalebar> Frame::createMarkerScalebar(const std::shared_ptr<ScalebarBase>& base,
                                                      const std::shared_ptr<MarkerBase>& end1,
                                                      const std::shared_ptr<MarkerBase>& end2) {
    auto scalebar = std::make_shared<Scalebar>(self(), base);
    {
        MutexLock lock(mutex());
        scalebar->setMarkers(end1 ? markers_.find(end1->key()) : nullptr,
                             end2 ? markers_.find(end2->key()) : nullptr);
        scalebars_.insert(scalebar);
    }
    setModified(true);
    return scalebar;
}

std::shared_ptr<Scalebar> Frame::createCameraScalebar(const std::shared_ptr<ScalebarBase>& base,
                                                      const std::shared_ptr<CameraBase>& end1,
                                                      const std::shared_ptr<CameraBase>& end2) {
    auto scalebar = std::make_shared<Scalebar>(self(), base);
    {
        MutexLock lock(mutex());
        scalebar->setCameras(end1 ? cameras_.find(end1->key()) : nullptr,
                             end2 ? cameras_.find(end2->key()) : nullptr);
        scalebars_.insert(scalebar);
    }
    setModified(true);
    return scalebar;
}

std::shared_ptr<Camera> Frame::camera(int key) const {
    MutexLock lock(mutex());
    return cameras_.find(key);
}

std::shared_ptr<Marker> Frame::marker(int key) const {
    MutexLock lock(mutex());
    return markers_.find(key);
}

std::shared_ptr<Scalebar> Frame::scalebar(int key) const {
    MutexLock lock(mutex());
    return scalebars_.find(key);
}

std::vector<std::shared_ptr<Camera>> Frame::cameras() const {
    MutexLock lock(mutex());
    return cameras_.items;
}

std::vector<std::shared_ptr<Marker>> Frame::markers() const {
    MutexLock lock(mutex());
    return markers_.items;
}

std::vector<std::shared_ptr<Scalebar>> Frame::scalebars() const {
    MutexLock lock(mutex());
    return scalebars_.items;
}

void Frame::removeCameras(const KeySet& keys, const ProgressCallback& progress) {
    for (const auto& m : markers()) m->removeProjections(keys);
    for (const auto& a : assets()) a->removeCameras(keys, progress);
    {
        MutexLock lock(mutex());
        cameras_.remove(keys);
    }
    setModified(true);
}

void Frame::removeMarkers(const KeySet& keys) {
    {
        MutexLock lock(mutex());
        markers_.remove(keys);
    }
    setModified(true);
}

void Frame::removeScalebars(const KeySet& keys) {
    {
        MutexLock lock(mutex());
        scalebars_.remove(keys);
    }
    setModified(true);
}

void Frame::reorderCameras(const std::vector<int32_t>& keys) {
    {
        MutexLock lock(mutex());
        cameras_.reorder(keys);
    }
    setModified(true);
}

void Frame::reorderMarkers(const std::vector<int32_t>& keys) {
    {
        MutexLock lock(mutex());
        markers_.reorder(keys);
    }
    setModified(true);
}

void Frame::reorderScalebars(const std::vector<int32_t>& keys) {
    {
        MutexLock lock(mutex());
        scalebars_.reorder(keys);
    }
    setModified(true);
}

std::shared_ptr<Asset> Frame::asset(int type, int key) const {
    MutexLock lock(mutex());
    auto it = assets_.find(type);
    return it == assets_.end() ? nullptr : it->second.find(key);
}

std::vector<std::shared_ptr<Asset>> Frame::assets() const {
    MutexLock lock(mutex());
    std::vector<std::shared_ptr<Asset>> out;
    for (const auto& entry : assets_)
        out.insert(out.end(), entry.second.items.begin(), entry.second.items.end());
    return out;
}

void Frame::setAsset(int type, int key, const std::shared_ptr<Asset>& asset) {
    std::shared_ptr<Asset> replaced;
    {
        MutexLock lock(mutex());
        ElementList<std::shared_ptr<Asset>>& list = assets_[type];
        replaced = list.find(key);
        if (replaced) list.remove(KeySet{static_cast<uint32_t>(key)});
        if (asset) {
            asset->setKey(key);
            asset->setFrame(self());
            list.insert(asset);
            list.activeKey = key;
        }
    }
    if (replaced && replaced != asset) {
        const std::string old_folder = replaced->folder();
        if (!old_folder.empty()) {
            MutexLock lock(mutex());
            obsolete_folders_.push_back(old_folder);
        }
    }
    setModified(true);
}

std::shared_ptr<Asset> Frame::activeAsset(int type) const {
    MutexLock lock(mutex());
    auto it = assets_.find(type);
    return it == assets_.end() ? nullptr : it->second.find(it->second.activeKey);
}

void Frame::setActiveAsset(int type, const std::shared_ptr<Asset>& asset) {
    std::shared_ptr<Chunk> owner = chunk();
    int key = -1;
    {
        MutexLock lock(mutex());
        auto it = assets_.find(type);
        if (it != assets_.end() && it->second.contains(it->second.activeKey))
            key = it->second.activeKey;
    }
    if (owner) {
        const int chunk_key = owner->activeAssetKey(type);
        if (chunk_key != -1) {
            key = chunk_key;
        } else if (asset) {
            key = owner->addAsset(type)->key();
        }
    }
    if (!asset) {
        if (key != -1) removeAssets(type, KeySet{static_cast<uint32_t>(key)});
        return;
    }
    if (key == -1) key = 0;
    setAsset(type, key, asset);
}

void Frame::removeAssets(int type, const KeySet& keys) {
    std::vector<std::shared_ptr<Asset>> removed;
    {
        MutexLock lock(mutex());
        auto it = assets_.find(type);
        if (it == assets_.end()) return;
        for (uint32_t key : keys) {
            std::shared_ptr<Asset> gone = it->second.find(static_cast<int32_t>(key));
            if (!gone) continue;
            it->second.remove(KeySet{key});
            removed.push_back(std::move(gone));
        }
    }
    if (removed.empty()) return;
    // The products' paths are read after the frame lock is released: no product lock is taken
    // under it.
    std::vector<std::string> folders;
    for (const auto& gone : removed)
        if (!gone->folder().empty()) folders.push_back(gone->folder());
    {
        MutexLock lock(mutex());
        obsolete_folders_.insert(obsolete_folders_.end(), folders.begin(), folders.end());
    }
    setModified(true);
}

std::shared_ptr<Asset> Frame::chunkActiveAsset(int type) const {
    std::shared_ptr<Chunk> owner = chunk();
    if (!owner) return nullptr;
    const int key = owner->activeAssetKey(type);
    if (key == -1) return nullptr;
    return asset(type, key);
}

bool Frame::hasShapes() const {
    return activeAsset(AssetType::Shapes) != nullptr;
}
bool Frame::hasPointCloud() const {
    return activeAsset(AssetType::PointCloud) != nullptr;
}
bool Frame::hasMasks() const {
    return activeAsset(AssetType::Masks) != nullptr;
}
bool Frame::hasDenseCloud() const {
    return chunkActiveAsset(AssetType::DenseCloud) != nullptr;
}
bool Frame::hasModel() const {
    return chunkActiveAsset(AssetType::Model) != nullptr;
}
bool Frame::hasTiledModel() const {
    return chunkActiveAsset(AssetType::TiledModel) != nullptr;
}
bool Frame::hasElevation() const {
    return chunkActiveAsset(AssetType::Elevation) != nullptr;
}
bool Frame::hasOrthomosaic() const {
    return chunkActiveAsset(AssetType::Orthomosaic) != nullptr;
}
bool Frame::hasDepthMaps() const {
    return chunkActiveAsset(AssetType::DepthMaps) != nullptr;
}

std::shared_ptr<Asset> Frame::pointCloud() const {
    std::shared_ptr<Asset> a = activeAsset(AssetType::PointCloud);
    if (a) a->load();
    return a;
}

std::shared_ptr<Asset> Frame::thumbnails() const {
    std::shared_ptr<Asset> a = activeAsset(AssetType::Thumbnails);
    if (a) a->load();
    return a;
}

std::shared_ptr<Asset> Frame::orthomosaic() const {
    return chunkActiveAsset(AssetType::Orthomosaic);
}

void Frame::setPointCloud(const std::shared_ptr<Asset>& asset) {
    setActiveAsset(AssetType::PointCloud, asset);
}
void Frame::setMasks(const std::shared_ptr<Asset>& asset) {
    setActiveAsset(AssetType::Masks, asset);
}
void Frame::setThumbnails(const std::shared_ptr<Asset>& asset) {
    setActiveAsset(AssetType::Thumbnails, asset);
}
void Frame::setShapes(const std::shared_ptr<Asset>& asset) {
    setActiveAsset(AssetType::Shapes, asset);
}

std::vector<std::string> Frame::obsoleteFolders() const {
    MutexLock lock(mutex());
    return obsolete_folders_;
}

std::vector<std::string> Frame::takeObsoleteFolders() {
    std::vector<std::string> out;
    MutexLock lock(mutex());
    out.swap(obsolete_folders_);
    return out;
}

uint64_t Frame::dataSize() const {
    uint64_t size = 1;
    for (const auto& a : assets()) size += a->dataSize();
    return size;
}

uint64_t Frame::unsavedDataSize() const {
    uint64_t size = isModified() ? 1 : 0;
    for (const auto& a : assets()) size += a->unsavedDataSize();
    return size;
}

bool Frame::captureTimeRange(int64_t& earliest, int64_t& latest) const {
    int64_t lo = std::numeric_limits<int64_t>::max();
    int64_t hi = std::numeric_limits<int64_t>::min();
    bool found = false;
    for (const auto& camera : cameras()) {
        std::shared_ptr<CameraBase> base = camera->base();
        if (!base || !base->isMaster()) continue;
        std::shared_ptr<Photo> photo = camera->photo();
        if (!photo || !photo->meta) continue;
        std::string text = photo->meta->value("Exif/DateTimeOriginal");
        if (text.empty()) text = photo->meta->value("Exif/DateTime");
        int64_t seconds;
        if (!parseExifTime(text, seconds)) continue;
        lo = std::min(lo, seconds);
        hi = std::max(hi, seconds);
        found = true;
    }
    earliest = found ? lo : 0;
    latest = found ? hi : 0;
    return found;
}

bool Frame::isStereoPair() const {
    const auto list = cameras();
    if (list.size() != 2) return false;
    std::shared_ptr<Photo> a = list[0]->photo();
    std::shared_ptr<Photo> b = list[1]->photo();
    return a && b && a->layer_index == 0 && b->layer_index == 1;
}

void Frame::copyFrom(const Frame& source) {
    for (const auto& from : source.cameras()) {
        std::shared_ptr<Camera> to = camera(from->key());
        if (!to) continue;
        std::shared_ptr<Photo> photo = from->photo();
        to->setPhoto(photo ? photo->clone() : nullptr);
        to->setVignetting(from->vignetting());
    }
    for (const auto& from : source.markers()) {
        std::shared_ptr<Marker> to = marker(from->key());
        if (to) to->setProjections(from->projections());
    }
}

void Frame::copyAssets(const std::string& frame_path,
                       const std::shared_ptr<Frame>& target,
                       const ProgressCallback& progress) const {
    if (!target) throw null_frame();
    target->setPath(frame_path);
    const auto list = assets();
    std::vector<uint64_t> weights;
    uint64_t total = 0;
    for (const auto& a : list) {
        weights.push_back(a->dataSize());
        total += weights.back();
    }
    uint64_t done = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // All-zero weights share the range evenly instead of dividing by zero.
        const double from = total ? 100.0 * done / total : 100.0 * i / list.size();
        done += weights[i];
        const double to = total ? 100.0 * done / total : 100.0 * (i + 1) / list.size();
        ProgressAdaptor part(progress, from, to);
        list[i]->clone(target, list[i]->key(), part);
    }
}

}  // namespace quarvel
