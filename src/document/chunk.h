#pragma once

#include "core/bbox.h"
#include "core/vector.h"
#include "crs/coordinate_system.h"
#include "document/chunk_object.h"
#include "document/chunk_transform.h"
#include "document/element_list.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quarvel {

class Asset;
class AssetBase;
class any_image;
template <class T>
class typed_image;
class CameraBase;
class CameraGroup;
class CirCalibration;
class ColorTransform;
class Frame;
class MarkerBase;
class MarkerGroup;
class ProgressCallback;
class ScalebarBase;
class ScalebarGroup;
class Sensor;
class ViewAnimation;
class Workspace;

// One independent reconstruction of the document: sensors, cameras, markers, scale bars and
// their groups, the frames (time steps) holding the per-frame state and the products, the
// chunk-level product entries with the active one of each type, and the settings placing the
// chunk in the world.
//
// Locking: one non-recursive lock (the chunk type lock) serves every chunk. It guards the lists,
// region, transform, coordinate systems, path, drawing plane and shared settings, and is held
// only to copy or change them. Nothing is loaded, emitted or marked while it is held, and no
// operation takes it twice; element predicates that reach back into the chunk run on copies
// outside it. Loading a chunk's content is serialised per chunk by a pooled lock instead.
//
// Change flags passed when the chunk is marked modified: 0x1 label, 0x2 metadata, 0x100
// sensors, 0x200 camera groups, 0x400 cameras, 0x800 markers, 0x1000 scale bars, 0x2000 current
// frame, 0x4000 frames, 0x8000 region, 0x10000 transform and reference systems, 0x20000 primary
// channel, 0x40000 image brightness, 0x80000 CIR calibration and colour transform, 0x100000
// marker groups, 0x200000 scale bar groups, 0x400000 animation track, 0x800000 asset lists,
// 0x1000000 drawing plane (announced only, not marked).
class Chunk : public ChunkObject {
public:
    static constexpr int kType = 2;

    Chunk(const std::weak_ptr<Workspace>& workspace, int key);
    ~Chunk() override;

    // A chunk outside any document (key -1).
    static std::shared_ptr<Chunk> create();
    static std::shared_ptr<Chunk> create(const std::shared_ptr<Workspace>& workspace, int key);

    // --- Modified state and document link ---

    // Stores the chunk's own flag, then announces non-zero flags. A chunk has no owner chunk.
    void setModified(bool modified, int flags) override;
    // Stores the flag without an announcement; with frames, also on every frame of a loaded
    // chunk.
    void setModified(bool modified, bool with_frames);
    bool isModified(bool with_frames) const;
    bool isLoaded() const { return loaded_.load(std::memory_order_acquire); }
    void setLoaded(bool loaded) { loaded_.store(loaded, std::memory_order_release); }
    uint64_t dataSize() const;
    uint64_t unsavedDataSize() const;
    void setWorkspace(const std::shared_ptr<Workspace>& workspace, int key);
    void resetWorkspace();
    std::shared_ptr<Workspace> workspace() const;
    // Position in the document's chunk list; 0 without a document.
    uint64_t workspaceIndex() const;

    // --- Settings ---

    oriented_bbox3<double> region() const;
    void setRegion(const oriented_bbox3<double>& region);
    void clearRegion();
    // Fits the region to the current frame's tie points: a robust box (the outer tenth of the
    // points left out on each axis) along the points' principal directions, the third axis up
    // when the chunk is georeferenced, else towards the side the cameras look from. Clears the
    // region when there is no frame, point cloud or usable pair of points.
    void resetRegion();
    // Installed by the point-cloud library: the valid tie points of a point cloud product, in
    // chunk coordinates.
    using TiePoints = std::function<std::vector<vector3<double>>(const Asset&)>;
    static void setTiePointReader(TiePoints read);
    // The chunk's reference system and the world system derived from it, which the transform
    // maps into: geocentric on the same datum, "LOCAL" for a local system.
    CoordinateSystem crs() const;
    CoordinateSystem worldCrs() const;
    void setCrs(const CoordinateSystem& crs);
    // The reference systems of camera and marker coordinates; the chunk system while unset.
    CoordinateSystem cameraCrs() const;
    CoordinateSystem markerCrs() const;
    bool hasCameraCrs() const;
    bool hasMarkerCrs() const;
    void setCameraCrs(const CoordinateSystem& crs);
    void setMarkerCrs(const CoordinateSystem& crs);
    // The region's corners and the cameras (aligned centres, else enabled reference
    // locations) in world coordinates; empty when there is nothing to place.
    bbox3<double> worldBoundingBox() const;
    ChunkTransform transform() const;
    void setTransform(const ChunkTransform& transform);
    void resetTransform();
    std::string path() const;
    void setPath(const std::string& path);
    // The directory part of path(): the chunk's folder in the project.
    std::string folder() const;
    std::array<double, 4> drawingPlane() const;
    void setDrawingPlane(const std::array<double, 4>& plane);
    std::shared_ptr<CirCalibration> cirCalibration() const;
    void setCirCalibration(const std::shared_ptr<CirCalibration>& calibration);
    std::shared_ptr<ColorTransform> colorTransform() const;
    void setColorTransform(const std::shared_ptr<ColorTransform>& transform);
    std::shared_ptr<ViewAnimation> animation() const;
    void setAnimation(const std::shared_ptr<ViewAnimation>& animation);

    uint64_t currentFrameIndex() const { return current_frame_.load(std::memory_order_relaxed); }
    void setCurrentFrameIndex(uint64_t index);
    // 1 yaw, pitch, roll; 2 omega, phi, kappa.
    int referenceAngles() const { return reference_angles_.load(std::memory_order_relaxed); }
    void setReferenceAngles(int angles);
    // -1 when none.
    int primaryChannel() const { return primary_channel_.load(std::memory_order_relaxed); }
    void setPrimaryChannel(int channel);
    double imageBrightness() const { return image_brightness_.load(std::memory_order_relaxed); }
    void setImageBrightness(double brightness);

    // Expected accuracies of the reference data (pixels, metres, degrees); written by the
    // reference settings and the project reader without a change flag.
    struct Accuracy {
        double tie_point = 1.0;
        vector3<double> camera_location{10, 10, 10};
        vector3<double> camera_rotation{10, 10, 10};
        vector3<double> marker_location{0.005, 0.005, 0.005};
        double marker_projection = 0.1;
        double scalebar = 0.001;
    };
    Accuracy accuracy() const;
    void setAccuracy(const Accuracy& accuracy);

    // --- Element queries (flag words as the element classes define them; 0 means all) ---

    uint64_t sensorCount(uint32_t flags) const;
    uint64_t cameraCount(uint32_t flags) const;
    uint64_t markerCount(uint32_t flags) const;
    uint64_t scalebarCount(uint32_t flags) const;
    uint64_t cameraGroupCount() const;
    uint64_t markerGroupCount() const;
    uint64_t scalebarGroupCount() const;
    uint64_t frameCount() const;
    // The key the next frame added without a key receives; documents store it with the frames.
    int nextFrameKey() const;
    void setNextFrameKey(int key);
    bool hasMarkers() const { return markerCount(0) != 0; }

    KeySet sensorKeys(uint32_t flags) const;
    KeySet cameraKeys(uint32_t flags) const;
    KeySet markerKeys(uint32_t flags) const;
    KeySet scalebarKeys(uint32_t flags) const;
    KeySet cameraGroupKeys() const;
    KeySet markerGroupKeys() const;
    KeySet scalebarGroupKeys() const;
    KeySet selectedCameraGroupKeys() const;
    KeySet selectedMarkerGroupKeys() const;
    KeySet selectedScalebarGroupKeys() const;
    KeySet stationKeys() const;
    KeySet selectedStationKeys() const;
    KeySet frameKeys() const;
    KeySet frameKeysAt(const std::set<uint64_t>& indices) const;
    std::vector<int32_t> frameKeyList() const;

    std::vector<std::shared_ptr<Sensor>> sensors(uint32_t flags) const;
    std::vector<std::shared_ptr<CameraBase>> cameras(uint32_t flags) const;
    std::vector<std::shared_ptr<MarkerBase>> markers(uint32_t flags) const;
    std::vector<std::shared_ptr<ScalebarBase>> scalebars(uint32_t flags) const;
    std::vector<std::shared_ptr<CameraGroup>> cameraGroups() const;
    std::vector<std::shared_ptr<MarkerGroup>> markerGroups() const;
    std::vector<std::shared_ptr<ScalebarGroup>> scalebarGroups() const;
    // Every frame loaded first.
    std::vector<std::shared_ptr<Frame>> frames() const;
    std::vector<std::shared_ptr<Frame>> framesNoLoad() const;

    std::shared_ptr<Sensor> sensor(int key) const;
    std::shared_ptr<CameraBase> camera(int key) const;
    std::shared_ptr<MarkerBase> marker(int key) const;
    std::shared_ptr<ScalebarBase> scalebar(int key) const;
    std::shared_ptr<CameraGroup> cameraGroup(int key) const;
    std::shared_ptr<MarkerGroup> markerGroup(int key) const;
    std::shared_ptr<ScalebarGroup> scalebarGroup(int key) const;
    std::shared_ptr<Frame> frame(int key) const;
    std::shared_ptr<Frame> frameNoLoad(int key) const;

    std::shared_ptr<Sensor> sensorAt(uint64_t index) const;
    std::shared_ptr<CameraBase> cameraAt(uint64_t index) const;
    std::shared_ptr<MarkerBase> markerAt(uint64_t index) const;
    std::shared_ptr<ScalebarBase> scalebarAt(uint64_t index) const;
    std::shared_ptr<CameraGroup> cameraGroupAt(uint64_t index) const;
    std::shared_ptr<MarkerGroup> markerGroupAt(uint64_t index) const;
    std::shared_ptr<ScalebarGroup> scalebarGroupAt(uint64_t index) const;
    // Loaded; empty past the end.
    std::shared_ptr<Frame> frameAt(uint64_t index) const;
    std::shared_ptr<Frame> currentFrame() const { return frameAt(currentFrameIndex()); }

    // In ascending key order; absent keys skipped.
    std::vector<std::shared_ptr<Sensor>> sensorsByKeys(const KeySet& keys) const;
    std::vector<std::shared_ptr<CameraBase>> camerasByKeys(const KeySet& keys) const;
    std::vector<std::shared_ptr<MarkerBase>> markersByKeys(const KeySet& keys) const;
    std::vector<std::shared_ptr<ScalebarBase>> scalebarsByKeys(const KeySet& keys) const;
    std::vector<std::shared_ptr<CameraGroup>> cameraGroupsByKeys(const KeySet& keys) const;
    std::vector<std::shared_ptr<MarkerGroup>> markerGroupsByKeys(const KeySet& keys) const;
    std::vector<std::shared_ptr<ScalebarGroup>> scalebarGroupsByKeys(const KeySet& keys) const;
    std::vector<std::shared_ptr<Frame>> framesByKeys(const KeySet& keys) const;
    std::vector<std::shared_ptr<Frame>> framesByKeysNoLoad(const KeySet& keys) const;

    // Index of the frame with key; frameCount() when none.
    uint64_t frameIndex(int key) const;
    // Earliest and latest photo capture time over the frames that have one; 0 and 0 when none.
    void captureTimeRange(int64_t& earliest, int64_t& latest) const;
    // The camera of plane `plane` of the camera's rig; plane < 0 gives the camera itself.
    std::shared_ptr<CameraBase> cameraPlane(int key, int plane) const;
    void setCamerasEnabled(const KeySet& keys, bool enabled);
    // Resets the alignment of those cameras; the tie points of every frame are updated by the
    // point-cloud library through the updater it installs.
    void resetCameraAlignment(const KeySet& keys, const ProgressCallback& progress);
    // Installed by the point-cloud library: drops the projections of cameras that are no longer
    // aligned from a frame's tie points.
    using PointCloudUpdater = std::function<void(Asset&, const ProgressCallback&)>;
    static void setPointCloudUpdater(PointCloudUpdater updater);
    bool isStereoPair() const;

    // --- Next free keys of the element lists ---
    // type is the element's type code: Sensor, CameraBase, CameraGroup, MarkerBase, MarkerGroup,
    // ScalebarBase, ScalebarGroup or Frame; 0 for any other code. The setter never puts the
    // next key at or below a key in use (compared unsigned, as the lists compare keys), so a
    // later element cannot collide with one that exists; other codes are ignored.
    int nextElementKey(int type) const;
    void setNextElementKey(int type, int key);

    // --- Product entries and active keys ---

    std::vector<std::shared_ptr<AssetBase>> assetEntries(int type) const;
    std::shared_ptr<AssetBase> assetEntry(int type, int key) const;
    std::shared_ptr<AssetBase> activeAssetEntry(int type) const;
    KeySet assetKeys(int type) const;
    std::vector<int32_t> assetKeyList(int type) const;
    KeySet selectedAssetKeys(int type) const;
    int activeAssetKey(int type) const;
    void setActiveAssetKey(int type, int key);
    int nextAssetKey(int type) const;
    void setNextAssetKey(int type, int key);
    // From every frame, then the entries; the active key falls to -1 when removed.
    void removeAssets(int type, const KeySet& keys);
    bool hasAsset(int type) const;

    KeySet orthomosaicKeys() const { return assetKeys(23); }
    std::vector<std::shared_ptr<AssetBase>> orthomosaicEntries() const { return assetEntries(23); }
    std::shared_ptr<AssetBase> orthomosaicEntry(int key) const { return assetEntry(23, key); }
    std::shared_ptr<AssetBase> activeOrthomosaicEntry() const { return activeAssetEntry(23); }
    void setActiveOrthomosaic(int key) { setActiveAssetKey(23, key); }
    void removeOrthomosaics(const KeySet& keys) { removeAssets(23, keys); }
    void removeOrthomosaic(int key) { removeAssets(23, KeySet{static_cast<uint32_t>(key)}); }
    void removeOrthomosaic() { removeOrthomosaic(activeAssetKey(23)); }
    bool hasOrthomosaic() const { return hasAsset(23); }
    KeySet elevationKeys() const { return assetKeys(22); }
    std::vector<std::shared_ptr<AssetBase>> elevationEntries() const { return assetEntries(22); }
    std::shared_ptr<AssetBase> elevationEntry(int key) const { return assetEntry(22, key); }
    std::shared_ptr<AssetBase> activeElevationEntry() const { return activeAssetEntry(22); }
    void setActiveElevation(int key) { setActiveAssetKey(22, key); }
    void removeElevations(const KeySet& keys) { removeAssets(22, keys); }
    void removeElevation(int key) { removeAssets(22, KeySet{static_cast<uint32_t>(key)}); }
    void removeElevation() { removeElevation(activeAssetKey(22)); }
    bool hasElevation() const { return hasAsset(22); }
    KeySet tiledModelKeys() const { return assetKeys(21); }
    std::vector<std::shared_ptr<AssetBase>> tiledModelEntries() const { return assetEntries(21); }
    std::shared_ptr<AssetBase> tiledModelEntry(int key) const { return assetEntry(21, key); }
    std::shared_ptr<AssetBase> activeTiledModelEntry() const { return activeAssetEntry(21); }
    void setActiveTiledModel(int key) { setActiveAssetKey(21, key); }
    void removeTiledModels(const KeySet& keys) { removeAssets(21, keys); }
    void removeTiledModel(int key) { removeAssets(21, KeySet{static_cast<uint32_t>(key)}); }
    void removeTiledModel() { removeTiledModel(activeAssetKey(21)); }
    bool hasTiledModel() const { return hasAsset(21); }
    KeySet modelKeys() const { return assetKeys(20); }
    std::vector<std::shared_ptr<AssetBase>> modelEntries() const { return assetEntries(20); }
    std::shared_ptr<AssetBase> modelEntry(int key) const { return assetEntry(20, key); }
    std::shared_ptr<AssetBase> activeModelEntry() const { return activeAssetEntry(20); }
    void setActiveModel(int key) { setActiveAssetKey(20, key); }
    void removeModels(const KeySet& keys) { removeAssets(20, keys); }
    void removeModel(int key) { removeAssets(20, KeySet{static_cast<uint32_t>(key)}); }
    void removeModel() { removeModel(activeAssetKey(20)); }
    bool hasModel() const { return hasAsset(20); }
    KeySet denseCloudKeys() const { return assetKeys(19); }
    std::vector<std::shared_ptr<AssetBase>> denseCloudEntries() const { return assetEntries(19); }
    std::shared_ptr<AssetBase> denseCloudEntry(int key) const { return assetEntry(19, key); }
    std::shared_ptr<AssetBase> activeDenseCloudEntry() const { return activeAssetEntry(19); }
    void setActiveDenseCloud(int key) { setActiveAssetKey(19, key); }
    void removeDenseClouds(const KeySet& keys) { removeAssets(19, keys); }
    void removeDenseCloud(int key) { removeAssets(19, KeySet{static_cast<uint32_t>(key)}); }
    void removeDenseCloud() { removeDenseCloud(activeAssetKey(19)); }
    bool hasDenseCloud() const { return hasAsset(19); }
    KeySet depthMapsKeys() const { return assetKeys(25); }
    std::vector<std::shared_ptr<AssetBase>> depthMapsEntries() const { return assetEntries(25); }
    std::shared_ptr<AssetBase> depthMapsEntry(int key) const { return assetEntry(25, key); }
    std::shared_ptr<AssetBase> activeDepthMapsEntry() const { return activeAssetEntry(25); }
    void setActiveDepthMaps(int key) { setActiveAssetKey(25, key); }
    void removeDepthMapsSets(const KeySet& keys) { removeAssets(25, keys); }
    void removeDepthMaps(int key) { removeAssets(25, KeySet{static_cast<uint32_t>(key)}); }
    void removeDepthMaps() { removeDepthMaps(activeAssetKey(25)); }
    bool hasDepthMaps() const { return hasAsset(25); }
    bool hasShapes() const { return hasAsset(16); }
    bool hasPointCloud() const { return hasAsset(18); }
    bool hasMasks() const { return hasAsset(24); }
    void removePointCloud();
    void removeMasks();
    // Every frame gets a new, empty thumbnails product.
    void removeThumbnails();

    // --- Creating elements. The key forms insert under the given key ("Duplicate element keys
    // not allowed" when present); the default forms take the list's next key under the same
    // hold of the chunk lock. A failure while the per-frame counterparts are made takes the new
    // element out again. ---

    std::shared_ptr<Sensor> addSensor(int key, const std::shared_ptr<Sensor>& source);
    std::shared_ptr<Sensor> addSensor(const std::shared_ptr<Sensor>& source = nullptr);
    std::shared_ptr<CameraBase> addCamera(int key, const std::shared_ptr<CameraBase>& source);
    std::shared_ptr<CameraBase> addCamera(const std::shared_ptr<CameraBase>& source = nullptr);
    std::shared_ptr<MarkerBase> addMarker(int key, const std::shared_ptr<MarkerBase>& source);
    // Labelled "point N" (one above the largest such number) when source is empty.
    std::shared_ptr<MarkerBase> addMarker(const std::shared_ptr<MarkerBase>& source = nullptr);
    // A fiducial mark labelled one above the largest numeric fiducial label.
    std::shared_ptr<MarkerBase> addFiducial();
    std::shared_ptr<ScalebarBase> addCameraScalebar(int key,
                                                    const std::shared_ptr<CameraBase>& end1,
                                                    const std::shared_ptr<CameraBase>& end2);
    std::shared_ptr<ScalebarBase> addCameraScalebar(const std::shared_ptr<CameraBase>& end1,
                                                    const std::shared_ptr<CameraBase>& end2);
    std::shared_ptr<ScalebarBase> addMarkerScalebar(int key,
                                                    const std::shared_ptr<MarkerBase>& end1,
                                                    const std::shared_ptr<MarkerBase>& end2);
    std::shared_ptr<ScalebarBase> addMarkerScalebar(const std::shared_ptr<MarkerBase>& end1,
                                                    const std::shared_ptr<MarkerBase>& end2);
    std::shared_ptr<CameraGroup> addCameraGroup(int key, const std::shared_ptr<CameraGroup>& src);
    std::shared_ptr<CameraGroup> addCameraGroup(const std::shared_ptr<CameraGroup>& src = nullptr);
    std::shared_ptr<MarkerGroup> addMarkerGroup(int key, const std::shared_ptr<MarkerGroup>& src);
    std::shared_ptr<MarkerGroup> addMarkerGroup(const std::shared_ptr<MarkerGroup>& src = nullptr);
    std::shared_ptr<ScalebarGroup> addScalebarGroup(int key,
                                                    const std::shared_ptr<ScalebarGroup>& src);
    std::shared_ptr<ScalebarGroup> addScalebarGroup(
        const std::shared_ptr<ScalebarGroup>& src = nullptr);
    std::shared_ptr<Frame> addFrame(int key);
    std::shared_ptr<Frame> addFrame();
    std::shared_ptr<AssetBase> addAsset(int type, int key);
    std::shared_ptr<AssetBase> addAsset(int type);
    std::shared_ptr<AssetBase> addDenseCloud() { return addAsset(19); }
    std::shared_ptr<AssetBase> addModel() { return addAsset(20); }
    std::shared_ptr<AssetBase> addTiledModel() { return addAsset(21); }
    std::shared_ptr<AssetBase> addElevation() { return addAsset(22); }
    std::shared_ptr<AssetBase> addOrthomosaic() { return addAsset(23); }
    std::shared_ptr<AssetBase> addDepthMaps() { return addAsset(25); }

    // --- Removing elements, with everything that refers to them ---

    void removeSensors(const KeySet& keys);
    void removeSensor(int key) { removeSensors(KeySet{static_cast<uint32_t>(key)}); }
    // Reorders the cameras by label in natural order ("IMG_2" before "IMG_10"), in the chunk
    // and in every frame; cameras with equal labels keep their order.
    void sortCamerasByLabel();
    void removeCameras(const KeySet& keys, const ProgressCallback& progress);
    void removeCamera(int key);
    void removeAllCameras(const ProgressCallback& progress);
    void removeCameraGroups(const KeySet& keys);
    // Copies the cameras with those keys into target, filed under group (which may be empty),
    // with the sensors they use (new sensors in target), their rig links among themselves and
    // their per-frame photos in target's frames of the same keys. This chunk keeps them.
    // null_chunk for an empty target.
    void moveCameras(const KeySet& keys,
                     const std::shared_ptr<Chunk>& target,
                     const std::shared_ptr<CameraGroup>& group);
    // Recreates each of those camera groups in target (same label and type) and copies its
    // cameras there under the new group.
    void moveCameraGroups(const KeySet& keys, const std::shared_ptr<Chunk>& target);
    void removeCameraGroup(int key) { removeCameraGroups(KeySet{static_cast<uint32_t>(key)}); }
    void removeAllCameraGroups() { removeCameraGroups(cameraGroupKeys()); }
    void removeMarkers(const KeySet& keys);
    void removeMarker(int key) { removeMarkers(KeySet{static_cast<uint32_t>(key)}); }
    void removeAllMarkers() { removeMarkers(markerKeys(0)); }
    void removeMarkerGroups(const KeySet& keys);
    void removeMarkerGroup(int key) { removeMarkerGroups(KeySet{static_cast<uint32_t>(key)}); }
    void removeAllMarkerGroups() { removeMarkerGroups(markerGroupKeys()); }
    void removeScalebars(const KeySet& keys);
    void removeScalebar(int key) { removeScalebars(KeySet{static_cast<uint32_t>(key)}); }
    void removeAllScalebars() { removeScalebars(scalebarKeys(0)); }
    void removeScalebarGroups(const KeySet& keys);
    void removeScalebarGroup(int key) { removeScalebarGroups(KeySet{static_cast<uint32_t>(key)}); }
    void removeAllScalebarGroups() { removeScalebarGroups(scalebarGroupKeys()); }
    // Clears the patches of every frame's active orthomosaic, removes every frame's shapes, then
    // the internal markers that carried shape vertices.
    void removeShapes();
    // Installed by the raster library: drops an orthomosaic's patches.
    using PatchClearer = std::function<void(Asset&)>;
    static void setPatchClearer(PatchClearer clear);

    // Frames leave the list at once; their folders are deleted only after the next
    // saveFrames().
    void removeFrames(const KeySet& keys);
    void removeFrame(int key) { removeFrames(KeySet{static_cast<uint32_t>(key)}); }
    // Drops every sensor's adjusted calibration and plane rotation and every camera's transform.
    void resetAlignment();

    // --- Display colours ---

    // A photo of any sample type and band count as 8-bit RGB with the chunk's colour settings:
    // CIR calibration, raster transform (which then decides alone), primary channel and
    // brightness. The input's pixels are never written. Empty for an image without pixels.
    static typed_image<unsigned char> convertImage(const std::shared_ptr<Chunk>& chunk,
                                                   const any_image& image);
    // convertImage followed by the input's alpha channel.
    static typed_image<unsigned char> convertImageWithAlpha(const std::shared_ptr<Chunk>& chunk,
                                                            const any_image& image);

    // --- Saving, loading and copies ---

    // Installed by the project library: writes every frame of a loaded chunk into
    // "<folder of path>/<key>/frame.zip".
    using FramesWriter = std::function<void(
        const std::shared_ptr<Chunk>&, const std::string&, const ProgressCallback&)>;
    // Installed by the project library: fills an unloaded chunk from its document.
    using DocumentReader = std::function<void(
        const std::shared_ptr<Chunk>&, const std::string&, const ProgressCallback&)>;
    static void setFramesWriter(FramesWriter writer);
    static void setDocumentReader(DocumentReader reader);

    void saveFrames(const std::string& path, const ProgressCallback& progress);
    void saveFrames(const ProgressCallback& progress);
    std::vector<std::string> removedFrameFolders() const;
    void clearRemovedFrameFolders();
    // Deletes the queued folders of removed frames. Only a folder that, canonicalised, is the
    // folder of a removed frame directly inside this chunk's folder, which itself lies inside
    // the project's data folder, is deleted; anything else a damaged or crafted project names
    // stays on disk.
    void deleteRemovedFrameFolders();
    // Deletes the folders of products that frames replaced or removed, under the same
    // confinement: only folders directly inside the frame's own folder.
    void deleteObsoleteAssetFolders();

    // Reads the chunk's document once; concurrent first calls read once.
    static void load(const std::shared_ptr<Chunk>& chunk, const ProgressCallback& progress);
    // Makes target (normally empty) a copy of source at chunk level, under the same keys.
    static void copyStructureFrom(const std::shared_ptr<Chunk>& target,
                                  const std::shared_ptr<Chunk>& source);
    static std::shared_ptr<Chunk> duplicate(const std::shared_ptr<Chunk>& source,
                                            const KeySet& frame_keys);
    static std::shared_ptr<Chunk> duplicate(const std::shared_ptr<Chunk>& source);
    // A duplicate whose frames take the source's products and whose documents are to live
    // under path.
    static std::shared_ptr<Chunk> copyToPath(const std::shared_ptr<Chunk>& source,
                                             const std::string& path,
                                             const ProgressCallback& progress);

private:
    std::shared_ptr<Chunk> self() const;
    // The canonical chunk folder when it lies inside the project's data folder; empty when
    // that cannot be shown, and then nothing may be deleted.
    std::string confinedFolder() const;
    void mark(int flags) { setModified(true, flags); }
    // Counterparts of a new camera, marker or scale bar in every frame; the element is taken
    // out of its list again when that fails.
    // Inserts element into list under key, or under the list's next key for -1, in one hold of
    // the chunk lock.
    template <typename T>
    void insertElement(ElementList<std::shared_ptr<T>>& list,
                       const std::shared_ptr<T>& element,
                       bool use_next_key);
    // Takes a just-inserted element out again after its counterparts failed.
    template <typename T>
    void takeBack(ElementList<std::shared_ptr<T>>& list, int key);
    std::shared_ptr<CameraBase> insertCamera(int key,
                                             bool use_next_key,
                                             const std::shared_ptr<CameraBase>& source);
    std::shared_ptr<MarkerBase> insertMarker(int key,
                                             bool use_next_key,
                                             const std::shared_ptr<MarkerBase>& source);
    std::shared_ptr<ScalebarBase> insertScalebar(int key,
                                                 bool use_next_key,
                                                 const std::shared_ptr<CameraBase>& c1,
                                                 const std::shared_ptr<CameraBase>& c2,
                                                 const std::shared_ptr<MarkerBase>& m1,
                                                 const std::shared_ptr<MarkerBase>& m2);
    std::shared_ptr<Frame> insertFrame(int key, bool use_next_key);
    std::shared_ptr<AssetBase> insertAsset(int type, int key, bool use_next_key);

    ElementList<std::shared_ptr<Frame>> frames_;
    std::atomic<uint64_t> current_frame_{0};
    ElementList<std::shared_ptr<Sensor>> sensors_;
    ElementList<std::shared_ptr<CameraGroup>> camera_groups_;
    ElementList<std::shared_ptr<CameraBase>> cameras_;
    ElementList<std::shared_ptr<MarkerGroup>> marker_groups_;
    ElementList<std::shared_ptr<MarkerBase>> markers_;
    ElementList<std::shared_ptr<ScalebarGroup>> scalebar_groups_;
    ElementList<std::shared_ptr<ScalebarBase>> scalebars_;
    std::map<int, ElementList<std::shared_ptr<AssetBase>>> assets_;
    oriented_bbox3<double> region_;
    CoordinateSystem crs_;
    CoordinateSystem world_crs_;
    CoordinateSystem camera_crs_;
    CoordinateSystem marker_crs_;
    ChunkTransform transform_;
    std::array<double, 4> drawing_plane_{0, 0, 0, 0};
    std::atomic<int> reference_angles_{1};
    std::atomic<int> primary_channel_{-1};
    std::atomic<double> image_brightness_{1.0};
    std::shared_ptr<ColorTransform> color_transform_;
    std::shared_ptr<CirCalibration> cir_calibration_;
    std::shared_ptr<ViewAnimation> animation_;
    Accuracy accuracy_;
    // (folder, frame key) of each removed frame.
    std::vector<std::pair<std::string, int>> removed_frame_folders_;
    std::string path_;
    std::atomic<bool> loaded_{true};
    std::atomic<bool> modified_{true};
    std::weak_ptr<Workspace> workspace_;
};

}  // namespace quarvel
