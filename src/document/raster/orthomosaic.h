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

    // Orthophoto block files (absolute paths), in build order.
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

    // 1 plus the sizes of the tile image and partition files and the orthophoto block files (a
    // file that cannot be examined counts 0); the archive itself is not counted.
    uint64_t dataSize() const override;
    // 1 while modified, else 0: the document is all a store writes.
    uint64_t unsavedDataSize() const override { return isModified() ? 1 : 0; }

private:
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

}  // namespace quarvel
