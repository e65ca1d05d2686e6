#pragma once

#include "document/chunk_object.h"
#include "document/element_list.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quarvel {

class Asset;
class Camera;
class CameraBase;
class Marker;
class MarkerBase;
class ProgressCallback;
class Scalebar;
class ScalebarBase;

// One time step of a chunk: the per-frame counterparts of the chunk's cameras, markers and
// scale bars (same keys) and the products built in it. A frame read from a project is loaded on
// first access; its document is "frame.zip" in a folder named after its key.
//
// Locking: the lists and the path are guarded by the frame type lock, shared by every frame,
// held only to copy or change them; never while calling into the chunk. The loaded and modified
// flags are atomic.
class Frame : public ChunkObject {
public:
    static constexpr int kType = 3;

    Frame(const std::shared_ptr<Chunk>& chunk, int key);
    ~Frame() override;

    // Loading. The project library installs the reader of frame documents; a frame created in
    // memory is loaded from the start.
    using Reader = std::function<void(Frame&, const ProgressCallback&)>;
    static void setReader(Reader reader);
    bool isLoaded() const { return loaded_.load(std::memory_order_acquire); }
    void setLoaded(bool loaded) { loaded_.store(loaded, std::memory_order_release); }
    // Reads the frame's documents once; concurrent first calls read once. Errors of the reader
    // pass on with the frame left unloaded.
    void load(const ProgressCallback& progress);

    // "<chunk folder>/<key>/frame.zip" once saved or read; empty for a frame never saved.
    std::string path() const;
    void setPath(const std::string& path);
    std::string folder() const;
    // Creates "<frame folder>/<name>" and returns it; file_io_error "Can't create folder: ".
    std::string createFolder(const std::string& name) const;

    bool isModified() const { return modified_.load(std::memory_order_acquire); }
    // Stores the flag; no notification.
    void setModified(bool modified) { modified_.store(modified, std::memory_order_release); }
    // Stores the flag and, for true with non-zero flags, announces them; the chunk is not
    // marked.
    void setModified(bool modified, int flags) override;

    // Per-frame counterparts. Each insertion raises "Duplicate element keys not allowed" for a
    // key already present and marks the frame modified.
    std::shared_ptr<Camera> createCamera(const std::shared_ptr<CameraBase>& base);
    std::shared_ptr<Marker> createMarker(const std::shared_ptr<MarkerBase>& base);
    std::shared_ptr<Scalebar> createMarkerScalebar(const std::shared_ptr<ScalebarBase>& base,
                                                   const std::shared_ptr<MarkerBase>& end1,
                                                   const std::shared_ptr<MarkerBase>& end2);
    std::shared_ptr<Scalebar> createCameraScalebar(const std::shared_ptr<ScalebarBase>& base,
                                                   const std::shared_ptr<CameraBase>& end1,
                                                   const std::shared_ptr<CameraBase>& end2);
    std::shared_ptr<Camera> camera(int key) const;
    std::shared_ptr<Marker> marker(int key) const;
    std::shared_ptr<Scalebar> scalebar(int key) const;
    std::vector<std::shared_ptr<Camera>> cameras() const;
    std::vector<std::shared_ptr<Marker>> markers() const;
    std::vector<std::shared_ptr<Scalebar>> scalebars() const;
    // Drops the cameras' marker projections and asset data, then the cameras; marks the frame.
    void removeCameras(const KeySet& keys, const ProgressCallback& progress);
    void removeMarkers(const KeySet& keys);
    void removeScalebars(const KeySet& keys);
    void reorderCameras(const std::vector<int32_t>& keys);
    void reorderMarkers(const std::vector<int32_t>& keys);
    void reorderScalebars(const std::vector<int32_t>& keys);

    // Products. asset() never loads.
    std::shared_ptr<Asset> asset(int type, int key) const;
    // Every product, by type code, then in list order.
    std::vector<std::shared_ptr<Asset>> assets() const;
    // Installs asset under key (its own key is set to it), replacing a product of that type and
    // key, whose stored folder is queued for removal; the frame is marked modified.
    void setAsset(int type, int key, const std::shared_ptr<Asset>& asset);
    // The frame's own active product of a type (shapes, point cloud, masks, thumbnails).
    std::shared_ptr<Asset> activeAsset(int type) const;
    // Replaces the active product of the type; empty removes it. A non-empty one under a chunk
    // without an active entry of the type first gets one (chunk-level entry added).
    void setActiveAsset(int type, const std::shared_ptr<Asset>& asset);
    void removeAssets(int type, const KeySet& keys);
    // The product of the type under the chunk's active key of the type (dense clouds, models,
    // tiled models, elevations, orthomosaics, depth maps); empty when none.
    std::shared_ptr<Asset> chunkActiveAsset(int type) const;

    bool hasShapes() const;
    bool hasPointCloud() const;
    bool hasMasks() const;
    bool hasDenseCloud() const;
    bool hasModel() const;
    bool hasTiledModel() const;
    bool hasElevation() const;
    bool hasOrthomosaic() const;
    bool hasDepthMaps() const;
    // Loaded; empty when the frame has none.
    std::shared_ptr<Asset> pointCloud() const;
    std::shared_ptr<Asset> thumbnails() const;
    std::shared_ptr<Asset> orthomosaic() const;
    void setPointCloud(const std::shared_ptr<Asset>& asset);
    void setMasks(const std::shared_ptr<Asset>& asset);
    void setThumbnails(const std::shared_ptr<Asset>& asset);
    void setShapes(const std::shared_ptr<Asset>& asset);

    // Folders of replaced or removed products, to be deleted after the next save.
    std::vector<std::string> obsoleteFolders() const;
    // Hands the list over and empties it.
    std::vector<std::string> takeObsoleteFolders();

    // 1 plus the products' data sizes.
    uint64_t dataSize() const;
    // The modified flag (0 or 1) plus the products' unsaved sizes.
    uint64_t unsavedDataSize() const;

    // Earliest and latest capture time ("Exif/DateTimeOriginal", else "Exif/DateTime", seconds
    // since 1970 UTC) over the photos of master cameras; false, with 0 and 0, when no photo
    // carries a readable time.
    bool captureTimeRange(int64_t& earliest, int64_t& latest) const;
    // Exactly two cameras whose photos are layers 0 and 1 of one pair.
    bool isStereoPair() const;

    // Copies the source's per-frame state into the counterparts with the same keys: photos of
    // cameras and projections of markers.
    void copyFrom(const Frame& source);
    // Clones every product of this frame into target, each under its own key, weighted by data
    // size; sets target's path first. null_frame for an empty target.
    void copyAssets(const std::string& frame_path,
                    const std::shared_ptr<Frame>& target,
                    const ProgressCallback& progress) const;

private:
    std::shared_ptr<Frame> self();

    ElementList<std::shared_ptr<Camera>> cameras_;
    ElementList<std::shared_ptr<Marker>> markers_;
    ElementList<std::shared_ptr<Scalebar>> scalebars_;
    std::map<int, ElementList<std::shared_ptr<Asset>>> assets_;
    std::string path_;
    std::vector<std::string> obsolete_folders_;
    std::atomic<bool> loaded_{true};
    std::atomic<bool> modified_{true};
};

}  // namespace quarvel
