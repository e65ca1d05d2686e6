// The chunk-level lists of products (one entry per version of a product kind, with the next and
// active key) and the list of frames with the paths of their archives.

#include "core/document_values.h"
#include "core/file_utils.h"
#include "core/variant.h"
#include "core/xml_document.h"
#include "document/asset.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/group.h"
#include "project/detail/document_archive.h"
#include "project/workspace_store.h"

#include <climits>
#include <stdexcept>

namespace quarvel {

namespace {

int assetTypeOf(int item) {
    switch (item) {
        case WorkspaceStore::ItemDepthMaps:
            return AssetType::DepthMaps;
        case WorkspaceStore::ItemDenseClouds:
            return AssetType::DenseCloud;
        case WorkspaceStore::ItemModels:
            return AssetType::Model;
        case WorkspaceStore::ItemTiledModels:
            return AssetType::TiledModel;
        case WorkspaceStore::ItemElevations:
            return AssetType::Elevation;
        case WorkspaceStore::ItemOrthomosaics:
            return AssetType::Orthomosaic;
        default:
            throw std::runtime_error("Invalid asset list");
    }
}

const char* itemElementOf(int item) {
    switch (item) {
        case WorkspaceStore::ItemDepthMaps:
            return "depth_maps";
        case WorkspaceStore::ItemDenseClouds:
            return "dense_cloud";
        case WorkspaceStore::ItemModels:
            return "model";
        case WorkspaceStore::ItemTiledModels:
            return "tiled_model";
        case WorkspaceStore::ItemElevations:
            return "elevation";
        default:
            return "orthomosaic";
    }
}

// A key attribute: -1 when absent. Keys are list positions' names, 0 up to the largest int less
// one (so the key after it still fits); anything else is refused before it reaches a list.
int readKey(const XML::Node* node, const char* name, const char* message) {
    return readKeyAttribute(*node, name, message);
}

// next_id read from a list element: -1 when absent or out of range, which keeps the list's own.
int readNextKey(const XML::Node* node) {
    if (!node->hasProperty("next_id")) return -1;
    const double value = node->property("next_id", Variant()).toDouble();
    return value >= 0 && value < static_cast<double>(INT_MAX) ? static_cast<int>(value) : -1;
}

}  // namespace

XML::Node* WorkspaceStore::writeAssetList(XML::Node* node,
                                          const std::vector<std::shared_ptr<AssetBase>>& assets,
                                          int next_key,
                                          int active_key,
                                          const std::string& list_name,
                                          const std::string& item_name) {
    if (!node || assets.empty()) return nullptr;
    XML::Node* list = node->addChild(list_name);
    list->setProperty("next_id", Variant(next_key));
    if (active_key != -1) list->setProperty("active_id", Variant(active_key));
    for (const auto& entry : assets) {
        XML::Node* item = list->addChild(item_name);
        item->setProperty("id", Variant(entry->key()));
        const std::string label = entry->label();
        if (!label.empty()) item->setProperty("label", label);
    }
    return list;
}

std::vector<std::shared_ptr<AssetBase>> WorkspaceStore::readAssetList(
    const XML::Node* node, const std::shared_ptr<Chunk>& chunk, int item) {
    std::vector<std::shared_ptr<AssetBase>> read;
    if (!chunk || !allows(item)) return read;
    const int type = assetTypeOf(item);
    if (!node) {
        const KeySet keys = chunk->assetKeys(type);
        if (!keys.empty()) chunk->removeAssets(type, keys);
        return read;
    }
    const int next_id = readNextKey(node);
    const int active_id =
        node->hasProperty("active_id") ? node->property("active_id", Variant(-1)).toInt() : -1;
    KeySet keys_read;
    for (const XML::Node* element : node->children(itemElementOf(item))) {
        const int id = readKey(element, "id", "Invalid asset id");
        if (id < 0) throw std::runtime_error("Missing asset id");
        // A second element with the same key would silently merge into the first.
        if (keys_read.count(static_cast<uint32_t>(id)) != 0)
            throw std::runtime_error("Invalid asset id");
        std::shared_ptr<AssetBase> entry = chunk->assetEntry(type, id);
        if (!entry) entry = chunk->addAsset(type, id);
        entry->setLabel(element->property("label", ""));
        keys_read.insert(static_cast<uint32_t>(id));
        read.push_back(entry);
    }
    const KeySet gone = keyDifference(chunk->assetKeys(type), keys_read);
    if (!gone.empty()) chunk->removeAssets(type, gone);
    if (next_id != -1) {
        // A next key at or below a key in use would make the next new entry collide with it.
        int next = next_id;
        if (!keys_read.empty()) next = std::max(next, static_cast<int>(*keys_read.rbegin()) + 1);
        chunk->setNextAssetKey(type, next);
    }
    chunk->setActiveAssetKey(
        type, keys_read.count(static_cast<uint32_t>(active_id)) != 0 ? active_id : -1);
    return read;
}

XML::Node* WorkspaceStore::writeFrameList(XML::Node* node,
                                          const std::shared_ptr<Chunk>& chunk,
                                          const std::string& base) {
    if (!node || !chunk) return nullptr;
    if (!items_.empty() && !items_.count(ItemFrameContents) && !items_.count(ItemFrameList))
        return nullptr;
    const std::vector<std::shared_ptr<Frame>> frames = chunk->framesNoLoad();
    if (frames.empty()) return nullptr;
    XML::Node* list = node->addChild("frames");
    list->setProperty("next_id", Variant(chunk->nextFrameKey()));
    for (const auto& frame : frames) {
        XML::Node* item = list->addChild("frame");
        item->setProperty("id", Variant(frame->key()));
        const std::string path = frame->path();
        if (!base.empty() && !path.empty())
            item->setProperty("path", lexicalRelativePath(path, parentPath(base)));
    }
    return list;
}

XML::Node* WorkspaceStore::writeFrames(XML::Node* node,
                                       const std::shared_ptr<Chunk>& chunk,
                                       const std::string& base) {
    XML::Node* list = writeFrameList(node, chunk, base);
    if (!list || !allows(ItemFrameContents)) return list;
    for (XML::Node* element : list->children("frame")) {
        const int id = readKey(element, "id", "Invalid frame id");
        if (id < 0) throw std::runtime_error("Missing frame id");
        writeFrame(element, chunk->frame(id), base);
    }
    return list;
}

std::vector<std::shared_ptr<Frame>> WorkspaceStore::readFrameList(
    const XML::Node* node, const std::shared_ptr<Chunk>& chunk) {
    std::vector<std::shared_ptr<Frame>> read;
    if (!chunk) return read;
    if (!items_.empty() && !items_.count(ItemFrameContents) && !items_.count(ItemFrameList))
        return read;
    if (!node) {
        const KeySet keys = chunk->frameKeys();
        if (!keys.empty()) chunk->removeFrames(keys);
        return read;
    }
    frame_keys.clear();
    const int next_id = readNextKey(node);
    const std::string chunk_path = chunk->path();
    const std::string root = confinementRoot(*chunk);
    for (const XML::Node* element : node->children("frame")) {
        const int id = readKey(element, "id", "Invalid frame id");
        if (id < 0) throw std::runtime_error("Missing frame id");
        if (frame_keys.count(static_cast<uint32_t>(id)) != 0)
            throw std::runtime_error("Invalid frame id");
        std::shared_ptr<Frame> frame = chunk->frameNoLoad(id);
        if (!frame) frame = chunk->addFrame(id);
        const std::string path = element->property("path", "");
        if (!path.empty()) {
            frame->setPath(confinedDocumentPath(path, chunk_path, root));
            frame->setLoaded(false);
            frame->setModified(false);
        }
        frame_keys.insert(static_cast<uint32_t>(id));
        read.push_back(frame);
    }
    const KeySet gone = keyDifference(chunk->frameKeys(), frame_keys);
    if (!gone.empty()) chunk->removeFrames(gone);
    if (next_id != -1) {
        int next = next_id;
        if (!frame_keys.empty()) next = std::max(next, static_cast<int>(*frame_keys.rbegin()) + 1);
        chunk->setNextFrameKey(next);
    }
    return read;
}

std::vector<std::shared_ptr<Frame>> WorkspaceStore::readFrames(
    const XML::Node* node, const std::shared_ptr<Chunk>& chunk) {
    std::vector<std::shared_ptr<Frame>> read = readFrameList(node, chunk);
    if (!node || !chunk || !allows(ItemFrameContents)) return read;
    for (const XML::Node* element : node->children("frame")) {
        const int id = readKey(element, "id", "Invalid frame id");
        if (id < 0) throw std::runtime_error("Missing frame id");
        readFrame(element, chunk->frameNoLoad(id), std::string());
    }
    return read;
}

}  // namespace quarvel
