// The frame document: "doc.xml" of frame.zip records, per time step, the archives of the
// frame's products; each product writes and reads its own archive.

#include "core/document_values.h"
#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/variant.h"
#include "core/xml_document.h"
#include "document/asset.h"
#include "document/chunk.h"
#include "document/dense/dense_cloud.h"
#include "document/frame.h"
#include "document/pointcloud/point_cloud.h"
#include "document/raster/depth_maps.h"
#include "document/raster/elevation.h"
#include "document/raster/masks.h"
#include "document/raster/orthomosaic.h"
#include "document/shapes/shapes.h"
#include "project/detail/document_archive.h"
#include "project/workspace_store.h"
#include "project/xml/version_check.h"

#include <climits>
#include <iostream>
#include <set>
#include <stdexcept>
#include <utility>

namespace quarvel {

namespace {

struct AssetKind {
    const char* element;
    int item;
    int type;
    bool keyed;
};

// In writing order.
constexpr AssetKind kAssetKinds[] = {
    {"masks", WorkspaceStore::ItemMasks, AssetType::Masks, false},
    {"thumbnails", WorkspaceStore::ItemThumbnails, AssetType::Thumbnails, false},
    {"point_cloud", WorkspaceStore::ItemPointCloud, AssetType::PointCloud, false},
    {"depth_maps", WorkspaceStore::ItemDepthMaps, AssetType::DepthMaps, true},
    {"dense_cloud", WorkspaceStore::ItemDenseClouds, AssetType::DenseCloud, true},
    {"model", WorkspaceStore::ItemModels, AssetType::Model, true},
    {"tiled_model", WorkspaceStore::ItemTiledModels, AssetType::TiledModel, true},
    {"elevation", WorkspaceStore::ItemElevations, AssetType::Elevation, true},
    {"orthomosaic", WorkspaceStore::ItemOrthomosaics, AssetType::Orthomosaic, true},
    {"shapes", WorkspaceStore::ItemShapes, AssetType::Shapes, false},
};

const AssetKind* kindOfType(int type) {
    for (const AssetKind& kind : kAssetKinds)
        if (kind.type == type) return &kind;
    return nullptr;
}

const AssetKind* kindOfElement(const std::string& name) {
    for (const AssetKind& kind : kAssetKinds)
        if (name == kind.element) return &kind;
    return nullptr;
}

std::string frameVersion(const Frame& frame) {
    std::shared_ptr<Chunk> chunk = frame.chunk();
    return chunk && chunk->cameraCount(0x10) != 0 ? "1.4.0" : "1.2.0";
}

// A product bound to its archive, read on first use. The product library's maker gives the
// product's own class; without one the reference is still kept, so saving the frame again
// names the archive instead of dropping the product.
std::shared_ptr<Asset> boundAsset(int type,
                                  const std::shared_ptr<Frame>& frame,
                                  const std::string& path) {
    std::shared_ptr<Asset> asset = Asset::make(type, frame);
    if (!asset) asset = std::make_shared<Asset>(type, -1, frame);
    asset->setPath(path);
    asset->setLoaded(false);
    asset->setModified(false, 0);
    return asset;
}

void reportSkippedProduct(const std::string& archive,
                          const std::string& element,
                          const std::string& reason) {
    std::cerr << "Warning: " << archive << ": skipped product \"" << element << "\": " << reason
              << std::endl;
}

void addAssetElement(XML::Node* node,
                     const AssetKind& kind,
                     const Asset& asset,
                     const std::string& base) {
    XML::Node* element = node->addChild(kind.element);
    if (kind.keyed) element->setProperty("id", Variant(asset.key()));
    // A product never stored has no archive to name yet.
    const std::string path = asset.path();
    if (!base.empty() && !path.empty())
        element->setProperty("path", lexicalRelativePath(path, parentPath(base)));
}

}  // namespace

void WorkspaceStore::saveFrame(const std::shared_ptr<Frame>& frame, const std::string& path) {
    if (!frame || !allows(ItemFrameContents) || !frame->isLoaded()) return;
    createDirectory(parentPath(path));
    // A frame that moves must be written where it now lives, changed or not: the chunk
    // document about to be written names it there.
    const bool moved = frame->path() != path;
    frame->setPath(path);
    for (const auto& asset : frame->peekAllAssets()) {
        const AssetKind* kind = kindOfType(asset->type());
        if (kind && !allows(kind->item)) continue;
        asset->store();
    }
    if (frame->isModified() || moved) {
        XML::Document document;
        writeFrameDocument(frame, document, path);
        writeDocumentArchive(path, document);
        frame->setModified(false);
    }
}

void WorkspaceStore::writeFrameDocument(const std::shared_ptr<Frame>& frame,
                                        XML::Document& document,
                                        const std::string& base_path) {
    document.root = std::make_unique<XML::Node>("frame");
    if (frame) document.root->setProperty("version", frameVersion(*frame));
    writeFrame(document.root.get(), frame, base_path);
}

bool WorkspaceStore::writeFrame(XML::Node* node,
                                const std::shared_ptr<Frame>& frame,
                                const std::string& base) {
    if (!node || !frame) return false;
    writeFrameCameras(node, frame, base);
    writeFrameMarkers(node, frame);
    const std::vector<std::shared_ptr<Asset>> assets = frame->peekAllAssets();
    for (const AssetKind& kind : kAssetKinds) {
        if (!allows(kind.item)) continue;
        if (!kind.keyed) {
            if (std::shared_ptr<Asset> asset = frame->activeAsset(kind.type))
                addAssetElement(node, kind, *asset, base);
            continue;
        }
        for (const auto& asset : assets)
            if (asset->type() == kind.type) addAssetElement(node, kind, *asset, base);
    }
    return true;
}

void WorkspaceStore::loadFrame(const std::shared_ptr<Frame>& frame, const std::string& path) {
    if (!frame || frame->isLoaded()) return;
    XML::Document document;
    readDocumentArchive(path, document);
    if (!document.root) throw std::runtime_error("Invalid document");
    readFrameDocument(frame, *document.root, path);
    frame->setLoaded(true);
    frame->setModified(false);
}

void WorkspaceStore::readFrameDocument(const std::shared_ptr<Frame>& frame,
                                       const XML::Node& root,
                                       const std::string& base_path) {
    if (root.name != "frame") throw std::runtime_error("Invalid document");
    checkProjectVersion(root.property("version", ""));
    if (!frame) return;
    SignalBlock block(*frame);
    readFrame(&root, frame, base_path);
}

bool WorkspaceStore::readFrame(const XML::Node* node,
                               const std::shared_ptr<Frame>& frame,
                               const std::string& base) {
    if (!node || !frame) return false;
    std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) return false;
    const std::string root = confinementRoot(*chunk);
    std::string shapes_path;
    std::string contours_path;
    std::set<std::pair<int, int>> keys_read;
    for (const auto& child : node->childNodes) {
        if (child->name == "cameras") {
            readFrameCameras(child.get(), frame);
            continue;
        }
        if (child->name == "markers") {
            readFrameMarkers(child.get(), frame);
            continue;
        }
        // Contour lines of older projects are taken into the shapes when these are loaded.
        if (child->name == "contours") {
            if (!allows(ItemContours)) continue;
            const std::string relative = child->property("path", "");
            if (relative.empty() || base.empty()) continue;
            try {
                contours_path = confinedDocumentPath(relative, base, root);
            } catch (const project_io_error& e) {
                reportSkippedProduct(base, child->name, e.what());
            }
            continue;
        }
        const AssetKind* kind = kindOfElement(child->name);
        if (!kind || !allows(kind->item)) continue;
        int id = 0;
        if (kind->keyed) {
            id = readKeyAttribute(*child, "id", "Invalid asset id");
            if (!child->hasProperty("id")) id = 0;
            if (id < 0) throw std::runtime_error("Invalid asset id");
        }
        // Two references to one product would leave only the later one bound.
        if (!keys_read.emplace(kind->type, id).second) throw std::runtime_error("Invalid asset id");
        const std::string relative = child->property("path", "");
        // Exchange documents carry no archive paths: there is nothing to bind.
        if (relative.empty() || base.empty()) continue;
        // A damaged reference costs only its own product: the others of the frame still load,
        // and the frame document keeps naming the product until the frame is saved changed.
        std::string path;
        try {
            path = confinedDocumentPath(relative, base, root);
        } catch (const project_io_error& e) {
            reportSkippedProduct(base, child->name, e.what());
            continue;
        }
        if (kind->type == AssetType::Shapes) {
            shapes_path = path;
            continue;
        }
        if (!kind->keyed) {
            std::shared_ptr<Asset> current = frame->activeAsset(kind->type);
            if (current && current->path() == path) continue;
            std::shared_ptr<Asset> asset = boundAsset(kind->type, frame, path);
            if (kind->type == AssetType::Masks)
                frame->setMasks(asset);
            else if (kind->type == AssetType::Thumbnails)
                frame->setThumbnails(asset);
            else
                frame->setPointCloud(asset);
            continue;
        }
        if (!chunk->assetEntry(kind->type, id)) chunk->addAsset(kind->type, id);
        // Binding the same archive again must not queue its folder as replaced.
        std::shared_ptr<Asset> current = frame->peekAsset(kind->type, id);
        if (current && current->path() == path) continue;
        frame->setAsset(kind->type, id, boundAsset(kind->type, frame, path));
    }
    if (!shapes_path.empty() || !contours_path.empty()) {
        std::shared_ptr<Asset> current = frame->activeAsset(AssetType::Shapes);
        auto shapes = std::dynamic_pointer_cast<Shapes>(current);
        if (!shapes || shapes->path() != shapes_path || shapes->contoursPath() != contours_path)
            frame->setShapes(std::make_shared<Shapes>(shapes_path, contours_path));
    }
    return true;
}

}  // namespace quarvel
