#pragma once

#include "document/element_list.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quarvel {

class AssetBase;
class Chunk;
class Frame;
class ProgressCallback;
class Workspace;

namespace XML {
class Document;
class Node;
}  // namespace XML

// The context of one save, load, export or import of project documents: which parts of a chunk
// are written or read (the item filter; empty means everything), the keys each list reader has
// seen, and the fiducial marks read with the sensors until the markers exist to receive them.
// Created empty by the caller for one operation on one thread and discarded afterwards; every
// document writer and reader of the project files is a member, so exchange documents and the
// single-archive project reuse them with other filters.
//
// Paths stored in documents are relative to the archive that holds them. On reading, each one is
// confined to the project's data folder (the folder of the workspace's project archive, or of
// the chunk archive for a chunk outside a document) before anything is read, written or deleted
// through it: an absolute path, or one that climbs out of that folder, raises project_io_error.
class WorkspaceStore {
public:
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
    using Items = std::set<Item>;

    // One fiducial mark of a sensor as older documents list it with the sensor.
    struct Fiducial {
        std::string label;
        double x = 0;
        double y = 0;
    };

    // The seventeen codes ItemFrameContents to ItemContours.
    static Items allItems();

    const Items& items() const { return items_; }
    void setItems(const Items& items);
    // True when the filter is empty or holds item.
    bool allows(Item item) const;

    // Keys read by the list readers; each reader clears its own set before it fills it.
    KeySet chunk_keys_read;
    KeySet frame_keys_read;
    KeySet sensor_keys_read;
    KeySet camera_keys_read;
    KeySet camera_group_keys_read;
    KeySet marker_keys_read;
    KeySet marker_group_keys_read;
    KeySet scalebar_keys_read;
    KeySet scalebar_group_keys_read;
    // Fiducials by sensor key, applied once the markers are read and then emptied.
    std::map<uint32_t, std::vector<Fiducial>> fiducials_read;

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

    // Stores the products of a loaded frame and, when the frame is modified, writes frame.zip
    // at path. Nothing for a frame that is not loaded.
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

    // --- Asset and frame lists of a chunk element ---

    // The list element, or null (nothing written) for a null node or no entries.
    static XML::Node* writeAssetList(XML::Node* node,
                                     const std::vector<std::shared_ptr<AssetBase>>& assets,
                                     int next_key,
                                     int active_key,
                                     const std::string& list_name,
                                     const std::string& item_name);
    // Makes the chunk's entries of item's asset type equal to the list element's; a null node
    // removes them all. Nothing when the filter excludes item.
    std::vector<std::shared_ptr<AssetBase>> readAssetList(const XML::Node* node,
                                                          const std::shared_ptr<Chunk>& chunk,
                                                          Item item);
    XML::Node* writeFrameList(XML::Node* node,
                              const std::shared_ptr<Chunk>& chunk,
                              const std::string& base);
    // The frame list with each frame's body inside its element when the filter asks for frame
    // contents.
    XML::Node* writeFrames(XML::Node* node,
                           const std::shared_ptr<Chunk>& chunk,
                           const std::string& base);
    std::vector<std::shared_ptr<Frame>> readFrameList(const XML::Node* node,
                                                      const std::shared_ptr<Chunk>& chunk);
    std::vector<std::shared_ptr<Frame>> readFrames(const XML::Node* node,
                                                   const std::shared_ptr<Chunk>& chunk);

private:
    Items items_;
};

// The keys of a that are not in b, ascending.
KeySet keyDifference(const KeySet& a, const KeySet& b);

}  // namespace quarvel
