#pragma once

#include "core/bbox.h"
#include "core/matrix.h"
#include "crs/coordinate_system.h"
#include "document/asset.h"
#include "document/band.h"
#include "document/dense/dense_points.h"
#include "document/sigslot.h"

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quarvel {

class CoordinateTransform;
class DenseReader;
class ProgressCallback;

// The dense point cloud of a frame (asset type 19). Its points live in tiles, each an octree
// held as a file beside the asset's archive, as encoded file bytes in memory, or as a block of
// points not yet encoded; the asset keeps the coordinate system and transform of the stored
// coordinates, the colour bands and sample type, per-class statistics and the class filter.
// Tile list, statistics, coordinate system and transform are guarded by the type lock shared by
// all dense clouds; bands, data type and filters belong to the thread that owns the document.
class DenseCloud : public Asset {
public:
    // Readers take points from `points` when set, else from `data` when not empty, else from
    // the file at `path`.
    struct Tile {
        std::string path;
        std::string data;
        std::shared_ptr<DensePoints> points;
    };

    struct Statistics {
        uint64_t totalCount = 0;
        uint64_t validCount = 0;
        std::array<uint64_t, 128> pointCount{};
        bool valid = true;

        // Counts one point record: removed points only into the total.
        void add(const DenseTree::Point& point);
    };

    // A cloud made in memory: loaded and modified.
    explicit DenseCloud(const std::shared_ptr<Frame>& frame = nullptr);
    // A cloud stored in a project: not loaded, not modified.
    DenseCloud(const std::string& path, const std::shared_ptr<Frame>& frame);
    ~DenseCloud() override;

    CoordinateSystem crs() const;
    void setCrs(const CoordinateSystem& crs);
    matrix4x4<double> storedTransform() const;
    void setTransform(const matrix4x4<double>& m);
    const std::vector<Band>& bands() const { return bands_; }
    void setBands(const std::vector<Band>& bands) { bands_ = bands; }
    int dataType() const { return data_type_; }
    void setDataType(int type) { data_type_ = type; }

    // An empty pointer is ignored.
    void addTile(const std::shared_ptr<Tile>& tile);
    std::shared_ptr<Tile> firstTile() const;
    std::vector<std::shared_ptr<Tile>> tiles() const;

    uint64_t pointCount() const;
    Statistics statistics() const;
    Statistics storedStatistics() const;
    bool statisticsValid() const;
    // Replaces the stored or the current counts; the current ones announce statisticsChanged.
    void setStatistics(const Statistics& statistics, bool stored);

    const std::set<int>& classFilter() const { return class_filter_; }
    void setClassFilter(const std::set<int>& classes);
    // The classes an operation may touch: the request restricted to the class filter. False
    // when a non-empty filter and a non-empty request share no class.
    bool filteredClasses(const std::set<int>& requested, std::set<int>& result) const;

    // Stored coordinates to chunk coordinates: through the chunk's world system when the cloud
    // has a coordinate system of its own.
    matrix4x4<double> transformMatrix() const;
    // Stored coordinates to world coordinates.
    matrix4x4<double> worldMatrix() const;
    CoordinateSystem worldCrs() const;

    // Estimated box of the unremoved points inside the region (chunk coordinates; a region of
    // size zero takes every point), in the output coordinates of the transform, which starts
    // from chunk coordinates. Read from the first tile; empty for a cloud without tiles. The
    // cloud must be held by a shared pointer.
    bbox3<double> boundingBox(const CoordinateTransform& transform,
                              const oriented_bbox3<double>& region) const;
    bbox3<double> boundingBox(const matrix4x4<double>& m,
                              const oriented_bbox3<double>& region) const;

    // Reads the document of the archive once (concurrent first calls read once); a failure
    // leaves the cloud unloaded so the next call tries again.
    void load() override;
    // Saves into the cloud's own archive, or into a new "dense_cloud" folder of the owner frame.
    // null_frame without a frame; file_io_error "Can't create dense cloud folder" when the frame
    // has no folder yet.
    void store() override;
    // Writes the cloud into archive_path: tiles not already there are rewritten beside it, then
    // the document. Nothing is written for an unmodified cloud saved onto its own archive.
    void saveAs(const std::string& archive_path, const ProgressCallback& progress);
    // A copy in a new "dense_cloud" folder of target (in memory when target has no folder),
    // installed under key (-1: the chunk's active dense cloud). null_dense_cloud when no copy
    // was made.
    std::shared_ptr<Asset> clone(const std::shared_ptr<Frame>& target,
                                 int key,
                                 const ProgressCallback& progress) override;
    // Reads doc.xml of the archive into this cloud. The archive's and XML errors,
    // std::runtime_error "Invalid dense cloud document", "Invalid transform matrix", the version
    // check's error, project_io_error "Invalid dense cloud tile path: <path>" for a tile outside
    // the project's data folder.
    void readDocument(const std::string& archive_path);
    // Writes a new archive holding doc.xml at archive_path (moved into place when complete).
    void writeDocument(const std::string& archive_path);

    // An independent cloud with the same settings and statistics whose tiles are rewritten as
    // octree files beside archive_path (or held as file bytes in memory for an empty path).
    // Points marked removed are copied too. Empty when a tile cannot be written; the files this
    // copy wrote are then removed. Tile read errors and cancellation propagate. The cloud must
    // be held by a shared pointer.
    std::shared_ptr<DenseCloud> copy(const std::string& archive_path,
                                     const ProgressCallback& progress);
    std::shared_ptr<DenseCloud> copy(const ProgressCallback& progress);

    // The stored transform becomes m times itself; not marked modified.
    void transform(const matrix4x4<double>& m) override;
    uint64_t dataSize() const override;
    uint64_t unsavedDataSize() const override;

    static sigslot::signal_list1<DenseCloud*>& statisticsChanged();
    static sigslot::signal_list1<DenseCloud*>& filterChanged();

private:
    std::vector<std::shared_ptr<Tile>> tiles_;
    CoordinateSystem crs_;
    matrix4x4<double> transform_ = matrix4x4<double>::identityMatrix();
    std::vector<Band> bands_;
    int data_type_;
    Statistics stored_statistics_;
    Statistics current_statistics_;
    std::set<int> class_filter_;
};

// A 256-entry mask with 1 for each class of the set inside 0..255; empty for an empty set,
// which stands for all classes.
std::vector<char> classMask(const std::set<int>& classes);

// Writes the whole tile the reader is open on as an octree file into out: every node read
// through the reader, then the index with the given transform and coordinate system. False
// when a node is too large for the format or the stream fails; read errors propagate.
[[nodiscard]] bool writeDenseTile(DenseReader& reader,
                                  std::ostream& out,
                                  const matrix4x4<double>& transform,
                                  const CoordinateSystem& crs,
                                  const ProgressCallback& progress);

}  // namespace quarvel
