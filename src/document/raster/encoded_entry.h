#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace quarvel {

class ArchiveInput;

// One per-camera image of a masks, thumbnails or depth maps archive: the bytes of a whole image
// file, or, for an image not read yet, the name and size of the archive entry holding them. A
// plain record shared by pointer between the asset and its callers; only the first read is
// synchronised (through the pooled mutex of the record's address), so callers do not change
// a record that others may be reading.
struct EncodedEntry {
    EncodedEntry() = default;
    // A loaded, modified entry holding a copy of the bytes.
    explicit EncodedEntry(const std::string& bytes) : data(bytes) {}
    // The bytes only: the copy is loaded, modified and has no stored form.
    EncodedEntry(const EncodedEntry& other) : data(other.data) {}
    EncodedEntry& operator=(const EncodedEntry&) = delete;

    std::string data;
    uint64_t storedSize = 0;  // bytes of the archive entry; 0 when there is no stored form
    std::string storedName;   // the entry's name in the archive
    std::atomic<bool> loaded{true};
    bool modified = true;

    // Reads the bytes of the stored entry from the archive at archive_path, through reader when
    // it is open on that archive, else through an archive of its own. True at once when loaded;
    // false when there is no stored form, the entry's size differs from the recorded one or its
    // bytes cannot be read. The archive's own open errors pass.
    bool load(const std::string& archive_path, ArchiveInput* reader);
    // Bytes held in memory, or the stored size when none are.
    uint64_t size() const { return data.empty() ? storedSize : data.size(); }
};

// The entry name of a per-camera image: prefix, the key in decimal and the extension of the
// bytes' format (".jpg" when with_jpeg is set, ".tif", ".png", ".exr", ".pfm"; none for other
// formats, so bytes of an unknown kind never pose as a known one).
std::string encodedEntryName(const std::string& prefix,
                             unsigned int key,
                             const std::string& bytes,
                             bool with_jpeg);

}  // namespace quarvel
