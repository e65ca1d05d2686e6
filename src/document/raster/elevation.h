#pragma once

#include "crs/ortho_projection.h"
#include "document/asset.h"
#include "document/raster/raster_pyramid.h"
#include "image/palette.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quarvel {

class Frame;
class ProgressCallback;
template <class T>
class typed_image;

// The digital elevation model of a frame: a tiled pyramid of float heights laid on a planar
// projection, with its no-data value, height range, display palette and the list of TIFF tile
// files that hold the pixels. The pixels never live in the object; they stay in the tile files
// beside the asset's archive.
//
// Builders (DEM build and import) make one in memory, set everything through the plain setters
// and add tiles before handing it to a frame; those setters and the geometry take no lock, so a
// model must not change while other threads read it. Only the projection, coordinate system and
// palette accessors take the per-type lock.
class Elevation : public Asset, public RasterPyramid {
public:
    struct Tile {
        uint64_t x = 0;    // column, counted in tiles of the tile's level
        uint64_t y = 0;    // row
        int level = 0;     // 0, tileLevelCount, 2 * tileLevelCount, ...
        std::string path;  // full path of the tile's TIFF file
    };

    // A model in memory: loaded and modified, so that the next store writes it.
    Elevation();
    // A model stored at archive_path; nothing is read until it is loaded.
    explicit Elevation(const std::string& archive_path);
    ~Elevation() override;

    float nodataValue() const { return nodata_value_; }
    float minValue() const { return min_value_; }
    float maxValue() const { return max_value_; }
    void setNodataValue(float value) { nodata_value_ = value; }
    void setValueRange(float min, float max);

    const std::vector<Tile>& tiles() const { return tiles_; }
    void addTile(const Tile& tile) { tiles_.push_back(tile); }

    // The block of w x h pixels whose top-left pixel is column x, row y of a level, assembled
    // from the tile files; pixels no tile covers hold the no-data value. image is reallocated
    // (one channel, packed rows) unless it already has that shape. Tile pages that are not one
    // channel of 32-bit floats are left out. No lock: the tile list must not change meanwhile.
    // Throws raster_level_error for a level outside the pyramid's arithmetic, file_io_error when
    // a tile file cannot be opened or read (the block is then partly filled).
    void read(
        int level, uint64_t x, uint64_t y, uint64_t w, uint64_t h, typed_image<float>& image) const;

    // Ground resolution of a level in the model's own projection.
    double resolution(int level) const;
    bool hasTilesInBlock(int level, uint64_t x, uint64_t y, uint64_t w, uint64_t h) const {
        return anyTileInBlock(tiles_, level, x, y, w, h);
    }

    // Copies and replacements under the type lock; none marks the model modified.
    OrthoProjection projection() const;
    CoordinateSystem crs() const;
    void setProjection(const OrthoProjection& projection);
    // Replaces the coordinate system only; matrix, surface type and radius stay.
    void setCrs(const CoordinateSystem& crs);

    Palette palette() const;
    // Reads a stored model first (its stored palette would otherwise replace this one when it
    // is read for saving). An equal palette changes nothing. A different one marks the model
    // modified and announces flag 256 (after the lock is released, so a listener may read the
    // palette back).
    void setPalette(const Palette& palette);

    // Copies the model and its tile files into a new "elevation" folder (elevation.1, ... when
    // taken) of the target frame and installs the copy there: under the chunk's active elevation
    // entry for key -1, else under the entry of that key. The copy is left modified so that the
    // next save writes its document. null_elevation when the frame has no folder yet or a tile
    // cannot be copied; tile files copied so far are removed again.
    std::shared_ptr<Asset> clone(const std::shared_ptr<Frame>& target,
                                 int key,
                                 const ProgressCallback& progress) override;
    // The copy itself, without installing it: tile files go beside archive_path. Empty when a
    // tile file cannot be copied (nothing copied stays behind).
    std::shared_ptr<Elevation> copy(const std::string& archive_path,
                                    const ProgressCallback& progress) const;

    // Writes "doc.xml" (stored, not compressed) into a zip archive at path, through a temporary
    // file that replaces the archive only when complete, and makes path the archive path. Tile
    // paths are recorded relative to the archive's folder; the tile files are not touched.
    // Nothing happens when path is the current archive and nothing changed. std::runtime_error
    // "Empty path"; the archive layer's file_io_error. After a failure path and flags stay.
    void writeArchive(const std::string& path);
    // Writes the archive into its path, or into a new "elevation" folder of the owner frame
    // (marking the frame modified, since its document names the archive). null_frame without an
    // owner; file_io_error "Can't create elevation folder" when the frame has no folder yet.
    void store() override;
    // Reads the document once, on first use; concurrent callers wait for the first. The tile
    // pixels stay in their files. file_io_error "Can't open archive: ..." / "Can't unpack file:
    // doc.xml"; std::runtime_error "Invalid elevation document", "Missing elevation parameters",
    // the XML and version errors; project_io_error "Invalid tile path: ..." for a tile path
    // leading out of the project. The model stays unloaded after a failure.
    void load() override;

    // 1 plus the sizes of the tile files (a file that cannot be examined counts 0).
    uint64_t dataSize() const override;
    // 1 while modified, else 0: the document is all a store writes.
    uint64_t unsavedDataSize() const override;

private:
    OrthoProjection projection_;
    float nodata_value_ = -32767.0f;
    // The range starts empty: min above max.
    float min_value_ = 3.4028235e38f;
    float max_value_ = -3.4028235e38f;
    Palette palette_;
    std::vector<Tile> tiles_;
};

}  // namespace quarvel
