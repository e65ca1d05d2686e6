#include "document/pointcloud/keypoint_block.h"

#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/mutex.h"
#include "core/progress.h"
#include "core/variant.h"
#include "core/xml_document.h"

#include <utility>

namespace quarvel {

namespace {

Mutex& keypointLock() {
    static Mutex mutex;
    return mutex;
}

Mutex& storageLock() {
    static Mutex mutex;
    return mutex;
}

KeypointBlock::Storage& storageSlot() {
    static KeypointBlock::Storage storage;
    return storage;
}

KeypointBlock::Storage storage() {
    MutexLock lock(storageLock());
    return storageSlot();
}

[[noreturn]] void noStorage(const std::string& what) {
    throw file_io_error("Can't access keypoint archive " + what +
                        ": no archive support is installed");
}

std::shared_ptr<Keypoints> readEntry(const std::string& path, const KeypointBlock::Item& item) {
    const KeypointBlock::Storage s = storage();
    if (!s.readKeypoints) noStorage(path);
    std::shared_ptr<Keypoints> keypoints =
        s.readKeypoints(path, item.entryPosition, item.entrySize);
    if (!keypoints) throw project_io_error("Can't read keypoints: " + path);
    return keypoints;
}

}  // namespace

void KeypointBlock::setStorage(Storage s) {
    MutexLock lock(storageLock());
    storageSlot() = std::move(s);
}

KeypointBlock::KeypointBlock(const std::string& path)
    : path_(path), indexed_(false), modified_(false) {}

KeypointBlock::KeypointBlock() : indexed_(true), modified_(true) {}

std::string KeypointBlock::path() const {
    MutexLock lock(keypointLock());
    return path_;
}

bool KeypointBlock::isIndexed() const {
    MutexLock lock(keypointLock());
    return indexed_;
}

bool KeypointBlock::isModified() const {
    MutexLock lock(keypointLock());
    return modified_;
}

std::string KeypointBlock::entryName(const Key& key) {
    return (key.kind == 1 ? "s" : "c") + std::to_string(key.camera) + ".kpt";
}

bool KeypointBlock::readIndex() {
    if (isIndexed()) return true;
    MutexLock lock(MutexPool::instance().mutexFor(this));
    if (isIndexed()) return true;
    const std::string path = this->path();
    const Storage s = storage();
    if (!s.readIndex) noStorage(path);
    std::string text;
    EntryIndex index;
    s.readIndex(path, text, index);
    XML::Document doc;
    doc.parse(text);
    const XML::Node* root = doc.root.get();
    if (root == nullptr || root->name != "keypoint_block") return false;
    std::map<Key, Item> items;
    for (size_t i = 0; i < root->childCount(); ++i) {
        const XML::Node* child = root->child(i);
        if (child->name != "keypoints") continue;
        const int camera = child->property("camera_id", Variant(-1)).toInt();
        if (camera < 0) continue;
        const bool preselection = child->property("preselection", Variant(false)).toBool();
        const std::string entry = child->property("path", std::string());
        const auto found = index.find(asciiToLower(entry));
        if (entry.empty() || found == index.end()) continue;
        Item item;
        item.entrySize = found->second.size;
        item.entryPosition = found->second.position;
        items[Key{static_cast<uint32_t>(camera), static_cast<uint8_t>(preselection ? 1 : 0)}] =
            item;
    }
    MutexLock items_lock(keypointLock());
    items_.swap(items);
    indexed_ = true;
    modified_ = false;
    return true;
}

void KeypointBlock::loadIndex() {
    if (!readIndex()) throw project_io_error("Can't read keypoints: " + path());
}

std::shared_ptr<Keypoints> KeypointBlock::keypoints(const Key& key, bool keep) {
    Item* item = nullptr;
    {
        MutexLock lock(keypointLock());
        const auto it = items_.find(key);
        if (it == items_.end()) return nullptr;
        if (it->second.loaded) return it->second.keypoints;
        item = &it->second;
    }
    MutexLock load_lock(MutexPool::instance().mutexFor(item));
    Item snapshot;
    {
        MutexLock lock(keypointLock());
        const auto it = items_.find(key);
        if (it == items_.end()) return nullptr;
        if (it->second.loaded) return it->second.keypoints;
        snapshot = it->second;
    }
    std::shared_ptr<Keypoints> keypoints = readEntry(path(), snapshot);
    if (keep) {
        MutexLock lock(keypointLock());
        const auto it = items_.find(key);
        if (it != items_.end() && !it->second.loaded) {
            it->second.keypoints = keypoints;
            it->second.loaded = true;
            it->second.modified = false;
        }
    }
    return keypoints;
}

void KeypointBlock::loadKeypoints(const std::set<Key>& keys) {
    for (const Key& key : keys) keypoints(key, true);
}

void KeypointBlock::setKeypoints(uint32_t camera,
                                 uint8_t kind,
                                 const std::shared_ptr<Keypoints>& keypoints) {
    MutexLock lock(keypointLock());
    Item& item = items_[Key{camera, kind}];
    item.keypoints = keypoints;
    item.entrySize = 0;
    item.entryPosition = 0;
    item.loaded = true;
    item.modified = true;
}

bool KeypointBlock::contains(uint32_t camera, uint8_t kind) const {
    MutexLock lock(keypointLock());
    return items_.count(Key{camera, kind}) != 0;
}

std::set<KeypointBlock::Key> KeypointBlock::keys() const {
    MutexLock lock(keypointLock());
    std::set<Key> keys;
    for (const auto& entry : items_) keys.insert(entry.first);
    return keys;
}

size_t KeypointBlock::size() const {
    MutexLock lock(keypointLock());
    return items_.size();
}

uint64_t KeypointBlock::dataSize() const {
    const Storage s = storage();
    MutexLock lock(keypointLock());
    uint64_t size = 0;
    for (const auto& entry : items_) {
        const Item& item = entry.second;
        size += item.keypoints && s.dataSize ? s.dataSize(*item.keypoints) : item.entrySize;
    }
    return size;
}

void KeypointBlock::removeCameras(const KeySet& cameras) {
    MutexLock lock(keypointLock());
    for (auto it = items_.begin(); it != items_.end();)
        it = cameras.count(it->first.camera) ? items_.erase(it) : std::next(it);
    modified_ = true;
}

void KeypointBlock::remove(const Key& key) {
    MutexLock lock(keypointLock());
    items_.erase(key);
    modified_ = true;
}

void KeypointBlock::save(const std::string& path, const ProgressCallback& progress) {
    const Storage s = storage();
    if (!s.writeArchive) noStorage(path);
    // Entries still in the old archive are brought into memory first: the new archive replaces
    // the old one and must hold every photo's keypoints.
    if (!isIndexed()) loadIndex();
    loadKeypoints(keys());

    std::vector<std::pair<std::string, std::shared_ptr<Keypoints>>> entries;
    std::vector<Key> written;
    {
        MutexLock lock(keypointLock());
        for (const auto& entry : items_) {
            if (!entry.second.keypoints) continue;
            entries.emplace_back(entryName(entry.first), entry.second.keypoints);
            written.push_back(entry.first);
        }
    }
    XML::Document doc("keypoint_block");
    XML::Node* root = doc.root.get();
    root->setProperty("version", "1.2.0");
    for (const Key& key : written) {
        XML::Node* node = root->addChild("keypoints");
        node->setProperty("camera_id", Variant(static_cast<unsigned int>(key.camera)));
        if (key.kind == 1) node->setProperty("preselection", "1");
        node->setProperty("path", entryName(key));
    }
    const EntryIndex index = s.writeArchive(path, entries, doc.toString(), progress);

    // The entries now lie in the new archive: keep their places for later reads.
    MutexLock lock(keypointLock());
    for (const Key& key : written) {
        const auto it = items_.find(key);
        const auto at = index.find(asciiToLower(entryName(key)));
        if (it == items_.end() || at == index.end()) continue;
        it->second.entrySize = at->second.size;
        it->second.entryPosition = at->second.position;
    }
}

void KeypointBlock::store(const std::string& path, const ProgressCallback& progress) {
    bool changed = isModified() || path != this->path();
    if (isIndexed()) {
        MutexLock lock(keypointLock());
        for (const auto& entry : items_)
            changed = changed || (entry.second.loaded && entry.second.modified);
    }
    if (!changed) return;
    createDirectory(parentPath(path));
    const std::string tmp = path + ".tmp";
    TemporaryFiles temporary;
    temporary.add(tmp);
    save(tmp, progress);
    replaceFile(path, tmp);
    temporary.clear();
    MutexLock lock(keypointLock());
    path_ = path;
    modified_ = false;
    for (auto& entry : items_)
        if (entry.second.loaded) entry.second.modified = false;
}

std::shared_ptr<KeypointBlock> KeypointBlock::copy(const KeypointBlock& source,
                                                   const std::string& new_path,
                                                   const ProgressCallback& progress) {
    if (!new_path.empty()) {
        const std::string source_path = source.path();
        if (source_path.empty()) {
            const std::string tmp = new_path + ".tmp";
            TemporaryFiles temporary;
            temporary.add(tmp);
            const_cast<KeypointBlock&>(source).save(tmp, progress);
            replaceFile(new_path, tmp);
            temporary.clear();
        } else if (!copyFile(source_path, new_path, progress)) {
            throw file_io_error("Can't copy file: " + new_path);
        }
        return std::make_shared<KeypointBlock>(new_path);
    }
    // A block named by a document knows its entries only once its index is read; copying it
    // unindexed would give an empty block.
    const_cast<KeypointBlock&>(source).loadIndex();
    auto block = std::make_shared<KeypointBlock>();
    const std::set<Key> keys = source.keys();
    size_t i = 0;
    for (const Key& key : keys) {
        progress.progress(static_cast<double>(i++) * 100.0 / static_cast<double>(keys.size()));
        block->setKeypoints(
            key.camera, key.kind, const_cast<KeypointBlock&>(source).keypoints(key, false));
    }
    progress.progress(100.0);
    return block;
}

std::string KeypointBlock::newArchivePath(const std::string& folder,
                                          size_t index,
                                          const std::set<std::string>& taken) {
    for (size_t n = index;; ++n) {
        const std::string candidate = folder + "/points" + std::to_string(n) + ".zip";
        if (taken.count(candidate) == 0 && !fileExists(candidate) &&
            !fileExists(candidate + ".tmp"))
            return candidate;
    }
}

std::string KeypointBlock::resolveDocumentPath(const std::string& path, const std::string& folder) {
    bool bad =
        path.empty() || path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':');
    size_t start = 0;
    while (!bad && start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") bad = true;
        start = end + 1;
    }
    if (bad) throw project_io_error("Invalid keypoint block path: " + path);
    return folder + "/" + path;
}

}  // namespace quarvel
