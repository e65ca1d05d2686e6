#include "document/asset.h"

#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/mutex.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/group.h"

#include <stdexcept>

namespace quarvel {

namespace {

struct MakerRegistry {
    Mutex lock;
    std::map<int, Asset::Maker> makers;
};

MakerRegistry& registry() {
    static MakerRegistry r;
    return r;
}

}  // namespace

Asset::Asset(int type, int key, const std::shared_ptr<Frame>& frame)
    : FrameObject(type, key, frame) {}

Asset::~Asset() = default;

std::string Asset::path() const {
    MutexLock lock(mutex());
    return path_;
}

void Asset::setPath(const std::string& path) {
    MutexLock lock(mutex());
    path_ = path;
}

std::string Asset::folder() const {
    return parentPath(path());
}

void Asset::setModified(bool modified, int /*flags*/) {
    modified_.store(modified, std::memory_order_release);
}

std::shared_ptr<Asset> Asset::clone(const std::shared_ptr<Frame>& /*target*/,
                                    int /*key*/,
                                    const ProgressCallback& /*progress*/) {
    return nullptr;
}

std::shared_ptr<Asset> Asset::copyTo(const std::shared_ptr<Frame>& target,
                                     const std::map<int, int>& camera_keys,
                                     const matrix4x4<double>& transform,
                                     const ProgressCallback& progress) {
    std::shared_ptr<Chunk> owner = target ? target->chunk() : nullptr;
    if (!owner) throw null_chunk();
    std::shared_ptr<AssetBase> entry = owner->activeAssetEntry(type());
    if (!entry) entry = owner->addAsset(type(), owner->nextAssetKey(type()));
    std::shared_ptr<Asset> copy = clone(target, entry->key(), progress);
    // A product without a copy of its own (or whose copy failed quietly) must not be reported
    // as copied: the caller would go on with an empty pointer.
    if (!copy) throw std::runtime_error("Can't copy asset: the product gives no copy");
    copy->remapCameras(camera_keys);
    copy->transform(transform);
    return copy;
}

void Asset::registerMaker(int type, Maker maker) {
    MutexLock lock(registry().lock);
    if (maker)
        registry().makers[type] = std::move(maker);
    else
        registry().makers.erase(type);
}

std::shared_ptr<Asset> Asset::make(int type, const std::shared_ptr<Frame>& frame) {
    Maker maker;
    {
        MutexLock lock(registry().lock);
        auto it = registry().makers.find(type);
        if (it == registry().makers.end() || !it->second) return nullptr;
        maker = it->second;
    }
    return maker(frame);
}

}  // namespace quarvel
