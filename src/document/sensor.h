#pragma once

#include "camera/calibration.h"
#include "camera/vignetting.h"
#include "core/matrix.h"
#include "core/vector.h"
#include "document/band.h"
#include "document/chunk_object.h"
#include "document/element_list.h"

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace quarvel {

// A calibration group of photos: the image size, lens and pixel size shared by cameras of one
// body and setting, their calibrations and, for multi-camera rigs, the plane of this sensor
// relative to its master. Rigs are one level deep: a master with slave sensors. Owned by its
// chunk; fields are guarded by the sensor type lock.
class Sensor : public ChunkObject {
public:
    static constexpr int kType = 17;

    // Radiometric settings applied when photos of this sensor are loaded.
    struct Radiometry {
        bool rolling_shutter = false;  // estimate rolling-shutter motion for its cameras
        bool normalize_sensitivity = false;
        bool normalize_to_float = false;
        std::vector<double> black_level;  // per band
        std::vector<double> sensitivity;  // per band
        Vignetting vignetting;
    };

    // The plain settings of a sensor, copied whole.
    struct Record {
        int type = 1;  // camera model: 1 frame, 2 fisheye, 4 spherical, ...
        uint64_t width = 0;
        uint64_t height = 0;
        double focal_length = 0;  // millimetres
        double pixel_width = 0;   // millimetres
        double pixel_height = 0;  // millimetres
        bool film = false;        // scanned film photos, which carry fiducial marks
        int layer_index = 0;      // band group of multi-layer photos
        std::vector<Band> bands;
    };

    // The offset of the GPS/INS antenna from the camera: measured (reference) values with their
    // accuracies, the values estimated by alignment, and whether alignment may change it.
    struct Antenna {
        vector3<double> location;  // estimated
        vector3<double> rotation;  // estimated yaw, pitch, roll in degrees
        vector3<double> reference_location;
        vector3<double> reference_rotation;
        vector3<double> location_accuracy{0.05, 0.05, 0.05};  // metres
        vector3<double> rotation_accuracy{2, 2, 2};           // degrees
        bool has_location = false;
        bool has_rotation = false;
        bool fixed = true;
    };

    Sensor(const std::shared_ptr<Chunk>& chunk, int key);

    // The plain settings below are written by their users without notification.
    Record record() const;
    // Replaces the plain settings; announces 0x100.
    void setRecord(const Record& record);
    // The camera model code (Object::type is the document type code).
    int sensorType() const;
    // A new code discards the user calibration (resetUserCalibration); an equal one does nothing.
    void setType(int type);
    uint64_t width() const;
    uint64_t height() const;
    void setResolution(uint64_t width, uint64_t height);
    double pixelWidth() const;
    double pixelHeight() const;
    void setPixelSize(double width, double height);
    double focalLength() const;
    void setFocalLength(double focal_length);
    bool film() const;
    void setFilm(bool film);
    std::vector<Band> bands() const;
    void setBands(const std::vector<Band>& bands);
    int layerIndex() const;
    void setLayerIndex(int layer);
    // A camera has a sensor when its pointer is set and the sensor is valid; every sensor is.
    bool isValid() const { return true; }

    // The adjusted calibration, estimated by alignment; a copy whatever hasCalibration says.
    Calibration adjustedCalibration() const;
    bool hasCalibration() const;
    // Stores it with its distortion limit recomputed; announces 0x100.
    void setCalibration(const Calibration& calibration);
    // Clears the adjusted calibration flag; announces 0x100 only when one was set.
    void resetCalibration();
    // While set, the adjusted calibration is ignored and the initial one is used.
    bool fixedCalibration() const;
    void setFixedCalibration(bool fixed);
    // The calibration in effect: the adjusted one unless fixed or absent, else the initial one.
    Calibration calibration() const;

    // The initial calibration given by the user or taken from photo metadata.
    bool hasUserCalibration() const;
    // A copy of the stored user calibration whatever hasUserCalibration says.
    Calibration userCalibration() const;
    // Stores it with its distortion limit recomputed; announces 0x200.
    void setUserCalibration(const Calibration& calibration);
    // Announces 0x200, always.
    void resetUserCalibration();
    // The starting calibration of a type: the nominal focal length and pixel size in pixels for
    // frame and fisheye sensors (a 50 mm lens on a full frame when they are unknown), one turn
    // across the image for the all-around types; f is never 0, inf or NaN.
    Calibration defaultCalibration(int type) const;
    // The user calibration when it has the sensor's type, else the default one.
    Calibration initialCalibration() const;
    // True when an initial focal length is known: always for the all-around types, for frame
    // and fisheye sensors when focal length and pixel size are known.
    bool isPrecalibrated() const;

    // Covariance of the adjusted calibration; two empty lists when none is set.
    bool hasCovariance() const;
    Calibration::Covariance covariance() const;
    // Announces 0x100.
    void setCovariance(const Calibration::Covariance& covariance);
    // Announces 0x100 only when one was set.
    void resetCovariance();

    Radiometry radiometry() const;
    bool rollingShutterEnabled() const;
    // Announces 0x100 when it changes.
    void setRollingShutterEnabled(bool enabled);
    bool normalizeSensitivity() const;
    bool normalizeToFloat() const;
    // Both announce 0x1000 when they change.
    void setNormalizeSensitivity(bool normalize);
    void setNormalizeToFloat(bool normalize);
    std::vector<double> blackLevel() const;
    bool hasBlackLevel() const;
    // Announces 0x1000, always; an empty list removes it.
    void setBlackLevel(const std::vector<double>& levels);
    void resetBlackLevel() { setBlackLevel({}); }
    std::vector<double> sensitivity() const;
    bool hasSensitivity() const;
    // Announces 0x1000, always; an empty list removes it.
    void setSensitivity(const std::vector<double>& values);
    void resetSensitivity() { setSensitivity({}); }
    Vignetting vignetting() const;
    bool hasVignetting() const;
    // Announces 0x400.
    void setVignetting(const Vignetting& vignetting);
    // Announces 0x400 only when there was one.
    void resetVignetting();

    Antenna antenna() const;
    // Announces 0x4000.
    void setAntenna(const Antenna& antenna);

    bool hasPlaneRotation() const;
    bool hasPlaneLocation() const;
    bool hasPlaneOffset() const { return hasPlaneRotation() && hasPlaneLocation(); }
    matrix3x3<double> planeRotation() const;
    vector3<double> planeLocation() const;
    // Both announce 0x800.
    void setPlaneRotation(const matrix3x3<double>& rotation);
    void setPlaneLocation(const vector3<double>& location);
    // Clear the has-flag (the value stays); announce 0x800 only when it was set.
    void resetPlaneRotation();
    void resetPlaneLocation();
    // Whether alignment leaves the plane offset alone.
    bool planeRotationFixed() const;
    bool planeLocationFixed() const;
    void setPlaneRotationFixed(bool fixed);
    void setPlaneLocationFixed(bool fixed);
    // [plane rotation | plane location; 0 0 0 1], whatever the has-flags say.
    matrix4x4<double> planeTransform() const;

    // The master sensor; this sensor itself when it has none.
    std::shared_ptr<Sensor> master() const;
    int masterKey() const;
    KeySet slaveKeys() const;
    bool isMaster() const { return masterKey() == key(); }
    bool isSlave() const { return masterKey() != key(); }
    // m is the new master; this sensor or empty means none. Throws "Can't set slave sensor as
    // master" / "Can't set master sensor as slave" with nothing changed. Announces 0x2000 on
    // this sensor when the master changed.
    void setMaster(const std::shared_ptr<Sensor>& m);
    // The slaves of this sensor in ascending key order. null_chunk when the owner chunk is gone.
    std::vector<std::shared_ptr<Sensor>> slaves() const;
    // The rig: master first, then its slaves in ascending key order. null_chunk when the owner
    // chunk is gone.
    std::vector<std::shared_ptr<Sensor>> planes() const;
    // The master's key and its slaves' keys.
    KeySet planeKeys() const;
    // Position of this sensor among planes(); 0 when absent.
    int planeIndex() const;
    // The image layers that the rig's planes read.
    std::set<int> layerIndices() const;
    // (layer, channel within it) of the chunk's primary channel on this rig; (first layer, -1)
    // while the chunk has none. null_chunk when the owner chunk is gone.
    std::pair<int, int> primaryLayer() const;
    // The bands of the rig in ascending layer order (a later plane on one layer replaces an
    // earlier one).
    std::vector<Band> allBands() const;

    // Keys of the chunk's fiducial markers that belong to this sensor. null_chunk without chunk.
    KeySet fiducials() const;
    // [xmin, ymin, xmax, ymax] of the fiducials' reference locations on the film; inverted
    // (+max, +max, -max, -max) when none has a location.
    std::array<double, 4> fiducialRegion() const;
    // The fiducial region of a film sensor, else [0, 0, width, height].
    std::array<double, 4> imageRegion() const;

    // Filter bits: 0x01 master, 0x02 slave, 0x04 film. Takes only the sensor type lock.
    bool matchesFlags(uint32_t flags) const;

    // Takes over everything but key, owner and rig links; no notification.
    void copyFrom(const Sensor& other);

private:
    Record record_;
    Radiometry radiometry_;
    Calibration user_calibration_;
    Calibration calibration_;
    Calibration::Covariance covariance_;
    bool has_user_calibration_ = false;
    bool has_calibration_ = false;
    bool has_covariance_ = false;
    bool fixed_calibration_ = false;
    Antenna antenna_;
    matrix3x3<double> plane_rotation_ = matrix3x3<double>::identityMatrix();
    vector3<double> plane_location_;
    bool has_plane_rotation_ = true;
    bool has_plane_location_ = true;
    bool plane_rotation_fixed_ = true;
    bool plane_location_fixed_ = true;
    std::weak_ptr<Sensor> master_;
    int master_key_ = -1;  // -1: no master
    KeySet slaves_;
};

}  // namespace quarvel
