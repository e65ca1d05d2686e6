// Moving a point cloud between memory and its "point_cloud.zip": the document is read once, each
// part on first use by its entry position; a save writes a complete new archive and points
// every part at its new entry, so parts never read stay out of memory.

#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/mutex.h"
#include "core/progress.h"
#include "core/xml_document.h"
#include "document/archive.h"
#include "document/chunk.h"
#include "document/document_forms.h"
#include "document/frame.h"
#include "document/meta_data.h"
#include "document/pointcloud/point_cloud.h"
#include "document/pointcloud/point_cloud_ply.h"
#include "document/raster/raster_paths.h"

#include <exception>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace quarvel {

namespace {

Mutex& indexReaderLock() {
    static Mutex mutex;
    return mutex;
}

PointCloud::IndexReader& indexReaderSlot() {
    static PointCloud::IndexReader reader;
    return reader;
}

// A rig's secondary cameras make the document carry plane keys, which older readers misread.
std::string documentVersion(const std::shared_ptr<Frame>& frame) {
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    return chunk && chunk->cameraCount(0x10) != 0 ? "1.4.0" : "1.2.0";
}

std::string projectionEntryName(uint32_t key) {
    return "p" + std::to_string(key) + ".ply";
}

// Restores the signal state of an object when the scope ends, by return or exception.
class SignalsBlocked {
public:
    explicit SignalsBlocked(Object& object)
        : object_(object), previous_(object.blockSignals(true)) {}
    ~SignalsBlocked() { object_.blockSignals(previous_); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    Object& object_;
    bool previous_;
};

// Where a keypoint block goes in folder dir: under its own file name when it has one, else as
// "points" + index + ".zip". A block already in dir stays where it is when in_place allows.
// A name that another file already holds (an archive queued for deletion, another block, the
// source of a copy) is never written over: the next free number is taken instead.
std::string blockTarget(const std::string& dir,
                        const std::string& old_path,
                        size_t index,
                        const std::set<std::string>& taken,
                        bool in_place) {
    if (!old_path.empty()) {
        const std::string own = dir + "/" + fileName(old_path);
        if (own == old_path ? in_place : taken.count(own) == 0 && !fileExists(own)) return own;
    }
    return KeypointBlock::newArchivePath(dir, index, taken);
}

}  // namespace

void PointCloud::setIndexReader(IndexReader reader) {
    MutexLock lock(indexReaderLock());
    indexReaderSlot() = std::move(reader);
}

void PointCloud::readArchiveIndex(const std::string& path,
                                  std::string& document,
                                  KeypointBlock::EntryIndex& index) {
    IndexReader reader;
    {
        MutexLock lock(indexReaderLock());
        reader = indexReaderSlot();
    }
    if (!reader) throw file_io_error("Can't open archive: " + path);
    reader(path, document, index);
}

void PointCloud::load() {
    if (isLoaded()) return;
    MutexLock once(MutexPool::instance().mutexFor(this));
    if (isLoaded()) return;
    std::string text;
    KeypointBlock::EntryIndex index;
    readArchiveIndex(path(), text, index);
    if (index.find("doc.xml") == index.end()) throw file_io_error("Can't unpack file: doc.xml");
    XML::Document doc;
    doc.parse(text);

    SignalsBlocked blocked(*this);
    const bool was_modified = isModified();
    try {
        const PointCloudDocument content = readPointCloudDocument(doc);
        checkDocumentVersion(content.version);
        // A failed earlier attempt may have added the blocks already.
        keypoint_blocks_.clear();
        installStoredParts(content, index);
        if (const XML::Node* meta = doc.root->findChild("meta"))
            setMeta(std::make_shared<MetaData>(readMetaForm(meta)));
    } catch (...) {
        // The parts a failed read installed are no change of the user's: a save must not write
        // them over the archive.
        Asset::setModified(was_modified, 0);
        throw;
    }
    setLoaded(true);
    setModified(false, 0);
}

void PointCloud::store() {
    const std::shared_ptr<Frame> owner = frame();
    if (!owner) throw null_frame();
    saveArchive(storeTarget(path(), *owner, "point_cloud", "point cloud"), ProgressCallback());
}

void PointCloud::saveArchive(const std::string& path, const ProgressCallback& progress) {
    save(path, frame(), progress);
}

void PointCloud::save(const std::string& target,
                      const std::shared_ptr<Frame>& owner,
                      const ProgressCallback& progress) {
    const std::string current = path();
    const bool was_modified = isModified();
    // Writing a document never read would give an empty archive and lose the cloud; one that
    // nothing changed and that stays where it is needs no reading at all.
    if (!current.empty() && !isLoaded()) {
        if (target == current && !isModified()) return;
        load();
    }

    bool changed = was_modified || isModified() || target != current;
    if (!changed && isLoaded()) {
        auto touched = [](const PartState* part) { return part && part->loaded && part->modified; };
        changed = touched(storedTracks().get()) || touched(storedPoints().get());
        for (uint32_t key : cameraKeys())
            changed = changed || touched(storedProjections(key).get());
    }
    if (!changed) return;

    const std::string dir = parentPath(target);
    if (!dir.empty()) createDirectory(dir);

    // Keypoint blocks first: the new document names them where they then lie.
    const KeypointBlockList blocks = keypoint_blocks_.copyIndexed();
    const std::vector<std::shared_ptr<KeypointBlock>> block_list = blocks.blocks();
    {
        std::set<std::string> taken;
        for (const std::string& file : obsoleteKeypointFiles()) taken.insert(file);
        for (const auto& block : block_list)
            if (!block->path().empty()) taken.insert(block->path());
        uint64_t total = 0;
        for (const auto& block : block_list)
            if (block->isModified()) total += block->dataSize();
        const double scale = 100.0 / static_cast<double>(total == 0 ? 1 : total);
        uint64_t done = 0;
        for (size_t i = 0; i < block_list.size(); ++i) {
            const std::shared_ptr<KeypointBlock>& block = block_list[i];
            const std::string old_path = block->path();
            // A block whose archive is already in the folder and unchanged stays untouched.
            if (!block->isModified() && parentPath(old_path) == dir) continue;
            const uint64_t size = block->isModified() ? block->dataSize() : 0;
            ProgressAdaptor part(progress, scale * done, scale * (done + size));
            // Names of archives queued for deletion are never reused: the save that ends with
            // deleting them must not delete a new block.
            const std::string path = blockTarget(dir, old_path, i, taken, true);
            taken.insert(path);
            block->store(path, part);
            done += size;
            part.progress(100);
        }
    }

    // Every entry is stored: parts are read later by position, straight from the file.
    std::unique_ptr<ArchiveOutput> out = createArchive(target);
    PointCloudDocument content;
    content.version = documentVersion(owner);
    content.dataType = data_type_;
    content.bands = bands_;
    // The part objects written; only these are pointed at the new entries afterwards, so a
    // part that another thread installs meanwhile keeps its own state and is written next time.
    const std::shared_ptr<Tracks> written_tracks = storedTracks();
    const std::shared_ptr<Points> written_points = storedPoints();
    std::map<uint32_t, std::shared_ptr<Projections>> written_lists;
    if (const std::shared_ptr<Tracks> t = tracks()) {
        content.tracks = {"tracks.ply", t->elementCount()};
        writeTracksPly(t.get(), ProgressCallback(), out->beginEntry("tracks.ply", false));
    }
    if (const std::shared_ptr<Points> p = points()) {
        content.points = {"points.ply", p->elementCount()};
        writePointsPly(p.get(), ProgressCallback(), out->beginEntry("points.ply", false));
    }
    const KeySet keys = cameraKeys();
    for (uint32_t key : keys) {
        written_lists[key] = storedProjections(key);
        if (!written_lists[key]) throw null_point_cloud_projections();
        // Lists not in memory pass through a temporary and stay unloaded.
        const std::shared_ptr<Projections> list = projectionsByKey(key, false);
        const std::string name = projectionEntryName(key);
        content.projections.push_back({key, name, list->elementCount(), -1});
        writeProjectionsPly(list.get(), out->beginEntry(name, false), !block_list.empty());
    }
    for (const auto& block : block_list)
        content.blocks.push_back(relativePath(block->path(), target, 0));

    XML::Document doc;
    writePointCloudDocument(content, doc);
    if (const std::shared_ptr<MetaData> meta = this->meta()) writeMetaForm(doc.root.get(), *meta);
    out->writeEntry("doc.xml", doc.toString(), false);
    out->commit();

    // The parts now lie in the new archive: unread ones are read from there from now on.
    std::string text;
    KeypointBlock::EntryIndex index;
    readArchiveIndex(target, text, index);
    {
        MutexLock lock(mutex());
        auto repoint = [&index](PartState* held, PartState* written, const std::string& name) {
            const auto at = index.find(asciiToLower(name));
            if (!held || held != written || at == index.end()) return;
            held->entrySize = at->second.size;
            held->entryPosition = at->second.position;
            held->modified = false;
        };
        if (!content.tracks.path.empty())
            repoint(tracks_.get(), written_tracks.get(), content.tracks.path);
        if (!content.points.path.empty())
            repoint(points_.get(), written_points.get(), content.points.path);
        for (const PointCloudDocument::ProjectionPart& p : content.projections) {
            const auto it = projection_map_.find(p.camera);
            if (it != projection_map_.end())
                repoint(it->second.get(), written_lists[p.camera].get(), p.path);
        }
    }
    setPath(target);
    setLoaded(true);
    setModified(false, 0);

    for (const std::string& file : obsoleteKeypointFiles()) removeFile(file);
    clearObsoleteKeypointFiles();
}

std::shared_ptr<PointCloud> PointCloud::copy(PointCloud& source,
                                             const std::string& path,
                                             bool with_keypoints,
                                             const ProgressCallback& progress) {
    source.load();
    auto result = std::make_shared<PointCloud>();
    result->copyMeta(source);
    result->cached_valid_count_ = source.cached_valid_count_;
    result->cached_selected_count_ = source.cached_selected_count_;
    result->bands_ = source.bands_;
    result->data_type_ = source.data_type_;

    const uint64_t tracks_size = source.tracksDataSize();
    const uint64_t points_size = source.pointsDataSize();
    uint64_t total = tracks_size + points_size;
    std::map<uint32_t, uint64_t> projection_sizes;
    const KeySet keys = source.cameraKeys();
    for (uint32_t key : keys) {
        const std::shared_ptr<Projections> list = source.storedProjections(key);
        projection_sizes[key] = list ? list->dataSize() : 0;
        total += projection_sizes[key];
    }
    std::vector<std::shared_ptr<KeypointBlock>> blocks;
    if (with_keypoints) {
        blocks = source.keypoint_blocks_.copyIndexed().blocks();
        for (const auto& block : blocks) total += block->dataSize();
    }
    if (total == 0) total = 1;
    uint64_t done = 0;
    auto percent = [&](uint64_t value) {
        return static_cast<double>(value) * 80.0 / static_cast<double>(total);
    };

    if (const std::shared_ptr<Tracks> t = source.tracks()) {
        auto copied = std::make_shared<Tracks>();
        copied->colors = t->colors;
        copied->count = t->elementCount();
        result->tracks_ = copied;
        done = tracks_size;
        progress.progress(percent(done));
    }
    if (const std::shared_ptr<Points> p = source.points()) {
        auto copied = std::make_shared<Points>();
        copied->data = p->data;
        copied->count = p->elementCount();
        result->points_ = copied;
        done += points_size;
        progress.progress(percent(done));
    }
    for (uint32_t key : keys) {
        // Lists the source has not read pass through a temporary and stay unread there.
        const std::shared_ptr<Projections> list = source.projectionsByKey(key, false);
        if (list) {
            auto copied = std::make_shared<Projections>();
            copied->data = list->data;
            copied->count = list->elementCount();
            result->projection_map_[key] = copied;
        }
        done += projection_sizes[key];
        progress.progress(percent(done));
    }

    const std::string dir = path.empty() ? std::string() : parentPath(path);
    TemporaryFiles copied_files;
    if (!dir.empty()) createDirectory(dir);
    std::set<std::string> taken;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const uint64_t size = blocks[i]->dataSize();
        ProgressAdaptor part(progress, percent(done), percent(done + size));
        done += size;
        std::string block_path;
        if (!path.empty()) {
            const std::string old_path = blocks[i]->path();
            block_path = blockTarget(dir, old_path, i, taken, false);
            taken.insert(block_path);
            copied_files.add(block_path);
        }
        result->keypoint_blocks_.add(KeypointBlock::copy(*blocks[i], block_path, part));
        part.progress(100);
    }
    if (!path.empty()) result->save(path, source.frame(), ProgressAdaptor(progress, 80, 100));
    copied_files.clear();
    return result;
}

std::shared_ptr<PointCloud> PointCloud::cloneInto(PointCloud& source,
                                                  const std::shared_ptr<Frame>& target,
                                                  bool with_keypoints,
                                                  const ProgressCallback& progress) {
    if (!target) throw null_frame();
    const std::string folder = newAssetFolder(*target, "point_cloud");
    std::shared_ptr<PointCloud> result;
    if (!folder.empty()) {
        try {
            result = copy(source, folder + "/point_cloud.zip", with_keypoints, progress);
        } catch (const std::exception&) {
            removeDirectoryRecursive(folder);
            throw;
        }
    } else {
        result = copy(source, std::string(), with_keypoints, progress);
    }
    if (!result) throw null_point_cloud();
    target->setPointCloud(result);
    progress.progress(100);
    return result;
}

std::shared_ptr<Asset> PointCloud::clone(const std::shared_ptr<Frame>& target,
                                         int /*key*/,
                                         const ProgressCallback& progress) {
    return cloneInto(*this, target, true, progress);
}

void registerPointCloudMaker() {
    Asset::registerMaker(AssetType::PointCloud, [](const std::shared_ptr<Frame>& frame) {
        auto cloud = std::make_shared<PointCloud>();
        cloud->setFrame(frame);
        return std::static_pointer_cast<Asset>(cloud);
    });
    // The chunk fits its region to the valid tie points (flag bit 0), which it cannot read
    // without this class.
    Chunk::setTiePointReader([](const Asset& asset) {
        std::vector<vector3<double>> out;
        const auto* cloud = dynamic_cast<const PointCloud*>(&asset);
        if (cloud == nullptr) return out;
        const std::shared_ptr<PointCloud::Points> points = cloud->points();
        if (!points) return out;
        out.reserve(points->data.size());
        for (const PointCloud::Point& p : points->data)
            if ((p.flags & 1u) != 0) out.emplace_back(p.x, p.y, p.z);
        return out;
    });
}

}  // namespace quarvel
