// The project document: "doc.xml" of project.zip lists the document's chunks with the paths of
// their archives, the next chunk key and the document's metadata. Chunks are read lazily: the
// list only binds each chunk to its archive.

#include "core/document_values.h"
#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/progress.h"
#include "core/variant.h"
#include "core/xml_document.h"
#include "document/chunk.h"
#include "document/meta_data.h"
#include "document/workspace.h"
#include "project/detail/document_archive.h"
#include "project/workspace_store.h"
#include "project/xml/meta_data_xml.h"
#include "project/xml/version_check.h"

#include <climits>
#include <map>

namespace quarvel {

namespace {

constexpr const char* kProjectDocumentVersion = "1.2.0";

}  // namespace

void WorkspaceStore::saveProject(Workspace& workspace,
                                 const std::string& path,
                                 const ProgressCallback& progress) {
    if (!workspace.isLoaded()) return;
    const std::string folder = parentPath(path);
    createDirectory(folder);
    const std::vector<std::shared_ptr<Chunk>> chunks = workspace.chunks();
    const double n = static_cast<double>(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        ProgressAdaptor part(progress, 100.0 * i / n, 100.0 * (i + 1) / n);
        const std::string chunk_path =
            folder + "/" + std::to_string(chunks[i]->key()) + "/chunk.zip";
        // A key folder planted as a link out of the project is refused before it is written.
        confineSaveTarget(chunk_path, folder);
        // Each chunk is saved with a store of its own: a chunk archive always holds everything.
        WorkspaceStore store;
        store.saveChunk(chunks[i], chunk_path, part);
    }
    if (workspace.dataPath() != path || workspace.isModified(false)) {
        XML::Document document;
        writeProjectDocument(workspace, document, path);
        writeDocumentArchive(path, document);
        workspace.setDataPath(path);
        workspace.setModified(false, 0);
    }
}

void WorkspaceStore::writeProjectDocument(Workspace& workspace,
                                          XML::Document& document,
                                          const std::string& base_path) {
    document.root = std::make_unique<XML::Node>("document");
    document.root->setProperty("version", kProjectDocumentVersion);
    writeProject(document.root.get(), &workspace, base_path);
}

bool WorkspaceStore::writeProject(XML::Node* node,
                                  Workspace* workspace,
                                  const std::string& base_path) {
    if (!node || !workspace) return false;
    writeChunkList(node, workspace, base_path);
    if (std::shared_ptr<MetaData> meta = workspace->meta()) writeMeta(node, *meta);
    return true;
}

XML::Node* WorkspaceStore::writeChunkList(XML::Node* node,
                                          Workspace* workspace,
                                          const std::string& base) {
    if (!node || !workspace) return nullptr;
    const std::vector<std::shared_ptr<Chunk>> chunks = workspace->peekChunks();
    XML::Node* list = node->addChild("chunks");
    list->setProperty("next_id", Variant(workspace->nextChunkKey()));
    const int active = workspace->activeChunkKey();
    if (active != -1) list->setProperty("active_id", Variant(active));
    for (const auto& chunk : chunks) {
        XML::Node* item = list->addChild("chunk");
        item->setProperty("id", Variant(chunk->key()));
        const std::string path = chunk->path();
        if (!base.empty() && !path.empty())
            item->setProperty("path", lexicalRelativePath(path, parentPath(base)));
    }
    return list;
}

void WorkspaceStore::loadProject(Workspace& workspace, const std::string& path) {
    if (workspace.isLoaded()) return;
    XML::Document document;
    readDocumentArchive(path, document);
    if (!document.root) throw std::runtime_error("Invalid document");
    readProjectDocument(workspace, *document.root);
    workspace.setLoaded(true);
    workspace.setModified(false, 0);
}

void WorkspaceStore::readProjectDocument(Workspace& workspace, const XML::Node& root) {
    if (root.name != "document") throw std::runtime_error("Invalid document");
    checkProjectVersion(root.property("version", ""));
    SignalBlock block(workspace);
    readProject(&root, &workspace);
}

bool WorkspaceStore::readProject(const XML::Node* node, Workspace* workspace) {
    if (!node || !workspace) return false;
    if (const XML::Node* chunks = node->findChild("chunks")) readChunkList(chunks, workspace);
    if (const XML::Node* meta = node->findChild("meta"))
        workspace->setMeta(std::make_shared<MetaData>(readMeta(meta)));
    return true;
}

std::vector<std::shared_ptr<Chunk>> WorkspaceStore::readChunkList(const XML::Node* node,
                                                                  Workspace* workspace) {
    std::vector<std::shared_ptr<Chunk>> read;
    chunk_keys.clear();
    if (!node || !workspace) return read;
    // Keys stop below the largest int so that the key after them still fits.
    const double next_id = node->property("next_id", Variant(-1)).toDouble();
    if (next_id >= 0 && next_id < static_cast<double>(INT_MAX))
        workspace->setNextChunkKey(static_cast<int>(next_id));
    const std::string data_path = workspace->dataPath();
    const std::string root = parentPath(data_path);

    // Chunks already in the document are found without loading them: their content is about
    // to be replaced by the archive the list names.
    std::map<int, std::shared_ptr<Chunk>> existing;
    for (const auto& chunk : workspace->peekChunks()) existing.emplace(chunk->key(), chunk);

    for (const XML::Node* item : node->children("chunk")) {
        const int id = readKeyAttribute(*item, "id", "Invalid chunk id");
        // Two elements with one key would be merged into one chunk, losing one of them.
        if (id >= 0 && chunk_keys.count(static_cast<uint32_t>(id)) != 0)
            throw std::runtime_error("Invalid chunk id");
        std::shared_ptr<Chunk> chunk;
        if (id >= 0) {
            auto found = existing.find(id);
            if (found != existing.end()) {
                chunk = found->second;
            } else {
                chunk = workspace->createChunk(id);
                existing.emplace(id, chunk);
            }
        } else {
            chunk = workspace->addChunk();
        }
        const std::string path = item->property("path", "");
        if (!path.empty()) {
            chunk->setPath(confinedDocumentPath(path, data_path, root));
            chunk->setLoaded(false);
            chunk->setModified(false, false);
        }
        read.push_back(chunk);
        chunk_keys.insert(static_cast<uint32_t>(chunk->key()));
    }
    // The active chunk is one the list names; any other key leaves the choice as it was.
    const double active_id = node->property("active_id", Variant(-1)).toDouble();
    if (active_id >= 0 && active_id < static_cast<double>(INT_MAX)) {
        auto active = existing.find(static_cast<int>(active_id));
        if (active != existing.end() && chunk_keys.count(static_cast<uint32_t>(active_id)) != 0)
            workspace->setActiveChunk(active->second);
    }
    const KeySet gone = keyDifference(keysOf(workspace->peekChunks()), chunk_keys);
    if (!gone.empty()) workspace->removeChunks(gone);
    // A next key below a key in use would make the next new chunk collide with it.
    if (!chunk_keys.empty()) {
        const int after_largest = static_cast<int>(*chunk_keys.rbegin()) + 1;
        if (after_largest > 0 && workspace->nextChunkKey() < after_largest)
            workspace->setNextChunkKey(after_largest);
    }
    return read;
}

std::set<int> WorkspaceStore::allItems() {
    std::set<int> items;
    for (int code = ItemFrameContents; code <= ItemContours; ++code) items.insert(code);
    return items;
}

}  // namespace quarvel
