#include "document/raster/camera_entries.h"

#include "core/document_values.h"
#include "core/variant.h"
#include "core/xml_document.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"

#include <stdexcept>

namespace quarvel {

namespace {

// The camera key of an entry element, or -1 (reported) when it has none that names a camera:
// a key that silently read as 0 would give one camera's image to another.
int usableCameraKey(const XML::Node& element, const std::string& archive, const std::string& name) {
    const std::string text = element.property("camera_id", std::string());
    int key = -1;
    if (parseDecimalInt(text, key) && key >= 0) return key;
    reportSkippedEntry(archive, name, "unusable camera id \"" + text + "\"");
    return -1;
}

// True when the entry an element names is in the archive; otherwise reported.
bool entryPresent(const ArchiveInput& input, const std::string& archive, const std::string& name) {
    if (!name.empty() && input.hasEntry(name)) return true;
    reportSkippedEntry(archive, name, name.empty() ? "no entry path" : "no such entry");
    return false;
}

}  // namespace

std::vector<StoredCameraEntry> readCameraEntries(const XML::Node& root,
                                                 const char* element_name,
                                                 const ArchiveInput& archive,
                                                 const std::string& archive_path,
                                                 const std::shared_ptr<Frame>& planes,
                                                 bool unique) {
    const std::shared_ptr<Chunk> chunk = planes ? planes->chunk() : nullptr;
    std::vector<StoredCameraEntry> result;
    std::map<unsigned int, size_t> index;
    for (size_t i = 0; i < root.childCount(); ++i) {
        const XML::Node& element = *root.child(i);
        if (element.name != element_name) continue;
        const std::string name = element.property("path", std::string());
        int key = usableCameraKey(element, archive_path, name);
        if (key < 0 || !entryPresent(archive, archive_path, name)) continue;
        const int plane = element.property("plane", Variant(-1)).toInt();
        if (planes && plane >= 0) {
            const std::shared_ptr<CameraBase> camera =
                chunk ? chunk->cameraPlane(key, plane) : nullptr;
            if (!camera) throw std::runtime_error("Invalid camera id");
            key = camera->key();
        }
        const StoredCameraEntry stored{
            static_cast<unsigned int>(key), name, archive.entrySize(name), &element};
        auto found = index.find(stored.key);
        if (found == index.end()) {
            index[stored.key] = result.size();
            result.push_back(stored);
        } else if (unique) {
            throw std::runtime_error("Invalid camera id");
        } else {
            result[found->second] = stored;
        }
    }
    return result;
}

std::vector<XML::Node*> writeCameraEntryElements(XML::Node& root,
                                                 const char* element_name,
                                                 const std::vector<WrittenCameraEntry>& written) {
    std::vector<XML::Node*> elements;
    for (const WrittenCameraEntry& w : written) {
        XML::Node* node = root.addChild(element_name);
        node->setProperty("camera_id", Variant(w.key));
        node->setProperty("path", w.name);
        elements.push_back(node);
    }
    return elements;
}

std::string cameraEntriesVersion(const std::shared_ptr<Frame>& frame) {
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    return chunk && chunk->cameraCount(0x10) != 0 ? "1.4.0" : "1.2.0";
}

}  // namespace quarvel
