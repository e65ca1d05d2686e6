// The mesh model's archive, "model.zip" in a folder of its own: the mesh as "mesh.ply", one
// entry per texture page holding the image file's bytes, and "doc.xml". Every entry is stored
// uncompressed; the geometry and the pages are read from it on first use.

#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/mutex.h"
#include "core/progress.h"
#include "core/text_format.h"
#include "core/variant.h"
#include "core/xml_document.h"
#include "document/archive.h"
#include "document/document_forms.h"
#include "document/frame.h"
#include "document/mesh/mesh_model.h"
#include "document/meta_data.h"
#include "document/raster/raster_paths.h"
#include "image/data_type.h"
#include "image/formats/image_format.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <utility>

namespace quarvel {

namespace {

constexpr const char* kDocumentVersion = "1.2.0";
constexpr const char* kMeshEntry = "mesh.ply";

struct WriterSlot {
    Mutex lock;
    Mesh::StreamWriter writer;
};

WriterSlot& writerSlot() {
    static WriterSlot slot;
    return slot;
}

std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// A decimal count; anything but one whole unsigned number reads as 0.
uint64_t parseCount(const std::string& text) {
    const std::string trimmed = trim(text);
    if (trimmed.empty() || trimmed[0] == '-') return 0;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(trimmed.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0') return 0;
    return value;
}

bool parseFlag(const std::string& text) {
    const std::string t = trim(text);
    return t == "1" || t == "true" || t == "yes";
}

std::string textureExtension(int format) {
    switch (format) {
        case ImageFormatJPEG:
            return ".jpg";
        case ImageFormatPNG:
            return ".png";
        case ImageFormatTIFF:
            return ".tif";
        case ImageFormatEXR:
            return ".exr";
        default:
            return std::string();
    }
}

}  // namespace

void Mesh::setStreamWriter(StreamWriter writer) {
    MutexLock lock(writerSlot().lock);
    writerSlot().writer = std::move(writer);
}

Mesh::StreamWriter Mesh::streamWriter() {
    MutexLock lock(writerSlot().lock);
    return writerSlot().writer;
}

void MeshModel::writeArchive(const std::string& path, const ProgressCallback& progress) {
    // A document never read would leave the archive without the stored mesh and pages.
    load();
    std::unique_ptr<ArchiveOutput> out = createArchive(path);
    const std::shared_ptr<Mesh> geometry = mesh();
    if (geometry) {
        const Mesh::StreamWriter writer = Mesh::streamWriter();
        if (!writer)
            throw std::runtime_error(std::string("Can't write model: ") + kMeshEntry +
                                     ": no mesh writer installed");
        std::ostream& entry = out->beginEntry(kMeshEntry, false);
        if (!writer(*geometry, entry, has_vertex_colors_, progress) || !entry)
            throw std::runtime_error(std::string("Can't write model: ") + kMeshEntry);
    }

    const std::set<unsigned long> pages = textureIds();
    const bool numbered_all = pages.size() > 1;
    std::map<unsigned long, std::string> written;
    for (unsigned long page : pages) {
        const std::shared_ptr<Texture> t = texture(page);
        if (!t || t->data.empty()) continue;
        const int format = t->format();
        if (format == 0) continue;
        const bool numbered = numbered_all || page != 0;
        const std::string name = std::string("texture") +
                                 (numbered ? "_" + std::to_string(page) : std::string()) +
                                 textureExtension(format);
        std::ostream& entry = out->beginEntry(name, false);
        entry.write(t->data.data(), static_cast<std::streamsize>(t->data.size()));
        if (!entry) throw std::runtime_error("Can't write texture: " + name);
        written[page] = name;
    }

    XML::Document doc("model");
    XML::Node* root = doc.root.get();
    root->setProperty("version", kDocumentVersion);
    if (geometry) {
        XML::Node* node = root->addChild("mesh");
        node->setProperty("path", kMeshEntry);
        if (face_count_ != 0 || vertex_count_ != 0) {
            // Counts are written whole: a 32-bit field would wrap for the largest meshes.
            node->addChild("faceCount", Variant(static_cast<unsigned long long>(face_count_)));
            node->addChild("vertexCount", Variant(static_cast<unsigned long long>(vertex_count_)));
            node->addChild("hasVertexColors", Variant(std::string(has_vertex_colors_ ? "1" : "0")));
            node->addChild("hasUV", Variant(std::string(has_uv_ ? "1" : "0")));
        }
    }
    for (const auto& entry : written) {
        XML::Node* node = root->addChild("texture");
        node->setProperty("path", entry.second);
        if (numbered_all || entry.first != 0)
            node->setProperty("id", Variant(static_cast<unsigned long long>(entry.first)));
    }
    XML::Node* params = root->addChild("params");
    params->addChild("dataType", Variant(dataTypeString(data_type_)));
    writeBands(bands_, *params->addChild("bands"));
    params->addChild("color", Variant(formatColor(color_.data(), 4)));
    if (const std::shared_ptr<MetaData> m = meta()) writeMetaForm(root, *m);
    out->writeEntry("doc.xml", doc.toString(), false);
    out->commit();
}

void MeshModel::load() {
    if (isLoaded()) return;
    MutexLock once(MutexPool::instance().mutexFor(this));
    if (isLoaded()) return;
    SignalGuard guard(*this);
    std::unique_ptr<ArchiveInput> archive = openArchive(path());
    XML::Document doc;
    const XML::Node* root =
        &readProductDocument(doc, archive->readEntry("doc.xml"), "model", "Invalid model document");

    for (const auto& child : root->childNodes) {
        if (child->name == "mesh") {
            const std::string name = child->property("path", std::string());
            if (name.empty() || !archive->hasEntry(name)) continue;
            auto geometry = std::make_shared<Mesh>();
            geometry->storedSize = archive->entrySize(name);
            geometry->storedName = name;
            geometry->loaded = false;
            geometry->modified = false;
            mesh_ = geometry;
            face_count_ = vertex_count_ = 0;
            has_uv_ = has_vertex_colors_ = false;
            for (const auto& item : child->childNodes) {
                if (item->name == "faceCount")
                    face_count_ = parseCount(item->value);
                else if (item->name == "vertexCount")
                    vertex_count_ = parseCount(item->value);
                else if (item->name == "hasVertexColors")
                    has_vertex_colors_ = parseFlag(item->value);
                else if (item->name == "hasUV")
                    has_uv_ = parseFlag(item->value);
            }
        } else if (child->name == "texture") {
            const std::string name = child->property("path", std::string());
            if (name.empty() || !archive->hasEntry(name)) continue;
            const uint64_t page =
                child->hasProperty("id") ? parseCount(child->property("id", std::string())) : 0;
            auto page_texture = std::make_shared<Texture>();
            page_texture->storedSize = archive->entrySize(name);
            page_texture->storedName = name;
            page_texture->loaded = false;
            page_texture->modified = false;
            textures_[page] = page_texture;
        } else if (child->name == "params") {
            if (const XML::Node* type = child->findChild("dataType")) {
                int code = 0;
                if (!parseDataType(trim(type->value), code)) code = 0;
                data_type_ = code;
            }
            if (const XML::Node* list = child->findChild("bands")) readBands(bands_, *list);
            if (const XML::Node* colour = child->findChild("color")) {
                const uint32_t packed = parseColor(trim(colour->value));
                for (int i = 0; i < 4; ++i)
                    color_[static_cast<size_t>(i)] = static_cast<uint8_t>(packed >> (8 * i));
            }
        } else if (child->name == "meta") {
            setMeta(std::make_shared<MetaData>(readMetaForm(child.get())));
        }
    }
    setLoaded(true);
    setModified(false, 0);
}

void MeshModel::store() {
    const std::shared_ptr<Frame> owner = frame();
    if (!owner) throw null_frame();
    storeTo(storeTarget(path(), *owner, "model", "model"), ProgressCallback());
}

void MeshModel::storeTo(const std::string& target, const ProgressCallback& progress) {
    bool changed = isModified() || target != path();
    if (!changed && isLoaded()) {
        const std::shared_ptr<Mesh> m = mesh_;
        changed = m && m->loaded && m->modified;
        for (const auto& entry : textures_) {
            const Texture* t = entry.second.get();
            changed = changed || (t && t->loaded && t->modified);
        }
    }
    if (!changed) return;
    const std::string folder = parentPath(target);
    if (!folder.empty()) createDirectory(folder);
    writeArchive(target, progress);
    setPath(target);
    setModified(false, 0);
    if (mesh_ && mesh_->loaded) mesh_->modified = false;
    for (const auto& entry : textures_)
        if (entry.second && entry.second->loaded) entry.second->modified = false;
}

std::shared_ptr<MeshModel> MeshModel::writeAndOpen(MeshModel& source,
                                                   const std::string& path,
                                                   const ProgressCallback& progress) {
    const std::string folder = parentPath(path);
    if (!folder.empty()) createDirectory(folder);
    // The archive appears at path only once complete, so a failure leaves nothing behind.
    source.writeArchive(path, progress);
    return std::make_shared<MeshModel>(path);
}

std::shared_ptr<Asset> MeshModel::clone(const std::shared_ptr<Frame>& target,
                                        int key,
                                        const ProgressCallback& progress) {
    if (!target) throw null_frame();
    const std::string folder = newAssetFolder(*target, "model");
    std::shared_ptr<MeshModel> result;
    if (!folder.empty()) {
        try {
            result = writeAndOpen(*this, folder + "/model.zip", progress);
        } catch (const std::exception&) {
            removeDirectoryRecursive(folder);
            throw;
        }
    } else {
        result = copy();
    }
    if (!result) throw null_model();
    if (key == -1)
        target->setModel(result);
    else
        target->setModel(key, result);
    progress.progress(100);
    return result;
}

}  // namespace quarvel
