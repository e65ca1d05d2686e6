#include "document/chunk.h"

#include "core/file_utils.h"
#include "core/mutex.h"
#include "core/progress.h"
#include "document/asset.h"
#include "document/camera.h"
#include "document/frame.h"
#include "document/group.h"
#include "document/marker.h"
#include "document/scalebar.h"
#include "document/sensor.h"
#include "document/workspace.h"

#include <limits>

namespace quarvel {

namespace {

template <typename T>
uint64_t countFiltered(const ElementList<T>& list, uint32_t flags) {
    if (flags == 0) return list.size();
    uint64_t n = 0;
    for (const T& item : list.items)
        if (item->matchesFlags(flags)) ++n;
    return n;
}

}  // namespace

Chunk::Chunk(const std::weak_ptr<Workspace>& workspace, int key)
    : ChunkObject(kType, key, nullptr),
      crs_(std::string("LOCAL")),
      world_crs_(std::string("LOCAL")),
      workspace_(workspace) {}

Chunk::~Chunk() {
    // Forgets the folders of removed frames without deleting them: the saved documents that a
    // closed project still has may name them.
    removed_frame_folders_.clear();
}

std::shared_ptr<Chunk> Chunk::create() {
    return std::shared_ptr<Chunk>(new Chunk(std::weak_ptr<Workspace>(), -1));
}

std::shared_ptr<Chunk> Chunk::create(const std::shared_ptr<Workspace>& workspace, int key) {
    return std::shared_ptr<Chunk>(new Chunk(workspace, key));
}

std::shared_ptr<Chunk> Chunk::self() const {
    return std::const_pointer_cast<Chunk>(
        std::static_pointer_cast<const Chunk>(shared_from_this()));
}

// --- Modified state and document link ---

void Chunk::setModified(bool modified, int flags) {
    modified_.store(modified, std::memory_order_release);
    if (flags != 0) notifyModified(flags);
}

// A frame not read yet is what its saved document says, so neither operation reads frames.
void Chunk::setModified(bool modified, bool with_frames) {
    modified_.store(modified, std::memory_order_release);
    if (with_frames && isLoaded())
        for (const auto& f : framesNoLoad())
            if (f->isLoaded()) f->setModified(modified);
}

bool Chunk::isModified(bool with_frames) const {
    if (modified_.load(std::memory_order_acquire)) return true;
    if (!with_frames || !isLoaded()) return false;
    for (const auto& f : framesNoLoad())
        if (f->isLoaded() && f->isModified()) return true;
    return false;
}

uint64_t Chunk::dataSize() const {
    uint64_t size = 1;
    for (const auto& f : frames()) size += f->dataSize();
    return size;
}

uint64_t Chunk::unsavedDataSize() const {
    uint64_t size = isModified(false) ? 1 : 0;
    for (const auto& f : frames()) size += f->unsavedDataSize();
    return size;
}

void Chunk::setWorkspace(const std::shared_ptr<Workspace>& workspace, int key) {
    {
        MutexLock lock(mutex());
        workspace_ = workspace;
    }
    setKey(key);
}

void Chunk::resetWorkspace() {
    {
        MutexLock lock(mutex());
        workspace_.reset();
    }
    setKey(-1);
}

std::shared_ptr<Workspace> Chunk::workspace() const {
    MutexLock lock(mutex());
    return workspace_.lock();
}

uint64_t Chunk::workspaceIndex() const {
    std::shared_ptr<Workspace> doc = workspace();
    return doc ? doc->chunkIndex(key()) : 0;
}

// --- Settings ---

oriented_bbox3<double> Chunk::region() const {
    MutexLock lock(mutex());
    return region_;
}

void Chunk::setRegion(const oriented_bbox3<double>& region) {
    {
        MutexLock lock(mutex());
        region_ = region;
    }
    mark(0x8000);
}

void Chunk::clearRegion() {
    setRegion(oriented_bbox3<double>());
}

CoordinateSystem Chunk::crs() const {
    MutexLock lock(mutex());
    return crs_;
}

CoordinateSystem Chunk::worldCrs() const {
    MutexLock lock(mutex());
    return world_crs_;
}

void Chunk::setCrs(const CoordinateSystem& crs) {
    // The world system is derived before the lock is taken: the one chunk lock serves every
    // chunk and the derivation may consult the catalogue.
    CoordinateSystem world = CoordinateSystem::worldCrs(crs);
    {
        MutexLock lock(mutex());
        crs_ = crs;
        world_crs_ = std::move(world);
    }
    mark(0x10000);
}

CoordinateSystem Chunk::cameraCrs() const {
    MutexLock lock(mutex());
    return camera_crs_.isValid() ? camera_crs_ : crs_;
}

CoordinateSystem Chunk::markerCrs() const {
    MutexLock lock(mutex());
    return marker_crs_.isValid() ? marker_crs_ : crs_;
}

bool Chunk::hasCameraCrs() const {
    MutexLock lock(mutex());
    return camera_crs_.isValid();
}

bool Chunk::hasMarkerCrs() const {
    MutexLock lock(mutex());
    return marker_crs_.isValid();
}

void Chunk::setCameraCrs(const CoordinateSystem& crs) {
    {
        MutexLock lock(mutex());
        camera_crs_ = crs;
    }
    mark(0x10000);
}

void Chunk::setMarkerCrs(const CoordinateSystem& crs) {
    {
        MutexLock lock(mutex());
        marker_crs_ = crs;
    }
    mark(0x10000);
}

bbox3<double> Chunk::worldBoundingBox() const {
    bbox3<double> box;
    const matrix4x4<double> to_world = transform().matrix();
    const oriented_bbox3<double> r = region();
    bool has_size = false;
    for (int k = 0; k < 3; ++k) has_size |= r.size[k] != 0 || r.size[k] != r.size[k];
    if (has_size) {
        for (int corner = 0; corner < 8; ++corner) {
            vector3<double> offset;
            for (int k = 0; k < 3; ++k) offset[k] = (corner >> k & 1 ? 0.5 : -0.5) * r.size[k];
            vector3<double> p;
            for (int i = 0; i < 3; ++i)
                p[i] = r.center[i] + r.rotation(i, 0) * offset[0] + r.rotation(i, 1) * offset[1] +
                       r.rotation(i, 2) * offset[2];
            box.add(to_world.transformPoint(p));
        }
    }
    const CoordinateSystem reference = cameraCrs();
    const CoordinateSystem world = worldCrs();
    for (const auto& camera : cameras(0)) {
        try {
            if (camera->isAligned()) {
                box.add(to_world.transformPoint(camera->center()));
                continue;
            }
            const CameraBase::Reference ref = camera->reference();
            if (ref.enabled && (ref.location_set || ref.rotation_set))
                box.add(CoordinateSystem::transform(ref.location, reference, world));
        } catch (const std::exception&) {
            // A camera whose position cannot be converted is left out of the box.
        }
    }
    return box;
}

// The transform is read by processing threads while the GUI moves the chunk, so it is copied
// and replaced whole under the chunk lock rather than torn field by field.
ChunkTransform Chunk::transform() const {
    MutexLock lock(mutex());
    return transform_;
}

void Chunk::setTransform(const ChunkTransform& transform) {
    {
        MutexLock lock(mutex());
        transform_ = transform;
    }
    mark(0x10000);
}

void Chunk::resetTransform() {
    setTransform(ChunkTransform());
}

std::string Chunk::path() const {
    MutexLock lock(mutex());
    return path_;
}

void Chunk::setPath(const std::string& path) {
    MutexLock lock(mutex());
    path_ = path;
}

std::string Chunk::folder() const {
    return parentPath(path());
}

std::array<double, 4> Chunk::drawingPlane() const {
    MutexLock lock(mutex());
    return drawing_plane_;
}

void Chunk::setDrawingPlane(const std::array<double, 4>& plane) {
    {
        MutexLock lock(mutex());
        drawing_plane_ = plane;
    }
    notifyModified(0x1000000);
}

std::shared_ptr<CirCalibration> Chunk::cirCalibration() const {
    MutexLock lock(mutex());
    return cir_calibration_;
}

void Chunk::setCirCalibration(const std::shared_ptr<CirCalibration>& calibration) {
    {
        MutexLock lock(mutex());
        cir_calibration_ = calibration;
    }
    mark(0x80000);
}

std::shared_ptr<ColorTransform> Chunk::colorTransform() const {
    MutexLock lock(mutex());
    return color_transform_;
}

void Chunk::setColorTransform(const std::shared_ptr<ColorTransform>& transform) {
    {
        MutexLock lock(mutex());
        color_transform_ = transform;
    }
    mark(0x80000);
}

std::shared_ptr<ViewAnimation> Chunk::animation() const {
    MutexLock lock(mutex());
    return animation_;
}

void Chunk::setAnimation(const std::shared_ptr<ViewAnimation>& animation) {
    {
        MutexLock lock(mutex());
        animation_ = animation;
    }
    mark(0x400000);
}

void Chunk::setCurrentFrameIndex(uint64_t index) {
    if (current_frame_.exchange(index, std::memory_order_relaxed) == index) return;
    mark(0x2000);
}

void Chunk::setReferenceAngles(int angles) {
    reference_angles_.store(angles, std::memory_order_relaxed);
    mark(0x10000);
}

void Chunk::setPrimaryChannel(int channel) {
    primary_channel_.store(channel, std::memory_order_relaxed);
    mark(0x20000);
}

void Chunk::setImageBrightness(double brightness) {
    image_brightness_.store(brightness, std::memory_order_relaxed);
    mark(0x40000);
}

Chunk::Accuracy Chunk::accuracy() const {
    MutexLock lock(mutex());
    return accuracy_;
}

void Chunk::setAccuracy(const Accuracy& accuracy) {
    MutexLock lock(mutex());
    accuracy_ = accuracy;
}

// --- Element queries ---

uint64_t Chunk::sensorCount(uint32_t flags) const {
    MutexLock lock(mutex());
    return countFiltered(sensors_, flags);
}

uint64_t Chunk::cameraCount(uint32_t flags) const {
    // The primary-layer test reads the chunk's sensors, which takes this lock again; with that
    // bit the cameras are counted on a copy, outside the lock.
    if (flags & 0x20) return cameras(flags).size();
    MutexLock lock(mutex());
    return countFiltered(cameras_, flags);
}

uint64_t Chunk::markerCount(uint32_t flags) const {
    MutexLock lock(mutex());
    return countFiltered(markers_, flags);
}

uint64_t Chunk::scalebarCount(uint32_t flags) const {
    MutexLock lock(mutex());
    return countFiltered(scalebars_, flags);
}

uint64_t Chunk::cameraGroupCount() const {
    MutexLock lock(mutex());
    return camera_groups_.size();
}

uint64_t Chunk::markerGroupCount() const {
    MutexLock lock(mutex());
    return marker_groups_.size();
}

uint64_t Chunk::scalebarGroupCount() const {
    MutexLock lock(mutex());
    return scalebar_groups_.size();
}

uint64_t Chunk::frameCount() const {
    MutexLock lock(mutex());
    return frames_.size();
}

KeySet Chunk::sensorKeys(uint32_t flags) const {
    if (flags) return keysOf(sensors(flags));
    MutexLock lock(mutex());
    return sensors_.keys();
}

KeySet Chunk::cameraKeys(uint32_t flags) const {
    if (flags) return keysOf(cameras(flags));
    MutexLock lock(mutex());
    return cameras_.keys();
}

KeySet Chunk::markerKeys(uint32_t flags) const {
    if (flags) return keysOf(markers(flags));
    MutexLock lock(mutex());
    return markers_.keys();
}

KeySet Chunk::scalebarKeys(uint32_t flags) const {
    if (flags) return keysOf(scalebars(flags));
    MutexLock lock(mutex());
    return scalebars_.keys();
}

KeySet Chunk::cameraGroupKeys() const {
    MutexLock lock(mutex());
    return camera_groups_.keys();
}

KeySet Chunk::markerGroupKeys() const {
    MutexLock lock(mutex());
    return marker_groups_.keys();
}

KeySet Chunk::scalebarGroupKeys() const {
    MutexLock lock(mutex());
    return scalebar_groups_.keys();
}

KeySet Chunk::selectedCameraGroupKeys() const {
    KeySet out;
    for (const auto& g : cameraGroups())
        if (g->selected()) out.insert(static_cast<uint32_t>(g->key()));
    return out;
}

KeySet Chunk::selectedMarkerGroupKeys() const {
    KeySet out;
    for (const auto& g : markerGroups())
        if (g->selected()) out.insert(static_cast<uint32_t>(g->key()));
    return out;
}

KeySet Chunk::selectedScalebarGroupKeys() const {
    KeySet out;
    for (const auto& g : scalebarGroups())
        if (g->selected()) out.insert(static_cast<uint32_t>(g->key()));
    return out;
}

KeySet Chunk::stationKeys() const {
    KeySet out;
    for (const auto& g : cameraGroups())
        if (g->groupType() == CameraGroup::kStation) out.insert(static_cast<uint32_t>(g->key()));
    return out;
}

KeySet Chunk::selectedStationKeys() const {
    KeySet out;
    for (const auto& g : cameraGroups())
        if (g->selected() && g->groupType() == CameraGroup::kStation)
            out.insert(static_cast<uint32_t>(g->key()));
    return out;
}

KeySet Chunk::frameKeys() const {
    MutexLock lock(mutex());
    return frames_.keys();
}

KeySet Chunk::frameKeysAt(const std::set<uint64_t>& indices) const {
    MutexLock lock(mutex());
    KeySet out;
    for (uint64_t i : indices)
        if (i < frames_.size()) out.insert(static_cast<uint32_t>(frames_.items[i]->key()));
    return out;
}

std::vector<int32_t> Chunk::frameKeyList() const {
    MutexLock lock(mutex());
    return frames_.keyList();
}

std::vector<std::shared_ptr<Sensor>> Chunk::sensors(uint32_t flags) const {
    return filterElements(lockedItems(mutex(), sensors_), flags);
}

std::vector<std::shared_ptr<CameraBase>> Chunk::cameras(uint32_t flags) const {
    return filterElements(lockedItems(mutex(), cameras_), flags);
}

std::vector<std::shared_ptr<MarkerBase>> Chunk::markers(uint32_t flags) const {
    return filterElements(lockedItems(mutex(), markers_), flags);
}

std::vector<std::shared_ptr<ScalebarBase>> Chunk::scalebars(uint32_t flags) const {
    return filterElements(lockedItems(mutex(), scalebars_), flags);
}

std::vector<std::shared_ptr<CameraGroup>> Chunk::cameraGroups() const {
    MutexLock lock(mutex());
    return camera_groups_.items;
}

std::vector<std::shared_ptr<MarkerGroup>> Chunk::markerGroups() const {
    MutexLock lock(mutex());
    return marker_groups_.items;
}

std::vector<std::shared_ptr<ScalebarGroup>> Chunk::scalebarGroups() const {
    MutexLock lock(mutex());
    return scalebar_groups_.items;
}

std::vector<std::shared_ptr<Frame>> Chunk::frames() const {
    std::vector<std::shared_ptr<Frame>> copy = framesNoLoad();
    for (const auto& f : copy) f->load(ProgressCallback());
    return copy;
}

std::vector<std::shared_ptr<Frame>> Chunk::framesNoLoad() const {
    MutexLock lock(mutex());
    return frames_.items;
}

std::shared_ptr<Sensor> Chunk::sensor(int key) const {
    MutexLock lock(mutex());
    return sensors_.find(key);
}

std::shared_ptr<CameraBase> Chunk::camera(int key) const {
    MutexLock lock(mutex());
    return cameras_.find(key);
}

std::shared_ptr<MarkerBase> Chunk::marker(int key) const {
    MutexLock lock(mutex());
    return markers_.find(key);
}

std::shared_ptr<ScalebarBase> Chunk::scalebar(int key) const {
    MutexLock lock(mutex());
    return scalebars_.find(key);
}

std::shared_ptr<CameraGroup> Chunk::cameraGroup(int key) const {
    MutexLock lock(mutex());
    return camera_groups_.find(key);
}

std::shared_ptr<MarkerGroup> Chunk::markerGroup(int key) const {
    MutexLock lock(mutex());
    return marker_groups_.find(key);
}

std::shared_ptr<ScalebarGroup> Chunk::scalebarGroup(int key) const {
    MutexLock lock(mutex());
    return scalebar_groups_.find(key);
}

std::shared_ptr<Frame> Chunk::frame(int key) const {
    std::shared_ptr<Frame> f = frameNoLoad(key);
    if (f && !f->isLoaded()) f->load(ProgressCallback());
    return f;
}

int Chunk::nextFrameKey() const {
    MutexLock lock(mutex());
    return frames_.nextKey;
}

void Chunk::setNextFrameKey(int key) {
    MutexLock lock(mutex());
    frames_.nextKey = key;
}

std::shared_ptr<Frame> Chunk::frameNoLoad(int key) const {
    MutexLock lock(mutex());
    return frames_.find(key);
}

std::shared_ptr<Sensor> Chunk::sensorAt(uint64_t index) const {
    MutexLock lock(mutex());
    return sensors_.at(index);
}

std::shared_ptr<CameraBase> Chunk::cameraAt(uint64_t index) const {
    MutexLock lock(mutex());
    return cameras_.at(index);
}

std::shared_ptr<MarkerBase> Chunk::markerAt(uint64_t index) const {
    MutexLock lock(mutex());
    return markers_.at(index);
}

std::shared_ptr<ScalebarBase> Chunk::scalebarAt(uint64_t index) const {
    MutexLock lock(mutex());
    return scalebars_.at(index);
}

std::shared_ptr<CameraGroup> Chunk::cameraGroupAt(uint64_t index) const {
    MutexLock lock(mutex());
    return camera_groups_.at(index);
}

std::shared_ptr<MarkerGroup> Chunk::markerGroupAt(uint64_t index) const {
    MutexLock lock(mutex());
    return marker_groups_.at(index);
}

std::shared_ptr<ScalebarGroup> Chunk::scalebarGroupAt(uint64_t index) const {
    MutexLock lock(mutex());
    return scalebar_groups_.at(index);
}

std::shared_ptr<Frame> Chunk::frameAt(uint64_t index) const {
    std::shared_ptr<Frame> f;
    {
        MutexLock lock(mutex());
        f = frames_.at(index);
    }
    if (f && !f->isLoaded()) f->load(ProgressCallback());
    return f;
}

std::vector<std::shared_ptr<Sensor>> Chunk::sensorsByKeys(const KeySet& keys) const {
    MutexLock lock(mutex());
    return sensors_.byKeys(keys);
}

std::vector<std::shared_ptr<CameraBase>> Chunk::camerasByKeys(const KeySet& keys) const {
    MutexLock lock(mutex());
    return cameras_.byKeys(keys);
}

std::vector<std::shared_ptr<MarkerBase>> Chunk::markersByKeys(const KeySet& keys) const {
    MutexLock lock(mutex());
    return markers_.byKeys(keys);
}

std::vector<std::shared_ptr<ScalebarBase>> Chunk::scalebarsByKeys(const KeySet& keys) const {
    MutexLock lock(mutex());
    return scalebars_.byKeys(keys);
}

std::vector<std::shared_ptr<CameraGroup>> Chunk::cameraGroupsByKeys(const KeySet& keys) const {
    MutexLock lock(mutex());
    return camera_groups_.byKeys(keys);
}

std::vector<std::shared_ptr<MarkerGroup>> Chunk::markerGroupsByKeys(const KeySet& keys) const {
    MutexLock lock(mutex());
    return marker_groups_.byKeys(keys);
}

std::vector<std::shared_ptr<ScalebarGroup>> Chunk::scalebarGroupsByKeys(const KeySet& keys) const {
    MutexLock lock(mutex());
    return scalebar_groups_.byKeys(keys);
}

std::vector<std::shared_ptr<Frame>> Chunk::framesByKeys(const KeySet& keys) const {
    std::vector<std::shared_ptr<Frame>> out = framesByKeysNoLoad(keys);
    for (const auto& f : out) f->load(ProgressCallback());
    return out;
}

std::vector<std::shared_ptr<Frame>> Chunk::framesByKeysNoLoad(const KeySet& keys) const {
    MutexLock lock(mutex());
    return frames_.byKeys(keys);
}

uint64_t Chunk::frameIndex(int key) const {
    MutexLock lock(mutex());
    for (uint64_t i = 0; i < frames_.size(); ++i)
        if (frames_.items[i]->key() == key) return i;
    return frames_.size();
}

void Chunk::captureTimeRange(int64_t& earliest, int64_t& latest) const {
    int64_t lo = std::numeric_limits<int64_t>::max();
    int64_t hi = std::numeric_limits<int64_t>::min();
    for (const auto& f : frames()) {
        int64_t a, b;
        // A frame without capture times says nothing about the range; counting its 0 and 0
        // would pull the earliest time back to 1970.
        if (!f->captureTimeRange(a, b)) continue;
        lo = std::min(lo, a);
        hi = std::max(hi, b);
    }
    earliest = lo == std::numeric_limits<int64_t>::max() ? 0 : lo;
    latest = hi == std::numeric_limits<int64_t>::min() ? 0 : hi;
}

std::shared_ptr<CameraBase> Chunk::cameraPlane(int key, int plane) const {
    if (plane < 0) return camera(key);
    std::shared_ptr<CameraBase> c = camera(key);
    if (!c) return nullptr;
    if (plane == c->planeIndex()) return c;
    const auto rig = c->planes();
    return static_cast<std::size_t>(plane) < rig.size() ? rig[plane] : nullptr;
}

void Chunk::setCamerasEnabled(const KeySet& keys, bool enabled) {
    for (const auto& c : cameras(0))
        if (keys.count(static_cast<uint32_t>(c->key()))) c->setEnabled(enabled);
}

bool Chunk::isStereoPair() const {
    const auto list = framesNoLoad();
    if (list.size() != 1) return false;
    list[0]->load(ProgressCallback());
    return list[0]->isStereoPair();
}

// --- Product entries and active keys ---

std::vector<std::shared_ptr<AssetBase>> Chunk::assetEntries(int type) const {
    MutexLock lock(mutex());
    auto it = assets_.find(type);
    return it == assets_.end() ? std::vector<std::shared_ptr<AssetBase>>() : it->second.items;
}

std::shared_ptr<AssetBase> Chunk::assetEntry(int type, int key) const {
    MutexLock lock(mutex());
    auto it = assets_.find(type);
    return it == assets_.end() ? nullptr : it->second.find(key);
}

std::shared_ptr<AssetBase> Chunk::activeAssetEntry(int type) const {
    MutexLock lock(mutex());
    auto it = assets_.find(type);
    return it == assets_.end() ? nullptr : it->second.find(it->second.activeKey);
}

KeySet Chunk::assetKeys(int type) const {
    MutexLock lock(mutex());
    auto it = assets_.find(type);
    return it == assets_.end() ? KeySet() : it->second.keys();
}

std::vector<int32_t> Chunk::assetKeyList(int type) const {
    MutexLock lock(mutex());
    auto it = assets_.find(type);
    return it == assets_.end() ? std::vector<int32_t>() : it->second.keyList();
}

KeySet Chunk::selectedAssetKeys(int type) const {
    KeySet out;
    for (const auto& entry : assetEntries(type))
        if (entry->selected()) out.insert(static_cast<uint32_t>(entry->key()));
    return out;
}

int Chunk::activeAssetKey(int type) const {
    MutexLock lock(mutex());
    auto it = assets_.find(type);
    return it == assets_.end() ? -1 : it->second.activeKey;
}

void Chunk::setActiveAssetKey(int type, int key) {
    {
        MutexLock lock(mutex());
        auto it = assets_.find(type);
        const int current = it == assets_.end() ? -1 : it->second.activeKey;
        if (current == key) return;
        assets_[type].activeKey = key;
    }
    mark(0x800000);
}

namespace {

template <typename T>
void raiseNextKey(ElementList<T>& list, int key) {
    uint32_t next = static_cast<uint32_t>(key);
    if (!list.index.empty()) {
        const uint32_t after_last = list.index.rbegin()->first + 1u;
        if (after_last != 0 && after_last > next) next = after_last;
    }
    list.nextKey = static_cast<int32_t>(next);
}

}  // namespace

int Chunk::nextElementKey(int type) const {
    MutexLock lock(mutex());
    switch (type) {
        case Sensor::kType:
            return sensors_.nextKey;
        case CameraBase::kType:
            return cameras_.nextKey;
        case CameraGroup::kType:
            return camera_groups_.nextKey;
        case MarkerBase::kType:
            return markers_.nextKey;
        case MarkerGroup::kType:
            return marker_groups_.nextKey;
        case ScalebarBase::kType:
            return scalebars_.nextKey;
        case ScalebarGroup::kType:
            return scalebar_groups_.nextKey;
        case Frame::kType:
            return frames_.nextKey;
        default:
            return 0;
    }
}

void Chunk::setNextElementKey(int type, int key) {
    MutexLock lock(mutex());
    switch (type) {
        case Sensor::kType:
            raiseNextKey(sensors_, key);
            break;
        case CameraBase::kType:
            raiseNextKey(cameras_, key);
            break;
        case CameraGroup::kType:
            raiseNextKey(camera_groups_, key);
            break;
        case MarkerBase::kType:
            raiseNextKey(markers_, key);
            break;
        case MarkerGroup::kType:
            raiseNextKey(marker_groups_, key);
            break;
        case ScalebarBase::kType:
            raiseNextKey(scalebars_, key);
            break;
        case ScalebarGroup::kType:
            raiseNextKey(scalebar_groups_, key);
            break;
        case Frame::kType:
            raiseNextKey(frames_, key);
            break;
        default:
            break;
    }
}

int Chunk::nextAssetKey(int type) const {
    MutexLock lock(mutex());
    auto it = assets_.find(type);
    return it == assets_.end() ? 0 : it->second.nextKey;
}

void Chunk::setNextAssetKey(int type, int key) {
    MutexLock lock(mutex());
    assets_[type].nextKey = key;
}

void Chunk::removeAssets(int type, const KeySet& keys) {
    for (const auto& f : frames()) f->removeAssets(type, keys);
    {
        MutexLock lock(mutex());
        auto it = assets_.find(type);
        if (it == assets_.end()) return;
        // One key the list lacks changes nothing, not even an active key equal to it.
        if (keys.size() != 1 || it->second.contains(static_cast<int32_t>(*keys.begin())))
            it->second.remove(keys);
    }
    mark(0x800000);
}

bool Chunk::hasAsset(int type) const {
    for (const auto& f : frames()) {
        const bool found = (type == 16 || type == 18 || type == 24 || type == 26)
                               ? f->peekAsset(type) != nullptr
                               : f->peekChunkActiveAsset(type) != nullptr;
        if (found) return true;
    }
    return false;
}

void Chunk::removePointCloud() {
    for (const auto& f : frames()) f->setPointCloud(nullptr);
}

void Chunk::removeMasks() {
    for (const auto& f : frames()) f->setMasks(nullptr);
}

void Chunk::removeThumbnails() {
    for (const auto& f : frames()) f->setThumbnails(Asset::make(AssetType::Thumbnails, f));
}

}  // namespace quarvel
