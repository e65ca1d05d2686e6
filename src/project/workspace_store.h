#pragma once

#include "core/version.h"
#include "document/element_list.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quarvel {

class AssetBase;
class CameraBase;
class Camera;
class CameraGroup;
class Chunk;
class Frame;
class Marker;
class MarkerBase;
class MarkerGroup;
class ProgressCallback;
class ScalebarBase;
class ScalebarGroup;
class Sensor;
class Workspace;

namespace XML {
class Document;
class Node;
}  // namespace XML

// The context of one document save, load, export or import: which parts of a chunk take part
// (the item filter), which keys each list reader met (so that it can drop the elements the
// document no longer names), and the fiducial marks read with the sensors until the markers are
// there to take them. One store serves one operation on one thread and is then discarded.
//
// Every element writer and reader takes its context from here and never assumes it works on a
// chunk archive: the exchange XML and the single-archive project use the same operations with
// other filters.
//
// Paths stored in documents are relative to the archive that holds them. On reading, each one is
// confined to the project's data folder (the folder of the workspace's project archive, or the
// folder above a chunk outside any document) before anything is read, written or deleted
// through it: an absolute path, or one that climbs out of that folder, raises project_io_error.
class WorkspaceStore {
public:
    // Item codes of the filter; an empty filter means every item.
    enum Item {
        ItemFrameContents = 0,
        ItemFrameList = 1,
        ItemCameras = 2,
        ItemSensors = 3,
        ItemMarkers = 4,
        ItemScalebars = 5,
        ItemMasks = 6,
        ItemDepthMaps = 7,
        ItemThumbnails = 8,
        ItemDenseClouds = 9,
        ItemPointCloud = 10,
        ItemModels = 11,
        ItemTiledModels = 12,
        ItemElevations = 13,
        ItemOrthomosaics = 14,
        ItemShapes = 15,
        ItemContours = 16,
    };
    static constexpr int kItemCount = 17;

    // A fiducial mark of a scanned film frame as a sensor element lists it: position on the
    // sensor in its own units.
    struct Fiducial {
        std::string label;
        double x = 0;
        double y = 0;

        bool operator==(const Fiducial& other) const {
            return label == other.label && x == other.x && y == other.y;
        }
    };

    // The seventeen codes ItemFrameContents to ItemContours.
    static std::set<int> allItems();

    const std::set<int>& items() const { return items_; }
    // Replaces the filter by a copy of items.
    void setItems(const std::set<int>& items);
    // True when the filter is empty or holds item.
    bool allows(int item) const { return items_.empty() || items_.count(item) != 0; }

    // --- Sensors ---
    // The "sensors" element of a chunk; null when node or chunk is null or sensors are
    // filtered out.
    XML::Node* writeSensors(XML::Node* node, const std::shared_ptr<Chunk>& chunk);
    XML::Node* writeSensor(XML::Node* node, const std::shared_ptr<Sensor>& sensor);
    // Attributes id, label, type and every child but the antenna, into node itself.
    bool writeSensorBody(XML::Node* node, const std::shared_ptr<Sensor>& sensor);
    // Makes the chunk's sensors equal to the element's (null removes them all). Throws
    // std::runtime_error "Missing sensor id", "Can't load sensor", "Can't load sensor plane",
    // "Invalid sensor id" and the rig messages of Sensor::setMaster.
    std::vector<std::shared_ptr<Sensor>> readSensors(const XML::Node* node,
                                                     const std::shared_ptr<Chunk>& chunk);
    std::shared_ptr<Sensor> readSensor(const XML::Node* node, const std::shared_ptr<Chunk>& chunk);
    bool readSensorBody(const XML::Node* node, const std::shared_ptr<Sensor>& sensor);
    static std::vector<Fiducial> readFiducials(const XML::Node* node);

    // --- Cameras and camera groups ---
    XML::Node* writeCameras(XML::Node* node, const std::shared_ptr<Chunk>& chunk);
    XML::Node* writeCameraGroup(XML::Node* node, const std::shared_ptr<CameraGroup>& group);
    XML::Node* writeCamera(XML::Node* node, const std::shared_ptr<CameraBase>& camera);
    // Makes the chunk's cameras equal to the element's (null removes every camera, keeping the
    // groups), then completes the cameras of multi-plane rigs.
    std::vector<std::shared_ptr<CameraBase>> readCameras(const XML::Node* node,
                                                         const std::shared_ptr<Chunk>& chunk);
    std::shared_ptr<CameraGroup> readCameraGroup(const XML::Node* node,
                                                 const std::shared_ptr<Chunk>& chunk);
    std::shared_ptr<CameraBase> readCamera(const XML::Node* node,
                                           const std::shared_ptr<Chunk>& chunk);
    // Gives every plane of a rig sensor a camera in every rig of cameras.
    void completeCameraPlanes(const std::shared_ptr<Chunk>& chunk);

    // --- Markers and marker groups ---
    // The "markers" element: the groups, then each marker inside its group's element or
    // directly inside; null, nothing written, for no markers. Throws "Can't save marker group"
    // and "Can't save marker" (also for a marker whose group is not in the chunk).
    XML::Node* writeMarkers(XML::Node* node, const std::shared_ptr<Chunk>& chunk);
    XML::Node* writeMarkerGroup(XML::Node* node, const std::shared_ptr<MarkerGroup>& group);
    XML::Node* writeMarker(XML::Node* node, const std::shared_ptr<MarkerBase>& marker);
    // Makes the chunk's markers and marker groups equal to the element's (null removes every
    // marker, keeping the groups). Throws "Missing marker id", "Missing marker group id",
    // "Invalid marker id", "Invalid marker group id" (keys that are no whole number), "Invalid
    // sensor id" and "Duplicate element keys not allowed"; nothing is rolled back.
    std::vector<std::shared_ptr<MarkerBase>> readMarkers(const XML::Node* node,
                                                         const std::shared_ptr<Chunk>& chunk);
    std::shared_ptr<MarkerGroup> readMarkerGroup(const XML::Node* node,
                                                 const std::shared_ptr<Chunk>& chunk);
    std::shared_ptr<MarkerBase> readMarker(const XML::Node* node,
                                           const std::shared_ptr<Chunk>& chunk);
    // Turns the fiducials read with the sensors into fiducial markers of the sensors that the
    // chunk has (the others are dropped) and empties the map, whatever the filter says.
    void applyPendingFiducials(const std::shared_ptr<Chunk>& chunk);
    // One fiducial marker per entry, labelled as the entry, located at (x, y, 1) on the film.
    // null_chunk for a sensor outside any chunk.
    void addSensorFiducials(const std::shared_ptr<Sensor>& sensor,
                            const std::vector<Fiducial>& list);

    // --- Scale bars and scale bar groups ---
    // As the markers; throws "Can't save scalebar group" and "Can't save scalebar".
    XML::Node* writeScalebars(XML::Node* node, const std::shared_ptr<Chunk>& chunk);
    XML::Node* writeScalebarGroup(XML::Node* node, const std::shared_ptr<ScalebarGroup>& group);
    XML::Node* writeScalebar(XML::Node* node, const std::shared_ptr<ScalebarBase>& scalebar);
    // Read after the cameras and markers, which the ends name. Throws "Missing scalebar id",
    // "Missing scalebar group id", "Wrong scalebar endpoints", and "Invalid marker id" or
    // "Invalid camera id" for an end of a new scale bar that names no element of the chunk.
    std::vector<std::shared_ptr<ScalebarBase>> readScalebars(const XML::Node* node,
                                                             const std::shared_ptr<Chunk>& chunk);
    std::shared_ptr<ScalebarGroup> readScalebarGroup(const XML::Node* node,
                                                     const std::shared_ptr<Chunk>& chunk);
    std::shared_ptr<ScalebarBase> readScalebar(const XML::Node* node,
                                               const std::shared_ptr<Chunk>& chunk);

    // --- Chunk settings (no item governs them) ---
    // version is the target document format; 0.0.0.0 in a chunk document, 1.1.0.0 selects the
    // older antenna form.
    void writeChunkSettings(XML::Node* node,
                            const std::shared_ptr<Chunk>& chunk,
                            const Version& version);
    void readChunkSettings(const XML::Node* node, const std::shared_ptr<Chunk>& chunk);

    // --- Project document: "doc.xml" of project.zip ---

    // Saves every chunk (loading those not yet loaded) into "<folder of path>/<key>/chunk.zip",
    // then writes project.zip at path when the document moved there or changed, and binds the
    // document to it. Nothing for a document that is not loaded.
    void saveProject(Workspace& workspace, const std::string& path, const ProgressCallback& p);
    void writeProjectDocument(Workspace& workspace,
                              XML::Document& document,
                              const std::string& base_path);
    bool writeProject(XML::Node* node, Workspace* workspace, const std::string& base_path);
    XML::Node* writeChunkList(XML::Node* node, Workspace* workspace, const std::string& base);
    // Reads project.zip at path into a document that is not loaded yet.
    void loadProject(Workspace& workspace, const std::string& path);
    void readProjectDocument(Workspace& workspace, const XML::Node& root);
    bool readProject(const XML::Node* node, Workspace* workspace);
    std::vector<std::shared_ptr<Chunk>> readChunkList(const XML::Node* node, Workspace* workspace);

    // --- Chunk document: "doc.xml" of chunk.zip ---

    // Saves the frames of a loaded chunk beside path, then rewrites chunk.zip at path when the
    // chunk moved there or changed. Folders of removed frames and replaced products are
    // deleted only after the chunk document that no longer names them is in place.
    void saveChunk(const std::shared_ptr<Chunk>& chunk,
                   const std::string& path,
                   const ProgressCallback& progress);
    // Every frame of a loaded chunk into "<folder of path>/<frame key>/frame.zip".
    void saveFrames(const std::shared_ptr<Chunk>& chunk,
                    const std::string& path,
                    const ProgressCallback& progress);
    void writeChunkDocument(const std::shared_ptr<Chunk>& chunk,
                            XML::Document& document,
                            const std::string& path);
    bool writeChunk(XML::Node* node, const std::shared_ptr<Chunk>& chunk, const std::string& path);
    // Reads chunk.zip at path into a chunk that is not loaded yet.
    void loadChunk(const std::shared_ptr<Chunk>& chunk,
                   const std::string& path,
                   const ProgressCallback& progress);
    void readChunkDocument(const std::shared_ptr<Chunk>& chunk, const XML::Node& root);
    bool readChunk(const XML::Node* node, const std::shared_ptr<Chunk>& chunk);

    // --- Frame document: "doc.xml" of frame.zip ---

    // Stores the products of a loaded frame and, when the frame is modified or moved, writes
    // frame.zip at path. Nothing for a frame that is not loaded.
    void saveFrame(const std::shared_ptr<Frame>& frame, const std::string& path);
    void writeFrameDocument(const std::shared_ptr<Frame>& frame,
                            XML::Document& document,
                            const std::string& base_path);
    bool writeFrame(XML::Node* node, const std::shared_ptr<Frame>& frame, const std::string& base);
    // Reads frame.zip at path into a frame that is not loaded yet.
    void loadFrame(const std::shared_ptr<Frame>& frame, const std::string& path);
    void readFrameDocument(const std::shared_ptr<Frame>& frame,
                           const XML::Node& root,
                           const std::string& base_path);
    bool readFrame(const XML::Node* node,
                   const std::shared_ptr<Frame>& frame,
                   const std::string& base_path);

    // --- Per-frame cameras and markers of a frame element ---
    // The "cameras" element: each frame camera's photo (path relative to the folder of the
    // frame archive at base unless absolutePathsSwitch() is set, layer, metadata), vignetting
    // and metadata. Null, nothing written, for a frame without cameras.
    XML::Node* writeFrameCameras(XML::Node* node,
                                 const std::shared_ptr<Frame>& frame,
                                 const std::string& base);
    // Sets the photos, vignetting and metadata the element names; photo paths are taken
    // relative to the frame's own archive. Photos are only ever read, so their paths may point
    // anywhere. Throws "Missing camera id", "Invalid camera id" and null_sensor.
    std::vector<std::shared_ptr<Camera>> readFrameCameras(const XML::Node* node,
                                                          const std::shared_ptr<Frame>& frame);
    // The "markers" element: each frame marker's projections by camera key, then its metadata.
    XML::Node* writeFrameMarkers(XML::Node* node, const std::shared_ptr<Frame>& frame);
    // Sets the projections the element names (never removes one). Throws "Missing marker id",
    // "Invalid marker id", "Missing camera id" and "Invalid camera id".
    std::vector<std::shared_ptr<Marker>> readFrameMarkers(const XML::Node* node,
                                                          const std::shared_ptr<Frame>& frame);

    // --- Asset and frame lists of a chunk element ---

    // The list element, or null (nothing written) for a null node or no entries.
    static XML::Node* writeAssetList(XML::Node* node,
                                     const std::vector<std::shared_ptr<AssetBase>>& assets,
                                     int next_key,
                                     int active_key,
                                     const std::string& list_name,
                                     const std::string& item_name);
    // Makes the chunk's entries of item's asset type equal to the list element's; a null node
    // removes them all. Nothing when the filter excludes item. Throws "Missing asset id".
    std::vector<std::shared_ptr<AssetBase>> readAssetList(const XML::Node* node,
                                                          const std::shared_ptr<Chunk>& chunk,
                                                          int item);
    XML::Node* writeFrameList(XML::Node* node,
                              const std::shared_ptr<Chunk>& chunk,
                              const std::string& base);
    // The frame list with each frame's body inside its element when the filter asks for frame
    // contents.
    XML::Node* writeFrames(XML::Node* node,
                           const std::shared_ptr<Chunk>& chunk,
                           const std::string& base);
    // Throws "Missing frame id".
    std::vector<std::shared_ptr<Frame>> readFrameList(const XML::Node* node,
                                                      const std::shared_ptr<Chunk>& chunk);
    std::vector<std::shared_ptr<Frame>> readFrames(const XML::Node* node,
                                                   const std::shared_ptr<Chunk>& chunk);

    // Keys met by the list readers.
    KeySet chunk_keys;
    KeySet frame_keys;
    KeySet sensor_keys;
    KeySet camera_keys;
    KeySet camera_group_keys;
    KeySet marker_keys;
    KeySet marker_group_keys;
    KeySet scalebar_keys;
    KeySet scalebar_group_keys;
    // Fiducials by sensor key, in document order.
    std::map<int, std::vector<Fiducial>> fiducials;

private:
    std::set<int> items_;
};

// Whether frame documents store photo paths as they are (set) or relative to the frame archive
// (clear, the default). Process-wide: the project save sets it from its own setting each time,
// and it keeps its last value.
void setAbsolutePathsSwitch(bool absolute);
bool absolutePathsSwitch();

// The keys of a that are not in b, ascending.
KeySet keyDifference(const KeySet& a, const KeySet& b);

// Append a "property" child with "name" and "value".
void writeDoubleProperty(XML::Node* node, const std::string& name, double value);
void writeBoolProperty(XML::Node* node, const std::string& name, bool value);

}  // namespace quarvel
