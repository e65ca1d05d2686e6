#pragma once

#include "document/element_list.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quarvel {

class Keypoints;
class ProgressCallback;

// The keypoints detected on photos, kept so that later matching runs detect only photos that
// have none. One block is one archive beside the point cloud archive holding, per photo, full
// keypoints (kind 0) and preselection keypoints (kind 1), each entry read on first request.
//
// The block keeps its index and flags here; the archive itself and the keypoint codec live in
// the layers above, which install a Storage at start-up. keypointLock (one mutex for all
// blocks) guards the items; each entry loads under the pool mutex of its item.
class KeypointBlock : public std::enable_shared_from_this<KeypointBlock> {
public:
    struct Key {
        uint32_t camera = 0;
        // 0 full keypoints, 1 preselection keypoints.
        uint8_t kind = 0;
        bool operator<(const Key& other) const {
            return camera != other.camera ? camera < other.camera : kind < other.kind;
        }
        bool operator==(const Key& other) const {
            return camera == other.camera && kind == other.kind;
        }
    };

    struct Item {
        std::shared_ptr<Keypoints> keypoints;
        uint64_t entrySize = 0;
        uint64_t entryPosition = 0;
        bool loaded = false;
        bool modified = false;
    };

    // Where one archive entry lies, as the archive's index reports it.
    struct EntryInfo {
        uint64_t size = 0;
        uint64_t position = 0;
    };
    using EntryIndex = std::map<std::string, EntryInfo>;

    // The archive and keypoint services of the layers above.
    struct Storage {
        // Reads the archive's "doc.xml" text and its entry index; throws the archive layer's
        // errors when the archive cannot be opened.
        std::function<void(const std::string& path, std::string& document, EntryIndex& index)>
            readIndex;
        // The keypoints of the entry at position; null when the entry does not decode.
        std::function<std::shared_ptr<Keypoints>(
            const std::string& path, uint64_t position, uint64_t size)>
            readKeypoints;
        // Writes a complete archive: the ".kpt" entries in order (uncompressed), then the
        // document as "doc.xml"; returns where each entry landed.
        std::function<EntryIndex(
            const std::string& path,
            const std::vector<std::pair<std::string, std::shared_ptr<Keypoints>>>& entries,
            const std::string& document,
            const ProgressCallback& progress)>
            writeArchive;
        std::function<uint64_t(const Keypoints&)> dataSize;
    };
    static void setStorage(Storage storage);

    // A stored block: nothing is read until its index is needed.
    explicit KeypointBlock(const std::string& path);
    // A block made in memory: indexed and modified.
    KeypointBlock();

    std::string path() const;
    bool isIndexed() const;
    bool isModified() const;

    [[nodiscard]] bool readIndex();
    // readIndex, throwing project_io_error "Can't read keypoints: " + path on false.
    void loadIndex();

    // Null when the block has no such entry (the archive is then not opened).
    std::shared_ptr<Keypoints> keypoints(const Key& key, bool keep);
    std::shared_ptr<Keypoints> keypoints(uint32_t camera, uint8_t kind) {
        return keypoints(Key{camera, kind}, false);
    }
    void loadKeypoints(const std::set<Key>& keys);
    void setKeypoints(uint32_t camera, uint8_t kind, const std::shared_ptr<Keypoints>& keypoints);
    bool contains(uint32_t camera, uint8_t kind) const;
    std::set<Key> keys() const;
    size_t size() const;
    uint64_t dataSize() const;
    uint64_t unsavedDataSize() const { return isModified() ? dataSize() : 0; }

    // Erase entries and set the block's modified flag, also when nothing was erased.
    void removeCameras(const KeySet& cameras);
    void remove(const Key& key);

    // Writes the whole block to path. Entries not in memory are loaded first, so no photo's
    // keypoints are lost when a block read from an archive is rewritten.
    void save(const std::string& path, const ProgressCallback& progress);
    // save through a temporary file when anything changed or the path differs.
    void store(const std::string& path, const ProgressCallback& progress);
    static std::shared_ptr<KeypointBlock> copy(const KeypointBlock& source,
                                               const std::string& new_path,
                                               const ProgressCallback& progress);

    // The archive path for a new block in folder: "points" + index + ".zip", or the next free
    // number when that name is on disk or in taken (files queued for removal, other blocks).
    static std::string newArchivePath(const std::string& folder,
                                      size_t index,
                                      const std::set<std::string>& taken);
    // A block path read from a point cloud document, made absolute against the folder of the
    // point cloud archive. A document can be crafted, and blocks are rewritten and deleted on
    // save, so only relative paths that stay inside that folder are accepted; anything else
    // throws project_io_error "Invalid keypoint block path: " + the path.
    static std::string resolveDocumentPath(const std::string& path, const std::string& folder);

    // "c" or "s" + camera key + ".kpt".
    static std::string entryName(const Key& key);

private:
    std::map<Key, Item> items_;
    std::string path_;
    bool indexed_;
    bool modified_;
};

}  // namespace quarvel
