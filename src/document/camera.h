#pragma once

#include "camera/calibration.h"
#include "camera/camera_transform.h"
#include "camera/vignetting.h"
#include "core/bbox.h"
#include "core/matrix.h"
#include "core/vector.h"
#include "document/chunk_object.h"
#include "document/element_list.h"
#include "image/meta_tag.h"
#include "image/typed_image.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quarvel {

class CameraGroup;
class Camera;
struct Mask;
struct Thumbnail;
struct FileInfo;
class ProgressCallback;
struct ImageInfo;
class MetaData;
class Sensor;

// The image file of a frame-level camera: its path, the layer of a multi-layer file and the
// photo's metadata. A plain value held by shared pointer; clone() copies the fields (the
// metadata object is copied, not shared).
//
// The meta handle is read and replaced under one process-wide photo lock: readers take a copy,
// writers change a copy and put it back with setMeta, so no reader sees a half-changed map. The
// other fields are set while the photo is built, before it is attached to a camera.
class Photo {
public:
    std::string path;
    int layer_index = 0;
    std::shared_ptr<MetaData> meta;
    // An encoded image (PNG) held in memory; when set, decoding reads it instead of the file.
    std::string image_data;

    std::shared_ptr<Photo> clone() const;

    // Stores the path with '/' separators.
    void setPath(const std::string& path);
    // A copy of the metadata (empty when there is none).
    MetaData metaData() const;
    // Replaces the metadata; the owning camera is not marked modified.
    void setMeta(const MetaData& meta);
    // File size and modification date into the metadata.
    void setFileInfo(const FileInfo& info);
    // The short read of a header's tags into the metadata.
    void readImageMeta(const MetadataMap& tags);

    // Fills the photo from a file: the canonical path, the layer, then the image size and tags
    // of the header (read from the file unless header has channels) and the file's size and date
    // (read unless info has a size) into the metadata. Earlier keys that are not rewritten stay.
    // False when the header or the file information cannot be read; path and layer are set.
    [[nodiscard]] bool open(const std::string& path,
                            int layer,
                            const ImageInfo& header,
                            const FileInfo& info);
    // The header of the photo's image without decoding pixels; zero size, data type 0 and every
    // channel role -1 when it cannot be read.
    ImageInfo readImageInfo() const;
    // The header's tags; empty when it cannot be read.
    MetadataMap imageTags() const;
    // Decodes the pixels into the wanted layout (an empty one keeps the file's channels) and data
    // type (0 keeps the file's); an image without pixels when decoding fails. Nothing is cached.
    any_image image(const ChannelLayout& layout,
                    int data_type,
                    const ProgressCallback& progress) const;
    // As image, asking the reader for a fast reduced decode where the format has one.
    any_image previewImage(const ChannelLayout& layout,
                           int data_type,
                           const ProgressCallback& progress) const;
    // Keeps the image in memory as PNG; an image without pixels makes the photo read its file.
    void setImage(const typed_image<unsigned char>& image);

    // "Exif/Orientation", 0 when absent.
    int orientation() const;
    // The file name, with " [n]" (n = layer + 1) for layers after the first.
    std::string defaultLabel() const;

    // The metadata queries of the photo, each under the photo lock.
    int imageWidth() const;
    int imageHeight() const;
    double focalLength() const;
    bool hasFocalLength() const;
    std::pair<double, double> pixelSize() const;
    Calibration calibration() const;
};

// The preview of a photo for the frame's thumbnails: the reader's fast reduced decode scaled
// down (never up) to fit max_width x max_height, aspect kept. Empty when the photo cannot be
// decoded.
std::shared_ptr<Thumbnail> makeThumbnail(const Photo& photo, int max_width, int max_height);

// A photo at chunk level: what is the same in every frame (label, sensor, group, rig links, the
// estimated transform, reference data, display orientation and rolling-shutter motion). Owned by
// its chunk. Sensor, group and rig links are guarded by the camera type lock; the transform,
// reference, orientation and rolling shutter are plain values read and written without it.
// Rigs are one level deep: a master camera with slave cameras, each slave moving with its
// master through its sensor's plane transform.
class CameraBase : public ChunkObject {
public:
    static constexpr int kType = 6;

    // Measured position and orientation of the camera, in the camera reference system.
    struct Reference {
        vector3<double> location;
        vector3<double> rotation;  // yaw, pitch, roll or omega, phi, kappa in degrees
        vector3<double> location_accuracy;
        vector3<double> rotation_accuracy;
        bool location_set = false;
        bool rotation_set = false;
        bool location_accuracy_set = false;
        bool rotation_accuracy_set = false;
        bool enabled = true;
    };

    CameraBase(const std::shared_ptr<Chunk>& chunk, int key);

    std::shared_ptr<Sensor> sensor() const;
    bool hasSensor() const { return sensor() != nullptr; }
    // Announces 0x8000, also for the same sensor.
    void setSensor(const std::shared_ptr<Sensor>& sensor);
    std::shared_ptr<CameraGroup> group() const;
    // Announces 0x2000, also for the same group.
    void setGroup(const std::shared_ptr<CameraGroup>& group);

    Reference reference() const;
    // Announces 0x400.
    void setReference(const Reference& reference);
    // Exif orientation code: 1 upright, 3 turned, 6 and 8 a quarter turn; 0 unset.
    int orientation() const;
    // Announces 0x200 when the code changes.
    void setOrientation(int orientation);
    void rotateLeft();
    void rotateRight();
    // The master's code.
    int effectiveOrientation() const;

    // Rolling-shutter motion; applies only while the sensor has the correction enabled.
    void setRollingShutter(const RollingShutter& rolling_shutter);
    void resetRollingShutter();
    bool hasRollingShutter() const;
    // The stored motion when the sensor corrects rolling shutter, else no motion.
    RollingShutter rollingShutter() const;

    // Values of the sensor, with the defaults of a camera without one.
    Calibration calibration() const;
    uint64_t imageWidth() const;
    uint64_t imageHeight() const;
    // xmin, ymin, xmax, ymax; an empty box (min above max) without a sensor.
    vector4<double> imageRegion() const;
    int sensorType() const;

    // The camera's own aligned flag (a slave's is not used; see hasTransform).
    bool hasOwnTransform() const;
    // The master's aligned flag. null_camera when a slave's master is gone.
    bool hasTransform() const;
    // The stored transform, rigid (meaningful while aligned).
    matrix4x4<double> storedTransform() const;
    // Stores the rigid part of transform (scale and shear dropped), aligns, announces 0x100.
    void setTransform(const matrix4x4<double>& transform);
    // Clears the estimate and the rolling shutter; announces 0x100 only when there was one.
    void resetTransform();
    // The master's transform when the master is aligned, else the identity.
    matrix4x4<double> masterTransform() const;
    // masterTransform times the sensor's plane transform; identity without a sensor.
    matrix4x4<double> transform() const;
    vector3<double> center() const;
    // Rigid chunk-to-camera matrix [Rᵀ | -Rᵀ c].
    matrix3x4<double> pose() const;
    // Has an estimate (a slave: its master has), a sensor, and the sensor's plane offset.
    bool isAligned() const;
    // Moves an aligned camera by a chunk-space transform and scales its rolling shutter.
    void applyTransform(const matrix4x4<double>& m);
    // Drops a transform holding an infinite or NaN value, with a message on standard output.
    void validateTransform();
    // The rigid transform a stored one keeps: rotation orthonormalised, last row 0 0 0 1.
    static matrix4x4<double> normalizeTransform(const matrix4x4<double>& transform);

    // The master; this camera itself (it must be held by a shared pointer) when it has none.
    std::shared_ptr<CameraBase> master() const;
    int masterKey() const;
    KeySet slaveKeys() const;
    // Same as slaveKeys.
    KeySet slaves() const { return slaveKeys(); }
    // The slave cameras in key order. null_chunk when the chunk is gone.
    std::vector<std::shared_ptr<CameraBase>> slaveCameras() const;
    bool isMaster() const { return masterKey() == key(); }
    bool isSlave() const { return masterKey() != key(); }
    // Throws "Can't set slave camera as master" / "Can't set master camera as slave" with
    // nothing changed; announces 0x4000 when the master changes.
    void setMaster(const std::shared_ptr<CameraBase>& m);

    // The layer of the camera's sensor; null_sensor without one.
    int layerIndex() const;
    int planeIndex() const;
    std::set<int> layerIndices() const;
    // The layer of the chunk's primary channel on the camera's rig; 0 without a sensor. Reads
    // the chunk's sensors, so it must not run under the chunk lock.
    int primaryLayer() const;
    // The keys of the whole rig: master and slaves.
    KeySet planeKeys() const;
    KeySet layerPlaneKeys(int layer) const;
    // The rig's cameras in the sensor's plane order, one per plane sensor.
    std::vector<std::shared_ptr<CameraBase>> planeCameras() const;
    std::vector<std::shared_ptr<CameraBase>> planes() const { return planeCameras(); }
    std::vector<std::shared_ptr<CameraBase>> layerPlaneCameras(int layer) const;
    std::vector<std::shared_ptr<CameraBase>> primaryLayerCameras() const;
    static KeySet masterKeys(const std::shared_ptr<Chunk>& chunk, const KeySet& keys);
    static KeySet planeKeys(const std::shared_ptr<Chunk>& chunk, const KeySet& keys);
    static std::vector<std::shared_ptr<CameraBase>> planeCameras(
        const std::shared_ptr<Chunk>& chunk, const KeySet& keys);
    uint64_t frameCount() const;

    // Also applied to the slave cameras of a rig master. null_chunk without a live chunk.
    void setEnabled(bool enabled) override;
    void setSelected(bool selected) override;

    // Filter bits, tested in the order 0x01 enabled, 0x04 selected, 0x08 master, 0x10 slave,
    // 0x02 aligned, 0x20 primary layer; the last reads chunk data and must not be evaluated
    // under the chunk lock.
    bool matchesFlags(uint32_t flags) const;

    // Takes over label, flags, metadata, transform, reference, orientation and rolling shutter;
    // not the sensor, group or rig links.
    void copyFrom(const CameraBase& other);

    // --- View geometry; each call builds its own CameraTransform ---

    // Transform, calibration, rolling shutter and region of the camera; identity image transform.
    CameraTransform cameraTransform() const;
    bool intersectsRegion(const oriented_bbox3<double>& region) const;
    bool intersectsFrustum(const std::vector<vector4<double>>& points) const;
    bool intersectsFrustum(const std::vector<vector3<double>>& points) const;
    bool projectInImage(const vector4<double>& point) const;
    bool projectInImage(const vector3<double>& point) const;
    bool project(const vector4<double>& point, vector2<double>& pixel) const;
    vector3<double> unproject(const vector2<double>& pixel) const;
    vector2<float> undistort(const vector2<float>& pixel) const;
    vector2<double> reprojectionError(const vector4<double>& point,
                                      const vector2<double>& observed) const;
    // Whether the view cones of the two cameras overlap; always for the all-around types.
    bool frustumsIntersect(const std::shared_ptr<CameraBase>& other) const;
    // Four corner rays of the undistorted region at far distance (at infinity for 0), then the
    // camera centre.
    static void frustumPoints(const Calibration& calibration,
                              const vector4<double>& region,
                              const matrix4x4<double>& transform,
                              double far_distance,
                              std::vector<vector4<double>>& points);

private:
    std::shared_ptr<CameraBase> self() const;

    std::shared_ptr<Sensor> sensor_;
    std::shared_ptr<CameraGroup> group_;
    std::shared_ptr<CameraBase> master_;
    KeySet slaves_;
    matrix4x4<double> transform_;
    bool has_transform_ = false;
    Reference reference_;
    int orientation_ = 0;
    RollingShutter rolling_shutter_;
};

// A camera in one frame: its photo for that time step and its own radiometric correction. Its
// key is that of its CameraBase. The photo pointer is guarded by the camera type lock.
class Camera : public FrameObject {
public:
    static constexpr int kType = 5;

    Camera(const std::shared_ptr<Frame>& frame, const std::shared_ptr<CameraBase>& base);

    std::shared_ptr<CameraBase> base() const { return base_; }
    std::shared_ptr<Photo> photo() const;
    // Replaces the photo; marks the frame modified and announces 0x800.
    void setPhoto(const std::shared_ptr<Photo>& photo);
    void resetPhoto() { setPhoto(nullptr); }
    // The camera's own correction, added to its sensor's.
    Vignetting vignetting() const;
    // Announces 0x10000.
    void setVignetting(const Vignetting& vignetting);
    void setVignetting(const std::vector<Vignetting::ChannelTransform>& channels);
    // Empties a non-empty list (announcing 0x10000); nothing for an empty one.
    void resetVignetting();
    bool hasVignetting() const;
    std::shared_ptr<Sensor> sensor() const;

    // Forwarders to the chunk-level camera.
    int layerIndex() const;
    std::set<int> layerIndices() const;
    int planeIndex() const;
    KeySet planeKeys() const;
    KeySet layerPlaneKeys(int layer) const;
    void setMaster(const std::shared_ptr<Camera>& master);

    // Attaches a new photo read from a file (header and file information) and initialises a
    // sensor that has no image size yet from the photo's metadata; labels an unlabelled camera
    // with the file name. False, the camera unchanged, when the file or its header cannot be
    // read.
    [[nodiscard]] bool open(const std::string& path, int layer);

    // Image size: the sensor's, or for a film sensor or none the photo's; 0 without either.
    uint64_t imageWidth() const;
    uint64_t imageHeight() const;
    // Channel layout and data type of the photo as stored (float32 where image(255) delivers
    // float). null_photo without a photo; file_io_error "Can't open image: " for a bad header.
    void photoChannelLayout(ChannelLayout& layout, int& data_type) const;
    // Flags: 1 vignetting, 2 black level, 4 exposure and sensitivity, 8 reflectance factors.
    Vignetting radiometricCorrection(int flags) const;
    // The photo's pixels, size-checked and corrected; empty without a photo. file_io_error
    // "Can't load image: ", image_size_mismatch "Image size mismatch: ".
    any_image image(int flags, const ProgressCallback& progress) const;
    // 8 bits in the wanted layout, the band of a multispectral rig chosen by the chunk's
    // primary channel; with display, the chunk's colour conversion and brightness.
    typed_image<unsigned char> image8(const ChannelLayout& layout,
                                      bool display,
                                      const ProgressCallback& progress) const;

    // Rig members in this frame. null_frame without the frame; null_camera for a rig camera
    // without a counterpart here.
    std::vector<std::shared_ptr<Camera>> planeCameras() const;
    std::vector<std::shared_ptr<Camera>> layerPlaneCameras(int layer) const;
    std::vector<std::shared_ptr<Camera>> primaryLayerCameras() const;
    std::shared_ptr<Camera> master() const;
    static KeySet planeKeys(const std::shared_ptr<Frame>& frame, const KeySet& keys);
    static std::vector<std::shared_ptr<Camera>> planeCameras(const std::shared_ptr<Frame>& frame,
                                                             const KeySet& keys);
    // Layout of the whole rig, planes appended in ascending layer order.
    void planesChannelLayout(ChannelLayout& layout, int& data_type) const;

    // Shares the other's metadata and copies its photo (a clone), mask and own correction.
    void copyFrom(const Camera& other);

    // The camera's entry in the frame's masks; empty without frame, masks or entry.
    std::shared_ptr<Mask> mask() const;
    // The decoded mask; an image without pixels when there is none.
    typed_image<unsigned char> maskImage() const;
    // Stores the mask (empty removes it), creating the frame's masks when needed; announces
    // 0x1000 without marking the frame. Nothing without a frame.
    void setMask(const std::shared_ptr<Mask>& mask);
    void removeMask() { setMask(nullptr); }

    // The chunk-level camera transform, with the fiducial fit for a film sensor.
    CameraTransform cameraTransform() const;
    // Film position (fiducial reference x, -y) to scan pixel: a similarity fitted to the
    // fiducials with a valid projection on this camera and a reference location; a translation
    // for one, the identity for none or a degenerate fit. null_sensor, null_frame.
    matrix3x3<double> fiducialTransform() const;
    // At least two usable fiducials.
    bool hasFiducialTransform() const;
    bool project(const vector4<double>& point, vector2<double>& pixel) const;
    vector3<double> unproject(const vector2<double>& pixel) const;
    vector2<double> reprojectionError(const vector4<double>& point,
                                      const vector2<double>& observed) const;

private:
    std::shared_ptr<CameraBase> base_;
    std::shared_ptr<Photo> photo_;
    Vignetting vignetting_;
};

}  // namespace quarvel
