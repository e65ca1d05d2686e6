#pragma once

#include "core/matrix.h"
#include "document/chunk_object.h"
#include "document/element_list.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace quarvel {

class ProgressCallback;

// The base of every product a frame holds (tie points, dense cloud, mesh, tiled model,
// elevation, orthomosaic, depth maps, masks, thumbnails, shapes, calibration board). Its key is
// the key of the chunk-level AssetBase entry of its type, so one key names one product in every
// frame. Each product is stored in an archive of its own under its frame's folder, read lazily
// and copied into frames of other chunks through clone(). The product classes live in the
// libraries above; they replace the virtual operations they need.
class Asset : public FrameObject {
public:
    Asset(int type, int key, const std::shared_ptr<Frame>& frame);
    ~Asset() override;

    // The archive the asset was last written to or read from; empty when never stored.
    std::string path() const;
    void setPath(const std::string& path);
    // The folder of the stored archive; empty for an asset never stored.
    std::string folder() const;
    bool isLoaded() const { return loaded_.load(std::memory_order_acquire); }
    void setLoaded(bool loaded) { loaded_.store(loaded, std::memory_order_release); }
    bool isModified() const { return modified_.load(std::memory_order_acquire); }

    // Stores the flag only: neither the frame is marked nor a listener told.
    void setModified(bool modified, int flags) override;
    // Reads the archive when not loaded yet.
    virtual void load() {}
    // Writes the archive into the asset's folder under the frame folder.
    virtual void store() {}
    // A copy of the asset installed in target under key (or as its active asset of the type for
    // -1); empty for a product that cannot be copied.
    virtual std::shared_ptr<Asset> clone(const std::shared_ptr<Frame>& target,
                                         int key,
                                         const ProgressCallback& progress);
    // clone() into target under the target chunk's active entry of this type (a new entry when
    // it has none), then remapCameras and transform on the copy. null_chunk when the target
    // frame has no live chunk; std::runtime_error when the product has no copy to give.
    std::shared_ptr<Asset> copyTo(const std::shared_ptr<Frame>& target,
                                  const std::map<int, int>& camera_keys,
                                  const matrix4x4<double>& transform,
                                  const ProgressCallback& progress);
    // Bytes of data, to weight progress.
    virtual uint64_t dataSize() const { return 0; }
    virtual uint64_t unsavedDataSize() const { return 0; }
    virtual void removeCameras(const KeySet& /*camera_keys*/, const ProgressCallback& /*p*/) {}
    virtual void remapCameras(const std::map<int, int>& /*camera_keys*/) {}
    virtual void transform(const matrix4x4<double>& /*m*/) {}

    // Makes an empty asset of a type for a frame; the product libraries register one per type
    // code at start-up (frames get their empty thumbnails asset this way). An empty maker
    // unregisters the type.
    using Maker = std::function<std::shared_ptr<Asset>(const std::shared_ptr<Frame>&)>;
    static void registerMaker(int type, Maker maker);
    // Empty when no maker is registered for the type.
    static std::shared_ptr<Asset> make(int type, const std::shared_ptr<Frame>& frame);

private:
    std::string path_;
    std::atomic<bool> loaded_{false};
    std::atomic<bool> modified_{false};
};

// Asset type codes as the chunk's asset lists use them.
namespace AssetType {
constexpr int Shapes = 16;
constexpr int PointCloud = 18;
constexpr int DenseCloud = 19;
constexpr int Model = 20;
constexpr int TiledModel = 21;
constexpr int Elevation = 22;
constexpr int Orthomosaic = 23;
constexpr int Masks = 24;
constexpr int DepthMaps = 25;
constexpr int Thumbnails = 26;
constexpr int Chessboard = 30;
}  // namespace AssetType

}  // namespace quarvel
