#pragma once

#include "crs/ortho_projection.h"
#include "document/asset.h"
#include "document/raster/raster_pyramid.h"
#include "image/channel_layout.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quarvel {

class Frame;
class ProgressCallback;
class any_image;
template <class T>
class typed_image;

// How overlapping orthophotos are combined where they cover the same ground.
enum BlendingMode {
    DisabledBlending = 0,
    MosaicBlending = 1,
    MinBlending = 2,
    AverageBlending = 3,
    MaxBlending = 4
};

// The orthomosaic of a frame: a georeferenced raster pyramid kept as TIFF tile files beside the
// asset's archive, the orthophoto block files it was built from, and the user's patches (areas
// drawn as shapes in which chosen orthophotos supply the pixels).
//
// Locking: projection, channel layout, orthophoto list and patches are guarded by the type lock
// shared by every orthomosaic, held only while values are copied or swapped; modification marks
// and notifications follow after it is released, so listeners may read the asset back. The
// pyramid geometry, the tile list and the plain settings (blending mode, hole filling depth,
// data type) take no lock: the builder and the editor set them while they alone hold the asset.
class Orthomosaic : public Asset, public RasterPyramid {
public:
    // Change flags announced to frame-object listeners.
    static constexpr int kOrthophotosChanged = 0x200;
    static constexpr int kPatchesChanged = 0x400;

    struct Tile {
        uint64_t x = 0;    // column in the tile grid of the stored level
        uint64_t y = 0;    // row
        int level = 0;     // finest level held in the file: 0, tileLevelCount, ...
        std::string path;  // the tile's image TIFF (image and mask page per level); may be empty
        std::string mask;  // the tile's partition TIFF of 32-bit image keys; may be empty
    };

    // The orthophotos assigned to the area of one shape, keyed by the shape's key.
    struct Patch {
        std::set<uint32_t> image_keys;
        bool excluded = false;
    };

    // The image key of a pixel that no orthophoto supplies.
    static constexpr uint32_t kNoImage = 0xFFFFFFFFu;

    // An orthomosaic built in memory: loaded and modified, so that the next store writes it.
    Orthomosaic();
    // An orthomosaic stored at archive_path; nothing is read until it is loaded.
    explicit Orthomosaic(const std::string& archive_path);
    ~Orthomosaic() override;

    // Plain settings (no lock, no mark, no notification).
    int blendingMode() const { return blending_mode_; }
    void setBlendingMode(int mode) { blending_mode_ = mode; }
    int holeFillingDepth() const { return hole_filling_depth_; }
    void setHoleFillingDepth(int depth) { hole_filling_depth_ = depth; }
    // A data type code of any_image (1 int8 ... 11 float64).
    int dataType() const { return data_type_; }
    void setDataType(int code) { data_type_ = code; }

    // The tile list itself, read and changed in place by the builder and the editor.
    std::vector<Tile>& tiles() { return tiles_; }
    const std::vector<Tile>& tiles() const { return tiles_; }
    void addTile(const Tile& tile) { tiles_.push_back(tile); }
    void setTiles(const std::vector<Tile>& tiles) { tiles_ = tiles; }
    bool hasTilesInBlock(int level, uint64_t x, uint64_t y, uint64_t w, uint64_t h) const {
        return anyTileInBlock(tiles_, level, x, y, w, h);
    }
    // Ground resolution of a level in the orthomosaic's own projection.
    double resolution(int level) const;

    // Copies and replacements under the type lock; none marks or notifies.
    OrthoProjection projection() const;
    void setProjection(const OrthoProjection& projection);
    CoordinateSystem crs() const;
    // Replaces the coordinate system only; matrix, surface type and radius stay.
    void setCrs(const CoordinateSystem& crs);
    ChannelLayout channelLayout() const;
    void setChannelLayout(const ChannelLayout& layout);

    // Orthophoto block files (absolute paths), in build order. The changing operations on
    // orthophotos and patches read a stored mosaic first: a change made before would be undone
    // when the mosaic is read for saving.
    std::vector<std::string> orthophotoList() const;
    bool hasOrthophotos() const;
    void addOrthophoto(const std::string& path);
    // Drops the patches (they name orthophotos) and queues every block file for deletion at the
    // next successful archive write; announces kOrthophotosChanged when there were blocks.
    void removeOrthophotos();
    // Files the next successful archive write deletes; they stay on disk until then so that an
    // unsaved project still finds them.
    std::vector<std::string> pendingRemovals() const;

    // Patches, shared rather than copied: patch() hands out the stored object.
    bool hasPatch(uint32_t key) const;
    std::shared_ptr<Patch> patch(uint32_t key) const;
    std::set<uint32_t> patchKeys() const;
    // Inserts or replaces; marks modified and announces kPatchesChanged.
    void setPatch(uint32_t key, const std::shared_ptr<Patch>& patch);
    // Erases the listed keys; marks and announces even when none was present, since callers
    // remove patches of deleted shapes without asking first.
    void removePatches(const std::set<uint32_t>& keys);
    void removePatch(uint32_t key) { removePatches({key}); }
    // Marks and announces only when there were patches.
    void clearPatches();

    // The block of w x h pixels at column x, row y of a level with its validity mask (8-bit, one
    // channel), read from the image and mask pages of the tiles stored for that level. image
    // gets the mosaic's channel count, data type and roles; both are zeroed first, so pixels no
    // tile covers stay 0. No lock: the tile list must not change meanwhile. file_io_error
    // "Can't open file: <path>" for a tile file that cannot be opened (an empty path included),
    // "Can't read tile: <path>" for pages of another type or channel count, the TIFF errors for
    // damaged pages; the block may then be partly filled. raster_level_error for a level no
    // pyramid can have.
    void read(int level,
              uint64_t x,
              uint64_t y,
              uint64_t w,
              uint64_t h,
              any_image& image,
              typed_image<unsigned char>& mask) const;
    void readImage(
        int level, uint64_t x, uint64_t y, uint64_t w, uint64_t h, any_image& image) const;
    void readMask(int level,
                  uint64_t x,
                  uint64_t y,
                  uint64_t w,
                  uint64_t h,
                  typed_image<unsigned char>& mask) const;
    // The level-0 image keys of a block from the tiles' partition files; kNoImage where no tile
    // supplies one. Same errors as read.
    void readPartition(
        uint64_t x, uint64_t y, uint64_t w, uint64_t h, typed_image<unsigned int>& keys) const;
    // The image key under a point of the projection plane; -1 outside the raster or where no
    // orthophoto supplies the pixel.
    int imageKeyAt(const vector2<double>& point) const;

    // Writes "doc.xml" (stored) into a zip archive at path through a temporary file that
    // replaces the archive only when complete, and makes path the archive path; then deletes
    // the block files removeOrthophotos queued. Tile, partition and block files are named
    // relative to the archive's folder and not touched otherwise. Nothing happens when path is
    // the current archive and nothing changed. std::runtime_error "Empty path"; the archive
    // layer's file_io_error, after which path and flags stay.
    void writeArchive(const std::string& path);
    // Writes into the archive path, or into a new "orthomosaic" folder of the owner frame
    // (marking the frame modified). null_frame without an owner; file_io_error "Can't create
    // orthomosaic folder" when the frame has no folder yet.
    void store() override;
    // Reads the document once, on first use; concurrent callers wait for the first. The pixels
    // stay in their files. file_io_error "Can't open archive: ..." / "Can't unpack file:
    // doc.xml"; std::runtime_error "Invalid orthomosaic document", "Missing orthomosaic
    // parameters", the XML and version errors; project_io_error "Invalid tile path: ..." or
    // "Invalid orthophoto path: ..." for a path leading out of the project. The mosaic stays
    // unloaded after a failure.
    void load() override;
    // Copies the mosaic with its tile, partition and block files into a new "orthomosaic"
    // folder of target and installs it there: under the chunk's active orthomosaic entry for
    // key -1, else under the entry of that key. The copy is left modified, so the next save
    // writes its document. null_orthomosaic when the frame has no folder yet or a file cannot be
    // copied; what was copied is removed again.
    std::shared_ptr<Asset> clone(const std::shared_ptr<Frame>& target,
                                 int key,
                                 const ProgressCallback& progress) override;

    // 1 plus the sizes of the tile image and partition files and the orthophoto block files (a
    // file that cannot be examined counts 0); the archive itself is not counted.
    uint64_t dataSize() const override;
    // 1 while modified, else 0: the document is all a store writes.
    uint64_t unsavedDataSize() const override { return isModified() ? 1 : 0; }

private:
    void readBlock(int level,
                   uint64_t x,
                   uint64_t y,
                   uint64_t w,
                   uint64_t h,
                   any_image* image,
                   typed_image<unsigned char>* mask) const;

    OrthoProjection projection_;
    int blending_mode_ = AverageBlending;
    int hole_filling_depth_ = 4;
    ChannelLayout channel_layout_;
    int data_type_;
    std::vector<Tile> tiles_;
    std::vector<std::string> orthophotos_;
    std::vector<std::string> pending_removals_;
    std::map<uint32_t, std::shared_ptr<Patch>> patches_;
};

// A copy of source whose tile, partition and block files are copied beside archive_path (each
// keeping its file name); loaded and modified, with archive_path set but not written. Empty when
// a file cannot be copied; files copied so far are removed again, also on cancellation.
std::shared_ptr<Orthomosaic> copyOrthomosaic(Orthomosaic& source,
                                             const std::string& archive_path,
                                             const ProgressCallback& progress);

}  // namespace quarvel
