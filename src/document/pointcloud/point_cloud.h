#pragma once

#include "core/bbox.h"
#include "core/matrix.h"
#include "core/vector.h"
#include "document/asset.h"
#include "document/band.h"
#include "document/element_list.h"
#include "document/mesh/color_array.h"
#include "document/pointcloud/keypoint_block_list.h"
#include "document/pointcloud/point_cloud_document.h"

#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quarvel {

class CoordinateTransform;
class ProgressCallback;

// The sparse point cloud of one frame: per-track colours, one 3D point per reconstructed track
// and per camera the keypoints that belong to tracks. The three kinds of data are stored as
// separate entries of the frame's point cloud archive and read lazily, each on first use.
//
// Lists are replaced, not edited: an operation that removes, reorders or renumbers records works
// on a copy and installs it with a setter, so whoever still holds the old list keeps a consistent
// one. Only the valid and selected bits of points change in place. The type lock (one mutex for
// all point clouds) guards the member pointers, the projection map and the cached counts; it is
// held only while pointers are exchanged, never while a part loads.
class PointCloud : public Asset {
public:
    struct Point {
        float x = 0, y = 0, z = 0;
        // 1 for an ordinary point, 0 for a point at infinity (x, y, z is then a direction).
        float w = 1;
        // Bit 0 valid, bit 1 selected; a point is selected only when both bits are set.
        uint32_t flags = 1;
        // Index of the track; all bits set marks a record that compaction removes.
        uint32_t track = 0;
    };

    struct Projection {
        float x = 0, y = 0;
        // Keypoint size in pixels; 0 when none was recorded.
        float size = 0;
        int32_t track = 0;
        // Index into the photo's keypoints; -1 when there is none.
        int32_t keypoint = -1;
    };

    // Where a part's data live in the archive and whether memory holds them. A part made in
    // memory is loaded and modified (written at the next save); a part named by a document is
    // neither until its entry is read.
    struct PartState {
        // The element count recorded in the document; used while the data are not loaded.
        uint64_t count = 0;
        uint64_t entrySize = 0;
        uint64_t entryPosition = 0;
        bool loaded = true;
        bool modified = true;
    };

    struct Points : PartState {
        std::vector<Point> data;
        uint64_t elementCount() const { return loaded ? data.size() : count; }
        uint64_t dataSize() const { return loaded ? data.size() * sizeof(Point) : entrySize; }
        void load(const std::string& archive_path, const ProgressCallback& progress);
    };

    struct Projections : PartState {
        std::vector<Projection> data;
        uint64_t elementCount() const { return loaded ? data.size() : count; }
        uint64_t dataSize() const { return loaded ? data.size() * sizeof(Projection) : entrySize; }
        void load(const std::string& archive_path);
    };

    struct Tracks : PartState {
        // One element per track, in track order.
        ColorArray colors;
        uint64_t elementCount() const { return loaded ? colors.size() : count; }
        uint64_t dataSize() const {
            return loaded ? colors.size() * colors.elementSize() : entrySize;
        }
        void load(const std::string& archive_path, const ProgressCallback& progress);
    };

    // Opens the stored entry that starts at position in the archive at path and returns a stream
    // positioned at its data, or null when that is impossible. The archive layer installs it at
    // start-up; without it stored parts cannot be read.
    using EntryOpener =
        std::function<std::unique_ptr<std::istream>(const std::string& path, uint64_t position)>;
    static void setEntryOpener(EntryOpener opener);
    // Reads the "doc.xml" text of the archive at path and the size and position of each of its
    // entries (names folded to lower case). The archive layer installs it at start-up; it
    // throws that layer's errors when the archive cannot be opened.
    using IndexReader = std::function<void(
        const std::string& path, std::string& document, KeypointBlock::EntryIndex& index)>;
    static void setIndexReader(IndexReader reader);
    // The installed services, for the keypoint block archives that share them. Without an
    // installed service both throw file_io_error.
    static void readArchiveIndex(const std::string& path,
                                 std::string& document,
                                 KeypointBlock::EntryIndex& index);
    static std::unique_ptr<std::istream> openEntryAt(const std::string& path, uint64_t position);

    // An in-memory cloud: loaded and modified, so the next store writes it.
    PointCloud();
    // A stored cloud: nothing is read until load().
    explicit PointCloud(const std::string& archive_path);
    ~PointCloud() override;

    std::shared_ptr<Tracks> storedTracks() const;
    std::shared_ptr<Points> storedPoints() const;
    // Null when the map has no entry for the key.
    std::shared_ptr<Projections> storedProjections(uint32_t camera_key) const;
    // The stored part, loaded first when needed (throws what the load throws).
    std::shared_ptr<Tracks> tracks() const;
    std::shared_ptr<Points> points() const;
    // With keep false an unloaded entry is read into a fresh object and the stored one stays
    // unloaded, so passes over every camera do not keep all lists in memory.
    std::shared_ptr<Projections> projectionsByKey(uint32_t camera_key, bool keep) const;
    KeySet cameraKeys() const;
    bool hasProjections(uint32_t camera_key) const;

    uint64_t trackCount() const;
    double meanProjectionsPerTrack() const;
    uint64_t tracksDataSize() const;
    uint64_t pointsDataSize() const;
    uint64_t dataSize() const override;
    uint64_t unsavedDataSize() const override { return isModified() ? dataSize() : 0; }

    const std::vector<Band>& bands() const { return bands_; }
    int dataType() const { return data_type_; }
    void setBands(const std::vector<Band>& bands) { bands_ = bands; }
    void setDataType(int data_type) { data_type_ = data_type; }
    void clear();

    // Setters: each marks the cloud modified and notifies, except where noted.
    // The already installed object returns at once (no recount, no mark).
    void setPoints(const std::shared_ptr<Points>& points);
    void setTracks(const std::shared_ptr<Tracks>& tracks);
    // Always marks, even for the same list object.
    void setProjections(uint32_t camera_key, const std::shared_ptr<Projections>& projections);
    // Erases the entries present; marks nothing.
    void removeProjections(const KeySet& camera_keys);
    // Erases one entry; marks and notifies only when it was there.
    void removeProjections(uint32_t camera_key);

    int64_t countValidPoints() const;
    int64_t countSelectedPoints() const;
    int64_t validPointCount();
    int64_t selectedPointCount() const;
    void updateValidPointCount();
    void updateSelection();
    void notifySelectionChanged();
    // The process-wide listeners of selection changes, called in registration order.
    using SelectionListener = std::function<void(PointCloud*)>;
    static int addSelectionListener(SelectionListener listener);
    static void removeSelectionListener(int id);

    static void compactPoints(std::vector<Point>& points);
    static void compactProjections(std::vector<Projection>& projections);
    // By track index as unsigned numbers, so -1 sorts last; not stable.
    static void sortPoints(std::vector<Point>& points);
    static void sortProjections(std::vector<Projection>& projections);
    void sortByTrack();

    KeypointBlockList& keypointBlocks() { return keypoint_blocks_; }
    const KeypointBlockList& keypointBlocks() const { return keypoint_blocks_; }
    // Block archives that the next successful save deletes; new block archives never take
    // these names.
    std::vector<std::string> obsoleteKeypointFiles() const;
    void clearObsoleteKeypointFiles();
    // Whether every camera with projections has full keypoints in some block.
    bool allCamerasHaveKeypoints() const;
    // Drops every block; their archives are queued for deletion after the next save.
    void removeKeypoints();

    // Installs one unloaded part per entry that the archive document names and the archive's
    // index holds, taking data type and bands when the document has them. A rig plane is
    // resolved through the owning frame's chunk (std::runtime_error "Invalid camera id" when it
    // names no camera). A track or projection count larger than its entry could hold is
    // rejected as "Invalid document".
    // Adds the keypoint blocks it names, confined to the archive's folder, and returns their
    // paths. The modified
    // flag is left to the caller, who clears it once the whole document is read.
    std::vector<std::string> installStoredParts(const PointCloudDocument& document,
                                                const KeypointBlock::EntryIndex& index);

    // --- Archive ---
    // Reads the archive's document once: one unloaded part per entry it names. The loaded flag
    // stays clear after a failure, so the next access tries again.
    void load() override;
    // Saves to the archive path, or into a new "point_cloud" folder of the owner frame.
    // null_frame without a frame; file_io_error "Can't create point cloud folder" when the
    // frame has no folder.
    void store() override;
    // Writes the whole archive at path when anything changed since it was written there; the
    // frame (may be null) chooses the document version. On failure the old archive, the flags
    // and the entry positions stay as they were.
    void save(const std::string& path,
              const std::shared_ptr<Frame>& frame,
              const ProgressCallback& progress);
    void saveArchive(const std::string& path, const ProgressCallback& progress);

    // --- Copies ---
    // An independent copy, written to path when path is not empty. With keypoints the copy
    // gets its own blocks: stored blocks are copied as files beside path, blocks in memory are
    // written there (or copied in memory for an empty path).
    static std::shared_ptr<PointCloud> copy(PointCloud& source,
                                            const std::string& path,
                                            bool with_keypoints,
                                            const ProgressCallback& progress);
    // The copy placed in a new "point_cloud" folder of target (in memory when target has no
    // folder) and installed as its point cloud; null_point_cloud when no copy came back.
    static std::shared_ptr<PointCloud> cloneInto(PointCloud& source,
                                                 const std::shared_ptr<Frame>& target,
                                                 bool with_keypoints,
                                                 const ProgressCallback& progress);
    std::shared_ptr<Asset> clone(const std::shared_ptr<Frame>& target,
                                 int key,
                                 const ProgressCallback& progress) override;

    // --- Geometry ---
    // Principal axes (rows, largest spread first, row 2 = row 0 x row 1) of the valid finite
    // points inside the box; with remove_direction each point loses its component along d
    // first. The identity when no point takes part.
    matrix3x3<double> principalAxes(const bbox3<double>& box,
                                    const vector3<double>& d,
                                    bool remove_direction) const;
    // Maps every loaded point through the row-major 4 x 4 matrix: finite points with the
    // perspective division, directions through the upper 3 x 3 and normalised.
    void transformPoints(const matrix4x4<float>& m);
    // The extent of the valid finite points in output coordinates: inside the region when one
    // is given (any size component not 0), else from the 10th to the 90th percentile per
    // axis (empty for fewer than two points).
    bbox3<double> boundingBox(const CoordinateTransform& transform,
                              const oriented_bbox3<double>& region) const;
    bbox3<double> boundingBox(const matrix4x4<double>& transform,
                              const oriented_bbox3<double>& region) const;
    // One unit normal per point: the mean direction from the point towards the aligned
    // cameras that see it; (0, 0, 0) for points no aligned camera sees. Needs points and
    // projections sorted by track. null_frame when the owner frame is gone.
    void estimateNormals(const std::vector<Point>& points,
                         std::vector<vector3<float>>& normals) const;

    void preloadPoints(const ProgressCallback& progress);
    void preloadTracks(const ProgressCallback& progress);

    // Consistency pass: drops projections of vanished cameras, repairs out-of-range and
    // repeated track indices, disables points fewer than two aligned cameras see and removes
    // tracks with fewer than two projections. Prints one line per kind of change.
    void update(const ProgressCallback& progress);
    void removeCameras(const KeySet& camera_keys, const ProgressCallback& progress) override;
    void remapCameras(const std::map<int, int>& camera_keys) override;

    // True when empty, or when every track index is below track_count and strictly ascending.
    static bool checkProjectionIndices(const std::vector<Projection>& list, uint64_t track_count);
    static bool checkPointIndices(const std::vector<Point>& list, uint64_t track_count);
    // Sorts when needed and marks with -1 every record whose index is out of range or shared.
    static void repairPointIndices(std::vector<Point>& list,
                                   uint64_t track_count,
                                   uint64_t& invalid,
                                   uint64_t& multiple);
    static void repairProjectionIndices(std::vector<Projection>& list,
                                        uint64_t track_count,
                                        uint64_t& invalid,
                                        uint64_t& multiple);

    // One flag per track, non-zero removes; a vector of another length does nothing.
    void removeTracks(const std::vector<int>& flags);
    void removeSelectedTracks(bool invert = false);
    void removeInvalidPoints();
    // A new cloud with the listed tracks (distinct, below the source's track count), numbered
    // in list order. Throws std::invalid_argument for an index out of range or repeated.
    static std::shared_ptr<PointCloud> subset(const PointCloud& source,
                                              const std::vector<uint32_t>& track_list);

    // Adds another cloud's tracks, projections and points after this one's, moving its points
    // through transform. Recounts and marks the cloud modified, so the appended data are saved.
    void append(const PointCloud* other, const matrix4x4<double>& transform);
    // append, then joins tracks that share a keypoint of one photo.
    void merge(const PointCloud* other);

private:
    void markAndNotify();
    static std::shared_ptr<Tracks> renumberedTracks(const Tracks& tracks,
                                                    const std::vector<int32_t>& renumber,
                                                    uint64_t new_count);

    std::shared_ptr<Tracks> tracks_;
    std::shared_ptr<Points> points_;
    std::map<uint32_t, std::shared_ptr<Projections>> projection_map_;
    std::vector<Band> bands_;
    int data_type_ = 2;
    int64_t cached_valid_count_ = -1;
    int64_t cached_selected_count_ = 0;
    KeypointBlockList keypoint_blocks_;
    std::vector<std::string> obsolete_keypoint_files_;
};

// Registers the maker that gives frames read from a project their tie-point cloud, and the reader
// through which a chunk fits its region to the valid tie points.
void registerPointCloudMaker();

// Merges the projections of one camera (sorted by track) into per-track projection counts
// (sorted by track): counts of tracks seen get one more, new tracks enter with 1.
void mergeTrackCounts(std::vector<std::pair<uint32_t, uint32_t>>& counts,
                      const std::vector<PointCloud::Projection>& projections);

// The value at position k of the first n values once sorted ascending; reorders them.
float quickSelect(float* values, size_t n, size_t k);

}  // namespace quarvel
