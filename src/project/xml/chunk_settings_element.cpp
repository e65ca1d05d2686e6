#include "core/rotation.h"
#include "core/variant.h"
#include "core/xml_document.h"
#include "document/chunk.h"
#include "document/sensor.h"
#include "document/view_animation.h"
#include "project/workspace_store.h"
#include "project/xml/animation_xml.h"
#include "project/xml/chunk_settings_xml.h"
#include "project/xml/meta_data_xml.h"
#include "project/xml/transform_xml.h"

#include <cmath>
#include <string>

namespace quarvel {

namespace {

const Version kCameraShiftFormat{1, 1, 0, 0};

// The 1.1.0 documents stored the camera position relative to the antenna, the inverse of the
// antenna offset: (R, t) becomes (Rᵀ, -Rᵀ·t). Applying it twice gives the offset back.
void invertOffset(vector3<double>& location, vector3<double>& ypr) {
    const matrix3x3<double> r = rotationFromYpr(ypr);
    const matrix3x3<double> rt = r.transposedCopy();
    location = -(rt * location);
    ypr = yprFromRotation(rt);
}

bool isZero(const vector3<double>& v) {
    return v[0] == 0 && v[1] == 0 && v[2] == 0;
}

void addReferenceSystem(XML::Node* node, const char* name, const CoordinateSystem& crs) {
    node->addChild(name, Variant(crs.wkt(true)));
}

// A reference system from an element's text; false when it is empty or not accepted.
bool readReferenceSystem(const XML::Node* element, CoordinateSystem& crs) {
    const std::string text = element->value;
    return !text.empty() && crs.init(text);
}

}  // namespace

void WorkspaceStore::writeChunkSettings(XML::Node* node,
                                        const std::shared_ptr<Chunk>& chunk,
                                        const Version& version) {
    if (!node || !chunk) return;
    const ChunkTransform transform = chunk->transform();
    if (transform.has_rotation || transform.has_translation || transform.has_scale)
        writeTransform(node, transform);
    const CoordinateSystem crs = chunk->crs();
    if (crs.isValid()) addReferenceSystem(node, "reference", crs);
    if (chunk->hasCameraCrs()) addReferenceSystem(node, "camera_reference", chunk->cameraCrs());
    if (chunk->hasMarkerCrs()) addReferenceSystem(node, "marker_reference", chunk->markerCrs());
    if (chunk->referenceAngles() == 2) node->addChild("referenceAngles", Variant("OPK"));

    const oriented_bbox3<double> region = chunk->region();
    // A NaN size counts as set, so a damaged region is kept visible rather than dropped.
    if (!(region.size[0] == 0 && region.size[1] == 0 && region.size[2] == 0))
        writeRegion(node, region);

    XML::Node* settings = quarvel::writeChunkSettings(node, *chunk, version);
    if (version == kCameraShiftFormat) {
        vector3<double> location;
        vector3<double> ypr;
        if (const std::shared_ptr<Sensor> first = chunk->sensorAt(0)) {
            const Sensor::Antenna antenna = first->antenna();
            location = antenna.reference_location;
            ypr = antenna.reference_rotation;
        }
        if (!isZero(location) || !isZero(ypr)) {
            invertOffset(location, ypr);
            XML::Node* shift = settings->addChild("camera_shift");
            shift->setProperty("x", Variant(location[0]));
            shift->setProperty("y", Variant(location[1]));
            shift->setProperty("z", Variant(location[2]));
            shift->setProperty("yaw", Variant(ypr[0]));
            shift->setProperty("pitch", Variant(ypr[1]));
            shift->setProperty("roll", Variant(ypr[2]));
        }
    }

    if (const std::shared_ptr<MetaData> meta = chunk->meta()) writeMeta(node, *meta);
    const std::shared_ptr<ViewAnimation> animation = chunk->animation();
    if (animation && animation->hasPoints()) writeAnimation(node->addChild("view"), animation);
}

void WorkspaceStore::readChunkSettings(const XML::Node* node, const std::shared_ptr<Chunk>& chunk) {
    if (!node || !chunk) return;
    for (size_t i = 0; i < node->childCount(); ++i) {
        const XML::Node* child = node->child(i);
        const std::string& name = child->name;
        if (name == "transform") {
            chunk->setTransform(readTransform(child));
        } else if (name == "reference") {
            CoordinateSystem crs;
            if (readReferenceSystem(child, crs)) chunk->setCrs(crs);
        } else if (name == "camera_reference") {
            CoordinateSystem crs;
            if (readReferenceSystem(child, crs)) chunk->setCameraCrs(crs);
        } else if (name == "marker_reference") {
            CoordinateSystem crs;
            if (readReferenceSystem(child, crs)) chunk->setMarkerCrs(crs);
        } else if (name == "referenceAngles") {
            if (child->value == "YPR") {
                chunk->setReferenceAngles(1);
            } else if (child->value == "OPK") {
                chunk->setReferenceAngles(2);
            }
        } else if (name == "region") {
            chunk->setRegion(readRegion(child));
        } else if (name == "settings") {
            quarvel::readChunkSettings(child, *chunk);
            if (const XML::Node* shift = child->findChild("camera_shift")) {
                auto number = [shift](const char* key) {
                    return Variant(shift->property(key, "")).toDouble();
                };
                vector3<double> location(number("x"), number("y"), number("z"));
                vector3<double> ypr(number("yaw"), number("pitch"), number("roll"));
                invertOffset(location, ypr);
                // An offset that is no finite number would move every camera to NaN.
                bool finite = true;
                for (int k = 0; k < 3; ++k)
                    finite = finite && std::isfinite(location[k]) && std::isfinite(ypr[k]);
                if (!finite) continue;
                for (const std::shared_ptr<Sensor>& sensor : chunk->sensors(0)) {
                    Sensor::Antenna antenna = sensor->antenna();
                    antenna.reference_location = location;
                    antenna.reference_rotation = ypr;
                    antenna.fixed = true;
                    const bool blocked = sensor->blockSignals(true);
                    sensor->setAntenna(antenna);
                    sensor->blockSignals(blocked);
                }
            }
        } else if (name == "meta") {
            chunk->setMeta(std::make_shared<MetaData>(readMeta(child)));
        } else if (name == "view") {
            if (const XML::Node* animation = child->findChild("animation"))
                chunk->setAnimation(readAnimation(animation));
        }
    }
}

}  // namespace quarvel
