#include "core/exceptions.h"
#include "core/mutex.h"
#include "core/progress.h"
#include "document/asset.h"
#include "document/chunk.h"
#include "document/dense/dense_cloud.h"
#include "document/frame.h"
#include "document/group.h"
#include "document/mesh/mesh_model.h"
#include "document/pointcloud/point_cloud.h"
#include "document/raster/depth_maps.h"
#include "document/raster/elevation.h"
#include "document/raster/masks.h"
#include "document/raster/orthomosaic.h"
#include "document/shapes/shapes.h"

namespace quarvel {

namespace {

std::shared_ptr<Asset> loaded(std::shared_ptr<Asset> asset) {
    if (asset && !asset->isLoaded()) asset->load();
    return asset;
}

std::vector<std::shared_ptr<Asset>> loadedAll(std::vector<std::shared_ptr<Asset>> list) {
    // load() returns at once for a product already in memory.
    for (const auto& a : list) a->load();
    return list;
}

// The non-empty elements of the requested class, in order.
template <typename T>
std::vector<std::shared_ptr<T>> castAssets(const std::vector<std::shared_ptr<Asset>>& list) {
    std::vector<std::shared_ptr<T>> out;
    for (const auto& a : list)
        if (auto typed = std::dynamic_pointer_cast<T>(a)) out.push_back(std::move(typed));
    return out;
}

bool holds(const std::map<int, ElementList<std::shared_ptr<Asset>>>& lists,
           const std::shared_ptr<Asset>& asset) {
    for (const auto& entry : lists)
        for (const auto& item : entry.second.items)
            if (item == asset) return true;
    return false;
}

}  // namespace

int Frame::assetChangeFlag(int type) {
    switch (type) {
        case 16:
            return 0x120000;
        case 18:
            return 0x100400;
        case 19:
            return 0x101000;
        case 20:
            return 0x102000;
        case 21:
            return 0x104000;
        case 22:
            return 0x108000;
        case 23:
            return 0x110000;
        case 24:
            return 0x100100;
        case 25:
            return 0x100800;
        case 26:
            return 0x100200;
        case 27:
            return 0x140000;
        case 30:
            return 0x180000;
        default:
            return 0x100000;
    }
}

std::shared_ptr<Asset> Frame::peekAsset(int type) const {
    MutexLock lock(mutex());
    auto it = assets_.find(type);
    return it == assets_.end() ? nullptr : it->second.find(it->second.activeKey);
}

std::shared_ptr<Asset> Frame::asset(int type) const {
    return loaded(peekAsset(type));
}

std::shared_ptr<Asset> Frame::peekAsset(int type, int key) const {
    MutexLock lock(mutex());
    auto it = assets_.find(type);
    return it == assets_.end() ? nullptr : it->second.find(key);
}

std::shared_ptr<Asset> Frame::asset(int type, int key) const {
    return loaded(peekAsset(type, key));
}

std::vector<std::shared_ptr<Asset>> Frame::peekAssets(int type) const {
    MutexLock lock(mutex());
    auto it = assets_.find(type);
    return it == assets_.end() ? std::vector<std::shared_ptr<Asset>>() : it->second.items;
}

std::vector<std::shared_ptr<Asset>> Frame::assets(int type) const {
    return loadedAll(peekAssets(type));
}

std::vector<std::shared_ptr<Asset>> Frame::peekAssets(int type, const KeySet& keys) const {
    std::vector<std::shared_ptr<Asset>> out;
    MutexLock lock(mutex());
    auto it = assets_.find(type);
    if (it == assets_.end()) return out;
    for (uint32_t key : keys)
        if (auto a = it->second.find(static_cast<int32_t>(key))) out.push_back(std::move(a));
    return out;
}

std::vector<std::shared_ptr<Asset>> Frame::assets(int type, const KeySet& keys) const {
    return loadedAll(peekAssets(type, keys));
}

std::vector<std::shared_ptr<Asset>> Frame::peekAllAssets() const {
    MutexLock lock(mutex());
    std::vector<std::shared_ptr<Asset>> out;
    for (const auto& entry : assets_)
        out.insert(out.end(), entry.second.items.begin(), entry.second.items.end());
    return out;
}

std::vector<std::shared_ptr<Asset>> Frame::allAssets() const {
    return loadedAll(peekAllAssets());
}

std::shared_ptr<Asset> Frame::peekChunkActiveAsset(int type) const {
    std::shared_ptr<Chunk> owner = chunk();
    if (!owner) return nullptr;
    const int key = owner->activeAssetKey(type);
    if (key == -1) return nullptr;
    return peekAsset(type, key);
}

std::shared_ptr<Asset> Frame::chunkActiveAsset(int type) const {
    return loaded(peekChunkActiveAsset(type));
}

void Frame::storeAsset(int type, int key, const std::shared_ptr<Asset>& asset) {
    std::shared_ptr<Chunk> owner = chunk();
    if (!owner) return;
    // Product paths are read outside the frame lock, so no product lock is taken under it.
    const std::string new_folder = asset ? asset->folder() : std::string();
    std::shared_ptr<Asset> old;
    {
        MutexLock lock(mutex());
        // Every frame shares this lock, so the holding frame's lists can be read here.
        if (asset) {
            std::shared_ptr<Frame> holder = asset->frame();
            if (holder && holds(holder->assets_, asset)) return;
        }
        std::shared_ptr<AssetBase> entry = owner->assetEntry(type, key);
        if (asset && !entry) throw null_asset();
        ElementList<std::shared_ptr<Asset>>& list = assets_[type];
        old = list.find(key);
        if (old == asset) return;
        if (old) {
            old->setFrame(nullptr);
            list.remove(KeySet{static_cast<uint32_t>(key)});
        }
        if (asset) {
            asset->setBase(entry);
            asset->setFrame(self());
            list.insert(asset);
            // The frame keeps each type in the chunk's entry order; products whose entry the
            // chunk no longer lists drop out here.
            const std::vector<int32_t> order = owner->assetKeyList(type);
            list.reorder(order);
            if (!new_folder.empty()) unsaved_folders_.push_back(new_folder);
        }
    }
    if (old) {
        const std::string old_folder = old->folder();
        if (!old_folder.empty()) {
            MutexLock lock(mutex());
            obsolete_folders_.push_back(old_folder);
        }
    }
    dataRoot();
    setModified(true, assetChangeFlag(type));
}

void Frame::setActiveAsset(int type, const std::shared_ptr<Asset>& asset) {
    std::shared_ptr<Chunk> owner = chunk();
    if (!owner) return;
    std::shared_ptr<AssetBase> entry = owner->activeAssetEntry(type);
    if (!entry) {
        if (!asset) return;
        entry = owner->addAsset(type);
    }
    storeAsset(type, entry->key(), asset);
}

void Frame::removeAssets(int type, const KeySet& keys) {
    for (uint32_t key : keys) storeAsset(type, static_cast<int32_t>(key), nullptr);
}

std::shared_ptr<PointCloud> Frame::pointCloud() const {
    return std::dynamic_pointer_cast<PointCloud>(asset(AssetType::PointCloud));
}

std::shared_ptr<PointCloud> Frame::peekPointCloud() const {
    return std::dynamic_pointer_cast<PointCloud>(peekAsset(AssetType::PointCloud));
}

bool Frame::hasPointCloud() const {
    return peekPointCloud() != nullptr;
}

void Frame::setPointCloud(const std::shared_ptr<Asset>& asset) {
    setActiveAsset(AssetType::PointCloud, asset);
}

void Frame::dropPointCloud() {
    setActiveAsset(AssetType::PointCloud, nullptr);
}

void Frame::resetThumbnails() {
    setThumbnails(Asset::make(AssetType::Thumbnails, self()));
}

std::shared_ptr<DenseCloud> Frame::denseCloud() const {
    return std::dynamic_pointer_cast<DenseCloud>(chunkActiveAsset(AssetType::DenseCloud));
}

std::shared_ptr<DenseCloud> Frame::denseCloud(int key) const {
    return std::dynamic_pointer_cast<DenseCloud>(asset(AssetType::DenseCloud, key));
}

std::shared_ptr<DenseCloud> Frame::peekDenseCloud(int key) const {
    return std::dynamic_pointer_cast<DenseCloud>(peekAsset(AssetType::DenseCloud, key));
}

std::vector<std::shared_ptr<DenseCloud>> Frame::denseClouds() const {
    return castAssets<DenseCloud>(assets(AssetType::DenseCloud));
}

std::vector<std::shared_ptr<DenseCloud>> Frame::denseClouds(const KeySet& keys) const {
    return castAssets<DenseCloud>(assets(AssetType::DenseCloud, keys));
}

std::vector<std::shared_ptr<DenseCloud>> Frame::peekDenseClouds() const {
    return castAssets<DenseCloud>(peekAssets(AssetType::DenseCloud));
}

std::shared_ptr<MeshModel> Frame::model() const {
    return std::dynamic_pointer_cast<MeshModel>(chunkActiveAsset(AssetType::Model));
}

std::shared_ptr<MeshModel> Frame::model(int key) const {
    return std::dynamic_pointer_cast<MeshModel>(asset(AssetType::Model, key));
}

std::shared_ptr<MeshModel> Frame::peekModel(int key) const {
    return std::dynamic_pointer_cast<MeshModel>(peekAsset(AssetType::Model, key));
}

std::vector<std::shared_ptr<MeshModel>> Frame::models() const {
    return castAssets<MeshModel>(assets(AssetType::Model));
}

std::vector<std::shared_ptr<MeshModel>> Frame::models(const KeySet& keys) const {
    return castAssets<MeshModel>(assets(AssetType::Model, keys));
}

std::vector<std::shared_ptr<MeshModel>> Frame::peekModels() const {
    return castAssets<MeshModel>(peekAssets(AssetType::Model));
}

std::shared_ptr<Elevation> Frame::elevation() const {
    return std::dynamic_pointer_cast<Elevation>(chunkActiveAsset(AssetType::Elevation));
}

std::shared_ptr<Elevation> Frame::elevation(int key) const {
    return std::dynamic_pointer_cast<Elevation>(asset(AssetType::Elevation, key));
}

std::shared_ptr<Elevation> Frame::peekElevation(int key) const {
    return std::dynamic_pointer_cast<Elevation>(peekAsset(AssetType::Elevation, key));
}

std::vector<std::shared_ptr<Elevation>> Frame::elevations() const {
    return castAssets<Elevation>(assets(AssetType::Elevation));
}

std::vector<std::shared_ptr<Elevation>> Frame::peekElevations() const {
    return castAssets<Elevation>(peekAssets(AssetType::Elevation));
}

std::shared_ptr<Shapes> Frame::shapes() const {
    return std::dynamic_pointer_cast<Shapes>(asset(AssetType::Shapes));
}

std::shared_ptr<Shapes> Frame::peekShapes() const {
    return std::dynamic_pointer_cast<Shapes>(peekAsset(AssetType::Shapes));
}

std::shared_ptr<Masks> Frame::masks() const {
    return std::dynamic_pointer_cast<Masks>(asset(AssetType::Masks));
}

std::shared_ptr<Masks> Frame::peekMasks() const {
    return std::dynamic_pointer_cast<Masks>(peekAsset(AssetType::Masks));
}

std::shared_ptr<Orthomosaic> Frame::orthomosaic() const {
    return std::dynamic_pointer_cast<Orthomosaic>(chunkActiveAsset(AssetType::Orthomosaic));
}

std::shared_ptr<Orthomosaic> Frame::orthomosaic(int key) const {
    return std::dynamic_pointer_cast<Orthomosaic>(asset(AssetType::Orthomosaic, key));
}

std::shared_ptr<Orthomosaic> Frame::peekOrthomosaic(int key) const {
    return std::dynamic_pointer_cast<Orthomosaic>(peekAsset(AssetType::Orthomosaic, key));
}

std::vector<std::shared_ptr<Orthomosaic>> Frame::orthomosaics() const {
    return castAssets<Orthomosaic>(assets(AssetType::Orthomosaic));
}

std::vector<std::shared_ptr<Orthomosaic>> Frame::peekOrthomosaics() const {
    return castAssets<Orthomosaic>(peekAssets(AssetType::Orthomosaic));
}

std::shared_ptr<DepthMaps> Frame::depthMaps() const {
    return std::dynamic_pointer_cast<DepthMaps>(chunkActiveAsset(AssetType::DepthMaps));
}

std::shared_ptr<DepthMaps> Frame::depthMaps(int key) const {
    return std::dynamic_pointer_cast<DepthMaps>(asset(AssetType::DepthMaps, key));
}

std::shared_ptr<DepthMaps> Frame::peekDepthMaps(int key) const {
    return std::dynamic_pointer_cast<DepthMaps>(peekAsset(AssetType::DepthMaps, key));
}

std::vector<std::shared_ptr<DepthMaps>> Frame::depthMapsList() const {
    return castAssets<DepthMaps>(assets(AssetType::DepthMaps));
}

std::vector<std::shared_ptr<DepthMaps>> Frame::peekDepthMapsList() const {
    return castAssets<DepthMaps>(peekAssets(AssetType::DepthMaps));
}

uint64_t Frame::dataSize() const {
    uint64_t size = 1;
    for (const auto& a : allAssets()) size += a->dataSize();
    return size;
}

uint64_t Frame::unsavedDataSize() const {
    uint64_t size = isModified() ? 1 : 0;
    for (const auto& a : allAssets()) size += a->unsavedDataSize();
    return size;
}

}  // namespace quarvel
