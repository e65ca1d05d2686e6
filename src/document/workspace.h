#pragma once

#include "document/element_list.h"
#include "document/object.h"
#include "document/sigslot.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quarvel {

class Chunk;
class CameraGroup;
class MarkerGroup;
class ProgressCallback;
class ScalebarGroup;

// The document: the root of the object tree that a project file stores and the GUI shows. It
// owns its chunks and knows where its project file lies and whether it is loaded, modified or
// read-only. Its fields and chunk list are guarded by the lock of its type code; the flags are
// atomic. Chunks are handed out loaded (read on first access) unless asked for with peek.
class Workspace : public Object {
public:
    static constexpr int kType = 1;
    // The project format version the project writer produces (major, minor, patch, build); it
    // decides which version-dependent elements and attributes are written.
    static constexpr std::array<int, 4> documentFormatVersion{{1, 4, 0, 0}};

    // A new document is loaded and modified, with no path.
    Workspace();
    // Deletes the unsaved folders (inside the data folder only); the project lock is released
    // with the document.
    ~Workspace() override;

    // The project file path; empty for a document never saved.
    std::string path() const;
    void setPath(const std::string& path);
    // The project's main archive, "project.zip" in the project's ".files" data folder; empty
    // for a document never saved. Everything the project may delete lies in that folder.
    std::string dataPath() const;
    // Binds the document to another data path without taking a lock. When the lock file path
    // changes, this document's lock is released and the document becomes read-only.
    void setDataPath(const std::string& path);
    // The project lock file: "lock" in the folder of the data path; empty without a data path.
    std::string lockPath() const;

    // The project lock of the data folder, through the lock service the project layer
    // installs. lock takes it; true when this document holds it or has no data folder.
    // Unforced, it fails whenever a lock file exists; forced, it replaces a lock file that no
    // live process holds, never a live holder's. Without a service no lock is taken (false).
    // Afterwards the read-only flag is the negation of the result.
    bool lock(bool force);
    // Gives up this document's use of the lock; the last user in the process deletes the file.
    void unlock();
    // True when a forced lock would take no live holder's lock: no data folder, no lock file,
    // the lock held in this process, or the file not locked by any process.
    bool canLock() const;
    // The first line of the lock file (host "/" user of the holder), or empty.
    std::string lockOwner() const;
    // Empties the document for reuse: releases the lock, drops chunks, paths and metadata; the
    // document is then loaded and unmodified, and a chunk-list change (flag 1) is announced.
    void clear();
    // One open lock file of the process, shared by every document bound to its folder.
    struct FileLock;
    // The lock files themselves, installed by the project layer. acquire gives this document's
    // use of the lock file at a path (released by dropping it), or null when the lock is not
    // taken; isFree and owner answer canLock and lockOwner for a lock file path. The document
    // calls acquire while holding its type lock, so the service keeps its own lock.
    struct LockService {
        std::function<std::shared_ptr<void>(const std::string& path, bool force)> acquire;
        std::function<bool(const std::string& path)> isFree;
        std::function<std::string(const std::string& path)> owner;
    };
    static void setLockService(LockService service);

    // A new chunk of this document under the next chunk key, with one frame, labelled
    // "Chunk N" (one above the largest such number).
    std::shared_ptr<Chunk> addChunk();
    // A new chunk under key; "Duplicate element keys not allowed" when present.
    std::shared_ptr<Chunk> createChunk(int key);
    // Takes in a chunk of no document under key; false (nothing changed) for a chunk that
    // belongs to a document or carries a key. null_chunk for an empty pointer.
    bool insertChunk(int key, const std::shared_ptr<Chunk>& chunk);
    // insertChunk under the next chunk key, which is consumed either way.
    bool appendChunk(const std::shared_ptr<Chunk>& chunk);
    // Chunks in list order, each loaded; peekChunks never loads.
    std::vector<std::shared_ptr<Chunk>> chunks() const;
    std::vector<std::shared_ptr<Chunk>> peekChunks() const;
    // The chunks with those keys in ascending key order; absent keys skipped.
    std::vector<std::shared_ptr<Chunk>> chunksByKeys(const KeySet& keys) const;
    std::vector<std::shared_ptr<Chunk>> peekChunksByKeys(const KeySet& keys) const;
    std::shared_ptr<Chunk> chunk(int key) const;
    // Not loaded; empty past the end.
    std::shared_ptr<Chunk> chunkAt(uint64_t index) const;
    // Position of the chunk with key; the chunk count when none has it.
    uint64_t chunkIndex(int key) const;
    uint64_t chunkCount() const;
    // Keys in list order.
    std::vector<uint32_t> chunkKeyList() const;
    KeySet chunkKeys() const;
    KeySet selectedChunkKeys() const;
    KeySet enabledChunkKeys() const;
    // Chunks whose transform has rotation, translation and scale.
    KeySet transformedChunkKeys() const;
    uint64_t selectedChunkCount() const;

    // The chunk under the active key, else the first chunk; empty for an empty document.
    std::shared_ptr<Chunk> activeChunk() const;
    std::shared_ptr<Chunk> peekActiveChunk() const;
    // An empty chunk clears the active key; a change is announced with flag 2.
    void setActiveChunk(const std::shared_ptr<Chunk>& chunk);
    int activeChunkKey() const { return active_chunk_key_.load(std::memory_order_relaxed); }

    // A copy of the chunk (every frame with its per-frame state) labelled "Copy of <label>",
    // appended and made active; empty when no chunk has the key.
    std::shared_ptr<Chunk> duplicateChunk(int key);
    // Removed chunks leave the document at once; their folders are deleted after the next
    // successful save. Announced with flag 1, also when no key matched.
    void removeChunks(const KeySet& keys);
    void removeChunk(int key) { removeChunks(KeySet{static_cast<uint32_t>(key)}); }
    // The chunks in the given order; a chunk whose key is not listed leaves the document.
    void reorderChunks(const std::vector<uint32_t>& keys);
    // Empties the document (not loaded, not modified); paths, folder lists and lock stay.
    // Warns on the standard output when the document was modified. Always true.
    bool unload();
    // A new document with copies of the chunks (all, or those with the keys) under their keys,
    // sharing this document's metadata.
    std::shared_ptr<Workspace> copy() const;
    std::shared_ptr<Workspace> copy(const KeySet& keys) const;

    // Folders to delete when the document is read again or dropped unsaved, and folders to
    // delete after the next successful save (those of removed chunks). Deletion is confined to
    // the project's data folder: the paths come from the project's documents.
    std::vector<std::string> unsavedFolders() const;
    std::vector<std::string> obsoleteFolders() const;
    void addUnsavedFolder(const std::string& folder);
    void deleteUnsavedFolders();

    // --- Operations on the selection across all chunks ---

    // Drag and drop of the selected chunks onto target: before an unselected target reached
    // from below, after it when a selected chunk lies above it.
    void moveSelectedChunks(const std::shared_ptr<Chunk>& target);
    uint64_t selectedCameraCount() const;
    uint64_t selectedMarkerCount() const;
    void removeSelectedCameras();
    void removeSelectedMarkers();
    void removeSelectedScalebars();
    void setSelectedCamerasEnabled(bool enabled);
    void setChunksEnabled(const KeySet& keys, bool enabled);
    void resetSelectedChunkTransforms();
    // The chunks with selected cameras, in ascending key order, share the progress range.
    void resetSelectedCameraAlignment(const ProgressCallback& progress);
    // In the active chunk.
    void setSelectedMarkersGroup(const std::shared_ptr<MarkerGroup>& group);
    void setSelectedScalebarsGroup(const std::shared_ptr<ScalebarGroup>& group);
    // The selected cameras (whole rigs) and selected camera groups of every other chunk move
    // into target under group; those of target itself are only filed under group.
    void moveSelectedCameras(const std::shared_ptr<Chunk>& target,
                             const std::shared_ptr<CameraGroup>& group);
    // The key the next appended chunk receives.
    int nextChunkKey() const;
    void setNextChunkKey(int key);

    // Set when the document may not write its project (its project lock is not held).
    bool isReadOnly() const { return read_only_; }
    bool isLoaded() const { return loaded_; }
    void setLoaded(bool loaded) { loaded_ = loaded; }

    // Installed by the project library: fills a document from its project document archive at
    // the data path.
    using ProjectReader =
        std::function<void(Workspace&, const std::string&, const ProgressCallback&)>;
    static void setProjectReader(ProjectReader reader);
    // Reads the project document once when the document is not loaded; concurrent first calls
    // read once. The unsaved folders are deleted first; both folder lists are emptied, also when
    // the reader fails. Reader errors propagate and leave the document unloaded.
    void load(const ProgressCallback& progress);

    // Installed by the project library: writes the document's archives into its data folder.
    using ProjectWriter =
        std::function<void(Workspace&, const std::string&, const ProgressCallback&)>;
    static void setProjectWriter(ProjectWriter writer);
    // Saves the document in place through the installed writer; std::runtime_error
    // "Empty files path" for a document without data path. It never writes the project file.
    // After a successful write the obsolete folders are deleted and both lists emptied.
    void save(const ProgressCallback& progress);

    // Stores the flag; a non-zero flags value is announced on modifiedSignal unless the
    // document's notifications are blocked.
    void setModified(bool modified, int flags);
    // Stores the flag without a notification; recursive also sets it on every loaded chunk and
    // its frames.
    void setModifiedFlag(bool modified, bool recursive);
    // True when the document's own flag is set, or with recursive any chunk or frame of it.
    bool isModified(bool recursive) const;

    // A change of the document's own properties: flag 4.
    void markModified() override;

    // Every document's change notification (document, flags).
    static sigslot::signal_list2<Workspace*, int>& modifiedSignal();

private:
    void clearFolderLists();

    std::string path_;
    std::string data_path_;
    ElementList<std::shared_ptr<Chunk>> chunks_;
    int next_chunk_key_ = 0;
    std::atomic<int> active_chunk_key_{-1};
    std::vector<std::string> unsaved_folders_;
    std::vector<std::string> obsolete_folders_;
    std::atomic<bool> read_only_{false};
    std::atomic<bool> loaded_{true};
    std::atomic<bool> modified_{true};
    // This document's use of its folder's lock; null while the lock is not held. Dropping it
    // releases the use (its deleter comes from the project library), so a destroyed document
    // never leaves its lock counted. Guarded by the type lock.
    std::shared_ptr<void> lock_use_;
};

}  // namespace quarvel
