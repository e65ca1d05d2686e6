// The per-frame parts of cameras and markers in a frame document: each camera's photo (file,
// layer, the tags read when it was added), vignetting and metadata, and where each marker was
// placed on the photos.

#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/variant.h"
#include "core/xml_document.h"
#include "document/camera.h"
#include "document/frame.h"
#include "document/marker.h"
#include "document/meta_data.h"
#include "document/sensor.h"
#include "project/detail/document_archive.h"
#include "project/detail/element_key.h"
#include "project/workspace_store.h"
#include "project/xml/meta_data_xml.h"
#include "project/xml/vignetting_xml.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel {

namespace {

std::atomic<bool> absolute_paths{false};

std::string forwardSlashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// Folds the "." and ".." steps of an absolute path without touching the disk, so that a photo's
// path reads the same whether or not its folder exists on this computer.
std::string foldSteps(const std::string& path) {
    if (path.empty() || path[0] != '/') return path;
    std::vector<std::string> kept;
    for (const std::string& piece : splitPath(path)) {
        if (piece == ".") continue;
        if (piece == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(piece);
    }
    std::string folded;
    for (const std::string& piece : kept) folded += "/" + piece;
    return folded.empty() ? "/" : folded;
}

int intAttribute(const XML::Node* node, const char* name, int fallback) {
    if (!node->hasProperty(name)) return fallback;
    return node->property(name, Variant()).toInt();
}

float floatAttribute(const XML::Node* node, const char* name) {
    if (!node->hasProperty(name)) return 0.0f;
    return node->property(name, Variant()).toFloat();
}

// The camera a child of a frame "camera" element belongs to: the named camera itself, or the
// camera of the child's plane in a multi-plane rig (older documents wrote one element per rig).
std::shared_ptr<Camera> planeCamera(const Frame& frame, int key, const XML::Node* child) {
    const int plane = intAttribute(child, "plane", -1);
    std::shared_ptr<Camera> camera = frame.cameraPlane(key, plane);
    if (!camera) throw std::runtime_error("Invalid camera id");
    return camera;
}

// Fiducial marks stored with the camera by older documents: each mark is addressed by its
// position among the sensor's fiducial markers in key order.
void readCameraFiducials(const Frame& frame, int key, const XML::Node* fiducials) {
    const std::shared_ptr<Camera> camera = planeCamera(frame, key, fiducials);
    const std::shared_ptr<CameraBase> base = camera->base();
    const std::shared_ptr<Sensor> sensor = base ? base->sensor() : nullptr;
    if (!sensor) throw null_sensor();
    const std::vector<std::shared_ptr<Marker>> marks = frame.markersByKeys(sensor->fiducials());
    for (const XML::Node* fiducial : fiducials->children("fiducial")) {
        const int index = intAttribute(fiducial, "fiducial_id", -1);
        if (index < 0 || static_cast<size_t>(index) >= marks.size()) continue;
        Marker::Projection projection;
        projection.x = floatAttribute(fiducial, "x");
        projection.y = floatAttribute(fiducial, "y");
        if (!std::isfinite(projection.x) || !std::isfinite(projection.y)) continue;
        projection.pinned = true;
        projection.valid = true;
        marks[static_cast<size_t>(index)]->setProjectionByCamera(camera, projection);
    }
}

}  // namespace

void setAbsolutePathsSwitch(bool absolute) {
    absolute_paths.store(absolute, std::memory_order_relaxed);
}

bool absolutePathsSwitch() {
    return absolute_paths.load(std::memory_order_relaxed);
}

XML::Node* WorkspaceStore::writeFrameCameras(XML::Node* node,
                                             const std::shared_ptr<Frame>& frame,
                                             const std::string& base) {
    if (!node || !frame || !allows(ItemCameras)) return nullptr;
    const std::vector<std::shared_ptr<Camera>> cameras = frame->cameras();
    if (cameras.empty()) return nullptr;
    const bool absolute = absolutePathsSwitch();
    XML::Node* element = node->addChild("cameras");
    for (const auto& camera : cameras) {
        XML::Node* entry = element->addChild("camera");
        entry->setProperty("camera_id", Variant(camera->key()));
        if (const std::shared_ptr<Photo> photo = camera->photo()) {
            std::string path = photo->path;
            // A photo held only in memory has no file to point at; a document without an
            // archive (an exchange file) has no folder to be relative to.
            if (!absolute && !path.empty() && !base.empty())
                path = forwardSlashes(relativePath(path, base, 0));
            XML::Node* stored = entry->addChild("photo");
            stored->setProperty("path", path);
            if (photo->layer_index > 0) stored->setProperty("layer", Variant(photo->layer_index));
            writeMeta(stored, photo->metaData());
        }
        const Vignetting vignetting = camera->vignetting();
        if (!vignetting.channels.empty()) writeVignetting(entry, vignetting.channels);
        if (const std::shared_ptr<MetaData> meta = camera->meta()) writeMeta(entry, *meta);
    }
    return element;
}

std::vector<std::shared_ptr<Camera>> WorkspaceStore::readFrameCameras(
    const XML::Node* node, const std::shared_ptr<Frame>& frame) {
    std::vector<std::shared_ptr<Camera>> result;
    if (!node || !frame || !allows(ItemCameras)) return result;
    const std::string frame_path = frame->path();
    for (const XML::Node* element : node->children("camera")) {
        const int key =
            detail::requiredKey(element, "camera_id", "Missing camera id", "Invalid camera id");
        for (const XML::Node* stored : element->children("photo")) {
            auto photo = std::make_shared<Photo>();
            const std::shared_ptr<Camera> camera = planeCamera(*frame, key, stored);
            SignalBlock blocked(*camera);
            std::string path = forwardSlashes(stored->property("path", ""));
            // Photos are only read, never written or deleted through this path, so it may
            // point anywhere the user keeps them. A frame without an archive has no folder to
            // resolve a relative path against and keeps it as stored.
            if (!path.empty() && !frame_path.empty())
                path = foldSteps(absolutePath(path, frame_path, 0));
            photo->setPath(path);
            photo->layer_index = std::max(intAttribute(stored, "layer", 0), 0);
            if (const XML::Node* meta = stored->findChild("meta")) photo->setMeta(readMeta(meta));
            camera->setPhoto(photo);
        }
        result.push_back(frame->camera(key));
        for (const XML::Node* fiducials : element->children("fiducials"))
            readCameraFiducials(*frame, key, fiducials);
        for (const XML::Node* stored : element->children("vignetting")) {
            const std::shared_ptr<Camera> camera = planeCamera(*frame, key, stored);
            std::vector<Vignetting::ChannelTransform> bands = readVignetting(stored);
            if (!bands.empty()) camera->setVignetting(bands);
        }
        for (const XML::Node* stored : element->children("meta")) {
            const std::shared_ptr<Camera> camera = planeCamera(*frame, key, stored);
            MetaData meta = readMeta(stored);
            if (meta.size() != 0) camera->setMeta(std::make_shared<MetaData>(std::move(meta)));
        }
    }
    return result;
}

XML::Node* WorkspaceStore::writeFrameMarkers(XML::Node* node, const std::shared_ptr<Frame>& frame) {
    if (!node || !frame || !allows(ItemMarkers)) return nullptr;
    const std::vector<std::shared_ptr<Marker>> markers = frame->markers();
    if (markers.empty()) return nullptr;
    XML::Node* element = node->addChild("markers");
    for (const auto& marker : markers) {
        XML::Node* entry = element->addChild("marker");
        entry->setProperty("marker_id", Variant(marker->key()));
        for (uint32_t camera_key : marker->projectionKeys()) {
            const std::shared_ptr<Camera> camera = frame->camera(static_cast<int>(camera_key));
            if (!camera || !marker->hasProjectionByCamera(camera)) continue;
            const Marker::Projection projection = marker->projectionByCamera(camera);
            XML::Node* location = entry->addChild("location");
            location->setProperty("camera_id", Variant(static_cast<int>(camera_key)));
            location->setProperty("pinned", projection.pinned ? "1" : "0");
            if (projection.valid) {
                location->setProperty("x", Variant(projection.x));
                location->setProperty("y", Variant(projection.y));
                // Negated so that a NaN offset is written rather than dropped.
                if (!(projection.dx == 0 && projection.dy == 0)) {
                    location->setProperty("dx", Variant(projection.dx));
                    location->setProperty("dy", Variant(projection.dy));
                }
            } else {
                location->setProperty("valid", "0");
            }
        }
        if (const std::shared_ptr<MetaData> meta = marker->meta()) writeMeta(entry, *meta);
    }
    return element;
}

std::vector<std::shared_ptr<Marker>> WorkspaceStore::readFrameMarkers(
    const XML::Node* node, const std::shared_ptr<Frame>& frame) {
    std::vector<std::shared_ptr<Marker>> result;
    if (!node || !frame || !allows(ItemMarkers)) return result;
    for (const XML::Node* element : node->children("marker")) {
        const int key =
            detail::requiredKey(element, "marker_id", "Missing marker id", "Invalid marker id");
        const std::shared_ptr<Marker> marker = frame->marker(key);
        if (!marker) throw std::runtime_error("Invalid marker id");
        for (const XML::Node* location : element->children("location")) {
            int camera_key = detail::keyAttribute(location, "camera_id", "Invalid camera id");
            // Older documents named the camera by its photo.
            if (location->hasProperty("photo_id"))
                camera_key = detail::keyAttribute(location, "photo_id", "Invalid camera id");
            if (camera_key == -1) throw std::runtime_error("Missing camera id");
            const std::shared_ptr<Camera> camera = planeCamera(*frame, camera_key, location);
            Marker::Projection projection;
            projection.x = floatAttribute(location, "x");
            projection.y = floatAttribute(location, "y");
            projection.dx = floatAttribute(location, "dx");
            projection.dy = floatAttribute(location, "dy");
            projection.pinned = parseBool(location->property("pinned", ""));
            projection.valid =
                !location->hasProperty("valid") || parseBool(location->property("valid", ""));
            // A position that is no finite number cannot be placed on a photo; the damaged
            // entry is left out and the marker keeps what it had there.
            if (!std::isfinite(projection.x) || !std::isfinite(projection.y) ||
                !std::isfinite(projection.dx) || !std::isfinite(projection.dy))
                continue;
            marker->setProjectionByCamera(camera, projection);
        }
        if (const XML::Node* meta = element->findChild("meta"))
            marker->setMeta(std::make_shared<MetaData>(readMeta(meta)));
        result.push_back(marker);
    }
    return result;
}

}  // namespace quarvel
