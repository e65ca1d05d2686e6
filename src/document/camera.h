#pragma once

#include "camera/calibration.h"
#include "camera/vignetting.h"
#include "core/matrix.h"
#include "core/vector.h"
#include "document/chunk_object.h"
#include "document/element_list.h"
#include "image/meta_tag.h"
#include "image/typed_image.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quarvel {

class CameraGroup;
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

// A photo at chunk level: what is the same in every frame (label, sensor, group, rig links, the
// estimated transform and the reference data). Owned by its chunk; the fields are guarded by the
// camera type lock. Rigs are one level deep: a master camera with slave cameras, each slave
// moving with its master through its sensor's plane transform.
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
    void setSensor(const std::shared_ptr<Sensor>& sensor);
    std::shared_ptr<CameraGroup> group() const;
    void setGroup(const std::shared_ptr<CameraGroup>& group);

    Reference reference() const;
    void setReference(const Reference& reference);
    int orientation() const;
    void setOrientation(int orientation);

    // The estimated camera-to-chunk transform of this camera (a slave's own is not used).
    bool hasTransform() const;
    matrix4x4<double> storedTransform() const;
    void setTransform(const matrix4x4<double>& transform);
    // Clears the estimate; marks modified with 0x100 only when there was one.
    void resetTransform();
    // The master's transform when the master is aligned, else the identity.
    matrix4x4<double> masterTransform() const;
    // masterTransform times the sensor's plane transform; identity without a sensor.
    matrix4x4<double> transform() const;
    vector3<double> center() const;
    // Has an estimate (a slave: its master has), a sensor, and the sensor's plane offset.
    // null_camera when a slave's master is gone.
    bool isAligned() const;

    std::shared_ptr<CameraBase> master() const;
    int masterKey() const;
    KeySet slaves() const;
    bool isMaster() const { return masterKey() == key(); }
    bool isSlave() const { return masterKey() != key(); }
    // Throws "Can't set slave camera as master" / "Can't set master camera as slave".
    void setMaster(const std::shared_ptr<CameraBase>& m);

    // The layer of the camera's sensor; null_sensor without one.
    int layerIndex() const;
    // The layer of the chunk's primary channel on the camera's rig; 0 without a sensor. Reads
    // the chunk's sensors, so it must not run under the chunk lock.
    int primaryLayerIndex() const;
    int planeIndex() const;
    // The cameras of this camera's rig, one per plane, in plane order.
    std::vector<std::shared_ptr<CameraBase>> planes() const;

    // Also applied to the slave cameras of a rig master. null_chunk without a live chunk.
    void setEnabled(bool enabled) override;
    void setSelected(bool selected) override;

    // Filter bits, tested in the order 0x01 enabled, 0x04 selected, 0x08 master, 0x10 slave,
    // 0x02 aligned, 0x20 primary layer; the last reads chunk data and must not be evaluated
    // under the chunk lock.
    bool matchesFlags(uint32_t flags) const;

    // Takes over label, flags, metadata, transform, reference and orientation; not the
    // sensor, group or rig links.
    void copyFrom(const CameraBase& other);

private:
    std::shared_ptr<Sensor> sensor_;
    std::shared_ptr<CameraGroup> group_;
    std::weak_ptr<CameraBase> master_;
    int master_key_ = -1;
    KeySet slaves_;
    matrix4x4<double> transform_;
    bool has_transform_ = false;
    Reference reference_;
    int orientation_ = 1;
};

// A camera in one frame: its photo for that time step. Its key is that of its CameraBase.
class Camera : public FrameObject {
public:
    static constexpr int kType = 5;

    Camera(const std::shared_ptr<Frame>& frame, const std::shared_ptr<CameraBase>& base);

    std::shared_ptr<CameraBase> base() const { return base_; }
    std::shared_ptr<Photo> photo() const;
    // Replaces the photo; marks the frame modified and announces 0x2.
    void setPhoto(const std::shared_ptr<Photo>& photo);
    // The radiometric correction of this camera's photo, one transform per channel.
    std::vector<Vignetting::ChannelTransform> vignetting() const;
    void setVignetting(const std::vector<Vignetting::ChannelTransform>& vignetting);
    bool hasVignetting() const;

private:
    std::shared_ptr<CameraBase> base_;
    std::shared_ptr<Photo> photo_;
    std::vector<Vignetting::ChannelTransform> vignetting_;
};

}  // namespace quarvel
