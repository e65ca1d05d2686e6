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
#include "document/raster/camera_entries.h"
#include "document/raster/raster_paths.h"

#include <exception>
#include <utility>
#include <vector>

namespace quarvel {

Thumbnails::Thumbnails() : Asset(AssetType::Thumbnails, -1, nullptr), table_(mutex()) {
    setLoaded(true);
    Asset::setModified(true, 0);
}

Thumbnails::Thumbnails(const std::string& archive_path)
    : Asset(AssetType::Thumbnails, -1, nullptr), table_(mutex()) {
    setPath(archive_path);
}

Thumbnails::~Thumbnails() = default;

bool Thumbnails::hasThumbnail(unsigned int key) const {
    return table_.has(key);
}

std::shared_ptr<Thumbnail> Thumbnails::thumbnailEntry(unsigned int key) const {
    return table_.entry(key);
}

std::shared_ptr<Thumbnail> Thumbnails::thumbnail(unsigned int key,
                                                 bool cache,
                                                 ArchiveInput* reader) const {
    return table_.read(key, cache, path(), reader);
}

std::set<unsigned int> Thumbnails::cameraKeys() const {
    return table_.keys();
}

void Thumbnails::setThumbnail(unsigned int key, const std::shared_ptr<Thumbnail>& thumbnail) {
    // A thumbnail set in a table never read would be dropped when the stored table is read.
    load();
    table_.set(key, thumbnail);
    setModified(true, 0);
}

void Thumbnails::removeCamera(unsigned int key) {
    removeCameras(KeySet{key}, ProgressCallback());
}

void Thumbnails::removeCameras(const KeySet& keys, const ProgressCallback& /*progress*/) {
    // Removing from a table never read would mark an empty table modified, and the next save
    // would write it over every stored thumbnail.
    load();
    table_.erase(keys);
    setModified(true, 0);
}

void Thumbnails::remapCameras(const std::map<int, int>& keys) {
    load();
    table_.remap(keys);
    setModified(true, 0);
}

uint64_t Thumbnails::dataSize() const {
    return table_.dataSize();
}

void Thumbnails::load() {
    if (isLoaded()) return;
    MutexLock once(MutexPool::instance().mutexFor(this));
    if (isLoaded()) return;
    SignalGuard guard(*this);

    const std::string archive_path = path();
    std::unique_ptr<ArchiveInput> archive = openArchive(archive_path);
    XML::Document doc;
    const XML::Node* root = &readProductDocument(
        doc, archive->readEntry("doc.xml"), "thumbnails", "Invalid thumbnails document");

    CameraEntryTable<Thumbnail>::Map table;
    for (const StoredCameraEntry& stored :
         readCameraEntries(*root, "thumbnail", *archive, archive_path, frame(), false))
        table[stored.key] = unreadEntry<Thumbnail>(stored);
    table_.swap(table);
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
    const bool changed =
        was_modified || isModified() || target != current || table_.hasUnsavedEntry();
    if (!changed) return;

    std::unique_ptr<ArchiveOutput> out = createArchive(target);
    const std::vector<WrittenCameraEntry> written =
        writeCameraEntryBytes(*out, table_, current, "c", true, false, progress);
    XML::Document doc("thumbnails");
    doc.root->setProperty("version", cameraEntriesVersion(owner));
    writeCameraEntryElements(*doc.root, "thumbnail", written);
    out->writeEntry("doc.xml", doc.toString(), true);
    out->commit();
    for (const WrittenCameraEntry& w : written) table_.markWritten(w.key, w.name, w.size);
    setPath(target);
    setModified(false, 0);
}

std::shared_ptr<Thumbnails> Thumbnails::copy(Thumbnails& source, const ProgressCallback& progress) {
    source.load();
    auto result = std::make_shared<Thumbnails>();
    result->copyMeta(source);
    copyCameraEntries(source.table_, source.path(), result->table_, progress);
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
    const std::shared_ptr<Thumbnails> result = copyIntoNewFolder(
        *this, *target, "thumbnails", "thumbnails.zip", progress, ProgressCallback());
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
