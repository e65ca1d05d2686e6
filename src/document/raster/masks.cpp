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
#include "document/raster/camera_entries.h"
#include "document/raster/encoded_images.h"
#include "document/raster/raster_paths.h"

#include <exception>
#include <utility>
#include <vector>

namespace quarvel {

Masks::Masks() : Asset(AssetType::Masks, -1, nullptr), table_(mutex()) {
    setLoaded(true);
    Asset::setModified(true, 0);
}

Masks::Masks(const std::string& archive_path)
    : Asset(AssetType::Masks, -1, nullptr), table_(mutex()) {
    setPath(archive_path);
}

Masks::~Masks() = default;

bool Masks::hasMask(unsigned int key) const {
    return table_.has(key);
}

std::shared_ptr<Mask> Masks::maskEntry(unsigned int key) const {
    return table_.entry(key);
}

std::shared_ptr<Mask> Masks::mask(unsigned int key, bool cache, ArchiveInput* reader) const {
    return table_.read(key, cache, path(), reader);
}

typed_image<unsigned char> Masks::maskImage(unsigned int key) const {
    const std::shared_ptr<Mask> m = mask(key, false);
    return m ? decodeImageU8(m->data) : typed_image<unsigned char>();
}

std::set<unsigned int> Masks::cameraKeys() const {
    return table_.keys();
}

void Masks::setMask(unsigned int key, const std::shared_ptr<Mask>& mask) {
    // A mask set in a table never read would be replaced by the stored table when it is read,
    // or a save would write it alone over every stored mask.
    load();
    table_.set(key, mask);
    setModified(true, 0);
}

void Masks::removeCamera(unsigned int key) {
    removeCameras(KeySet{key}, ProgressCallback());
}

void Masks::removeCameras(const KeySet& keys, const ProgressCallback& /*progress*/) {
    // Removing from a table never read would mark an empty table modified, and the next save
    // would write it over every stored mask.
    load();
    table_.erase(keys);
    setModified(true, 0);
}

void Masks::remapCameras(const std::map<int, int>& keys) {
    load();
    table_.remap(keys);
    setModified(true, 0);
}

uint64_t Masks::dataSize() const {
    return table_.dataSize();
}

void Masks::load() {
    if (isLoaded()) return;
    MutexLock once(MutexPool::instance().mutexFor(this));
    if (isLoaded()) return;
    SignalGuard guard(*this);

    const std::string archive_path = path();
    std::unique_ptr<ArchiveInput> archive = openArchive(archive_path);
    XML::Document doc;
    const XML::Node* root =
        &readProductDocument(doc, archive->readEntry("doc.xml"), "masks", "Invalid document");

    // Two masks for one camera would leave only the later one: such a document is refused.
    CameraEntryTable<Mask>::Map table;
    for (const StoredCameraEntry& stored :
         readCameraEntries(*root, "mask", *archive, archive_path, frame(), true))
        table[stored.key] = unreadEntry<Mask>(stored);
    table_.swap(table);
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
    if (!changed && isLoaded()) changed = table_.hasUnsavedEntry();
    if (!changed) return;

    const std::string folder = parentPath(target);
    if (!folder.empty()) createDirectory(folder);

    std::unique_ptr<ArchiveOutput> out = createArchive(target);
    const std::vector<WrittenCameraEntry> written =
        writeCameraEntryBytes(*out, table_, current, "c", true, false, progress);
    XML::Document doc("masks");
    doc.root->setProperty("version", cameraEntriesVersion(owner));
    writeCameraEntryElements(*doc.root, "mask", written);
    out->writeEntry("doc.xml", doc.toString(), true);
    out->commit();
    for (const WrittenCameraEntry& w : written) table_.markWritten(w.key, w.name, w.size);
    setPath(target);
    setModified(false, 0);
}

std::shared_ptr<Masks> Masks::copy(Masks& source, const ProgressCallback& progress) {
    source.load();
    auto result = std::make_shared<Masks>();
    result->copyMeta(source);
    copyCameraEntries(source.table_, source.path(), result->table_, progress);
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
    const std::shared_ptr<Masks> result =
        copyIntoNewFolder(*this, *target, "masks", "masks.zip", progress, ProgressCallback());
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
