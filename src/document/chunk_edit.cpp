#include "core/exceptions.h"
#include "core/mutex.h"
#include "core/progress.h"
#include "core/text_format.h"
#include "document/asset.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/group.h"
#include "document/marker.h"
#include "document/scalebar.h"
#include "document/sensor.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace quarvel {

namespace {

Chunk::PointCloudUpdater& pointCloudUpdater() {
    static Chunk::PointCloudUpdater updater;
    return updater;
}

Chunk::PatchClearer& patchClearer() {
    static Chunk::PatchClearer clear;
    return clear;
}

Mutex& hookLock() {
    static Mutex lock;
    return lock;
}

// The number in a label the way strtol reads it in base 10 (blanks and a sign accepted,
// reading stops at the first non-digit, no digits give 0), kept to its low 32 bits.
int32_t labelNumber(const char* text) {
    const long long value = std::strtoll(text, nullptr, 10);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(value)));
}

}  // namespace

void Chunk::setPointCloudUpdater(PointCloudUpdater updater) {
    MutexLock lock(hookLock());
    pointCloudUpdater() = std::move(updater);
}

template <typename T>
void Chunk::insertElement(ElementList<std::shared_ptr<T>>& list,
                          const std::shared_ptr<T>& element,
                          bool use_next_key) {
    // Choosing the next key and inserting under one hold lets two threads add elements of one
    // kind at once without both picking the same key.
    MutexLock lock(mutex());
    if (use_next_key) element->setKey(list.nextKey);
    list.insert(element);
}

template <typename T>
void Chunk::takeBack(ElementList<std::shared_ptr<T>>& list, int key) {
    MutexLock lock(mutex());
    list.remove(KeySet{static_cast<uint32_t>(key)});
}

// --- Sensors and groups ---

std::shared_ptr<Sensor> Chunk::addSensor(int key, const std::shared_ptr<Sensor>& source) {
    auto sensor = std::make_shared<Sensor>(self(), key);
    if (source) sensor->copyFrom(*source);
    insertElement(sensors_, sensor, false);
    mark(0x100);
    return sensor;
}

std::shared_ptr<Sensor> Chunk::addSensor(const std::shared_ptr<Sensor>& source) {
    auto sensor = std::make_shared<Sensor>(self(), -1);
    if (source) sensor->copyFrom(*source);
    insertElement(sensors_, sensor, true);
    mark(0x100);
    return sensor;
}

std::shared_ptr<CameraGroup> Chunk::addCameraGroup(int key,
                                                   const std::shared_ptr<CameraGroup>& src) {
    auto group = std::make_shared<CameraGroup>(self(), key);
    if (src) group->copyFrom(*src);
    insertElement(camera_groups_, group, false);
    mark(0x200);
    return group;
}

std::shared_ptr<CameraGroup> Chunk::addCameraGroup(const std::shared_ptr<CameraGroup>& src) {
    auto group = std::make_shared<CameraGroup>(self(), -1);
    if (src) group->copyFrom(*src);
    insertElement(camera_groups_, group, true);
    mark(0x200);
    if (!src) group->setLabel("Group " + std::to_string(static_cast<uint32_t>(group->key()) + 1u));
    return group;
}

std::shared_ptr<MarkerGroup> Chunk::addMarkerGroup(int key,
                                                   const std::shared_ptr<MarkerGroup>& src) {
    auto group = std::make_shared<MarkerGroup>(self(), key);
    if (src) group->ChunkObject::copyFrom(*src);
    insertElement(marker_groups_, group, false);
    mark(0x100000);
    return group;
}

std::shared_ptr<MarkerGroup> Chunk::addMarkerGroup(const std::shared_ptr<MarkerGroup>& src) {
    auto group = std::make_shared<MarkerGroup>(self(), -1);
    if (src) group->ChunkObject::copyFrom(*src);
    insertElement(marker_groups_, group, true);
    mark(0x100000);
    if (!src) group->setLabel("Group " + std::to_string(static_cast<uint32_t>(group->key()) + 1u));
    return group;
}

std::shared_ptr<ScalebarGroup> Chunk::addScalebarGroup(int key,
                                                       const std::shared_ptr<ScalebarGroup>& src) {
    auto group = std::make_shared<ScalebarGroup>(self(), key);
    if (src) group->ChunkObject::copyFrom(*src);
    insertElement(scalebar_groups_, group, false);
    mark(0x200000);
    return group;
}

std::shared_ptr<ScalebarGroup> Chunk::addScalebarGroup(const std::shared_ptr<ScalebarGroup>& src) {
    auto group = std::make_shared<ScalebarGroup>(self(), -1);
    if (src) group->ChunkObject::copyFrom(*src);
    insertElement(scalebar_groups_, group, true);
    mark(0x200000);
    if (!src) group->setLabel("Group " + std::to_string(static_cast<uint32_t>(group->key()) + 1u));
    return group;
}

// --- Elements with per-frame counterparts ---

std::shared_ptr<CameraBase> Chunk::insertCamera(int key,
                                                bool use_next_key,
                                                const std::shared_ptr<CameraBase>& source) {
    auto camera = std::make_shared<CameraBase>(self(), key);
    if (source) camera->copyFrom(*source);
    insertElement(cameras_, camera, use_next_key);
    std::vector<std::shared_ptr<Frame>> done;
    try {
        for (const auto& f : frames()) {
            f->insertCamera(camera);
            done.push_back(f);
        }
    } catch (...) {
        // Chunk and frames stay consistent: the element leaves the chunk and the frames that
        // got a counterpart.
        const KeySet key_set{static_cast<uint32_t>(camera->key())};
        for (const auto& f : done) f->removeCameras(key_set, ProgressCallback());
        takeBack(cameras_, camera->key());
        throw;
    }
    mark(0x400);
    return camera;
}

std::shared_ptr<CameraBase> Chunk::addCamera(int key, const std::shared_ptr<CameraBase>& source) {
    return insertCamera(key, false, source);
}

std::shared_ptr<CameraBase> Chunk::addCamera(const std::shared_ptr<CameraBase>& source) {
    return insertCamera(-1, true, source);
}

std::shared_ptr<MarkerBase> Chunk::insertMarker(int key,
                                                bool use_next_key,
                                                const std::shared_ptr<MarkerBase>& source) {
    auto marker = std::make_shared<MarkerBase>(self(), key);
    if (source) marker->copyFrom(*source);
    insertElement(markers_, marker, use_next_key);
    std::vector<std::shared_ptr<Frame>> done;
    try {
        for (const auto& f : frames()) {
            f->insertMarker(marker);
            done.push_back(f);
        }
    } catch (...) {
        const KeySet key_set{static_cast<uint32_t>(marker->key())};
        for (const auto& f : done) f->removeMarkers(key_set);
        takeBack(markers_, marker->key());
        throw;
    }
    mark(0x800);
    return marker;
}

std::shared_ptr<MarkerBase> Chunk::addMarker(int key, const std::shared_ptr<MarkerBase>& source) {
    return insertMarker(key, false, source);
}

std::shared_ptr<MarkerBase> Chunk::addMarker(const std::shared_ptr<MarkerBase>& source) {
    std::shared_ptr<MarkerBase> marker = insertMarker(-1, true, source);
    if (source) return marker;
    int32_t largest = 0;
    for (const auto& m : markers(0)) {
        const std::string label = m->label();
        if (label.compare(0, 6, "point ") != 0 || label.size() < 6) continue;
        largest = std::max(largest, labelNumber(label.c_str() + 6));
    }
    marker->setLabel("point " + std::to_string(static_cast<int64_t>(largest) + 1));
    return marker;
}

std::shared_ptr<MarkerBase> Chunk::addFiducial() {
    std::shared_ptr<MarkerBase> marker = insertMarker(-1, true, nullptr);
    marker->setType(MarkerBase::kFiducial);
    int32_t largest = 0;
    for (const auto& m : markers(0x04))
        largest = std::max(largest, labelNumber(m->label().c_str()));
    marker->setLabel(std::to_string(static_cast<int64_t>(largest) + 1));
    return marker;
}

std::shared_ptr<ScalebarBase> Chunk::insertScalebar(int key,
                                                    bool use_next_key,
                                                    const std::shared_ptr<CameraBase>& c1,
                                                    const std::shared_ptr<CameraBase>& c2,
                                                    const std::shared_ptr<MarkerBase>& m1,
                                                    const std::shared_ptr<MarkerBase>& m2) {
    const bool markers_end = m1 || m2;
    if (markers_end ? !(m1 && m2) : !(c1 && c2))
        throw std::runtime_error("Can't create scale bar: missing end");
    auto scalebar = std::make_shared<ScalebarBase>(self(), key);
    if (markers_end)
        scalebar->setMarkers(m1, m2);
    else
        scalebar->setCameras(c1, c2);
    insertElement(scalebars_, scalebar, use_next_key);
    std::vector<std::shared_ptr<Frame>> done;
    try {
        for (const auto& f : frames()) {
            if (markers_end)
                f->insertMarkerScalebar(scalebar, m1, m2);
            else
                f->insertCameraScalebar(scalebar, c1, c2);
            done.push_back(f);
        }
    } catch (...) {
        const KeySet key_set{static_cast<uint32_t>(scalebar->key())};
        for (const auto& f : done) f->removeScalebars(key_set);
        takeBack(scalebars_, scalebar->key());
        throw;
    }
    mark(0x1000);
    return scalebar;
}

std::shared_ptr<ScalebarBase> Chunk::addCameraScalebar(int key,
                                                       const std::shared_ptr<CameraBase>& end1,
                                                       const std::shared_ptr<CameraBase>& end2) {
    return insertScalebar(key, false, end1, end2, nullptr, nullptr);
}

std::shared_ptr<ScalebarBase> Chunk::addCameraScalebar(const std::shared_ptr<CameraBase>& end1,
                                                       const std::shared_ptr<CameraBase>& end2) {
    auto scalebar = insertScalebar(-1, true, end1, end2, nullptr, nullptr);
    scalebar->setLabel(end1->label() + "_" + end2->label());
    return scalebar;
}

std::shared_ptr<ScalebarBase> Chunk::addMarkerScalebar(int key,
                                                       const std::shared_ptr<MarkerBase>& end1,
                                                       const std::shared_ptr<MarkerBase>& end2) {
    return insertScalebar(key, false, nullptr, nullptr, end1, end2);
}

std::shared_ptr<ScalebarBase> Chunk::addMarkerScalebar(const std::shared_ptr<MarkerBase>& end1,
                                                       const std::shared_ptr<MarkerBase>& end2) {
    auto scalebar = insertScalebar(-1, true, nullptr, nullptr, end1, end2);
    scalebar->setLabel(end1->label() + "_" + end2->label());
    return scalebar;
}

std::shared_ptr<Frame> Chunk::insertFrame(int key, bool use_next_key) {
    auto frame = std::make_shared<Frame>(self(), key);
    insertElement(frames_, frame, use_next_key);
    try {
        for (const auto& c : cameras(0)) frame->insertCamera(c);
        for (const auto& m : markers(0)) frame->insertMarker(m);
        for (const auto& s : scalebars(0)) {
            std::shared_ptr<MarkerBase> m1 = s->marker1(), m2 = s->marker2();
            std::shared_ptr<CameraBase> c1 = s->camera1(), c2 = s->camera2();
            if (m1 && m2)
                frame->insertMarkerScalebar(s, m1, m2);
            else if (c1 && c2)
                frame->insertCameraScalebar(s, c1, c2);
        }
        if (std::shared_ptr<Asset> thumbnails = Asset::make(AssetType::Thumbnails, frame))
            frame->setThumbnails(thumbnails);
    } catch (...) {
        takeBack(frames_, frame->key());
        throw;
    }
    mark(0x4000);
    return frame;
}

std::shared_ptr<Frame> Chunk::addFrame(int key) {
    return insertFrame(key, false);
}

std::shared_ptr<Frame> Chunk::addFrame() {
    return insertFrame(-1, true);
}

std::shared_ptr<AssetBase> Chunk::insertAsset(int type, int key, bool use_next_key) {
    auto entry = std::make_shared<AssetBase>(self(), key);
    {
        MutexLock lock(mutex());
        ElementList<std::shared_ptr<AssetBase>>& list = assets_[type];
        if (use_next_key) entry->setKey(list.nextKey);
        list.insert(entry);
    }
    const bool silent = type == AssetType::Shapes || type == AssetType::PointCloud ||
                        type == AssetType::Masks || type == AssetType::Thumbnails ||
                        type == AssetType::Chessboard;
    if (!silent) mark(0x800000);
    return entry;
}

std::shared_ptr<AssetBase> Chunk::addAsset(int type, int key) {
    return insertAsset(type, key, false);
}

std::shared_ptr<AssetBase> Chunk::addAsset(int type) {
    return insertAsset(type, -1, true);
}

// --- Removal ---

void Chunk::removeScalebars(const KeySet& keys) {
    for (const auto& f : frames()) f->removeScalebars(keys);
    {
        MutexLock lock(mutex());
        scalebars_.remove(keys);
    }
    mark(0x1000);
}

void Chunk::removeScalebarGroups(const KeySet& keys) {
    KeySet members;
    for (const auto& s : scalebars(0)) {
        std::shared_ptr<ScalebarGroup> g = s->group();
        if (g && keys.count(static_cast<uint32_t>(g->key())))
            members.insert(static_cast<uint32_t>(s->key()));
    }
    if (!members.empty()) removeScalebars(members);
    {
        MutexLock lock(mutex());
        scalebar_groups_.remove(keys);
    }
    mark(0x200000);
}

void Chunk::removeMarkers(const KeySet& keys) {
    KeySet bars;
    for (const auto& s : scalebars(0)) {
        std::shared_ptr<MarkerBase> m1 = s->marker1(), m2 = s->marker2();
        if ((m1 && keys.count(static_cast<uint32_t>(m1->key()))) ||
            (m2 && keys.count(static_cast<uint32_t>(m2->key()))))
            bars.insert(static_cast<uint32_t>(s->key()));
    }
    if (!bars.empty()) removeScalebars(bars);
    for (const auto& f : frames()) f->removeMarkers(keys);
    {
        MutexLock lock(mutex());
        markers_.remove(keys);
    }
    mark(0x800);
}

void Chunk::removeMarkerGroups(const KeySet& keys) {
    KeySet members;
    for (const auto& m : markers(0)) {
        std::shared_ptr<MarkerGroup> g = m->group();
        if (g && keys.count(static_cast<uint32_t>(g->key())))
            members.insert(static_cast<uint32_t>(m->key()));
    }
    if (!members.empty()) removeMarkers(members);
    {
        MutexLock lock(mutex());
        marker_groups_.remove(keys);
    }
    mark(0x100000);
}

void Chunk::removeCameras(const KeySet& keys, const ProgressCallback& progress) {
    KeySet all = keys;
    for (const auto& c : camerasByKeys(keys)) {
        const KeySet slaves = c->slaves();
        all.insert(slaves.begin(), slaves.end());
    }
    KeySet bars;
    for (const auto& s : scalebars(0)) {
        std::shared_ptr<CameraBase> c1 = s->camera1(), c2 = s->camera2();
        if ((c1 && all.count(static_cast<uint32_t>(c1->key()))) ||
            (c2 && all.count(static_cast<uint32_t>(c2->key()))))
            bars.insert(static_cast<uint32_t>(s->key()));
    }
    if (!bars.empty()) removeScalebars(bars);
    const auto list = frames();
    const double n = static_cast<double>(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        ProgressAdaptor part(progress, 100.0 * i / n, 100.0 * (i + 1) / n);
        list[i]->removeCameras(all, part);
    }
    {
        MutexLock lock(mutex());
        cameras_.remove(all);
    }
    mark(0x400);
}

void Chunk::sortCamerasByLabel() {
    std::vector<std::shared_ptr<CameraBase>> list = cameras(0);
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return naturalCompare(a->label().c_str(), b->label().c_str()) < 0;
    });
    std::vector<int32_t> order;
    order.reserve(list.size());
    for (const auto& c : list) order.push_back(c->key());
    for (const auto& frame : frames()) frame->reorderCameras(order);
    {
        MutexLock lock(mutex());
        cameras_.reorder(order);
    }
    mark(0x400);
}

void Chunk::removeCamera(int key) {
    removeCameras(KeySet{static_cast<uint32_t>(key)}, ProgressCallback());
}

void Chunk::removeAllCameras(const ProgressCallback& progress) {
    removeCameras(cameraKeys(0), progress);
}

void Chunk::removeCameraGroups(const KeySet& keys) {
    KeySet members;
    for (const auto& c : cameras(0)) {
        std::shared_ptr<CameraGroup> g = c->group();
        if (g && keys.count(static_cast<uint32_t>(g->key())))
            members.insert(static_cast<uint32_t>(c->key()));
    }
    if (!members.empty()) removeCameras(members, ProgressCallback());
    {
        MutexLock lock(mutex());
        camera_groups_.remove(keys);
    }
    mark(0x200);
}

void Chunk::removeSensors(const KeySet& keys) {
    KeySet all = keys;
    for (const auto& s : sensorsByKeys(keys)) {
        const KeySet slaves = s->slaveKeys();
        all.insert(slaves.begin(), slaves.end());
    }
    {
        MutexLock lock(mutex());
        sensors_.remove(all);
    }
    setModified(true, false);
    notifyModified(0x100);
}

void Chunk::setPatchClearer(PatchClearer clear) {
    MutexLock lock(hookLock());
    patchClearer() = std::move(clear);
}

void Chunk::removeShapes() {
    PatchClearer clear;
    {
        MutexLock lock(hookLock());
        clear = patchClearer();
    }
    for (const auto& f : frames()) {
        // Orthomosaic patches refer to shapes, so they go first.
        std::shared_ptr<Asset> orthomosaic = f->chunkActiveAsset(AssetType::Orthomosaic);
        if (orthomosaic && clear) clear(*orthomosaic);
        f->setShapes(nullptr);
    }
    removeMarkers(markerKeys(0x02));
}

void Chunk::removeFrames(const KeySet& keys) {
    uint64_t index = currentFrameIndex();
    std::vector<std::shared_ptr<Frame>> gone;
    {
        MutexLock lock(mutex());
        if (!frames_.empty() && index != 0 &&
            keys.count(static_cast<uint32_t>(frames_.items[0]->key())))
            --index;
        for (uint32_t key : keys)
            if (auto f = frames_.find(static_cast<int32_t>(key))) gone.push_back(std::move(f));
        frames_.remove(keys);
        index = frames_.empty() ? 0 : std::min<uint64_t>(index, frames_.size() - 1);
    }
    // The frames' paths are read outside the chunk lock: no frame lock is taken under it.
    std::vector<std::pair<std::string, int>> folders;
    for (const auto& f : gone) {
        const std::string folder = f->folder();
        if (!folder.empty()) folders.emplace_back(folder, f->key());
    }
    if (!folders.empty()) {
        MutexLock lock(mutex());
        removed_frame_folders_.insert(removed_frame_folders_.end(), folders.begin(), folders.end());
    }
    setCurrentFrameIndex(index);
    mark(0x4000);
}

void Chunk::resetAlignment() {
    for (const auto& s : sensors(0)) {
        s->resetCalibration();
        s->resetPlaneRotation();
    }
    for (const auto& c : cameras(0)) c->resetTransform();
}

void Chunk::resetCameraAlignment(const KeySet& keys, const ProgressCallback& progress) {
    if (keys.empty()) return;
    for (const auto& c : cameras(0))
        if (keys.count(static_cast<uint32_t>(c->key()))) c->resetTransform();
    PointCloudUpdater updater;
    {
        MutexLock lock(hookLock());
        updater = pointCloudUpdater();
    }
    const auto list = frames();
    const double n = static_cast<double>(list.size());
    for (std::size_t j = 0; j < list.size(); ++j) {
        ProgressAdaptor part(progress, 100.0 * j / n, 100.0 * (j + 1) / n);
        std::shared_ptr<Asset> cloud = list[j]->asset(AssetType::PointCloud);
        if (cloud && updater) updater(*cloud, part);
    }
}

}  // namespace quarvel
