#pragma once

#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/mutex.h"
#include "core/progress.h"
#include "document/archive.h"
#include "document/raster/encoded_entry.h"
#include "document/raster/raster_paths.h"

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quarvel {

class Frame;

namespace XML {
class Node;
}

// What masks, thumbnails and depth map blocks share: a table of encoded per-camera images, kept
// in an archive whose "doc.xml" lists one element per camera ("camera_id", "path", optionally
// "plane") beside an entry holding the image's bytes. Entries not read yet carry only the name
// and size of their archive entry.

// Copies what a per-camera record holds besides its bytes into a private record that is read
// without touching the table's own. Records with more fields add an overload for their type.
inline void copyEntryDescription(const EncodedEntry& /*from*/, EncodedEntry& /*to*/) {}

// The table of one asset or block, guarded by a lock its owner names (held only while entries
// are looked up or swapped, never while an archive is read).
template <class Entry>
class CameraEntryTable {
public:
    using Map = std::map<unsigned int, std::shared_ptr<Entry>>;

    explicit CameraEntryTable(Mutex& mutex) : mutex_(mutex) {}

    bool has(unsigned int key) const {
        MutexLock lock(mutex_);
        return map_.count(key) != 0;
    }
    // The table's entry itself, read or not; empty when absent.
    std::shared_ptr<Entry> entry(unsigned int key) const {
        MutexLock lock(mutex_);
        auto found = map_.find(key);
        return found == map_.end() ? nullptr : found->second;
    }
    std::set<unsigned int> keys() const {
        MutexLock lock(mutex_);
        std::set<unsigned int> keys;
        for (const auto& item : map_) keys.insert(keys.end(), item.first);
        return keys;
    }
    void set(unsigned int key, const std::shared_ptr<Entry>& entry) {
        MutexLock lock(mutex_);
        map_[key] = entry;
    }
    // True when any key was there.
    template <class Keys>
    bool erase(const Keys& keys) {
        MutexLock lock(mutex_);
        bool erased = false;
        for (auto key : keys) erased = map_.erase(static_cast<unsigned int>(key)) != 0 || erased;
        return erased;
    }
    // Old key to new key; keys absent from the map, or mapped below 0, are dropped, and when two
    // keys map to one the larger old key wins.
    void remap(const std::map<int, int>& keys) {
        MutexLock lock(mutex_);
        Map remapped;
        for (const auto& item : map_) {
            auto target = keys.find(static_cast<int>(item.first));
            if (target == keys.end() || target->second < 0) continue;
            remapped[static_cast<unsigned int>(target->second)] = item.second;
        }
        map_.swap(remapped);
    }
    void swap(Map& other) {
        MutexLock lock(mutex_);
        map_.swap(other);
    }
    // Sum of the bytes held, or the stored sizes of entries not read.
    uint64_t dataSize() const {
        MutexLock lock(mutex_);
        uint64_t size = 0;
        for (const auto& item : map_)
            if (item.second) size += item.second->size();
        return size;
    }
    // Whether an entry holds bytes set in memory that no archive has yet.
    bool hasUnsavedEntry() const {
        MutexLock lock(mutex_);
        for (const auto& item : map_)
            if (item.second && item.second->loaded && item.second->modified) return true;
        return false;
    }

    // The entry with its bytes in memory; empty when absent. With cache the table's entry keeps
    // the bytes; without, a private record is read and the entry stays unread. reader, when open
    // on archive, is used for the read. project_io_error "Can't read project: <archive>" when
    // the bytes cannot be read.
    std::shared_ptr<Entry> read(unsigned int key,
                                bool cache,
                                const std::string& archive,
                                ArchiveInput* reader) const {
        std::shared_ptr<Entry> found = entry(key);
        if (!found || found->loaded.load(std::memory_order_acquire)) return found;
        if (!cache) {
            auto own = std::make_shared<Entry>();
            copyEntryDescription(*found, *own);
            own->data.clear();
            own->storedSize = found->storedSize;
            own->storedName = found->storedName;
            own->loaded = false;
            own->modified = false;
            found = own;
        }
        if (!found->load(archive, reader)) throw project_io_error("Can't read project: " + archive);
        return found;
    }

    // Points the entries written into a new archive at their entries there: unread entries now
    // read from it, so the old archive may go.
    void markWritten(unsigned int key, const std::string& name, uint64_t size) {
        MutexLock lock(mutex_);
        auto found = map_.find(key);
        if (found == map_.end() || !found->second) return;
        found->second->storedSize = size;
        found->second->storedName = name;
        found->second->modified = false;
    }

    // Every entry as saved, for a table whose bytes were all read into memory and written.
    void markSaved() {
        MutexLock lock(mutex_);
        for (auto& item : map_)
            if (item.second) item.second->modified = false;
    }

private:
    Mutex& mutex_;
    Map map_;
};

// One image listed by a per-camera document, as the reader found it.
struct StoredCameraEntry {
    unsigned int key;
    std::string name;
    uint64_t size;
    const XML::Node* element;
};

// The elements named element_name of a per-camera document root whose camera key and entry are
// usable; others are reported (reportSkippedEntry) and left out. With planes, a "plane"
// attribute of 0 or more turns the key into the chunk camera of that rig plane (runtime_error
// "Invalid camera id" when there is none). With unique, two elements of one camera throw
// "Invalid camera id" (else the later one wins).
std::vector<StoredCameraEntry> readCameraEntries(const XML::Node& root,
                                                 const char* element_name,
                                                 const ArchiveInput& archive,
                                                 const std::string& archive_path,
                                                 const std::shared_ptr<Frame>& planes,
                                                 bool unique);

// A stored entry as an unread record of the table.
template <class Entry>
std::shared_ptr<Entry> unreadEntry(const StoredCameraEntry& stored) {
    auto entry = std::make_shared<Entry>();
    entry->storedSize = stored.size;
    entry->storedName = stored.name;
    entry->loaded = false;
    entry->modified = false;
    return entry;
}

// One image written into a new per-camera archive.
struct WrittenCameraEntry {
    unsigned int key;
    std::string name;
    uint64_t size;
};

// Writes the bytes of every entry of table into out, named by encodedEntryName(prefix, key,
// bytes, with_jpeg); entries not read are read from the archive at current through one reader.
// With cache the table keeps the bytes read. Reports progress per entry.
template <class Entry>
std::vector<WrittenCameraEntry> writeCameraEntryBytes(ArchiveOutput& out,
                                                      const CameraEntryTable<Entry>& table,
                                                      const std::string& current,
                                                      const char* prefix,
                                                      bool with_jpeg,
                                                      bool cache,
                                                      const ProgressCallback& progress) {
    std::unique_ptr<ArchiveInput> old;
    std::vector<WrittenCameraEntry> written;
    const std::set<unsigned int> keys = table.keys();
    size_t done = 0;
    for (unsigned int key : keys) {
        const std::shared_ptr<Entry> entry = table.entry(key);
        if (!entry) continue;
        if (!entry->loaded && !old && !current.empty()) old = openArchive(current);
        const std::shared_ptr<Entry> bytes = table.read(key, cache, current, old.get());
        if (!bytes) continue;
        const std::string name = encodedEntryName(prefix, key, bytes->data, with_jpeg);
        out.writeEntry(name, bytes->data, false);
        written.push_back({key, name, bytes->data.size()});
        progress.progress(static_cast<double>(++done) * 100.0 / static_cast<double>(keys.size()));
    }
    return written;
}

// Every entry of from, its bytes read (from archive for entries not read yet, through one
// reader) into new records of to: loaded, modified and without a stored form. from keeps its
// entries unread. Reports progress per entry.
template <class Entry>
void copyCameraEntries(const CameraEntryTable<Entry>& from,
                       const std::string& archive,
                       CameraEntryTable<Entry>& to,
                       const ProgressCallback& progress) {
    const std::set<unsigned int> keys = from.keys();
    std::unique_ptr<ArchiveInput> reader;
    size_t done = 0;
    for (unsigned int key : keys) {
        const std::shared_ptr<Entry> entry = from.entry(key);
        if (entry && !entry->loaded && !reader) reader = openArchive(archive);
        if (const std::shared_ptr<Entry> bytes = from.read(key, false, archive, reader.get()))
            to.set(key, std::make_shared<Entry>(bytes->data));
        progress.progress(static_cast<double>(++done) * 100.0 / static_cast<double>(keys.size()));
    }
}

// The copy a per-camera asset makes for another frame: an archive archive_name in a new
// folder_name folder of target (AssetT::copyToArchive; the folder goes again when the copy
// fails), or, for a frame without a folder yet, a copy in memory (AssetT::copy, reporting to
// memory_progress).
template <class AssetT>
std::shared_ptr<AssetT> copyIntoNewFolder(AssetT& source,
                                          const Frame& target,
                                          const char* folder_name,
                                          const char* archive_name,
                                          const ProgressCallback& progress,
                                          const ProgressCallback& memory_progress) {
    const std::string folder = newAssetFolder(target, folder_name);
    if (folder.empty()) return AssetT::copy(source, memory_progress);
    try {
        return AssetT::copyToArchive(source, folder + "/" + archive_name, progress);
    } catch (const std::exception&) {
        removeDirectoryRecursive(folder);
        throw;
    }
}

// Appends one element_name element per written entry to root, with "camera_id" and "path".
// Returns the elements in the order of written.
std::vector<XML::Node*> writeCameraEntryElements(XML::Node& root,
                                                 const char* element_name,
                                                 const std::vector<WrittenCameraEntry>& written);

// The version a per-camera document of frame's chunk is written with: a rig's secondary cameras
// make it carry plane keys, which readers before 1.4.0 would misread.
std::string cameraEntriesVersion(const std::shared_ptr<Frame>& frame);

}  // namespace quarvel
