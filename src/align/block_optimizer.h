#pragma once

#include "align/camera_block.h"
#include "align/sfm_problem.h"
#include "camera/calibration.h"
#include "camera/camera_transform.h"
#include "core/matrix.h"
#include "core/vector.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace quarvel {
namespace SFM {

// The derivatives of R·Rx(d0)·Ry(d1)·Rz(d2) by d0, d1, d2 at zero: R·[e_x]×, R·[e_y]×, R·[e_z]×.
struct RotationDerivatives {
    matrix3x3<double> d[3];
    void update(const matrix3x3<double>& r);
};

// R <- R·Rx(d0)·Ry(d1)·Rz(d2).
void applyRotationStep(matrix3x3<double>& r, const double* step);

// Points are stepped in compressed coordinates u = v·k·atan(|v|/k)/|v| (k = 1000), which keep
// far points from running away in one step; points at the origin map to themselves.
vector3<double> compressPoint(const vector3<double>& v);
void applyCompressedStep(vector3<double>& v, const double* step);
// Derivative of the point by its compressed coordinates at v; column i is the i-th vector.
void compressedPointDerivative(const vector3<double>& v, vector3<double> columns[3]);
// Two unit tangents of a direction: t2 = e_k × v normalised (e_k the axis along which v is
// smallest), t1 = v × t2.
void directionTangentBasis(const vector3<double>& v, vector3<double>& t1, vector3<double>& t2);
void applyDirectionStep(vector3<double>& v, double d0, double d1);

struct TransformProxy {
    std::int64_t block = -1;
    bool rotationFixed = false;
    bool translationFixed = false;
    bool scaleFixed = false;
    RotationDerivatives derivatives;
    matrix3x3<double> rotation;
    vector3<double> translation;
    double scale = 0;

    std::size_t parameterCount() const;
    // Identity, zero and 1, then whichever parts the block's estimate has.
    void init(const CameraBlock& block);
    void applyStep(const double* step);
};

struct AntennaProxy {
    std::int64_t block = -1;
    bool fixed = false;
    RotationDerivatives derivatives;
    matrix3x3<double> rotation;
    vector3<double> leverArm;

    std::size_t parameterCount() const { return fixed ? 0 : 6; }
    void setPose(const matrix3x3<double>& r, const vector3<double>& t);
    void applyStep(const double* step);
};

// The rig offset of a sensor's plane; part of the sensor's block.
struct OffsetProxy {
    std::int64_t block = -1;
    bool rotationFixed = false;
    bool translationFixed = false;
    RotationDerivatives derivatives;
    matrix3x3<double> rotation;
    vector3<double> translation;

    std::size_t parameterCount() const {
        return (rotationFixed ? 0 : 3) + (translationFixed ? 0 : 3);
    }
    void setPose(const matrix3x3<double>& r, const vector3<double>& t);
    void applyStep(const double* step);
};

struct SensorProxy {
    std::int64_t block = -1;
    Calibration calibration;
    OffsetProxy offset;
    // Bits 0 to 26, one per calibration parameter; a set bit makes it free.
    std::int32_t fitMask = 0;

    SensorProxy();
    // Spherical and cylindrical calibrations get no free coefficients.
    SensorProxy(const Calibration& calibration, std::int32_t mask);

    std::size_t calibrationParameterCount() const;
    std::size_t parameterCount() const {
        return calibrationParameterCount() + offset.parameterCount();
    }
    void applyStep(const double* step);
};

struct StationProxy {
    std::int64_t block = -1;
    bool fixed = false;
    // On its sphere the station keeps its distance from the centre (2 parameters): it fixes the
    // scale of a block without reference.
    bool onSphere = false;
    vector3<double> centre;
    double radius = 0;
    vector3<double> u;
    vector3<double> v;
    vector3<double> position;

    std::size_t parameterCount() const { return fixed ? 0 : (onSphere ? 2 : 3); }
    void setDistanceConstraint(bool on_sphere, const vector3<double>& centre);
    void updateTangentBasis();
    void applyStep(const double* step);
};

struct CameraProxy {
    std::int64_t block = -1;
    std::int32_t antenna = -1;
    std::int32_t station = -1;
    bool fixed = false;
    RotationDerivatives derivatives;
    // Block frame to camera body: a point X is at R·(X - P) in the body frame.
    matrix3x3<double> rotation;

    std::size_t parameterCount() const { return fixed ? 0 : 3; }
    void setRotation(const matrix3x3<double>& r);
    void applyStep(const double* step);
};

struct ImageProxy {
    std::int64_t block = -1;
    std::int32_t camera = -1;
    std::int32_t sensor = -1;
    bool rotationRateFixed = false;
    bool translationRateFixed = false;
    RollingShutter rollingShutter;

    std::size_t parameterCount() const {
        return (rotationRateFixed ? 0 : 3) + (translationRateFixed ? 0 : 3);
    }
    void setRollingShutter(const RollingShutter& rs) { rollingShutter = rs; }
    void applyStep(const double* step);
};

struct ControlPointProxy {
    std::int64_t block = -1;
    vector3<double> position;
    bool fixed = false;
    bool atInfinity = false;

    std::size_t parameterCount() const { return fixed ? 0 : (atInfinity ? 2 : 3); }
    void setPosition(const vector3<double>& p) { position = p; }
    void applyStep(const double* step);
    void positionDerivative(vector3<double> columns[3]) const;
    void tangentBasis(vector3<double>& t1, vector3<double>& t2) const;
};

// A tie point or tie direction: the index of a point of the block, whose coordinates stay there.
struct PointProxy {
    std::uint32_t index = 0;
};
struct LineProxy {
    std::uint32_t index = 0;
};

// Per-coefficient steps worth about one pixel at the edge of the image region, in the layout of
// a calibration: the scale of the weights that tie calibrations to their initial values.
Calibration calibrationParameterSteps(const Calibration& calibration, const double region[4]);

// Whether a camera can project a point given in its own frame: frame and fisheye cameras (codes
// 0 to 3) see only points in front of their plane (z > 0); the all-around codes see every
// direction.
bool cameraSees(const Calibration& calibration, const vector3<double>& point_in_camera);
// The error, in pixels on each axis, of an observation whose point the camera cannot project (see
// cameraSees) or whose projection overflows: more than any point inside the image could be off,
// so the optimiser never trades a visible position for it and the outlier filters drop it.
double unseenPointError(const Calibration& calibration);

// The error of an observation at a block point in a block image, in pixels, without weight; a
// point the camera cannot project gets unseenPointError on both axes.
vector2<double> reprojectionError(const vector3<double>& point,
                                  const vector2<double>& measured,
                                  bool at_infinity,
                                  const RollingShutter& rolling_shutter,
                                  const Camera& camera,
                                  const Sensor& sensor,
                                  const Station& station);

// The bundle adjustment of one CameraBlock: cameras, stations, antennas, sensors, rolling
// shutters, control points and tie points as blocks of the sparse Levenberg-Marquardt solver,
// with reference, projection and scale-bar terms between them. Built on a block, run once
// (run or estimateTransform), destroyed. The block must outlive it and stay untouched by others
// during the run; tie-point positions change in place with each accepted step.
class BlockOptimizer final : public Problem {
public:
    struct Settings {
        int verbosity = 1;
        double tolerance = 1e-6;
        int maxIterations = 10;
        // Robust loss of tie-point projections: 0 none, 1 Huber, 2 Cauchy.
        int lossKind = 0;
        double lossScale = 1.0;
        double projectionWeight = 1.0;
        bool fitSensorReference = false;
        bool computeCovariance = false;
        bool fitRollingShutter = false;
    };

    struct AntennaReference {
        std::int32_t antenna = -1;
        vector3<double> referenceOffset;
        matrix3x3<double> referenceRotation;
        vector3<double> offsetWeights;
        vector3<double> angleWeights;
        bool used = false;
    };
    // Ties the basic coefficients of a calibration to reference values; `weights` holds one
    // weight per coefficient at that coefficient's place.
    struct SensorReference {
        std::int32_t sensor = -1;
        Calibration referenceValues;
        Calibration weights;
    };
    struct Reference {
        std::int32_t index = -1;
        vector3<double> position;
        matrix3x3<double> weight;
    };
    struct RotationReference {
        std::int32_t camera = -1;
        // 1 yaw, pitch, roll; 2 omega, phi, kappa; anything else reads zero angles.
        std::int32_t convention = 0;
        double angles[3] = {0, 0, 0};
        double angleWeights[3] = {0, 0, 0};
        matrix3x3<double> frame;
    };
    struct Projection {
        // The image's index in the block, mapped through imageIndex when evaluated.
        std::int32_t image = -1;
        std::int32_t controlPoint = -1;
        float x = 0;
        float y = 0;
        double weight = 0;
    };
    struct Scalebar {
        std::int32_t end0 = -1;
        std::int32_t end1 = -1;
        // 0 control point proxy, 1 station proxy.
        std::int32_t kind0 = 0;
        std::int32_t kind1 = 0;
        double length = 0;
        double weight = 0;
    };

    // Parameter-block kinds of the A blocks.
    enum Kind : std::int32_t {
        kTransform = 0,
        kAntenna = 1,
        kSensor = 2,
        kStation = 3,
        kCamera = 4,
        kImage = 5,
        kControlPoint = 6,
    };

    explicit BlockOptimizer(CameraBlock* aligner);
    ~BlockOptimizer() override;

    // Full adjustment with the reference transform held. False when no camera is aligned or the
    // solver fails; nothing is written back then (tie points keep the last accepted step).
    bool run(const Settings& settings, Progress* progress);
    // Fits the flagged parts of the block's reference transform to the references, with the
    // cameras, stations, sensors and images held.
    bool estimateTransform(const Settings& settings, Progress* progress);

    void buildParameterBlocks();

    // Problem.
    std::size_t blockCountA() const override { return parameterBlocks.size(); }
    std::size_t blockCountB() const override { return points.size() + lines.size(); }
    std::size_t blockSize(std::size_t block) const override;
    std::size_t residualCountA(std::size_t term) const override;
    std::size_t residualCountB(std::size_t, std::size_t) const override { return 2; }
    void termsA(std::vector<std::size_t>& terms) const override;
    void termsB(std::size_t point, std::vector<std::size_t>& terms) const override;
    void termBlocksA(std::size_t term, std::vector<std::size_t>& blocks) const override;
    void termBlocksB(std::size_t point,
                     std::size_t term,
                     std::vector<std::size_t>& blocks) const override;
    void evaluateA(std::size_t term,
                   double* cost,
                   double* residuals,
                   double* jacobian) const override;
    void evaluateB(std::size_t point,
                   std::size_t term,
                   double* cost,
                   double* residuals,
                   double* jacobian) const override;
    double cost(const double* step) override;
    void applyStep(const double* step) override;

    // The proxies of the camera side; `cost` evaluates on stepped copies of them.
    struct Proxies {
        TransformProxy transform;
        std::vector<AntennaProxy> antennas;
        std::vector<SensorProxy> sensors;
        std::vector<StationProxy> stations;
        std::vector<CameraProxy> cameras;
        std::vector<ImageProxy> images;
        std::vector<ControlPointProxy> controlPoints;
    };

    Settings settings;
    Proxies proxies;
    std::vector<PointProxy> points;
    std::vector<LineProxy> lines;
    std::vector<AntennaReference> antennaReferences;
    std::vector<SensorReference> sensorReferences;
    std::vector<Reference> cameraReferences;
    std::vector<RotationReference> rotationReferences;
    std::vector<Reference> controlPointReferences;
    std::vector<Projection> controlPointProjections;
    std::vector<Scalebar> scalebars;
    std::vector<std::int32_t> antennaIndex;
    std::vector<std::int32_t> sensorIndex;
    std::vector<std::int32_t> stationIndex;
    std::vector<std::int32_t> cameraIndex;
    std::vector<std::int32_t> imageIndex;
    std::vector<std::int32_t> controlPointIndex;
    // The A blocks in the solver's order: (kind, proxy index).
    std::vector<std::pair<std::int32_t, std::int64_t>> parameterBlocks;
    CameraBlock* aligner;

    // The weighted error of one tie-point observation against a set of proxies.
    void tiePointResidual(const Proxies& p,
                          const Obs& observation,
                          const vector3<double>& point,
                          bool at_infinity,
                          double* cost,
                          double* residuals,
                          double* jacobian) const;

    // The term lists in numbering order.
    enum class TermList {
        Antenna,
        Sensor,
        CameraLocation,
        Rotation,
        ControlPointReference,
        Projection,
        Scalebar,
        None,
    };
    // The list an A term number falls in and its position there; None beyond the last list.
    std::pair<TermList, std::size_t> resolveTerm(std::size_t term) const;

private:
    // Evaluates A term `term` against p (the optimizer's own proxies or stepped copies).
    void evaluateTerm(const Proxies& p,
                      std::size_t term,
                      double* cost,
                      double* residuals,
                      double* jacobian) const;
    void walkStep(Proxies& p, const double* step) const;
    double tiePointCost(const Proxies& p, const double* step) const;
    // Values of the A blocks in a step vector.
    std::size_t stepSizeA() const;
    // The aligner point of a B block; false beyond the points and lines.
    bool alignerPoint(std::size_t point, std::uint32_t& index, bool& line) const;
    std::size_t jacobianLength(const Proxies& p, const Obs& observation, bool at_infinity) const;
    bool setUp(const Settings& settings, bool full);
};

}  // namespace SFM
}  // namespace quarvel
