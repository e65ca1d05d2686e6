#include "document/frame.h"

#include "core/document_values.h"
#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/mutex.h"
#include "core/progress.h"
#include "document/asset.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/folder_guard.h"
#include "document/group.h"
#include "document/marker.h"
#include "document/meta_data.h"
#include "document/scalebar.h"
#include "document/sensor.h"
#include "document/workspace.h"

#include <cstdio>
#include <ctime>
#include <limits>
#include <set>
#include <stdexcept>

namespace quarvel {

namespace {

Frame::Reader& frameReader() {
    static Frame::Reader reader;
    return reader;
}

Frame::Writer& frameWriter() {
    static Frame::Writer writer;
    return writer;
}

Mutex& hookLock() {
    static Mutex lock;
    return lock;
}

// The elements whose chunk-level object passes flags, in order; all for 0.
template <typename T>
std::vector<std::shared_ptr<T>> filterByBase(std::vector<std::shared_ptr<T>> items,
                                             uint32_t flags) {
    if (flags == 0) return items;
    std::vector<std::shared_ptr<T>> out;
    for (auto& item : items) {
        auto base = item->base();
        if (base && base->matchesFlags(flags)) out.push_back(std::move(item));
    }
    return out;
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

Frame::~Frame() {
    deleteUnsavedAssetFolders();
}

std::shared_ptr<Frame> Frame::self() {
    return std::static_pointer_cast<Frame>(shared_from_this());
}

// --- Loading and saving ---

void Frame::setReader(Reader reader) {
    MutexLock lock(hookLock());
    frameReader() = std::move(reader);
}

void Frame::setWriter(Writer writer) {
    MutexLock lock(hookLock());
    frameWriter() = std::move(writer);
}

void Frame::load(const ProgressCallback& progress) {
    if (isLoaded()) return;
    MutexLock lock(MutexPool::instance().mutexFor(this));
    if (isLoaded()) return;
    deleteUnsavedAssetFolders();
    std::shared_ptr<Frame> keep = self();
    Reader reader;
    {
        MutexLock hook_lock(hookLock());
        reader = frameReader();
    }
    try {
        if (!reader) throw project_io_error("Can't read frame: no project reader installed");
        reader(*this, progress);
    } catch (...) {
        // The products the reader stored before it failed belong to the saved document.
        clearAssetFolders();
        throw;
    }
    setLoaded(true);
    // The folders the reader's stores recorded are those of the saved document.
    clearAssetFolders();
}

void Frame::save(const std::string& path, const ProgressCallback& progress) {
    std::shared_ptr<Frame> keep = self();
    Writer writer;
    {
        MutexLock hook_lock(hookLock());
        writer = frameWriter();
    }
    if (!writer) throw project_io_error("Can't save frame: no project writer installed");
    writer(keep, path, progress);
    // Products stored since the last save are part of the saved document now; those they
    // replaced are not.
    deleteObsoleteAssetFolders();
}

void Frame::save(const ProgressCallback& progress) {
    save(path(), progress);
}

std::string Frame::path() const {
    MutexLock lock(mutex());
    return path_;
}

void Frame::setPath(const std::string& path) {
    {
        MutexLock lock(mutex());
        path_ = path;
    }
    dataRoot();
}

std::string Frame::folder() const {
    return parentPath(path());
}

std::string Frame::createFolder(const std::string& name) const {
    const std::string document = path();
    if (document.empty()) return std::string();
    // Beside the frame archive as the project reaches it, not as links resolve it: documents
    // name product folders relative to the frame, and a resolved path would leave the folder
    // the frame is read through.
    const std::string created =
        createUniqueDirectory(lexicalAbsolutePath(parentPath(document) + "/" + name));
    if (created.empty()) throw file_io_error("Can't create folder: " + name);
    return created;
}

std::vector<std::string> Frame::unsavedAssetFolders() const {
    MutexLock lock(mutex());
    return unsaved_folders_;
}

std::vector<std::string> Frame::obsoleteAssetFolders() const {
    MutexLock lock(mutex());
    return obsolete_folders_;
}

void Frame::clearAssetFolders() {
    MutexLock lock(mutex());
    unsaved_folders_.clear();
    obsolete_folders_.clear();
}

void Frame::deleteUnsavedAssetFolders() {
    std::vector<std::string> folders;
    {
        MutexLock lock(mutex());
        folders.swap(unsaved_folders_);
        obsolete_folders_.clear();
    }
    deleteConfined(folders, false);
}

void Frame::deleteObsoleteAssetFolders() {
    std::vector<std::string> folders;
    {
        MutexLock lock(mutex());
        folders.swap(obsolete_folders_);
        unsaved_folders_.clear();
    }
    deleteConfined(folders, true);
}

std::string Frame::dataRoot() const {
    std::shared_ptr<Chunk> owner = chunk();
    std::shared_ptr<Workspace> document = owner ? owner->workspace() : nullptr;
    const std::string data_path = document ? document->dataPath() : std::string();
    MutexLock lock(mutex());
    if (!data_path.empty()) data_root_ = parentPath(data_path);
    return data_root_;
}

void Frame::deleteConfined(const std::vector<std::string>& folders, bool keep_in_use) const {
    if (folders.empty()) return;
    // Product folders live directly inside the frame folder, which lies inside the project's
    // data folder; a folder anywhere else stays, whatever the documents said.
    const std::string root = realPathOrEmpty(dataRoot());
    const std::string frame_folder = realPathOrEmpty(folder());
    if (!liesStrictlyInside(frame_folder, root)) return;
    // A replaced product's folder may still be named by a product the frame holds (a document
    // can give two products one folder); deleting it would lose that product's data.
    std::set<std::string> in_use;
    if (keep_in_use)
        for (const auto& a : peekAllAssets()) in_use.insert(realPathOrEmpty(a->folder()));
    for (const std::string& f : folders) {
        const std::string real = realPathOrEmpty(f);
        if (real.empty() || parentPath(real) != frame_folder || in_use.count(real)) continue;
        removeDirectoryRecursive(real);
    }
}

void Frame::setModified(bool modified, int flags) {
    setModified(modified);
    if (modified && flags != 0) notifyModified(flags);
}

// --- Elements, forwarded to the chunk ---

KeySet Frame::cameraKeys(uint32_t flags) const {
    std::shared_ptr<Chunk> owner = chunk();
    return owner ? owner->cameraKeys(flags) : KeySet();
}

KeySet Frame::markerKeys(uint32_t flags) const {
    std::shared_ptr<Chunk> owner = chunk();
    return owner ? owner->markerKeys(flags) : KeySet();
}

KeySet Frame::scalebarKeys(uint32_t flags) const {
    std::shared_ptr<Chunk> owner = chunk();
    return owner ? owner->scalebarKeys(flags) : KeySet();
}

uint64_t Frame::cameraCount(uint32_t flags) const {
    std::shared_ptr<Chunk> owner = chunk();
    return owner ? owner->cameraCount(flags) : 0;
}

uint64_t Frame::markerCount(uint32_t flags) const {
    std::shared_ptr<Chunk> owner = chunk();
    return owner ? owner->markerCount(flags) : 0;
}

uint64_t Frame::scalebarCount(uint32_t flags) const {
    std::shared_ptr<Chunk> owner = chunk();
    return owner ? owner->scalebarCount(flags) : 0;
}

uint64_t Frame::index() const {
    std::shared_ptr<Chunk> owner = chunk();
    return owner ? owner->frameIndex(key()) : 0;
}

// --- The frame's own element lists ---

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

std::shared_ptr<Camera> Frame::cameraAt(uint64_t position) const {
    MutexLock lock(mutex());
    return cameras_.at(position);
}

std::shared_ptr<Marker> Frame::markerAt(uint64_t position) const {
    MutexLock lock(mutex());
    return markers_.at(position);
}

std::shared_ptr<Scalebar> Frame::scalebarAt(uint64_t position) const {
    MutexLock lock(mutex());
    return scalebars_.at(position);
}

std::vector<std::shared_ptr<Camera>> Frame::cameras(uint32_t flags) const {
    return filterByBase(lockedItems(mutex(), cameras_), flags);
}

std::vector<std::shared_ptr<Marker>> Frame::markers(uint32_t flags) const {
    return filterByBase(lockedItems(mutex(), markers_), flags);
}

std::vector<std::shared_ptr<Scalebar>> Frame::scalebars(uint32_t flags) const {
    return filterByBase(lockedItems(mutex(), scalebars_), flags);
}

std::vector<std::shared_ptr<Camera>> Frame::camerasByKeys(const KeySet& keys) const {
    MutexLock lock(mutex());
    return cameras_.byKeys(keys);
}

std::vector<std::shared_ptr<Marker>> Frame::markersByKeys(const KeySet& keys) const {
    MutexLock lock(mutex());
    return markers_.byKeys(keys);
}

std::vector<std::shared_ptr<Scalebar>> Frame::scalebarsByKeys(const KeySet& keys) const {
    MutexLock lock(mutex());
    return scalebars_.byKeys(keys);
}

std::shared_ptr<Camera> Frame::cameraPlane(int key, int plane) const {
    std::shared_ptr<Chunk> owner = chunk();
    if (!owner) return nullptr;
    std::shared_ptr<CameraBase> base = owner->cameraPlane(key, plane);
    return base ? camera(base->key()) : nullptr;
}

std::vector<std::shared_ptr<Camera>> Frame::camerasOf(
    const std::vector<std::shared_ptr<CameraBase>>& cameras) const {
    std::vector<std::shared_ptr<Camera>> out;
    out.reserve(cameras.size());
    for (const auto& base : cameras) {
        if (!base) throw null_camera();
        std::shared_ptr<Camera> found = camera(base->key());
        if (!found) throw null_camera();
        out.push_back(std::move(found));
    }
    return out;
}

std::vector<std::shared_ptr<Camera>> Frame::camerasOfSensor(
    const std::shared_ptr<Sensor>& sensor) const {
    if (!sensor) throw null_sensor();
    std::vector<std::shared_ptr<Camera>> out;
    for (const auto& c : cameras(0)) {
        std::shared_ptr<CameraBase> base = c->base();
        std::shared_ptr<Sensor> own = base ? base->sensor() : nullptr;
        if (own && own->key() == sensor->key()) out.push_back(c);
    }
    return out;
}

std::shared_ptr<Camera> Frame::addCamera() {
    std::shared_ptr<Chunk> owner = chunk();
    if (!owner) return nullptr;
    return camera(owner->addCamera()->key());
}

std::shared_ptr<Marker> Frame::addMarker() {
    std::shared_ptr<Chunk> owner = chunk();
    if (!owner) return nullptr;
    return marker(owner->addMarker()->key());
}

std::shared_ptr<Marker> Frame::addFiducial() {
    std::shared_ptr<Chunk> owner = chunk();
    if (!owner) return nullptr;
    return marker(owner->addFiducial()->key());
}

std::shared_ptr<Scalebar> Frame::addMarkerScalebar(const std::shared_ptr<Marker>& end1,
                                                   const std::shared_ptr<Marker>& end2) {
    std::shared_ptr<Chunk> owner = chunk();
    if (!owner) return nullptr;
    if (!end1 || !end2) throw std::runtime_error("Can't create scale bar: missing end");
    return scalebar(owner->addMarkerScalebar(end1->base(), end2->base())->key());
}

std::shared_ptr<Scalebar> Frame::addCameraScalebar(const std::shared_ptr<Camera>& end1,
                                                   const std::shared_ptr<Camera>& end2) {
    std::shared_ptr<Chunk> owner = chunk();
    if (!owner) return nullptr;
    if (!end1 || !end2) throw std::runtime_error("Can't create scale bar: missing end");
    return scalebar(owner->addCameraScalebar(end1->base(), end2->base())->key());
}

std::shared_ptr<Camera> Frame::insertCamera(const std::shared_ptr<CameraBase>& base) {
    auto camera = std::make_shared<Camera>(self(), base);
    {
        MutexLock lock(mutex());
        cameras_.insert(camera);
    }
    setModified(true);
    return camera;
}

std::shared_ptr<Marker> Frame::insertMarker(const std::shared_ptr<MarkerBase>& base) {
    auto marker = std::make_shared<Marker>(self(), base);
    {
        MutexLock lock(mutex());
        markers_.insert(marker);
    }
    setModified(true);
    return marker;
}

std::shared_ptr<Scalebar> Frame::insertMarkerScalebar(const std::shared_ptr<ScalebarBase>& base,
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

std::shared_ptr<Scalebar> Frame::insertCameraScalebar(const std::shared_ptr<ScalebarBase>& base,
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

}  // namespace quarvel
