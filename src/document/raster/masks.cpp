#include "document/raster/masks.h"

#include "core/document_values.h"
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
#include "document/raster/encoded_images.h"
#include "document/raster/raster_paths.h"

#include <exception>
#include <utility>
#include <vector>

namespace quarvel {

namespace {

// The camera key of an entry element, or -1 (reported) when it has none that names a camera.
int usableCameraKey(const XML::Node& element, const std::string& archive, const std::string& name) {
    const std::string text = element.property("camera_id", std::string());
    int key = -1;
    if (parseDecimalInt(text, key) && key >= 0) return key;
    reportSkippedEntry(archive, name, "unusable camera id \"" + text + "\"");
    return -1;
}

// True when the entry an element names is in the archive; otherwise reported.
bool entryPresent(const ArchiveInput& input, const std::string& archive, const std::string& name) {
    if (!name.empty() && input.hasEntry(name)) return true;
    reportSkippedEntry(archive, name, name.empty() ? "no entry path" : "no such entry");
    return false;
}

// A rig slave among the chunk's cameras makes the document carry plane keys, which readers
// before 1.4.0 would misread.
std::string documentVersion(const std::shared_ptr<Frame>& frame) {
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    if (!chunk) return "1.2.0";
    for (const std::shared_ptr<CameraBase>& camera : chunk->cameras(0)) {
        if (camera && camera->isSlave()) return "1.4.0";
    }
    return "1.2.0";
}

}  // namespace

Masks::Masks() : Asset(AssetType::Masks, -1, nullptr) {
    setLoaded(true);
    Asset::setModified(true, 0);
}

Masks::Masks(const std::string& archive_path) : Asset(AssetType::Masks, -1, nullptr) {
    setPath(archive_path);
}

Masks::~Masks() = default;

bool Masks::hasMask(unsigned int key) const {
    MutexLock lock(mutex());
    return table_.count(key) != 0;
}

std::shared_ptr<Mask> Masks::maskEntry(unsigned int key) const {
    MutexLock lock(mutex());
    auto found = table_.find(key);
    return found == table_.end() ? nullptr : found->second;
}

std::shared_ptr<Mask> Masks::mask(unsigned int key, bool cache, ArchiveInput* reader) const {
    std::shared_ptr<Mask> entry = maskEntry(key);
    if (!entry || entry->loaded.load(std::memory_order_acquire)) return entry;
    if (!cache) {
        auto own = std::make_shared<Mask>();
        own->data.clear();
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

typed_image<unsigned char> Masks::maskImage(unsigned int key) const {
    const std::shared_ptr<Mask> m = mask(key, false);
    return m ? decodeImageU8(m->data) : typed_image<unsigned char>();
}

std::set<unsigned int> Masks::cameraKeys() const {
    MutexLock lock(mutex());
    std::set<unsigned int> keys;
    for (const auto& entry : table_) keys.insert(keys.end(), entry.first);
    return keys;
}

void Masks::setMask(unsigned int key, const std::shared_ptr<Mask>& mask) {
    {
        MutexLock lock(mutex());
        table_[key] = mask;
    }
    setModified(true, 0);
}

void Masks::removeCamera(unsigned int key) {
    removeCameras(KeySet{key}, ProgressCallback());
}

void Masks::removeCameras(const KeySet& keys, const ProgressCallback& /*progress*/) {
    // Removing from a table never read would mark an empty table modified, and the next save
    // would write it over every stored mask.
    load();
    {
        MutexLock lock(mutex());
        for (uint32_t key : keys) table_.erase(key);
    }
    setModified(true, 0);
}

void Masks::remapCameras(const std::map<int, int>& keys) {
    load();
    {
        MutexLock lock(mutex());
        std::map<unsigned int, std::shared_ptr<Mask>> remapped;
        for (const auto& entry : table_) {
            auto target = keys.find(static_cast<int>(entry.first));
            if (target == keys.end() || target->second < 0) continue;
            remapped[static_cast<unsigned int>(target->second)] = entry.second;
        }
        table_.swap(remapped);
    }
    setModified(true, 0);
}

uint64_t Masks::dataSize() const {
    MutexLock lock(mutex());
    uint64_t size = 0;
    for (const auto& entry : table_) {
        if (entry.second) size += entry.second->size();
    }
    return size;
}

void Masks::load() {
    if (isLoaded()) return;
    MutexLock once(MutexPool::instance().mutexFor(this));
    if (isLoaded()) return;
    const bool blocked = blockSignals(true);
    struct Unblock {
        Masks* self;
        bool previous;
        ~Unblock() { self->blockSignals(previous); }
    } unblock{this, blocked};

    const std::shared_ptr<Frame> owner = frame();
    const std::shared_ptr<Chunk> chunk = owner ? owner->chunk() : nullptr;
    const std::string archive_path = path();
    std::unique_ptr<ArchiveInput> archive = openArchive(archive_path);
    XML::Document doc;
    doc.parse(archive->readEntry("doc.xml"));
    const XML::Node* root = doc.root.get();
    if (root == nullptr || root->name != "masks") throw std::runtime_error("Invalid document");
    checkDocumentVersion(root->property("version", std::string()));

    std::map<unsigned int, std::shared_ptr<Mask>> table;
    for (size_t i = 0; i < root->childCount(); ++i) {
        const XML::Node& element = *root->child(i);
        if (element.name != "mask") continue;
        const std::string name = element.property("path", std::string());
        int key = usableCameraKey(element, archive_path, name);
        if (key < 0 || !entryPresent(*archive, archive_path, name)) continue;
        const int plane = element.property("plane", Variant(-1)).toInt();
        if (owner && plane >= 0) {
            const std::shared_ptr<CameraBase> camera =
                chunk ? chunk->cameraPlane(key, plane) : nullptr;
            if (!camera) throw std::runtime_error("Invalid camera id");
            key = camera->key();
        }
        // Two masks for one camera would leave only the later one.
        if (table.count(static_cast<unsigned int>(key)) != 0)
            throw std::runtime_error("Invalid camera id");
        auto entry = std::make_shared<Mask>();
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

void Masks::store() {
    const std::shared_ptr<Frame> owner = frame();
    if (!owner) throw null_frame();
    saveAs(storeTarget(path(), *owner, "masks", "masks"), owner, ProgressCallback());
}

void Masks::save(const std::string& path, const ProgressCallback& progress) {
    saveAs(path, frame(), progress);
}

void Masks::saveAs(const std::string& target,
                   const std::shared_ptr<Frame>& owner,
                   const ProgressCallback& progress) {
    const std::string current = path();
    // Saving elsewhere a document never read would write an empty archive and lose every mask.
    if (target != current && !current.empty()) load();

    bool changed = isModified() || target != current;
    if (!changed && isLoaded()) {
        for (unsigned int key : cameraKeys()) {
            const std::shared_ptr<Mask> entry = maskEntry(key);
            if (entry && entry->loaded && entry->modified) changed = true;
        }
    }
    if (!changed) return;

    const std::string folder = parentPath(target);
    if (!folder.empty()) createDirectory(folder);

    std::unique_ptr<ArchiveOutput> out = createArchive(target);
    // One reader of the old archive for every mask not read yet.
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
        const std::shared_ptr<Mask> entry = maskEntry(key);
        if (!entry) continue;
        if (!entry->loaded && !old && !current.empty()) old = openArchive(current);
        const std::shared_ptr<Mask> m = mask(key, false, old.get());
        if (!m) continue;
        const std::string name = encodedEntryName("c", key, m->data, true);
        out->writeEntry(name, m->data, false);
        written.push_back({key, name, m->data.size()});
        progress.progress(static_cast<double>(++done) * 100.0 / static_cast<double>(keys.size()));
    }

    XML::Document doc("masks");
    doc.root->setProperty("version", documentVersion(owner));
    for (const Written& w : written) {
        XML::Node* node = doc.root->addChild("mask");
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

std::shared_ptr<Masks> Masks::copy(Masks& source, const ProgressCallback& progress) {
    source.load();
    auto result = std::make_shared<Masks>();
    result->copyMeta(source);
    const std::set<unsigned int> keys = source.cameraKeys();
    std::unique_ptr<ArchiveInput> reader;
    size_t i = 0;
    for (unsigned int key : keys) {
        const std::shared_ptr<Mask> entry = source.maskEntry(key);
        if (entry && !entry->loaded && !reader) reader = openArchive(source.path());
        if (const std::shared_ptr<Mask> m = source.mask(key, false, reader.get())) {
            MutexLock lock(result->mutex());
            result->table_[key] = std::make_shared<Mask>(m->data);
        }
        progress.progress(static_cast<double>(++i) * 100.0 / static_cast<double>(keys.size()));
    }
    return result;
}

std::shared_ptr<Masks> Masks::copyToArchive(Masks& source,
                                            const std::string& path,
                                            const ProgressCallback& progress) {
    std::shared_ptr<Masks> copied = copy(source, ProgressAdaptor(progress, 0, 80));
    if (!copied) return nullptr;
    copied->saveAs(path, source.frame(), ProgressAdaptor(progress, 80, 100));
    return std::make_shared<Masks>(path);
}

std::shared_ptr<Asset> Masks::clone(const std::shared_ptr<Frame>& target,
                                    int /*key*/,
                                    const ProgressCallback& progress) {
    if (!target) throw null_frame();
    const std::string folder = newAssetFolder(*target, "masks");
    std::shared_ptr<Masks> result;
    if (!folder.empty()) {
        try {
            result = copyToArchive(*this, folder + "/masks.zip", progress);
        } catch (const std::exception&) {
            removeDirectoryRecursive(folder);
            throw;
        }
    } else {
        result = copy(*this, ProgressCallback());
    }
    if (!result) throw null_masks();
    target->setMasks(result);
    progress.progress(100);
    return result;
}

std::shared_ptr<Mask> invertMask(const std::string& bytes) {
    typed_image<unsigned char> image = decodeImageU8(bytes);
    if (image.empty()) return nullptr;
    // Masks have one channel; every sample of a row is complemented all the same.
    const size_t samples = image.width * static_cast<size_t>(image.channels);
    for (size_t y = 0; y < image.height; ++y) {
        unsigned char* row = image.row(y);
        for (size_t x = 0; x < samples; ++x) row[x] = static_cast<unsigned char>(255 - row[x]);
    }
    auto result = std::make_shared<Mask>();
    encodeImageU8(result->data, image);
    return result;
}

}  // namespace quarvel
