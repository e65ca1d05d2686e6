#pragma once

#include "camera/calibration.h"
#include "document/asset.h"
#include "document/raster/camera_entries.h"
#include "document/raster/encoded_entry.h"
#include "image/channel_layout.h"
#include "image/typed_image.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quarvel {

class Frame;
class ProgressCallback;

// The depth map of one camera: the bytes of an OpenEXR file (PXR24, from encodeImageF32) and the
// calibration of the depth image.
struct DepthMap : EncodedEntry {
    DepthMap() = default;
    // The bytes and the calibration: loaded, modified, no stored form.
    DepthMap(const DepthMap& other) : EncodedEntry(other), calibration(other.calibration) {}

    Calibration calibration;
};

// A private record read for a caller keeps the table entry's calibration.
inline void copyEntryDescription(const DepthMap& from, DepthMap& to) {
    to.calibration = from.calibration;
}

// A group of depth maps saved as one archive of its own: stored entries "d<key>.<ext>" and a
// document listing them with their calibrations. A block read from a project knows only its
// path until its document is first needed; depth map bytes are read when asked for.
//
// Locking: the tables of all blocks share one process-wide mutex held only inside the table
// accessors; the document and each depth map are read once under the pooled mutex of their
// address.
class DepthMapsBlock : public std::enable_shared_from_this<DepthMapsBlock> {
public:
    // A block in memory: loaded and modified.
    DepthMapsBlock();
    // A block stored at archive_path, read on first use.
    explicit DepthMapsBlock(const std::string& archive_path);

    std::string path() const;
    bool isLoaded() const { return loaded_.load(std::memory_order_acquire); }
    bool isModified() const { return modified_.load(std::memory_order_acquire); }

    std::shared_ptr<DepthMap> depthMapEntry(unsigned int key) const;
    // The depth map with its bytes in memory; with cache the table's entry keeps them. Empty
    // when absent; project_io_error "Can't read project: <block archive>" when unreadable.
    std::shared_ptr<DepthMap> depthMap(unsigned int key, bool cache) const;
    bool hasDepthMap(unsigned int key) const;
    std::set<unsigned int> cameraKeys() const;
    // Reads the block document first, so that the stored depth maps stay beside the new one.
    void setDepthMap(unsigned int key, const std::shared_ptr<DepthMap>& depth_map);
    // Erasing stored depth maps marks the block modified, so that its archive is rewritten
    // without them at the next save. True when any was erased.
    bool removeCameras(const std::set<unsigned int>& keys);
    void removeCamera(unsigned int key) { removeCameras({key}); }
    void setModified(bool modified) { modified_.store(modified, std::memory_order_release); }

    uint64_t dataSize() const;
    uint64_t unsavedDataSize() const { return isModified() ? dataSize() : 0; }

    // Reads the block document once; the archive's, XML, version and "Invalid document" errors
    // pass with the block left unloaded.
    void load(const ProgressCallback& progress);
    // Rewrites the block archive at path when the block changed or moves there.
    void saveAs(const std::string& path, const ProgressCallback& progress);
    // Writes the block archive at path (reading every depth map into the block first).
    void writeArchive(const std::string& path, const ProgressCallback& progress);
    // writeArchive to path, then a stored block of that path.
    std::shared_ptr<DepthMapsBlock> copyToArchive(const std::string& path,
                                                  const ProgressCallback& progress);
    // Every depth map in a new in-memory block.
    std::shared_ptr<DepthMapsBlock> copy(const ProgressCallback& progress);

private:
    CameraEntryTable<DepthMap> table_;
    std::string path_;
    std::atomic<bool> loaded_{true};
    std::atomic<bool> modified_{true};
};

// The depth maps of a frame (asset type 25): a list of blocks. Its own archive,
// "depth_maps.zip" in a "depth_maps" folder of the frame folder, holds only a document listing
// the block archives (by paths relative to its folder) and the asset's metadata. Every key
// operation reads the documents of all blocks first.
class DepthMaps : public Asset {
public:
    DepthMaps();
    explicit DepthMaps(const std::string& archive_path);
    ~DepthMaps() override;

    std::vector<std::shared_ptr<DepthMapsBlock>> blocks() const;
    // blocks(), each with its document read.
    std::vector<std::shared_ptr<DepthMapsBlock>> loadedBlocks() const;
    void addBlock(const std::string& block_path);

    // Into the first block (a new in-memory block when there is none), after the document and
    // that block are read, so that no stored depth map is lost.
    void setDepthMap(unsigned int key, const std::shared_ptr<DepthMap>& depth_map);
    // The first block's depth map of the key; empty when no block has it.
    std::shared_ptr<DepthMap> depthMap(unsigned int key, bool cache) const;
    bool hasDepthMap(unsigned int key) const;
    std::set<unsigned int> cameraKeys() const;
    void removeCamera(unsigned int key);
    // Reads the documents first and marks the asset and every changed block modified, so that
    // the removal reaches the block archives at the next save.
    void removeCameras(const KeySet& keys, const ProgressCallback& progress) override;
    // Moves every mapped depth map into the first block under its new key; unmapped keys are
    // dropped. Marks the asset and the blocks modified.
    void remapCameras(const std::map<int, int>& keys) override;

    uint64_t dataSize() const override;
    uint64_t unsavedDataSize() const override;

    // Reads the asset document once. Block paths must stay inside the frame's folder:
    // project_io_error "Invalid depth maps block path: <path>" otherwise.
    void load() override;
    void store() override;
    // Saves the loaded blocks (new ones as data<i>.zip beside path, under a name no other block
    // or file uses), then the asset document when it changed or moves.
    void saveAs(const std::string& path, const ProgressCallback& progress);

    static std::shared_ptr<DepthMaps> copy(DepthMaps& source, const ProgressCallback& progress);
    static std::shared_ptr<DepthMaps> copyToArchive(DepthMaps& source,
                                                    const std::string& path,
                                                    const ProgressCallback& progress);
    std::shared_ptr<Asset> clone(const std::shared_ptr<Frame>& target,
                                 int key,
                                 const ProgressCallback& progress) override;

private:
    std::vector<std::shared_ptr<DepthMapsBlock>> blocks_;
};

// An 8-bit preview of depth samples (row after row, width per row) by inverse depth: one gray
// channel (near 255, far 0) or three channels coloured from red (near) to blue (far); samples
// of 0 have no depth and stay black. Empty for no samples or a channel count other than 1 and 3.
typed_image<unsigned char> depthPreview(const float* samples,
                                        size_t width,
                                        size_t height,
                                        const ChannelLayout& layout);
typed_image<unsigned char> depthPreview(const typed_image<float>& depth,
                                        const ChannelLayout& layout);
typed_image<unsigned char> depthPreview(const std::string& encoded, const ChannelLayout& layout);

// Fusion weights: 1e-6 where there is no depth, rising with the distance in pixels to the
// nearest pixel without depth to 1 at width / 50 pixels. weights holds width x height values.
void depthWeights(const typed_image<float>& depth, float* weights, bool parallel);

}  // namespace quarvel
