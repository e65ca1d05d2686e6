#include "document/pointcloud/point_cloud.h"

#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/mutex.h"
#include "core/progress.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/pointcloud/point_cloud_ply.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <utility>

namespace quarvel {

namespace {

Mutex& openerLock() {
    static Mutex mutex;
    return mutex;
}

PointCloud::EntryOpener& entryOpener() {
    static PointCloud::EntryOpener opener;
    return opener;
}

struct SelectionListeners {
    Mutex mutex;
    int next_id = 1;
    std::vector<std::pair<int, PointCloud::SelectionListener>> listeners;
};

SelectionListeners& selectionListeners() {
    static SelectionListeners list;
    return list;
}

// Opens the part's entry; every failure carries the message of the part and the archive path.
std::unique_ptr<std::istream> openEntry(const std::string& path,
                                        uint64_t position,
                                        const char* message) {
    PointCloud::EntryOpener opener;
    {
        MutexLock lock(openerLock());
        opener = entryOpener();
    }
    std::unique_ptr<std::istream> in;
    if (opener) in = opener(path, position);
    if (!in || !*in) throw file_io_error(message + path);
    return in;
}

uint64_t entryLimit(uint64_t entry_size) {
    return entry_size > 0 ? entry_size : std::numeric_limits<uint64_t>::max();
}

template <typename Part, typename Read>
void loadPart(Part& part, const std::string& path, const char* message, Read read) {
    MutexLock lock(MutexPool::instance().mutexFor(&part));
    if (part.loaded) return;
    std::unique_ptr<std::istream> in = openEntry(path, part.entryPosition, message);
    if (!read(*in, entryLimit(part.entrySize))) throw file_io_error(message + path);
    part.loaded = true;
    part.modified = false;
}

template <typename Record>
bool nonDecreasing(const std::vector<Record>& list) {
    for (size_t i = 1; i < list.size(); ++i)
        if (static_cast<uint32_t>(list[i].track) < static_cast<uint32_t>(list[i - 1].track))
            return false;
    return true;
}

template <typename Record>
void compactRecords(std::vector<Record>& list) {
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); ++i)
        if (static_cast<uint32_t>(list[i].track) != 0xFFFFFFFFu) list[kept++] = list[i];
    list.resize(kept);
}

template <typename Record>
void sortRecords(std::vector<Record>& list) {
    std::sort(list.begin(), list.end(), [](const Record& a, const Record& b) {
        return static_cast<uint32_t>(a.track) < static_cast<uint32_t>(b.track);
    });
}

template <typename Record>
bool checkIndices(const std::vector<Record>& list, uint64_t track_count) {
    for (size_t i = 0; i < list.size(); ++i) {
        const uint32_t t = static_cast<uint32_t>(list[i].track);
        if (t >= track_count) return false;
        if (i > 0 && t <= static_cast<uint32_t>(list[i - 1].track)) return false;
    }
    return true;
}

template <typename Record>
void repairIndices(std::vector<Record>& list,
                   uint64_t track_count,
                   uint64_t& invalid,
                   uint64_t& multiple) {
    if (list.size() >= 2 && !nonDecreasing(list)) sortRecords(list);
    using Track = decltype(Record::track);
    const Track drop = static_cast<Track>(-1);
    size_t i = 0;
    while (i < list.size()) {
        const uint32_t t = static_cast<uint32_t>(list[i].track);
        if (t == 0xFFFFFFFFu) {
            ++i;
            continue;
        }
        if (t >= track_count) {
            list[i].track = drop;
            ++invalid;
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < list.size() && static_cast<uint32_t>(list[end].track) == t) ++end;
        if (end - i > 1) {
            for (size_t k = i; k < end; ++k) list[k].track = drop;
            multiple += end - i;
        }
        i = end;
    }
}

// Replaces each track index by its new number; indices past the old count become -1.
template <typename Record>
void renumber(std::vector<Record>& list, const std::vector<int32_t>& numbers) {
    using Track = decltype(Record::track);
    for (Record& r : list) {
        const uint32_t t = static_cast<uint32_t>(r.track);
        r.track = static_cast<Track>(t < numbers.size() ? numbers[t] : -1);
    }
    compactRecords(list);
}

void report(const char* before, uint64_t n, const char* after) {
    std::cout << before << n << after << std::endl;
}

bool cameraAligned(const std::shared_ptr<Frame>& frame, uint32_t key) {
    if (!frame) return false;
    const std::shared_ptr<Camera> camera = frame->camera(static_cast<int>(key));
    if (!camera) return false;
    const std::shared_ptr<CameraBase> base = camera->base();
    return base && base->isAligned();
}

}  // namespace

void PointCloud::setEntryOpener(EntryOpener opener) {
    MutexLock lock(openerLock());
    entryOpener() = std::move(opener);
}

std::unique_ptr<std::istream> PointCloud::openEntryAt(const std::string& path, uint64_t position) {
    EntryOpener opener;
    {
        MutexLock lock(openerLock());
        opener = entryOpener();
    }
    if (!opener) throw file_io_error("Can't open archive: " + path);
    return opener(path, position);
}

void PointCloud::Points::load(const std::string& archive_path, const ProgressCallback& progress) {
    loadPart(*this, archive_path, "Can't load points: ", [&](std::istream& in, uint64_t limit) {
        return readPointsPly(this, progress, in, limit);
    });
}

void PointCloud::Projections::load(const std::string& archive_path) {
    loadPart(
        *this, archive_path, "Can't load projections: ", [&](std::istream& in, uint64_t limit) {
            return readProjectionsPly(this, in, limit);
        });
}

void PointCloud::Tracks::load(const std::string& archive_path, const ProgressCallback& progress) {
    loadPart(*this, archive_path, "Can't load tracks: ", [&](std::istream& in, uint64_t limit) {
        return readTracksPly(this, progress, in, limit);
    });
}

PointCloud::PointCloud()
    : Asset(AssetType::PointCloud, -1, nullptr),
      tracks_(std::make_shared<Tracks>()),
      bands_(bandsForLayout(ChannelLayout(ChannelLayout::RGB))) {
    setLoaded(true);
    Asset::setModified(true, 0);
}

PointCloud::PointCloud(const std::string& archive_path)
    : Asset(AssetType::PointCloud, -1, nullptr),
      tracks_(std::make_shared<Tracks>()),
      bands_(bandsForLayout(ChannelLayout(ChannelLayout::RGB))) {
    setPath(archive_path);
}

PointCloud::~PointCloud() = default;

std::shared_ptr<PointCloud::Tracks> PointCloud::storedTracks() const {
    MutexLock lock(mutex());
    return tracks_;
}

std::shared_ptr<PointCloud::Points> PointCloud::storedPoints() const {
    MutexLock lock(mutex());
    return points_;
}

std::shared_ptr<PointCloud::Projections> PointCloud::storedProjections(uint32_t key) const {
    MutexLock lock(mutex());
    const auto it = projection_map_.find(key);
    return it == projection_map_.end() ? nullptr : it->second;
}

std::shared_ptr<PointCloud::Tracks> PointCloud::tracks() const {
    std::shared_ptr<Tracks> t = storedTracks();
    if (t && !t->loaded) t->load(path(), ProgressCallback());
    return t;
}

std::shared_ptr<PointCloud::Points> PointCloud::points() const {
    std::shared_ptr<Points> p = storedPoints();
    if (p && !p->loaded) p->load(path(), ProgressCallback());
    return p;
}

std::shared_ptr<PointCloud::Projections> PointCloud::projectionsByKey(uint32_t key,
                                                                      bool keep) const {
    std::shared_ptr<Projections> stored = storedProjections(key);
    if (!stored || stored->loaded) return stored;
    if (keep) {
        stored->load(path());
        return stored;
    }
    auto fresh = std::make_shared<Projections>();
    fresh->entrySize = stored->entrySize;
    fresh->entryPosition = stored->entryPosition;
    fresh->loaded = false;
    fresh->modified = false;
    fresh->load(path());
    return fresh;
}

KeySet PointCloud::cameraKeys() const {
    MutexLock lock(mutex());
    KeySet keys;
    for (const auto& entry : projection_map_) keys.insert(entry.first);
    return keys;
}

bool PointCloud::hasProjections(uint32_t key) const {
    MutexLock lock(mutex());
    return projection_map_.count(key) != 0;
}

uint64_t PointCloud::trackCount() const {
    const std::shared_ptr<Tracks> t = storedTracks();
    return t ? t->elementCount() : 0;
}

double PointCloud::meanProjectionsPerTrack() const {
    const uint64_t tracks = trackCount();
    if (tracks == 0) return 0.0;
    uint64_t sum = 0;
    for (uint32_t key : cameraKeys())
        if (const auto list = storedProjections(key)) sum += list->elementCount();
    return static_cast<double>(sum) / static_cast<double>(tracks);
}

uint64_t PointCloud::tracksDataSize() const {
    const std::shared_ptr<Tracks> t = storedTracks();
    return t ? t->dataSize() : 0;
}

uint64_t PointCloud::pointsDataSize() const {
    const std::shared_ptr<Points> p = storedPoints();
    return p ? p->dataSize() : 0;
}

uint64_t PointCloud::dataSize() const {
    uint64_t size = tracksDataSize() + pointsDataSize();
    for (uint32_t key : cameraKeys())
        if (const auto list = storedProjections(key)) size += list->dataSize();
    return size;
}

void PointCloud::clear() {
    {
        MutexLock lock(mutex());
        tracks_ = std::make_shared<Tracks>();
        points_.reset();
        projection_map_.clear();
        cached_valid_count_ = 0;
        cached_selected_count_ = 0;
    }
    setModified(true, 0);
    notifyModified(0);
}

void PointCloud::markAndNotify() {
    setModified(true, 0);
    notifyModified(0);
}

void PointCloud::setPoints(const std::shared_ptr<Points>& points) {
    {
        MutexLock lock(mutex());
        if (points_ == points) return;
        points_ = points;
    }
    if (points && points->loaded) {
        cached_valid_count_ = countValidPoints();
        cached_selected_count_ = countSelectedPoints();
    }
    markAndNotify();
}

void PointCloud::setTracks(const std::shared_ptr<Tracks>& tracks) {
    {
        MutexLock lock(mutex());
        if (tracks_ == tracks) return;
        tracks_ = tracks;
    }
    markAndNotify();
}

void PointCloud::setProjections(uint32_t key, const std::shared_ptr<Projections>& projections) {
    {
        MutexLock lock(mutex());
        projection_map_[key] = projections;
    }
    markAndNotify();
}

void PointCloud::removeProjections(const KeySet& keys) {
    MutexLock lock(mutex());
    for (uint32_t key : keys) projection_map_.erase(key);
}

void PointCloud::removeProjections(uint32_t key) {
    {
        MutexLock lock(mutex());
        if (projection_map_.erase(key) == 0) return;
    }
    markAndNotify();
}

int64_t PointCloud::countValidPoints() const {
    const std::shared_ptr<Points> p = points();
    if (!p) return 0;
    int64_t n = 0;
    for (const Point& point : p->data) n += (point.flags & 1u) ? 1 : 0;
    return n;
}

int64_t PointCloud::countSelectedPoints() const {
    const std::shared_ptr<Points> p = points();
    if (!p) return 0;
    int64_t n = 0;
    for (const Point& point : p->data) n += (point.flags & 3u) == 3u ? 1 : 0;
    return n;
}

int64_t PointCloud::validPointCount() {
    if (cached_valid_count_ == -1) cached_valid_count_ = countValidPoints();
    return cached_valid_count_;
}

int64_t PointCloud::selectedPointCount() const {
    return cached_selected_count_;
}

void PointCloud::updateValidPointCount() {
    cached_valid_count_ = countValidPoints();
}

void PointCloud::updateSelection() {
    cached_selected_count_ = countSelectedPoints();
    notifySelectionChanged();
}

void PointCloud::notifySelectionChanged() {
    if (signalsBlocked()) return;
    std::vector<SelectionListener> listeners;
    {
        SelectionListeners& list = selectionListeners();
        MutexLock lock(list.mutex);
        for (const auto& entry : list.listeners) listeners.push_back(entry.second);
    }
    for (const SelectionListener& listener : listeners) listener(this);
}

int PointCloud::addSelectionListener(SelectionListener listener) {
    SelectionListeners& list = selectionListeners();
    MutexLock lock(list.mutex);
    const int id = list.next_id++;
    list.listeners.emplace_back(id, std::move(listener));
    return id;
}

void PointCloud::removeSelectionListener(int id) {
    SelectionListeners& list = selectionListeners();
    MutexLock lock(list.mutex);
    list.listeners.erase(std::remove_if(list.listeners.begin(),
                                        list.listeners.end(),
                                        [id](const auto& entry) { return entry.first == id; }),
                         list.listeners.end());
}

void PointCloud::compactPoints(std::vector<Point>& points) {
    compactRecords(points);
}

void PointCloud::compactProjections(std::vector<Projection>& projections) {
    compactRecords(projections);
}

void PointCloud::sortPoints(std::vector<Point>& points) {
    sortRecords(points);
}

void PointCloud::sortProjections(std::vector<Projection>& projections) {
    sortRecords(projections);
}

void PointCloud::sortByTrack() {
    if (const std::shared_ptr<Points> p = points()) {
        if (!nonDecreasing(p->data)) {
            auto copy = std::make_shared<Points>(*p);
            copy->loaded = copy->modified = true;
            sortPoints(copy->data);
            setPoints(copy);
        }
    }
    for (uint32_t key : cameraKeys()) {
        const std::shared_ptr<Projections> list = projectionsByKey(key, false);
        if (!list || nonDecreasing(list->data)) continue;
        auto copy = std::make_shared<Projections>(*list);
        copy->loaded = copy->modified = true;
        sortProjections(copy->data);
        setProjections(key, copy);
    }
}

std::vector<std::string> PointCloud::installStoredParts(const PointCloudDocument& document,
                                                        const KeypointBlock::EntryIndex& index) {
    // Every track and projection record takes at least one byte of its entry. The points'
    // count includes invalid points, which the entry does not hold, so it has no such bound;
    // it sizes nothing but what is reported before the points are read.
    auto entry = [&index](const std::string& name, uint64_t count, PartState& part, bool bounded) {
        if (name.empty()) return false;
        const auto it = index.find(asciiToLower(name));
        if (it == index.end()) return false;
        if (bounded && count > it->second.size) throw std::runtime_error("Invalid document");
        part.count = count;
        part.entrySize = it->second.size;
        part.entryPosition = it->second.position;
        part.loaded = false;
        part.modified = false;
        return true;
    };
    if (document.hasDataType) data_type_ = document.dataType;
    if (document.hasBands) bands_ = document.bands;
    auto tracks = std::make_shared<Tracks>();
    if (entry(document.tracks.path, document.tracks.count, *tracks, true)) setTracks(tracks);
    auto points = std::make_shared<Points>();
    if (entry(document.points.path, document.points.count, *points, false)) setPoints(points);
    const std::shared_ptr<Frame> frame = this->frame();
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    for (const PointCloudDocument::ProjectionPart& p : document.projections) {
        auto list = std::make_shared<Projections>();
        if (!entry(p.path, p.count, *list, true)) continue;
        uint32_t key = p.camera;
        if (frame && p.plane >= 0) {
            const std::shared_ptr<CameraBase> camera =
                chunk ? chunk->cameraPlane(static_cast<int>(p.camera), p.plane) : nullptr;
            if (!camera) throw std::runtime_error("Invalid camera id");
            key = static_cast<uint32_t>(camera->key());
        }
        setProjections(key, list);
    }
    std::vector<std::string> blocks;
    const std::string folder = parentPath(path());
    for (const std::string& block : document.blocks)
        blocks.push_back(KeypointBlock::resolveDocumentPath(block, folder));
    for (const std::string& block : blocks)
        keypoint_blocks_.add(std::make_shared<KeypointBlock>(block));
    return blocks;
}

std::vector<std::string> PointCloud::obsoleteKeypointFiles() const {
    MutexLock lock(mutex());
    return obsolete_keypoint_files_;
}

void PointCloud::clearObsoleteKeypointFiles() {
    MutexLock lock(mutex());
    obsolete_keypoint_files_.clear();
}

bool PointCloud::allCamerasHaveKeypoints() const {
    for (uint32_t key : cameraKeys())
        if (!keypoint_blocks_.contains(key, 0)) return false;
    return true;
}

void PointCloud::removeKeypoints() {
    const KeypointBlockList blocks = keypoint_blocks_.copyIndexed();
    {
        MutexLock lock(mutex());
        for (const auto& block : blocks.blocks()) {
            const std::string path = block->path();
            if (!path.empty()) obsolete_keypoint_files_.push_back(path);
        }
    }
    keypoint_blocks_.clear();
    markAndNotify();
}

void PointCloud::preloadPoints(const ProgressCallback& progress) {
    const std::shared_ptr<Points> p = storedPoints();
    if (p && !p->loaded) p->load(path(), progress);
}

void PointCloud::preloadTracks(const ProgressCallback& progress) {
    const std::shared_ptr<Tracks> t = storedTracks();
    if (t && !t->loaded) t->load(path(), progress);
}

bool PointCloud::checkProjectionIndices(const std::vector<Projection>& list, uint64_t n) {
    return checkIndices(list, n);
}

bool PointCloud::checkPointIndices(const std::vector<Point>& list, uint64_t n) {
    return checkIndices(list, n);
}

void PointCloud::repairPointIndices(std::vector<Point>& list,
                                    uint64_t n,
                                    uint64_t& invalid,
                                    uint64_t& multiple) {
    repairIndices(list, n, invalid, multiple);
}

void PointCloud::repairProjectionIndices(std::vector<Projection>& list,
                                         uint64_t n,
                                         uint64_t& invalid,
                                         uint64_t& multiple) {
    repairIndices(list, n, invalid, multiple);
}

std::shared_ptr<PointCloud::Tracks> PointCloud::renumberedTracks(
    const Tracks& tracks, const std::vector<int32_t>& numbers, uint64_t new_count) {
    auto result = std::make_shared<Tracks>();
    const ColorArray& from = tracks.colors;
    ColorArray& to = result->colors;
    to.copyFormat(from);
    const size_t element = from.elementSize();
    to.bytes().assign(static_cast<size_t>(new_count) * element, 0);
    const uint64_t old_count = from.size();
    for (uint64_t t = 0; t < numbers.size() && t < old_count; ++t) {
        const int32_t n = numbers[t];
        if (n >= 0 && static_cast<uint64_t>(n) < new_count)
            std::copy(from.at(t), from.at(t) + element, to.at(static_cast<uint64_t>(n)));
    }
    return result;
}

void PointCloud::update(const ProgressCallback& progress) {
    const std::shared_ptr<Frame> frame = this->frame();
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    progress.status("Updating point cloud...");

    if (chunk) {
        KeySet gone;
        for (uint32_t key : cameraKeys())
            if (!chunk->camera(static_cast<int>(key))) gone.insert(key);
        if (!gone.empty()) {
            removeProjections(gone);
            report("removed projections for ", gone.size(), " cameras");
        }
    }

    const std::shared_ptr<Tracks> tracks = this->tracks();
    if (!tracks) {
        std::cout << "no tracks in point cloud" << std::endl;
        removeProjections(cameraKeys());
        setPoints(nullptr);
        return;
    }

    const uint64_t T = tracks->elementCount();
    std::vector<uint32_t> projection_count(static_cast<size_t>(T), 0);
    std::vector<uint64_t> aligned_count(static_cast<size_t>(T), 0);
    uint64_t invalid = 0, multiple = 0, disabled = 0;

    KeySet keys = cameraKeys();
    KeySet empty;
    size_t i = 0;
    for (uint32_t key : keys) {
        progress.progress(static_cast<double>(i++) * 50.0 / static_cast<double>(keys.size()));
        std::shared_ptr<Projections> list = projectionsByKey(key, false);
        if (!list) continue;
        if (!checkProjectionIndices(list->data, T)) {
            auto copy = std::make_shared<Projections>(*list);
            copy->loaded = copy->modified = true;
            repairProjectionIndices(copy->data, T, invalid, multiple);
            compactProjections(copy->data);
            setProjections(key, copy);
            list = copy;
        }
        const bool aligned = cameraAligned(frame, key);
        for (const Projection& p : list->data) {
            const uint32_t t = static_cast<uint32_t>(p.track);
            if (t >= T) continue;
            ++projection_count[t];
            if (aligned) ++aligned_count[t];
        }
        if (list->data.empty()) empty.insert(key);
    }
    if (!empty.empty()) removeProjections(empty);

    if (std::shared_ptr<Points> points = this->points()) {
        if (!checkPointIndices(points->data, T)) {
            auto copy = std::make_shared<Points>(*points);
            copy->loaded = copy->modified = true;
            repairPointIndices(copy->data, T, invalid, multiple);
            compactPoints(copy->data);
            setPoints(copy);
            points = copy;
        }
        for (Point& p : points->data) {
            if ((p.flags & 1u) && p.track < T && aligned_count[p.track] < 2) {
                p.flags &= ~1u;
                ++disabled;
            }
        }
        // The flags changed in place: the list must be written at the next save.
        if (disabled > 0) points->modified = true;
    }

    bool changed = false;
    if (invalid) report("removed ", invalid, " invalid indices"), changed = true;
    if (multiple) report("removed ", multiple, " multiple indices"), changed = true;
    if (disabled) report("disabled ", disabled, " points"), changed = true;

    if (std::any_of(
            projection_count.begin(), projection_count.end(), [](uint32_t c) { return c < 2; })) {
        std::vector<int32_t> numbers(static_cast<size_t>(T), -1);
        uint64_t dropped = 0;
        for (uint64_t t = 0; t < T; ++t) {
            if (projection_count[t] >= 2)
                numbers[t] = static_cast<int32_t>(t - dropped);
            else
                ++dropped;
        }
        report("removed ", dropped, " tracks");
        setTracks(renumberedTracks(*tracks, numbers, T - dropped));
        if (const std::shared_ptr<Points> points = this->points()) {
            auto copy = std::make_shared<Points>(*points);
            copy->loaded = copy->modified = true;
            renumber(copy->data, numbers);
            setPoints(copy);
        }
        keys = cameraKeys();
        empty.clear();
        i = 0;
        for (uint32_t key : keys) {
            progress.progress(50.0 +
                              static_cast<double>(i++) * 50.0 / static_cast<double>(keys.size()));
            const std::shared_ptr<Projections> list = projectionsByKey(key, false);
            if (!list) continue;
            auto copy = std::make_shared<Projections>(*list);
            copy->loaded = copy->modified = true;
            renumber(copy->data, numbers);
            if (copy->data.empty())
                empty.insert(key);
            else
                setProjections(key, copy);
        }
        if (!empty.empty()) removeProjections(empty);
    }

    updateValidPointCount();
    if (changed) markAndNotify();
}

void PointCloud::removeCameras(const KeySet& camera_keys, const ProgressCallback& progress) {
    // A document not read yet would come back with every camera at the next access.
    load();
    removeProjections(camera_keys);
    update(progress);
}

void PointCloud::remapCameras(const std::map<int, int>& camera_keys) {
    // Remapping an empty map and reading the document afterwards would keep the old keys.
    load();
    {
        MutexLock lock(mutex());
        std::map<uint32_t, std::shared_ptr<Projections>> remapped;
        for (const auto& entry : projection_map_) {
            const auto to = camera_keys.find(static_cast<int>(entry.first));
            if (to != camera_keys.end()) remapped[static_cast<uint32_t>(to->second)] = entry.second;
        }
        projection_map_.swap(remapped);
    }
    setModified(true, 0);
}

void PointCloud::removeTracks(const std::vector<int>& flags) {
    const std::shared_ptr<Tracks> tracks = this->tracks();
    if (!tracks) return;
    const uint64_t T = tracks->elementCount();
    if (flags.size() != T) return;
    std::vector<int32_t> numbers(static_cast<size_t>(T), -1);
    uint64_t removed = 0;
    for (uint64_t t = 0; t < T; ++t) {
        if (flags[t] != 0)
            ++removed;
        else
            numbers[t] = static_cast<int32_t>(t - removed);
    }
    if (removed == 0) return;
    report("removed ", removed, " tracks");
    setTracks(renumberedTracks(*tracks, numbers, T - removed));
    if (const std::shared_ptr<Points> points = this->points()) {
        auto copy = std::make_shared<Points>(*points);
        copy->loaded = copy->modified = true;
        renumber(copy->data, numbers);
        setPoints(copy);
    }
    for (uint32_t key : cameraKeys()) {
        const std::shared_ptr<Projections> list = projectionsByKey(key, false);
        if (!list) continue;
        auto copy = std::make_shared<Projections>(*list);
        copy->loaded = copy->modified = true;
        renumber(copy->data, numbers);
        setProjections(key, copy);
    }
    KeySet empty;
    for (uint32_t key : cameraKeys()) {
        const std::shared_ptr<Projections> list = projectionsByKey(key, false);
        if (!list || list->data.empty()) empty.insert(key);
    }
    if (!empty.empty()) removeProjections(empty);
    updateValidPointCount();
    updateSelection();
    markAndNotify();
}

void PointCloud::removeSelectedTracks(bool invert) {
    const std::shared_ptr<Tracks> tracks = this->tracks();
    if (!tracks) return;
    const uint64_t T = tracks->elementCount();
    std::vector<int> flags(static_cast<size_t>(T), 0);
    if (const std::shared_ptr<Points> points = this->points()) {
        for (const Point& p : points->data) {
            if (!(p.flags & 1u)) continue;
            const bool selected = (p.flags & 2u) != 0;
            if (selected != invert && p.track < T) flags[p.track] = 1;
        }
    }
    removeTracks(flags);
}

void PointCloud::removeInvalidPoints() {
    const std::shared_ptr<Tracks> tracks = this->tracks();
    const std::shared_ptr<Points> points = this->points();
    if (!tracks || !points) return;
    const uint64_t T = tracks->elementCount();
    std::vector<uint8_t> used(static_cast<size_t>(T), 0);
    for (const Point& p : points->data)
        if ((p.flags & 1u) && p.track < T) used[p.track] = 1;
    std::vector<int32_t> numbers(static_cast<size_t>(T), -1);
    int32_t next = 0;
    for (uint64_t t = 0; t < T; ++t)
        if (used[t]) numbers[t] = next++;
    auto copy = std::make_shared<Points>(*points);
    copy->loaded = copy->modified = true;
    renumber(copy->data, numbers);
    setTracks(renumberedTracks(*tracks, numbers, static_cast<uint64_t>(next)));
    setPoints(copy);
    for (uint32_t key : cameraKeys()) {
        const std::shared_ptr<Projections> list = projectionsByKey(key, false);
        if (!list) continue;
        auto kept = std::make_shared<Projections>(*list);
        kept->loaded = kept->modified = true;
        renumber(kept->data, numbers);
        setProjections(key, kept);
    }
}

std::shared_ptr<PointCloud> PointCloud::subset(const PointCloud& source,
                                               const std::vector<uint32_t>& track_list) {
    auto result = std::make_shared<PointCloud>();
    result->copyMeta(source);
    result->bands_ = source.bands_;
    result->data_type_ = source.data_type_;

    std::vector<int32_t> numbers;
    if (const std::shared_ptr<Tracks> tracks = source.tracks()) {
        const uint64_t T = tracks->elementCount();
        numbers.assign(static_cast<size_t>(T), -1);
        for (size_t i = 0; i < track_list.size(); ++i) {
            const uint32_t t = track_list[i];
            if (t >= T || numbers[t] != -1)
                throw std::invalid_argument("Invalid track list: index out of range or repeated");
            numbers[t] = static_cast<int32_t>(i);
        }
        result->setTracks(renumberedTracks(*tracks, numbers, track_list.size()));
    }
    for (uint32_t key : source.cameraKeys()) {
        const std::shared_ptr<Projections> list = source.projectionsByKey(key, false);
        if (!list) continue;
        auto copy = std::make_shared<Projections>();
        for (const Projection& p : list->data) {
            const uint32_t t = static_cast<uint32_t>(p.track);
            if (t < numbers.size() && numbers[t] >= 0) {
                copy->data.push_back(p);
                copy->data.back().track = numbers[t];
            }
        }
        if (!copy->data.empty()) result->setProjections(key, copy);
    }
    int64_t valid = 0, selected = 0;
    if (const std::shared_ptr<Points> points = source.points()) {
        auto copy = std::make_shared<Points>();
        for (const Point& p : points->data) {
            if (p.track < numbers.size() && numbers[p.track] >= 0) {
                copy->data.push_back(p);
                copy->data.back().track = static_cast<uint32_t>(numbers[p.track]);
                valid += (p.flags & 1u) ? 1 : 0;
                selected += (p.flags & 3u) == 3u ? 1 : 0;
            }
        }
        result->setPoints(copy);
    }
    result->cached_valid_count_ = valid;
    result->cached_selected_count_ = selected;
    return result;
}

void PointCloud::append(const PointCloud* other, const matrix4x4<double>& transform) {
    if (other == nullptr) return;
    if (!tracks()) setTracks(std::make_shared<Tracks>());
    const std::shared_ptr<Tracks> tracks = this->tracks();
    const uint64_t N = tracks->elementCount();

    if (const std::shared_ptr<Tracks> theirs = other->tracks()) {
        tracks->colors.appendAll(theirs->colors);
        // Grown in place: the part must be written at the next save.
        tracks->modified = true;
    }

    for (uint32_t key : other->cameraKeys()) {
        const std::shared_ptr<Projections> mine = projectionsByKey(key, false);
        auto copy = mine ? std::make_shared<Projections>(*mine) : std::make_shared<Projections>();
        copy->loaded = copy->modified = true;
        if (const std::shared_ptr<Projections> theirs = other->projectionsByKey(key, false)) {
            for (Projection p : theirs->data) {
                p.track = static_cast<int32_t>(static_cast<uint32_t>(p.track) + N);
                copy->data.push_back(p);
            }
        }
        setProjections(key, copy);
    }

    if (const std::shared_ptr<Points> theirs = other->points()) {
        if (!points()) setPoints(std::make_shared<Points>());
        const std::shared_ptr<Points> points = this->points();
        float m[4][4];
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) m[r][c] = static_cast<float>(transform(r, c));
        const size_t first = points->data.size();
        points->data.insert(points->data.end(), theirs->data.begin(), theirs->data.end());
        for (size_t i = first; i < points->data.size(); ++i) {
            Point& p = points->data[i];
            p.track = static_cast<uint32_t>(p.track + N);
            if (p.w != 0.0f) {
                float v[4];
                for (int r = 0; r < 4; ++r)
                    v[r] = m[r][0] * p.x + m[r][1] * p.y + m[r][2] * p.z + m[r][3];
                // A transform that sends the point to infinity leaves it where it was rather than
                // storing inf or NaN.
                if (v[3] != 0.0f && std::isfinite(v[3])) {
                    p.x = v[0] / v[3];
                    p.y = v[1] / v[3];
                    p.z = v[2] / v[3];
                }
            } else {
                float d[3];
                for (int r = 0; r < 3; ++r) d[r] = m[r][0] * p.x + m[r][1] * p.y + m[r][2] * p.z;
                const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                if (length < 1e-20f) {
                    p.x = p.y = p.z = 0.0f;
                } else {
                    p.x = d[0] / length;
                    p.y = d[1] / length;
                    p.z = d[2] / length;
                }
            }
        }
        points->modified = true;
    }
    // The lists grew in place, where the setters see no change: recount and mark, so the
    // appended data reach the next save.
    updateValidPointCount();
    cached_selected_count_ = countSelectedPoints();
    markAndNotify();
}

void PointCloud::merge(const PointCloud* other) {
    matrix4x4<double> identity;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) identity(r, c) = r == c ? 1.0 : 0.0;
    append(other, identity);

    const std::shared_ptr<Tracks> tracks = this->tracks();
    const uint64_t T = tracks ? tracks->elementCount() : 0;
    std::vector<int32_t> parent(static_cast<size_t>(T));
    std::vector<uint8_t> state(static_cast<size_t>(T), 0);
    for (uint64_t t = 0; t < T; ++t) parent[t] = static_cast<int32_t>(t);
    if (const std::shared_ptr<Points> points = this->points())
        for (const Point& p : points->data)
            if ((p.flags & 1u) && p.track < T) state[p.track] = 1;

    auto root = [&parent](int32_t t) {
        while (parent[static_cast<size_t>(t)] != t) t = parent[static_cast<size_t>(t)];
        return t;
    };

    const std::shared_ptr<Frame> frame = this->frame();
    const KeySet keys = cameraKeys();
    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (uint32_t key : keys) {
        const std::shared_ptr<Projections> list = projectionsByKey(key, false);
        if (!list) continue;
        auto copy = std::make_shared<Projections>(*list);
        copy->loaded = copy->modified = true;
        if (cameraAligned(frame, key))
            for (const Projection& p : copy->data) {
                const uint32_t t = static_cast<uint32_t>(p.track);
                if (t < T && state[t] == 0) state[t] = 2;
            }
        pairs.clear();
        // A projection without a keypoint (-1) shares nothing with the others: joining on it
        // would fold every track of the photo into one.
        for (const Projection& p : copy->data)
            if (p.keypoint >= 0) pairs.emplace_back(p.keypoint, p.track);
        std::sort(pairs.begin(), pairs.end());
        for (size_t i = 0; i < pairs.size();) {
            size_t end = i + 1;
            while (end < pairs.size() && pairs[end].first == pairs[i].first) ++end;
            const int32_t first = pairs[i].second;
            for (size_t k = i + 1; k < end; ++k) {
                const int32_t other_track = pairs[k].second;
                if (other_track == first) continue;
                // Tracks past the count cannot be joined; the repair below drops them.
                if (static_cast<uint32_t>(first) >= T || static_cast<uint32_t>(other_track) >= T)
                    continue;
                const int32_t a = root(first), b = root(other_track);
                if (a < b)
                    parent[static_cast<size_t>(b)] = a;
                else if (b < a)
                    parent[static_cast<size_t>(a)] = b;
            }
            i = end;
        }
        setProjections(key, copy);
    }

    int32_t K = 0;
    for (uint64_t t = 0; t < T; ++t) {
        if (parent[t] == static_cast<int32_t>(t))
            parent[t] = K++;
        else
            parent[t] = parent[static_cast<size_t>(parent[t])];
    }
    std::vector<uint8_t> merged_state(static_cast<size_t>(K), 0);
    for (uint64_t t = 0; t < T; ++t) merged_state[static_cast<size_t>(parent[t])] |= state[t];

    KeySet empty;
    for (uint32_t key : keys) {
        const std::shared_ptr<Projections> list = projectionsByKey(key, false);
        if (!list) continue;
        auto copy = std::make_shared<Projections>(*list);
        copy->loaded = copy->modified = true;
        for (Projection& p : copy->data) {
            const uint32_t t = static_cast<uint32_t>(p.track);
            p.track = t < T ? parent[t] : -1;
        }
        uint64_t invalid = 0, multiple = 0;
        repairProjectionIndices(copy->data, static_cast<uint64_t>(K), invalid, multiple);
        compactProjections(copy->data);
        if (copy->data.empty())
            empty.insert(key);
        else
            setProjections(key, copy);
    }
    if (!empty.empty()) removeProjections(empty);

    if (tracks) {
        // Each merged track takes the colour of its smallest member, the first one met.
        std::vector<int32_t> numbers(static_cast<size_t>(T), -1);
        std::vector<uint8_t> seen(static_cast<size_t>(K), 0);
        for (uint64_t t = 0; t < T; ++t) {
            const int32_t m = parent[t];
            if (!seen[static_cast<size_t>(m)]) {
                seen[static_cast<size_t>(m)] = 1;
                numbers[t] = m;
            }
        }
        setTracks(renumberedTracks(*tracks, numbers, static_cast<uint64_t>(K)));
    }

    if (const std::shared_ptr<Points> points = this->points()) {
        auto copy = std::make_shared<Points>(*points);
        copy->loaded = copy->modified = true;
        for (Point& p : copy->data)
            p.track = ((p.flags & 1u) && p.track < T) ? static_cast<uint32_t>(parent[p.track])
                                                      : 0xFFFFFFFFu;
        uint64_t invalid = 0, multiple = 0;
        repairPointIndices(copy->data, static_cast<uint64_t>(K), invalid, multiple);
        compactPoints(copy->data);
        for (Point& p : copy->data)
            if (merged_state[p.track] & 2u) p.flags &= ~1u;
        setPoints(copy);
    }
}

}  // namespace quarvel
