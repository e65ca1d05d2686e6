// The chunk document: "doc.xml" of chunk.zip holds the chunk's label and flags, its sensors,
// cameras, markers and scale bars, the lists of its products and frames, and its settings. The
// frames themselves live in frame.zip archives beside it.

#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/progress.h"
#include "core/variant.h"
#include "core/version.h"
#include "core/xml_document.h"
#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/workspace.h"
#include "project/detail/document_archive.h"
#include "project/workspace_store.h"
#include "project/xml/version_check.h"

namespace quarvel {

namespace {

// Puts the store's item filter back when the writer leaves, also by an exception.
class FilterRestore {
public:
    explicit FilterRestore(WorkspaceStore& store) : store_(store), kept_(store.items()) {}
    ~FilterRestore() { store_.setItems(kept_); }
    FilterRestore(const FilterRestore&) = delete;
    FilterRestore& operator=(const FilterRestore&) = delete;

private:
    WorkspaceStore& store_;
    std::set<int> kept_;
};

// A chunk with a multi-plane rig needs the newer layout of its plane elements.
std::string chunkVersion(const Chunk& chunk) {
    return chunk.cameraCount(0x10) != 0 || chunk.sensorCount(2) != 0 ? "1.4.0" : "1.2.0";
}

struct AssetListKind {
    int item;
    int type;
    const char* list;
    const char* element;
};

constexpr AssetListKind kAssetLists[] = {
    {WorkspaceStore::ItemDepthMaps, 25, "depth_map_sets", "depth_maps"},
    {WorkspaceStore::ItemDenseClouds, 19, "dense_clouds", "dense_cloud"},
    {WorkspaceStore::ItemModels, 20, "models", "model"},
    {WorkspaceStore::ItemTiledModels, 21, "tiled_models", "tiled_model"},
    {WorkspaceStore::ItemElevations, 22, "elevations", "elevation"},
    {WorkspaceStore::ItemOrthomosaics, 23, "orthomosaics", "orthomosaic"},
};

// The folder a chunk saved at path must stay inside: its document's data folder, or for a chunk
// of no saved document the folder above its own key folder.
std::string saveRoot(const Chunk& chunk, const std::string& path) {
    if (std::shared_ptr<Workspace> document = chunk.workspace()) {
        const std::string data = document->dataPath();
        if (!data.empty()) return parentPath(data);
    }
    return parentPath(parentPath(path));
}

}  // namespace

void WorkspaceStore::saveChunk(const std::shared_ptr<Chunk>& chunk,
                               const std::string& path,
                               const ProgressCallback& progress) {
    if (!chunk || !chunk->isLoaded()) return;
    confineSaveTarget(path, saveRoot(*chunk, path));
    createDirectory(parentPath(path));
    if (allows(ItemFrameContents)) saveFrames(chunk, path, progress);
    if (chunk->path() != path || chunk->isModified(false)) {
        FilterRestore restore(*this);
        std::set<int> items = items_.empty() ? allItems() : items_;
        // A chunk archive lists its frames by id and path; their bodies live in frame.zip.
        if (items.erase(ItemFrameContents) != 0) items.insert(ItemFrameList);
        setItems(items);
        XML::Document document;
        writeChunkDocument(chunk, document, path);
        writeDocumentArchive(path, document);
        chunk->setPath(path);
        chunk->setModified(false, false);
    }
    // Only now does no document on disk name the removed frames and replaced products, so
    // their folders may go.
    chunk->deleteRemovedFrameFolders();
    chunk->deleteObsoleteAssetFolders();
}

void WorkspaceStore::saveFrames(const std::shared_ptr<Chunk>& chunk,
                                const std::string& path,
                                const ProgressCallback& progress) {
    if (!chunk || !chunk->isLoaded()) return;
    const std::string folder = parentPath(path);
    const std::string root = saveRoot(*chunk, path);
    const std::vector<std::shared_ptr<Frame>> frames = chunk->frames();
    const double n = static_cast<double>(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ProgressAdaptor part(progress, 100.0 * i / n, 100.0 * (i + 1) / n);
        part.check();
        const std::string frame_folder = folder + "/" + std::to_string(frames[i]->key());
        confineSaveTarget(frame_folder + "/frame.zip", root);
        createDirectory(frame_folder);
        // Through the frame, which also deletes the folders of products its new document no
        // longer names.
        frames[i]->save(frame_folder + "/frame.zip", part);
        part.progress(100);
    }
}

void WorkspaceStore::writeChunkDocument(const std::shared_ptr<Chunk>& chunk,
                                        XML::Document& document,
                                        const std::string& path) {
    document.root = std::make_unique<XML::Node>("chunk");
    if (chunk) document.root->setProperty("version", chunkVersion(*chunk));
    writeChunk(document.root.get(), chunk, path);
}

bool WorkspaceStore::writeChunk(XML::Node* node,
                                const std::shared_ptr<Chunk>& chunk,
                                const std::string& path) {
    if (!node || !chunk) return false;
    node->setProperty("label", chunk->label());
    node->setProperty("enabled", Variant(chunk->enabled()));
    writeSensors(node, chunk);
    writeCameras(node, chunk);
    writeMarkers(node, chunk);
    writeScalebars(node, chunk);
    for (const AssetListKind& kind : kAssetLists) {
        if (!allows(kind.item)) continue;
        writeAssetList(node,
                       chunk->assetEntries(kind.type),
                       chunk->nextAssetKey(kind.type),
                       chunk->activeAssetKey(kind.type),
                       kind.list,
                       kind.element);
    }
    writeFrames(node, chunk, path);
    // The current layout: no element of an older format is written.
    writeChunkSettings(node, chunk, Version());
    return true;
}

void WorkspaceStore::loadChunk(const std::shared_ptr<Chunk>& chunk,
                               const std::string& path,
                               const ProgressCallback& /*progress*/) {
    if (!chunk || chunk->isLoaded()) return;
    XML::Document document;
    readDocumentArchive(path, document);
    if (!document.root) throw std::runtime_error("Invalid document");
    readChunkDocument(chunk, *document.root);
    chunk->setLoaded(true);
    chunk->setModified(false, false);
}

void WorkspaceStore::readChunkDocument(const std::shared_ptr<Chunk>& chunk, const XML::Node& root) {
    if (root.name != "chunk") throw std::runtime_error("Invalid document");
    checkProjectVersion(root.property("version", ""));
    if (!chunk) return;
    SignalBlock block(*chunk);
    readChunk(&root, chunk);
}

bool WorkspaceStore::readChunk(const XML::Node* node, const std::shared_ptr<Chunk>& chunk) {
    if (!node || !chunk) return false;
    if (node->hasProperty("label")) chunk->setLabel(node->property("label", ""));
    if (node->hasProperty("enabled"))
        chunk->setEnabled(node->property("enabled", Variant()).toBool());
    readSensors(node->findChild("sensors"), chunk);
    readCameras(node->findChild("cameras"), chunk);
    readMarkers(node->findChild("markers"), chunk);
    readScalebars(node->findChild("scalebars"), chunk);
    for (const AssetListKind& kind : kAssetLists)
        readAssetList(node->findChild(kind.list), chunk, kind.item);
    // Fiducials of older sensor elements become markers only now, after the marker list was
    // made equal to the document's, so that they stay.
    applyPendingFiducials(chunk);
    readFrames(node->findChild("frames"), chunk);
    readChunkSettings(node, chunk);
    // A transform that places the chunk completely needs a system to place it in.
    if (chunk->transform().isComplete() && !chunk->crs().isValid())
        chunk->setCrs(CoordinateSystem("LOCAL"));
    return true;
}

}  // namespace quarvel
