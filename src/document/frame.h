#pragma once

#include "core/vector.h"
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
class DenseCloud;
class DepthMaps;
class Elevation;
class Masks;
class Orthomosaic;
class Marker;
class MarkerBase;
class MeshModel;
class PointCloud;
class ProgressCallback;
class Scalebar;
class ScalebarBase;
class Sensor;
class Shapes;

// One time step of a chunk: the per-frame counterparts of the chunk's cameras, markers and
// scale bars (same keys) and the products built in it. A frame read from a project is loaded on
// first access; its document is "frame.zip" in a folder named after its key.
//
// Locking: the lists, the path and the folder lists are guarded by the frame type lock, shared
// by every frame, held only to copy or change them. It is never held while calling into a
// product, loading or notifying; the one nesting is a store, which reads the chunk's product
// entries under it (frame lock, then chunk lock). The loaded and modified flags are atomic.
class Frame : public ChunkObject {
public:
    static constexpr int kType = 3;

    Frame(const std::shared_ptr<Chunk>& chunk, int key);
    // Deletes the folders of products stored since the last save or load (within the project's
    // data folder only).
    ~Frame() override;

    // --- Loading and saving ---

    // Installed by the project library: fills the frame from its document at path().
    using Reader = std::function<void(Frame&, const ProgressCallback&)>;
    static void setReader(Reader reader);
    // Installed by the project library: writes a loaded frame (products, then its document when
    // modified) as the archive at the given path, setting the frame's path and clearing its
    // modified flag.
    using Writer = std::function<void(
        const std::shared_ptr<Frame>&, const std::string&, const ProgressCallback&)>;
    static void setWriter(Writer writer);
    bool isLoaded() const { return loaded_.load(std::memory_order_acquire); }
    void setLoaded(bool loaded) { loaded_.store(loaded, std::memory_order_release); }
    // Reads the frame's document once; concurrent first calls read once. Folders of products
    // stored into the unsaved state are deleted first. Errors of the reader pass on with the
    // frame left unloaded, so the next access tries again.
    void load(const ProgressCallback& progress);
    // Writes the frame through the installed writer, then deletes the folders of products
    // replaced or removed since the last save. A failing writer leaves both folder lists.
    void save(const std::string& path, const ProgressCallback& progress);
    void save(const ProgressCallback& progress);

    // "<chunk folder>/<key>/frame.zip" once saved or read; empty for a frame never saved.
    std::string path() const;
    void setPath(const std::string& path);
    // The directory part of path().
    std::string folder() const;
    // Creates the first free folder among name, name.1, name.2 ... in the frame folder and
    // returns it; empty when the frame has no path. file_io_error "Can't create folder: " name.
    std::string createFolder(const std::string& name) const;

    // Folders of products stored since the last save or load, and of products replaced or
    // removed since the last save.
    std::vector<std::string> unsavedAssetFolders() const;
    std::vector<std::string> obsoleteAssetFolders() const;
    void clearAssetFolders();
    // Delete the listed folders, then clear both lists. Only a folder that, with links
    // resolved, lies directly inside this frame's folder, which itself lies inside the
    // project's data folder, is deleted: the paths come from the project's documents, which a
    // damaged or crafted project can point anywhere.
    void deleteUnsavedAssetFolders();
    void deleteObsoleteAssetFolders();

    bool isModified() const { return modified_.load(std::memory_order_acquire); }
    // Stores the flag; no notification.
    void setModified(bool modified) { modified_.store(modified, std::memory_order_release); }
    // Stores the flag and, for true with non-zero flags, announces them; the chunk is not
    // marked.
    void setModified(bool modified, int flags) override;

    // --- Elements, forwarded to the chunk (flag words of the element classes) ---

    KeySet cameraKeys(uint32_t flags) const;
    KeySet markerKeys(uint32_t flags) const;
    KeySet scalebarKeys(uint32_t flags) const;
    uint64_t cameraCount(uint32_t flags) const;
    uint64_t markerCount(uint32_t flags) const;
    uint64_t scalebarCount(uint32_t flags) const;
    // Position in the chunk's frame list; 0 when the chunk is gone.
    uint64_t index() const;

    // --- The frame's own element lists ---

    std::shared_ptr<Camera> camera(int key) const;
    std::shared_ptr<Marker> marker(int key) const;
    std::shared_ptr<Scalebar> scalebar(int key) const;
    std::shared_ptr<Camera> cameraAt(uint64_t position) const;
    std::shared_ptr<Marker> markerAt(uint64_t position) const;
    std::shared_ptr<Scalebar> scalebarAt(uint64_t position) const;
    // In list order; with non-zero flags only the elements whose chunk-level object passes
    // them.
    std::vector<std::shared_ptr<Camera>> cameras(uint32_t flags = 0) const;
    std::vector<std::shared_ptr<Marker>> markers(uint32_t flags = 0) const;
    std::vector<std::shared_ptr<Scalebar>> scalebars(uint32_t flags = 0) const;
    // In ascending key order; keys without an element skipped.
    std::vector<std::shared_ptr<Camera>> camerasByKeys(const KeySet& keys) const;
    std::vector<std::shared_ptr<Marker>> markersByKeys(const KeySet& keys) const;
    std::vector<std::shared_ptr<Scalebar>> scalebarsByKeys(const KeySet& keys) const;
    // The counterpart of the chunk's camera of that plane of a rig; empty when none.
    std::shared_ptr<Camera> cameraPlane(int key, int plane) const;
    // The counterparts of chunk cameras, same order; null_camera for an empty element or a key
    // without counterpart.
    std::vector<std::shared_ptr<Camera>> camerasOf(
        const std::vector<std::shared_ptr<CameraBase>>& cameras) const;
    // Cameras whose sensor has the key of sensor; null_sensor for an empty sensor.
    std::vector<std::shared_ptr<Camera>> camerasOfSensor(
        const std::shared_ptr<Sensor>& sensor) const;

    // Creation through the chunk: the chunk makes the element and its counterpart in every
    // frame; this frame's counterpart is returned. Empty when the chunk is gone.
    std::shared_ptr<Camera> addCamera();
    std::shared_ptr<Marker> addMarker();
    std::shared_ptr<Marker> addFiducial();
    std::shared_ptr<Scalebar> addMarkerScalebar(const std::shared_ptr<Marker>& end1,
                                                const std::shared_ptr<Marker>& end2);
    std::shared_ptr<Scalebar> addCameraScalebar(const std::shared_ptr<Camera>& end1,
                                                const std::shared_ptr<Camera>& end2);
    // A new marker at a chunk point, projected on every aligned camera whose image holds it
    // (and that sees it past the scene's surfaces with check_visibility); its reference is the
    // point in the marker reference system, disabled. Empty when the chunk is gone.
    std::shared_ptr<Marker> addMarkerAt(const vector3<double>& point, bool check_visibility);

    // Counterparts made by the chunk. Each raises "Duplicate element keys not allowed" for a
    // key already present (the list unchanged) and marks the frame modified without a
    // notification; the first element of a list becomes its active one.
    std::shared_ptr<Camera> insertCamera(const std::shared_ptr<CameraBase>& base);
    std::shared_ptr<Marker> insertMarker(const std::shared_ptr<MarkerBase>& base);
    std::shared_ptr<Scalebar> insertMarkerScalebar(const std::shared_ptr<ScalebarBase>& base,
                                                   const std::shared_ptr<MarkerBase>& end1,
                                                   const std::shared_ptr<MarkerBase>& end2);
    std::shared_ptr<Scalebar> insertCameraScalebar(const std::shared_ptr<ScalebarBase>& base,
                                                   const std::shared_ptr<CameraBase>& end1,
                                                   const std::shared_ptr<CameraBase>& end2);
    // Removal and reordering on behalf of the chunk; the frame is marked modified (no
    // notification) even when nothing changed. A reorder drops unlisted elements.
    void removeMarkers(const KeySet& keys);
    void removeScalebars(const KeySet& keys);
    void reorderCameras(const std::vector<int32_t>& keys);
    void reorderMarkers(const std::vector<int32_t>& keys);
    void reorderScalebars(const std::vector<int32_t>& keys);

    // --- Frame-wide operations ---

    // Drops the cameras' marker projections and every product's data on them, then the
    // cameras; marks the frame modified without a notification.
    void removeCameras(const KeySet& keys, const ProgressCallback& progress);
    // Copies the source's per-frame state into the counterparts with the same keys: photos and
    // radiometric corrections of cameras, projections and metadata of markers.
    void copyStateFrom(const Frame& source);
    // Gives target the path, then clones every product of this frame into it under its own
    // key, the progress range shared by data size. null_frame for an empty target.
    void copyAssetsTo(const std::string& frame_path,
                      const std::shared_ptr<Frame>& target,
                      const ProgressCallback& progress) const;
    // Removes those shapes with the internal markers that only they carry vertices of (from the
    // chunk and every frame) and the active orthomosaic's patches on them; announces 0x20000.
    // Nothing happens for an empty set or a frame without shapes.
    void removeShapes(const KeySet& keys);
    // Removes those shape layers (never "No Layer"); their shapes move to "No Layer", or with
    // with_shapes go as by removeShapes. Announces 0x20000.
    void removeShapeGroups(const KeySet& group_keys, bool with_shapes);

    // --- Products. "peek" forms never read a product's data; the others load it first. ---

    // Under the type list's own active key.
    std::shared_ptr<Asset> peekAsset(int type) const;
    std::shared_ptr<Asset> activeAsset(int type) const { return peekAsset(type); }
    std::shared_ptr<Asset> asset(int type) const;
    std::shared_ptr<Asset> peekAsset(int type, int key) const;
    std::shared_ptr<Asset> asset(int type, int key) const;
    std::vector<std::shared_ptr<Asset>> peekAssets(int type) const;
    std::vector<std::shared_ptr<Asset>> assets(int type) const;
    // In ascending key order.
    std::vector<std::shared_ptr<Asset>> peekAssets(int type, const KeySet& keys) const;
    std::vector<std::shared_ptr<Asset>> assets(int type, const KeySet& keys) const;
    // Every product, by type code, then in list order.
    std::vector<std::shared_ptr<Asset>> peekAllAssets() const;
    std::vector<std::shared_ptr<Asset>> allAssets() const;
    // Under the chunk's active key of the type; empty when the chunk is gone.
    std::shared_ptr<Asset> peekChunkActiveAsset(int type) const;
    std::shared_ptr<Asset> chunkActiveAsset(int type) const;

    // Installs asset under key, replacing what is there (an empty asset removes the entry).
    // Nothing happens for an asset a live frame holds or when the chunk is gone; null_asset
    // when the chunk has no product entry of the type and key. The list follows the chunk's
    // entry order; the frame is marked and the type's change flag announced.
    void storeAsset(int type, int key, const std::shared_ptr<Asset>& asset);
    void setAsset(int type, int key, const std::shared_ptr<Asset>& asset) {
        storeAsset(type, key, asset);
    }
    // Stores under the chunk's active entry of the type, adding one when there is none (for a
    // non-empty asset).
    void setActiveAsset(int type, const std::shared_ptr<Asset>& asset);
    void removeAssets(int type, const KeySet& keys);
    // The change flag announced when a product of the type is stored or removed.
    static int assetChangeFlag(int type);

    // Products found through the frame list's own active key.
    std::shared_ptr<PointCloud> pointCloud() const;
    std::shared_ptr<PointCloud> peekPointCloud() const;
    bool hasPointCloud() const;
    void setPointCloud(const std::shared_ptr<Asset>& asset);
    void dropPointCloud();
    std::shared_ptr<Shapes> shapes() const;
    std::shared_ptr<Shapes> peekShapes() const;
    bool hasShapes() const { return peekAsset(16) != nullptr; }
    void setShapes(const std::shared_ptr<Asset>& asset) { setActiveAsset(16, asset); }
    void dropShapes() { setActiveAsset(16, nullptr); }
    std::shared_ptr<Masks> masks() const;
    std::shared_ptr<Masks> peekMasks() const;
    bool hasMasks() const { return peekAsset(24) != nullptr; }
    void setMasks(const std::shared_ptr<Asset>& asset) { setActiveAsset(24, asset); }
    void dropMasks() { setActiveAsset(24, nullptr); }
    std::shared_ptr<Asset> thumbnails() const { return asset(26); }
    std::shared_ptr<Asset> peekThumbnails() const { return peekAsset(26); }
    void setThumbnails(const std::shared_ptr<Asset>& asset) { setActiveAsset(26, asset); }
    // A new, empty thumbnails product (as the registered maker builds it).
    void resetThumbnails();
    std::shared_ptr<Asset> chessboard() const { return asset(30); }
    void setChessboard(const std::shared_ptr<Asset>& asset) { setActiveAsset(30, asset); }
    std::vector<std::shared_ptr<Asset>> chessboards() const { return assets(30); }

    // Products found through the chunk's active key.
    std::shared_ptr<DenseCloud> denseCloud() const;
    std::shared_ptr<DenseCloud> denseCloud(int key) const;
    std::shared_ptr<DenseCloud> peekDenseCloud(int key) const;
    bool hasDenseCloud() const { return peekChunkActiveAsset(19) != nullptr; }
    void setDenseCloud(const std::shared_ptr<Asset>& asset) { setActiveAsset(19, asset); }
    void setDenseCloud(int key, const std::shared_ptr<Asset>& asset) { storeAsset(19, key, asset); }
    void dropDenseCloud() { setActiveAsset(19, nullptr); }
    void removeDenseClouds(const KeySet& keys) { removeAssets(19, keys); }
    std::vector<std::shared_ptr<DenseCloud>> denseClouds() const;
    std::vector<std::shared_ptr<DenseCloud>> denseClouds(const KeySet& keys) const;
    std::vector<std::shared_ptr<DenseCloud>> peekDenseClouds() const;

    std::shared_ptr<MeshModel> model() const;
    std::shared_ptr<MeshModel> model(int key) const;
    std::shared_ptr<MeshModel> peekModel(int key) const;
    bool hasModel() const { return peekChunkActiveAsset(20) != nullptr; }
    void setModel(const std::shared_ptr<Asset>& asset) { setActiveAsset(20, asset); }
    void setModel(int key, const std::shared_ptr<Asset>& asset) { storeAsset(20, key, asset); }
    void dropModel() { setActiveAsset(20, nullptr); }
    void removeModels(const KeySet& keys) { removeAssets(20, keys); }
    std::vector<std::shared_ptr<MeshModel>> models() const;
    std::vector<std::shared_ptr<MeshModel>> models(const KeySet& keys) const;
    std::vector<std::shared_ptr<MeshModel>> peekModels() const;

    std::shared_ptr<Elevation> elevation() const;
    std::shared_ptr<Elevation> elevation(int key) const;
    std::shared_ptr<Elevation> peekElevation(int key) const;
    bool hasElevation() const { return peekChunkActiveAsset(22) != nullptr; }
    void setElevation(const std::shared_ptr<Asset>& asset) { setActiveAsset(22, asset); }
    void setElevation(int key, const std::shared_ptr<Asset>& asset) { storeAsset(22, key, asset); }
    void dropElevation() { setActiveAsset(22, nullptr); }
    void removeElevations(const KeySet& keys) { removeAssets(22, keys); }
    std::vector<std::shared_ptr<Elevation>> elevations() const;
    std::vector<std::shared_ptr<Elevation>> peekElevations() const;

    std::shared_ptr<Asset> tiledModel() const { return chunkActiveAsset(21); }
    std::shared_ptr<Asset> tiledModel(int key) const { return asset(21, key); }
    std::shared_ptr<Asset> peekTiledModel(int key) const { return peekAsset(21, key); }
    bool hasTiledModel() const { return peekChunkActiveAsset(21) != nullptr; }
    void setTiledModel(const std::shared_ptr<Asset>& asset) { setActiveAsset(21, asset); }
    void setTiledModel(int key, const std::shared_ptr<Asset>& asset) { storeAsset(21, key, asset); }
    void dropTiledModel() { setActiveAsset(21, nullptr); }
    void removeTiledModels(const KeySet& keys) { removeAssets(21, keys); }
    std::vector<std::shared_ptr<Asset>> tiledModels() const { return assets(21); }
    std::vector<std::shared_ptr<Asset>> peekTiledModels() const { return peekAssets(21); }

    std::shared_ptr<Orthomosaic> orthomosaic() const;
    std::shared_ptr<Orthomosaic> orthomosaic(int key) const;
    std::shared_ptr<Orthomosaic> peekOrthomosaic(int key) const;
    bool hasOrthomosaic() const { return peekChunkActiveAsset(23) != nullptr; }
    void setOrthomosaic(const std::shared_ptr<Asset>& asset) { setActiveAsset(23, asset); }
    void setOrthomosaic(int key, const std::shared_ptr<Asset>& asset) {
        storeAsset(23, key, asset);
    }
    void dropOrthomosaic() { setActiveAsset(23, nullptr); }
    void removeOrthomosaics(const KeySet& keys) { removeAssets(23, keys); }
    std::vector<std::shared_ptr<Orthomosaic>> orthomosaics() const;
    std::vector<std::shared_ptr<Orthomosaic>> peekOrthomosaics() const;

    std::shared_ptr<DepthMaps> depthMaps() const;
    std::shared_ptr<DepthMaps> depthMaps(int key) const;
    std::shared_ptr<DepthMaps> peekDepthMaps(int key) const;
    bool hasDepthMaps() const { return peekChunkActiveAsset(25) != nullptr; }
    void setDepthMaps(const std::shared_ptr<Asset>& asset) { setActiveAsset(25, asset); }
    void setDepthMaps(int key, const std::shared_ptr<Asset>& asset) { storeAsset(25, key, asset); }
    void dropDepthMaps() { setActiveAsset(25, nullptr); }
    void removeDepthMaps(const KeySet& keys) { removeAssets(25, keys); }
    std::vector<std::shared_ptr<DepthMaps>> depthMapsList() const;
    std::vector<std::shared_ptr<DepthMaps>> peekDepthMapsList() const;

    // 1 plus the products' data sizes (every product read first).
    uint64_t dataSize() const;
    // The modified flag (0 or 1) plus the products' unsaved sizes.
    uint64_t unsavedDataSize() const;

    // --- Estimates ---

    // Mean over the aligned cameras that see part of the model of the mean depth of the
    // vertices in front of them divided by the focal length. False, out unchanged, when no
    // camera is aligned or none sees a vertex. Cameras run in parallel; a failure in any is
    // rethrown after the loop.
    bool estimateModelResolution(const ProgressCallback& progress,
                                 const std::shared_ptr<MeshModel>& model,
                                 double& out) const;

    // Earliest and latest capture time ("Exif/DateTimeOriginal", else "Exif/DateTime", seconds
    // since 1970 UTC) over the photos of master cameras; false, with 0 and 0, when no photo
    // carries a readable time.
    bool captureTimeRange(int64_t& earliest, int64_t& latest) const;
    // Exactly two cameras whose photos are layers 0 and 1 of one pair.
    bool isStereoPair() const;

private:
    std::shared_ptr<Frame> self();
    // The canonical project data folder, when the frame's chunk belongs to a document with
    // one; remembered, so that a frame destroyed with its chunk still knows it.
    std::string dataRoot() const;
    void deleteConfined(const std::vector<std::string>& folders, bool keep_in_use) const;

    ElementList<std::shared_ptr<Camera>> cameras_;
    ElementList<std::shared_ptr<Marker>> markers_;
    ElementList<std::shared_ptr<Scalebar>> scalebars_;
    std::map<int, ElementList<std::shared_ptr<Asset>>> assets_;
    std::vector<std::string> unsaved_folders_;
    std::vector<std::string> obsolete_folders_;
    std::string path_;
    mutable std::string data_root_;
    std::atomic<bool> loaded_{true};
    std::atomic<bool> modified_{true};
};

}  // namespace quarvel
