#include "document/raster/encoded_entry.h"

#include "core/exceptions.h"
#include "core/mutex.h"
#include "document/archive.h"
#include "document/mesh/texture.h"
#include "image/formats/image_format.h"

#include <memory>

namespace quarvel {

bool EncodedEntry::load(const std::string& archive_path, ArchiveInput* reader) {
    if (loaded.load(std::memory_order_acquire)) return true;
    MutexLock lock(MutexPool::instance().mutexFor(this));
    if (loaded.load(std::memory_order_acquire)) return true;
    if (storedSize == 0 || storedName.empty()) return false;
    std::unique_ptr<ArchiveInput> own;
    if (reader == nullptr || reader->path() != archive_path) {
        own = openArchive(archive_path);
        reader = own.get();
    }
    // The recorded size came from the archive's index when the document was read; an entry that
    // no longer matches it belongs to another archive than the one the document described.
    if (reader->entrySize(storedName) != storedSize) return false;
    std::string bytes;
    try {
        bytes = reader->readEntry(storedName);
    } catch (const file_io_error&) {
        return false;
    }
    if (bytes.size() != storedSize) return false;
    data.swap(bytes);
    modified = false;
    loaded.store(true, std::memory_order_release);
    return true;
}

std::string encodedEntryName(const std::string& prefix,
                             unsigned int key,
                             const std::string& bytes,
                             bool with_jpeg) {
    std::string name = prefix + std::to_string(key);
    switch (imageFormatFromData(bytes)) {
        case ImageFormatJPEG:
            return with_jpeg ? name + ".jpg" : name;
        case ImageFormatTIFF:
            return name + ".tif";
        case ImageFormatPNG:
            return name + ".png";
        case ImageFormatEXR:
            return name + ".exr";
        case ImageFormatPNM:
            return name + ".pfm";
        default:
            return name;
    }
}

}  // namespace quarvel
