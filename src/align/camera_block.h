#pragma once

#include "align/alignment_settings.h"
#include "align/sfm_problem.h"
#include "camera/calibration.h"
#include "camera/camera_transform.h"
#include "core/matrix.h"
#include "core/vector.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace quarvel {

class Chunk;
class PointCloud;
class ProgressCallback;

namespace SFM {

// GPS antenna offset of one sensor, in the camera axes (whose y and z point opposite to those of
// the antenna's own frame).
struct Antenna {
    std::uint64_t sensorKey = 0;
    vector3<double> location;
    matrix3x3<double> rotation = matrix3x3<double>::identityMatrix();
    vector3<double> referenceLocation;
    matrix3x3<double> referenceRotation = matrix3x3<double>::identityMatrix();
    // 1/accuracy of the offset along x, y, z (metres) and of yaw, pitch, roll (degrees).
    vector3<double> locationWeights;
    vector3<double> rotationWeights;
    bool fixed = false;
};

struct Sensor {
    std::uint32_t key = 0;
    Calibration calibration;
    // Valid image region xmin, ymin, xmax, ymax; empty until the sensor's photos are known.
    double imageRegion[4] = {1.7976931348623157e308,
                             1.7976931348623157e308,
                             -1.7976931348623157e308,
                             -1.7976931348623157e308};
    // This sensor's plane relative to the rig master (identity and zero for a master sensor).
    matrix3x3<double> planeRotation = matrix3x3<double>::identityMatrix();
    vector3<double> planeLocation;
    std::vector<int> covarianceParams;
    std::vector<double> covariance;
    bool initialized = false;
    bool planeRotationFixed = false;
    bool planeLocationFixed = true;
    bool calibrationFixed = false;
    // One bit per calibration parameter to estimate: 0 f, 1-2 cx cy, 3-4 b1 b2, 5-8 k1..k4,
    // 9-12 p1..p4, 13-14 the two further radial terms, 15-26 the Ebner terms after the first.
    std::uint32_t fitFlags = 0;
};

// One projection centre, shared by the cameras of a station group.
struct Station {
    std::int64_t key = -1;
    vector3<double> center;
    bool positioned = false;
    bool fixed = false;
};

// One orientation (the master camera of a rig).
struct Camera {
    // Chunk-to-camera rotation; all zero while not aligned.
    matrix3x3<double> rotation = matrix3x3<double>();
    std::uint64_t antennaIndex = 0;
    std::uint64_t stationIndex = 0;
    std::int32_t key = -1;
    bool aligned = false;
    bool fixed = false;
    bool hasLocationReference = false;
    vector3<double> referenceLocation;
    matrix3x3<double> locationWeight = matrix3x3<double>();
    bool hasRotationReference = false;
    vector3<double> referenceAngles;
    vector3<double> rotationWeights;
    matrix3x3<double> referenceFrame = matrix3x3<double>::identityMatrix();
    // 1 yaw-pitch-roll, 2 omega-phi-kappa.
    std::int32_t angleConvention = 1;
};

// One photo.
struct Image {
    RollingShutter rollingShutter;
    std::uint64_t cameraIndex = 0;
    std::uint64_t sensorIndex = 0;
    std::int32_t key = -1;
    // Rotation rate and translation rate held.
    bool rollingShutterFixed[2] = {true, true};
};

// One marker in one frame.
struct ControlPoint {
    struct Projection {
        std::uint64_t image = 0;
        vector2<double> point;
        double weight = 0;
    };

    vector3<double> position;
    std::vector<Projection> projections;
    bool triangulated = false;
    bool isDirection = false;
    bool hasReference = false;
    // An accuracy of 0 made the weight matrix singular; it is stored all zero and the point is
    // held at its position.
    bool singularWeight = false;
    vector3<double> referenceLocation;
    matrix3x3<double> locationWeight = matrix3x3<double>();
};

struct Scalebar {
    std::int32_t index1 = -1;
    std::int32_t index2 = -1;
    // 0 the end is a control point, 1 a station.
    std::int32_t kind1 = 0;
    std::int32_t kind2 = 0;
    double distance = 0;
    double weight = 0;
};

// One tie-point observation in the sensor's pixel frame; residuals are divided by size when it
// is not zero.
struct Obs {
    std::uint32_t image = 0;
    std::uint32_t track = 0;
    float x = 0;
    float y = 0;
    float size = 0;
};

struct Track {
    std::uint32_t id = 0;
};

struct Point {
    // A unit direction when isDirection is set.
    vector3<double> position;
    double pixelSize = 0;
    std::uint32_t track = 0;
    bool isDirection = false;
    // Bit 0: the position is known. Bit 1: excluded from adjustment.
    std::uint32_t flags = 0;
};

enum : std::uint32_t { kPointValid = 1u, kPointExcluded = 2u };

}  // namespace SFM

// Compares observations by track, then image (as unsigned 32-bit values): -1, 0 or 1. The order
// of obs within a block and the order pair alignment relies on.
int compareObservations(const SFM::Obs& a, const SFM::Obs& b);

// Matches between two cameras of a chunk: (smaller key, larger key) to the number of projection
// pairs the two share in one track.
using CameraMatchCounts = std::map<std::pair<std::uint32_t, std::uint32_t>, std::int32_t>;

// "f …, cx …, cy …, k1 …, k2 …, k3 …" on the standard output.
void printCalibration(const Calibration& calibration);

// One photo-alignment problem in plain arrays that refer to each other by index and to the
// document by key. Belongs to the thread that aligns it; not locked.
struct CameraBlock {
    // Tie-point maintenance. Each returns how many points it invalidated.
    // Rebuilds points: one invalid point per non-empty track, ascending by track.
    void initPointsFromTracks();
    void invalidateAllPoints();
    // Points with fewer than n observations in aligned cameras.
    std::size_t removeWeakPoints(std::size_t n);
    // Points with fewer than two usable observations, and finite points whose usable
    // observations all come from one station through sensors with a fixed plane location.
    std::size_t removeUnanchoredPoints();
    // Two-view points whose cameras share no point of three or more views, no station and are
    // not one camera.
    std::size_t removeUnsupportedPairPoints();
    // Points behind a frame or fisheye photo that sees them.
    std::size_t removePointsBehindCameras();
    // Images of unaligned cameras or uninitialised sensors lose their rolling-shutter motion.
    void resetUnusableImages();
    // Points valid in both blocks, matched by global track id.
    std::size_t countCommonValidPoints(const CameraBlock& other) const;

    // Tracks and triangulation.
    // Sorts the batch and appends its runs of two or more observations of one id as tracks;
    // single observations go to fre.
    void addTracks(std::vector<SFM::Obs>& batch);
    // Places every point that is neither valid nor fixed from its usable rays when all of them
    // reproject within threshold (normalised pixels); returns how many became valid. A track
    // pointing past obs raises memory_error "Out of range residual index" after the loop.
    std::size_t triangulatePoints(double threshold);
    // Positions every control point with two or more usable rays: a direction when all come
    // from one station, else the triangulated point.
    void triangulateControlPoints();
    // Size of one pixel at each valid point, in chunk units.
    void updatePointPixelSizes();

    // Pair alignment from the tie points two images share: the pose (or, for two photos of one
    // station, the rotation) of image b in the frame of image a, with its score; -1 when the
    // pair is unusable.
    int alignPair(std::uint64_t a,
                  std::uint64_t b,
                  matrix3x3<double>& rotation,
                  vector3<double>& centre,
                  const AlignmentSettings& settings) const;
    int alignRotationPair(std::uint64_t a,
                          std::uint64_t b,
                          matrix3x3<double>& rotation,
                          const AlignmentSettings& settings) const;

    // Optimisation runs and filters.
    // Folds antennas of one sensor key into one, weighted by how many cameras use each.
    void mergeAntennas();
    // One bundle adjustment of the block with the reference transform held.
    bool optimize(int max_iterations,
                  int loss_kind,
                  bool adaptive_fitting,
                  bool fit_rolling_shutter,
                  bool verbose,
                  double tolerance,
                  double loss_scale,
                  SFM::Progress* progress);
    // sigma0 and the calibration covariance of every sensor, without adjusting.
    bool estimateCovariance();
    // Fits the reference transform (and antennas, control points) to the references.
    bool optimizeStructure();
    // Points with an observation beyond threshold (normalised pixels, strictly).
    std::size_t removeFarPoints(double threshold);
    // Finite points whose weakest direction carries less than threshold of the total strength.
    std::size_t removeInaccuratePoints(double threshold);
    double rmsReprojectionError() const;
    // Triangulates new points and drops those that no longer fit; returns added minus removed.
    std::int64_t addPoints(const AlignmentSettings& settings, double threshold);
    std::size_t removeBadPoints(const AlignmentSettings& settings, double threshold);
    void retriangulatePoints(const AlignmentSettings& settings);

    // Chunk transform and block transforms.
    // The similarity from block to world coordinates from camera and marker references, or only
    // the scale from scale bars.
    void estimateChunkTransform();
    void updateReferenceTransform();
    // Maps positioned station centres and aligned camera rotations by t.
    void transform(const matrix4x4<double>& t);

    // The alignment driver.
    // Chooses and places the initial pair of photos; false when none can be aligned.
    bool selectInitialPair(const AlignmentSettings& settings, CameraAdditions& additions);
    // One growth cycle: resects every camera and sensor that can be oriented from the points
    // known so far and accepts the strong results. accept_threshold 0 is computed.
    bool addCameras(const AlignmentSettings& settings,
                    CameraAdditions& additions,
                    std::uint64_t& accept_threshold);
    bool addCamerasOnce(const AlignmentSettings& settings);
    // Up to five passes of pruning, adjustment and point update.
    void optimizeAndFilter(int iterations,
                           bool sigma_filtering,
                           const AlignmentSettings& settings,
                           SFM::Progress* progress,
                           double threshold);
    // Unaligns cameras with two or fewer supporting observations, and stations no aligned
    // camera uses.
    void removeWeakCameras(bool verbose);
    // Aligns the block incrementally from an initial pair or from its aligned cameras.
    bool alignCameras(const AlignmentSettings& settings, SFM::Progress* progress);
    void reoptimize(const AlignmentSettings& settings, SFM::Progress* progress);

    // Building from a chunk (the cameras with these keys, their sensors, stations, antennas and
    // references, the chunk's markers and scale bars) and adding further cameras without
    // references. Both only read the document.
    void loadChunk(const std::shared_ptr<Chunk>& chunk, const std::set<std::uint32_t>& keys);
    void addChunkCameras(const std::shared_ptr<Chunk>& chunk, const std::set<std::uint32_t>& keys);
    // Tie-point observations of the block's images, grouped into tracks by global track id;
    // points are emptied.
    void loadObservations(const std::shared_ptr<Chunk>& chunk);
    // loadObservations, one point per track, then the chunk's valid tie-point positions.
    void loadTiePoints(const std::shared_ptr<Chunk>& chunk);
    // Keeps the observations and adds those of the images of these camera keys.
    void loadMoreObservations(const std::shared_ptr<Chunk>& chunk,
                              const std::set<std::uint32_t>& keys);

    // Writing the results back by key; keys gone from the chunk are skipped.
    void applyToChunk(const std::shared_ptr<Chunk>& chunk) const;
    void applyChunkTransform(const std::shared_ptr<Chunk>& chunk) const;
    // The tie points of the tracks the block holds are replaced by its valid points; the
    // chunk's points of other tracks stay.
    void applyPointsToChunk(const std::shared_ptr<Chunk>& chunk) const;

    // Entries of the alignment tasks, reporting through the program's progress callback.
    bool alignCameras(const AlignmentSettings& settings, const ProgressCallback& progress);
    void reoptimize(const AlignmentSettings& settings, const ProgressCallback& progress);
    std::pair<bool, double> alignMerged(const AlignmentSettings& settings,
                                        const ProgressCallback& progress);
    // Always fits rolling shutter.
    void optimize(int max_iterations,
                  int loss_kind,
                  bool adaptive_fitting,
                  bool verbose,
                  const ProgressCallback& progress,
                  double tolerance,
                  double loss_scale);

    // Merging separately aligned blocks: appends one block's sensors, stations, cameras, images
    // and antennas mapped by t; folds the copies of one sensor key into one sensor; optimises the
    // merged block and reports whether its RMS error stays below the model threshold.
    void appendBlock(const CameraBlock& block, const matrix4x4<double>& t);
    void mergeSensors();
    std::pair<bool, double> alignMerged(const AlignmentSettings& settings, SFM::Progress* progress);
    // The similarity mapping the other block's frame onto this one's from the valid finite points
    // both hold for one track, each allowed modelThreshold times this block's pixel size at the
    // point; returns the inliers of the fit, 0 when none was found.
    std::size_t alignToBlock(const CameraBlock& other,
                             matrix4x4<double>& t,
                             const AlignmentSettings& settings) const;
    // Resects, for a moment, the chunk's cameras that share matches with an aligned camera of the
    // block, triangulates the tie points again with their observations, then drops those cameras
    // and keeps the improved points. Afterwards obs and fre may name images past the end of
    // `images`; every lookup checks the index.
    void extendWithNeighbours(const std::shared_ptr<Chunk>& chunk,
                              const CameraMatchCounts& counts,
                              const AlignmentSettings& settings);

    // Positions of the valid points that are not directions, in point order.
    void finitePointPositions(std::vector<vector3<double>>& out) const;

    // Writes the block's sizes and memory use.
    void printMemoryUsage() const;

    // The observations of a point's track, [begin, end) in obs, clipped to obs; empty for a track
    // that does not exist.
    struct ObservationRange {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
    };
    ObservationRange observations(const SFM::Point& point) const;

    // True when the image's camera is aligned and its sensor initialised (indices checked).
    bool usableImage(std::uint64_t image) const;

    std::vector<SFM::Antenna> antennas;
    std::vector<SFM::Sensor> sensors;
    std::vector<SFM::Station> stations;
    std::vector<SFM::Camera> cameras;
    std::vector<SFM::Image> images;
    std::vector<SFM::ControlPoint> controlPoints;
    std::vector<SFM::Scalebar> scalebars;
    std::vector<SFM::Track> tracks;
    // The observations of track t are obs[ofs[t]] up to, not including, obs[ofs[t + 1]].
    std::vector<std::uint64_t> ofs;
    std::vector<SFM::Obs> obs;
    // Observations of tracks seen in one image only.
    std::vector<SFM::Obs> fre;
    std::vector<SFM::Point> points;
    vector3<double> chunkTranslation;
    matrix3x3<double> chunkRotation = matrix3x3<double>::identityMatrix();
    double chunkScale = 1.0;
    bool hasChunkTranslation = false;
    bool hasChunkRotation = false;
    bool hasChunkScale = false;
    double tiePointWeight = 1.0;
    double sigma0 = 0;
};

// The robust similarity behind CameraBlock::alignToBlock for explicit lists: source i goes with
// target i; pairs in which either point is invalid are left out. Prints its progress lines.
std::size_t alignPointSets(const CameraBlock& block,
                           matrix4x4<double>& t,
                           const std::vector<SFM::Point>& sources,
                           const std::vector<SFM::Point>& targets,
                           const std::vector<double>& tolerances,
                           const AlignmentSettings& settings);

}  // namespace quarvel
