#pragma once

#include "document/asset.h"
#include "document/raster/camera_entries.h"
#include "document/raster/encoded_entry.h"
#include "image/typed_image.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace quarvel {

class ArchiveInput;
class Frame;
class ProgressCallback;

// The mask of one camera: the bytes of an image file (PNG from encodeImageU8), 0 = masked.
struct Mask : EncodedEntry {
    using EncodedEntry::EncodedEntry;
};

// The masks of a frame (asset type 24): one mask per camera key, kept as "masks.zip" in a
// "masks" folder of the frame folder. The document is read once, on first use; the bytes of a
// mask are read from the archive only when a caller asks for that mask, and a save writes a new
// archive and points every entry at it, so masks never read stay out of memory.
//
// Locking: the table is guarded by the type lock shared by all masks assets, held only while
// entries are looked up or swapped, never while an archive is read.
class Masks : public Asset {
public:
    // A new asset in memory: loaded and modified.
    Masks();
    // An asset stored at archive_path; its document is read by load().
    explicit Masks(const std::string& archive_path);
    ~Masks() override;

    bool hasMask(unsigned int key) const;
    // The table's entry itself, loaded or not; empty when absent.
    std::shared_ptr<Mask> maskEntry(unsigned int key) const;
    // The mask with its bytes in memory; empty when absent. With cache the table's entry keeps
    // the bytes; without, a private record is read and the entry stays unread. reader, when
    // open on this asset's archive, is used for the read. project_io_error "Can't read project:
    // <archive>" when the bytes cannot be read.
    std::shared_ptr<Mask> mask(unsigned int key, bool cache, ArchiveInput* reader = nullptr) const;
    // The decoded mask; an empty image when the camera has none.
    typed_image<unsigned char> maskImage(unsigned int key) const;
    std::set<unsigned int> cameraKeys() const;
    // Reads the document first (an entry set before would be lost), inserts or replaces, then
    // marks the asset modified.
    void setMask(unsigned int key, const std::shared_ptr<Mask>& mask);
    void removeCamera(unsigned int key);
    // Reads the document first, so that the masks left are saved and not lost; marks modified.
    void removeCameras(const KeySet& keys, const ProgressCallback& progress) override;
    // Old key to new key; keys absent from the map are dropped, and when two keys map to one the
    // larger old key wins. Reads the document first; marks modified.
    void remapCameras(const std::map<int, int>& keys) override;

    // Sum of the masks' bytes, or their stored sizes when not read.
    uint64_t dataSize() const override;
    uint64_t unsavedDataSize() const override { return isModified() ? dataSize() : 0; }

    // Reads the document once. file_io_error "Can't open archive: ..." / "Can't unpack file:
    // doc.xml", std::runtime_error "Invalid document" or "Invalid camera id", the XML and
    // version errors; the asset stays unloaded after a failure.
    void load() override;
    // Saves into the archive path, or into a new masks folder of the owner frame. null_frame
    // without a frame; file_io_error "Can't create masks folder" when the frame has no folder.
    void store() override;
    void save(const std::string& path, const ProgressCallback& progress);
    // Writes the archive when anything changed (modified, another path, or a mask set in
    // memory); the frame chooses the document version (1.4.0 when its chunk has rig slaves).
    // On failure the old archive, the table and the flags stay as they were.
    void saveAs(const std::string& path,
                const std::shared_ptr<Frame>& frame,
                const ProgressCallback& progress);

    // Every mask of the source in memory, in a new asset sharing its metadata.
    static std::shared_ptr<Masks> copy(Masks& source, const ProgressCallback& progress);
    // A copy written to path, returned as a stored asset of that path.
    static std::shared_ptr<Masks> copyToArchive(Masks& source,
                                                const std::string& path,
                                                const ProgressCallback& progress);
    // A copy in a new masks folder of target (in memory when target has no folder), installed
    // as its masks. null_masks when no copy was produced.
    std::shared_ptr<Asset> clone(const std::shared_ptr<Frame>& target,
                                 int key,
                                 const ProgressCallback& progress) override;

private:
    CameraEntryTable<Mask> table_;
};

// A new mask with every sample complemented; empty for bytes that hold no image.
std::shared_ptr<Mask> invertMask(const std::string& bytes);

}  // namespace quarvel
