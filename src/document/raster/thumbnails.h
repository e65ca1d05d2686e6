#pragma once

#include "document/asset.h"
#include "document/raster/camera_entries.h"
#include "document/raster/thumbnail.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace quarvel {

class ArchiveInput;
class Frame;
class ProgressCallback;

// The preview images of a frame (asset type 26): one thumbnail per camera key, kept as
// "thumbnails.zip" in a "thumbnails" folder of the frame folder. The document is read once, on
// first use; a thumbnail's bytes are read from the archive only when a caller asks for that
// camera, and a save writes a new archive and points every entry at it, so thumbnails never
// looked at stay out of memory. Callers decode the bytes with decodeThumbnail.
//
// Locking: the table is guarded by the type lock shared by all thumbnails assets, held only
// while entries are looked up or swapped, never while an archive is read.
class Thumbnails : public Asset {
public:
    // A new asset in memory: loaded and modified.
    Thumbnails();
    // An asset stored at archive_path; its document is read by load().
    explicit Thumbnails(const std::string& archive_path);
    ~Thumbnails() override;

    bool hasThumbnail(unsigned int key) const;
    // The table's entry itself, read or not; empty when absent.
    std::shared_ptr<Thumbnail> thumbnailEntry(unsigned int key) const;
    // The thumbnail with its bytes in memory; empty when absent. With cache the table's entry
    // keeps the bytes; without, a private record is read and the entry stays unread. reader,
    // when open on this asset's archive, is used for the read. project_io_error "Can't read
    // project: <archive>" when the bytes cannot be read.
    std::shared_ptr<Thumbnail> thumbnail(unsigned int key,
                                         bool cache,
                                         ArchiveInput* reader = nullptr) const;
    std::set<unsigned int> cameraKeys() const;
    // Reads the document first (an entry set before would be lost), inserts or replaces, then
    // marks the asset modified.
    void setThumbnail(unsigned int key, const std::shared_ptr<Thumbnail>& thumbnail);
    void removeCamera(unsigned int key);
    // Reads the document first, so that the thumbnails left are saved and not lost.
    void removeCameras(const KeySet& keys, const ProgressCallback& progress) override;
    // Old key to new key; keys absent from the map are dropped, and when two keys map to one the
    // larger old key wins. Reads the document first; marks modified.
    void remapCameras(const std::map<int, int>& keys) override;

    // Sum of the thumbnails' bytes, or their stored sizes when not read.
    uint64_t dataSize() const override;
    uint64_t unsavedDataSize() const override { return isModified() ? dataSize() : 0; }

    // Reads the document once. std::runtime_error "Invalid thumbnails document" for another
    // root, "Invalid camera id" for a plane that names no camera, the archive, XML and version
    // errors; the asset stays unloaded after a failure.
    void load() override;
    // Saves into the archive path, or into a new thumbnails folder of the owner frame.
    // null_frame without a frame; file_io_error "Can't create thumbnails folder" when the frame
    // has no folder.
    void store() override;
    void save(const std::string& path, const ProgressCallback& progress);
    // Writes the archive when anything changed (modified, another path, or a thumbnail set in
    // memory). The folder of path must exist. On failure the old archive, the table and the
    // flags stay as they were.
    void saveAs(const std::string& path,
                const std::shared_ptr<Frame>& frame,
                const ProgressCallback& progress);

    // Every thumbnail of the source in memory, in a new asset sharing its metadata.
    static std::shared_ptr<Thumbnails> copy(Thumbnails& source, const ProgressCallback& progress);
    // A copy written to path, returned as a stored asset of that path.
    static std::shared_ptr<Thumbnails> copyToArchive(Thumbnails& source,
                                                     const std::string& path,
                                                     const ProgressCallback& progress);
    // A copy in a new thumbnails folder of target (in memory when target has no folder),
    // installed as its thumbnails. null_thumbnails when no copy was produced.
    std::shared_ptr<Asset> clone(const std::shared_ptr<Frame>& target,
                                 int key,
                                 const ProgressCallback& progress) override;

private:
    CameraEntryTable<Thumbnail> table_;
};

// Registers the maker that gives frames (and frames read from a project) a thumbnails asset.
void registerThumbnailsMaker();

}  // namespace quarvel
