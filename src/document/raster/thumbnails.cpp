#include "document/raster/thumbnails.h"

#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/mutex.h"
#include "core/progress.h"
#include "core/variant.h"
#include "core/xml_document.h"
#include "document/archive.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/document_forms.h"
#include "document/frame.h"
#include "document/raster/raster_paths.h"

#include <exception>
#include <utility>
#include <vector>

namespace quarvel {

namespace {

// A rig's secondary cameras make the document carry plane keys, which older readers misread.
std::string documentVersion(const std::shared_ptr<Frame>& frame) {
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    return chunk && chunk->cameraCount(0x10) != 0 ? "1.4.0" : "1.2.0";
}

}  // namespace

Thumbnails::Thumbnails() : Asset(AssetType::Thumbnails, -1, nullptr) {
    setLoaded(true);
    Asset::setModified(true, 0);
}

Thumbnails::Thumbnails(const std::string& archive_path)
    : Asset(AssetType::Thumbnails, -1, nullptr) {
    setPath(archive_path);
}

Thumbnails::~Thumbnails() = default;

bool Thumbnails::hasThumbnail(unsigned int key) const {
    MutexLock lock(mutex());
    return table_.count(key) != 0;
}

std::shared_ptr<Thumbnail> Thumbnails::thumbnailEntry(unsigned int key) const {
    MutexLock lock(mutex());
    auto found = table_.find(key);
    return found == table_.end() ? nullptr : found->second;
}

std::shared_ptr<Thumbnail> Thumbnails::thumbnail(unsigned int key,
                                                 bool cache,
                                                 ArchiveInput* reader) const {
    std::shared_ptr<Thumbnail> entry = thumbnailEntry(key);
    if (!entry || entry->loaded.load(std::memory_order_acquire)) return entry;
    if (!cache) {
        auto own = std::make_shared<Thumbnail>();
        own->storedSize = entry->storedSize;
        own->storedName = entry->storedName;
        own->loaded = false;
        own->modified = false;
        entry = own;
    }
    const std::string archive = path();
    if (!entry->load(archive, reader)) throw project_io_error("Can't read project: " + archive);
    return entry;
}

std::set<unsigned int> Thumbnails::cameraKeys() const {
    MutexLock lock(mutex());
    std::set<unsigned int> keys;
    for (const auto& entry : table_) keys.insert(keys.end(), entry.first);
    return keys;
}

void Thumbnails::setThumbnail(unsigned int key, const std::shared_ptr<Thumbnail>& thumbnail) {
    {
        MutexLock lock(mutex());
        table_[key] = thumbnail;
    }
    setModified(true, 0);
}

void Thumbnails::removeCamera(unsigned int key) {
    removeCameras(KeySet{key}, ProgressCallback());
}

void Thumbnails::removeCameras(const KeySet& keys, const ProgressCallback& /*progress*/) {
    // Removing from a table never read would mark an empty table modified, and the next save
    // would write it over every stored thumbnail.
    load();
    {
        MutexLock lock(mutex());
        for (uint32_t key : keys) table_.erase(key);
    }
    setModified(true, 0);
}

void Thumbnails::remapCameras(const std::map<int, int>& keys) {
    load();
    {
        MutexLock lock(mutex());
        std::map<unsigned int, std::shared_ptr<Thumbnail>> remapped;
        for (const auto& entry : table_) {
            auto target = keys.find(static_cast<int>(entry.first));
            if (target == keys.end() || target->second < 0) continue;
            remapped[static_cast<unsigned int>(target->second)] = entry.second;
        }
        table_.swap(remapped);
    }
    setModified(true, 0);
}

uint64_t Thumbnails::dataSize() const {
    MutexLock lock(mutex());
    uint64_t size = 0;
    for (const auto& entry : table_)
        if (entry.second) size += entry.second->size();
    return size;
}

void Thumbnails::load() {
    if (isLoaded()) return;
    MutexLock once(MutexPool::instance().mutexFor(this));
    if (isLoaded()) return;
    const bool blocked = blockSignals(true);
    struct Unblock {
        Thumbnails* self;
        bool previous;
        ~Unblock() { self->blockSignals(previous); }
    } unblock{this, blocked};

    const std::shared_ptr<Frame> owner = frame();
    const std::shared_ptr<Chunk> chunk = owner ? owner->chunk() : nullptr;
    std::unique_ptr<ArchiveInput> archive = openArchive(path());
    XML::Document doc;
    doc.parse(archive->readEntry("doc.xml"));
    const XML::Node* root = doc.root.get();
    if (root == nullptr || root->name != "thumbnails")
        throw std::runtime_error("Invalid thumbnails document");
    checkDocumentVersion(root->property("version", std::string()));

    std::map<unsigned int, std::shared_ptr<Thumbnail>> table;
    for (size_t i = 0; i < root->childCount(); ++i) {
        const XML::Node& element = *root->child(i);
        if (element.name != "thumbnail") continue;
        int key = element.property("camera_id", Variant(-1)).toInt();
        if (key < 0) continue;
        const std::string name = element.property("path", std::string());
        if (name.empty() || !archive->hasEntry(name)) continue;
        const int plane = element.property("plane", Variant(-1)).toInt();
        if (owner && plane >= 0) {
            const std::shared_ptr<CameraBase> camera =
                chunk ? chunk->cameraPlane(key, plane) : nullptr;
            if (!camera) throw std::runtime_error("Invalid camera id");
            key = camera->key();
        }
        auto entry = std::make_shared<Thumbnail>();
        entry->storedSize = archive->entrySize(name);
        entry->storedName = name;
        entry->loaded = false;
        entry->modified = false;
        table[static_cast<unsigned int>(key)] = entry;
    }
    {
        MutexLock lock(mutex());
        table_.swap(table);
    }
    setLoaded(true);
    setModified(false, 0);
}

void Thumbnails::store() {
    const std::shared_ptr<Frame> owner = frame();
    if (!owner) throw null_frame();
    saveAs(storeTarget(path(), *owner, "thumbnails", "thumbnails"), owner, ProgressCallback());
}

void Thumbnails::save(const std::string& path, const ProgressCallback& progress) {
    saveAs(path, frame(), progress);
}

void Thumbnails::saveAs(const std::string& target,
                        const std::shared_ptr<Frame>& owner,
                        const ProgressCallback& progress) {
    const std::string current = path();
    const bool was_modified = isModified();
    // Writing a document never read would give an empty archive and lose every thumbnail; one
    // that nothing changed and that stays where it is needs no reading at all.
    if (!current.empty() && !isLoaded()) {
        if (target == current && !was_modified) return;
        load();
    }
    bool changed = was_modified || isModified() || target != current;
    if (!changed) {
        for (unsigned int key : cameraKeys()) {
            const std::shared_ptr<Thumbnail> entry = thumbnailEntry(key);
            if (entry && entry->loaded && entry->modified) changed = true;
        }
    }
    if (!changed) return;

    std::unique_ptr<ArchiveOutput> out = createArchive(target);
    // One reader of the old archive for every thumbnail not read yet.
    std::unique_ptr<ArchiveInput> old;
    struct Written {
        unsigned int key;
        std::string name;
        uint64_t size;
    };
    std::vector<Written> written;
    const std::set<unsigned int> keys = cameraKeys();
    size_t done = 0;
    for (unsigned int key : keys) {
        const std::shared_ptr<Thumbnail> entry = thumbnailEntry(key);
        if (!entry) continue;
        if (!entry->loaded && !old && !current.empty()) old = openArchive(current);
        const std::shared_ptr<Thumbnail> t = thumbnail(key, false, old.get());
        if (!t) continue;
        const std::string name = encodedEntryName("c", key, t->data, true);
        out->writeEntry(name, t->data, false);
        written.push_back({key, name, t->data.size()});
        progress.progress(static_cast<double>(++done) * 100.0 / static_cast<double>(keys.size()));
    }

    XML::Document doc("thumbnails");
    doc.root->setProperty("version", documentVersion(owner));
    for (const Written& w : written) {
        XML::Node* node = doc.root->addChild("thumbnail");
        node->setProperty("camera_id", Variant(w.key));
        node->setProperty("path", w.name);
    }
    out->writeEntry("doc.xml", doc.toString(), true);
    out->commit();

    {
        MutexLock lock(mutex());
        for (const Written& w : written) {
            auto found = table_.find(w.key);
            if (found == table_.end() || !found->second) continue;
            // Unread entries now read from the new archive, the old one may go.
            found->second->storedSize = w.size;
            found->second->storedName = w.name;
            found->second->modified = false;
        }
    }
    setPath(target);
    setModified(false, 0);
}

std::shared_ptr<Thumbnails> Thumbnails::copy(Thumbnails& source, const ProgressCallback& progress) {
    source.load();
    auto result = std::make_shared<Thumbnails>();
    result->copyMeta(source);
    const std::set<unsigned int> keys = source.cameraKeys();
    std::unique_ptr<ArchiveInput> reader;
    size_t i = 0;
    for (unsigned int key : keys) {
        const std::shared_ptr<Thumbnail> entry = source.thumbnailEntry(key);
        if (entry && !entry->loaded && !reader) reader = openArchive(source.path());
        if (const std::shared_ptr<Thumbnail> t = source.thumbnail(key, false, reader.get())) {
            MutexLock lock(result->mutex());
            result->table_[key] = std::make_shared<Thumbnail>(t->data);
        }
        progress.progress(static_cast<double>(++i) * 100.0 / static_cast<double>(keys.size()));
    }
    return result;
}

std::shared_ptr<Thumbnails> Thumbnails::copyToArchive(Thumbnails& source,
                                                      const std::string& path,
                                                      const ProgressCallback& progress) {
    std::shared_ptr<Thumbnails> copied = copy(source, ProgressAdaptor(progress, 0, 80));
    if (!copied) return nullptr;
    copied->saveAs(path, source.frame(), ProgressAdaptor(progress, 80, 100));
    return std::make_shared<Thumbnails>(path);
}

std::shared_ptr<Asset> Thumbnails::clone(const std::shared_ptr<Frame>& target,
                                         int /*key*/,
                                         const ProgressCallback& progress) {
    if (!target) throw null_frame();
    const std::string folder = newAssetFolder(*target, "thumbnails");
    std::shared_ptr<Thumbnails> result;
    if (!folder.empty()) {
        try {
            result = copyToArchive(*this, folder + "/thumbnails.zip", progress);
        } catch (const std::exception&) {
            removeDirectoryRecursive(folder);
            throw;
        }
    } else {
        result = copy(*this, ProgressCallback());
    }
    if (!result) throw null_thumbnails();
    target->setThumbnails(result);
    progress.progress(100);
    return result;
}

void registerThumbnailsMaker() {
    Asset::registerMaker(AssetType::Thumbnails, [](const std::shared_ptr<Frame>& frame) {
        auto thumbnails = std::make_shared<Thumbnails>();
        thumbnails->setFrame(frame);
        return std::static_pointer_cast<Asset>(thumbnails);
    });
}

}  // namespace quarvel
