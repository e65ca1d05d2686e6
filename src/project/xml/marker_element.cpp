// The "markers" element of a chunk document: marker groups and the chunk-level markers with
// their labels, kinds, sensors, metadata and reference locations. Where each marker was placed
// on the photos is per frame, in the frame documents.

#include "core/exceptions.h"
#include "core/variant.h"
#include "core/xml_document.h"
#include "document/chunk.h"
#include "document/group.h"
#include "document/marker.h"
#include "document/meta_data.h"
#include "document/sensor.h"
#include "project/detail/document_archive.h"
#include "project/detail/element_key.h"
#include "project/workspace_store.h"
#include "project/xml/meta_data_xml.h"
#include "project/xml/reference_xml.h"

#include <cmath>
#include <map>
#include <stdexcept>

namespace quarvel {

namespace {

bool isFinite(const vector3<double>& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// A location that is no finite point would carry NaN into every adjustment that uses the
// marker, so it reads as no location; an accuracy that is no finite number reads as none.
MarkerBase::Reference usableReference(MarkerBase::Reference reference) {
    if (reference.location_set && !isFinite(reference.location)) {
        reference.location = vector3<double>();
        reference.location_set = false;
    }
    if (reference.accuracy_set && !isFinite(reference.accuracy)) {
        reference.accuracy = vector3<double>();
        reference.accuracy_set = false;
    }
    return reference;
}

}  // namespace

XML::Node* WorkspaceStore::writeMarkers(XML::Node* node, const std::shared_ptr<Chunk>& chunk) {
    if (!node || !chunk || !allows(ItemMarkers)) return nullptr;
    const std::vector<std::shared_ptr<MarkerBase>> markers = chunk->markers(0);
    if (markers.empty()) return nullptr;
    XML::Node* element = node->addChild("markers");
    element->setProperty("next_id", Variant(chunk->nextElementKey(MarkerBase::kType)));
    element->setProperty("next_group_id", Variant(chunk->nextElementKey(MarkerGroup::kType)));

    std::map<int, XML::Node*> group_elements;
    for (const auto& group : chunk->markerGroups()) {
        XML::Node* group_element = writeMarkerGroup(element, group);
        if (!group_element) throw std::runtime_error("Can't save marker group");
        group_elements[group->key()] = group_element;
    }
    for (const auto& marker : markers) {
        XML::Node* parent = element;
        if (const std::shared_ptr<MarkerGroup> group = marker->group()) {
            auto found = group_elements.find(group->key());
            parent = found == group_elements.end() ? nullptr : found->second;
        }
        if (!writeMarker(parent, marker)) throw std::runtime_error("Can't save marker");
    }
    return element;
}

XML::Node* WorkspaceStore::writeMarkerGroup(XML::Node* node,
                                            const std::shared_ptr<MarkerGroup>& group) {
    if (!node || !group || !allows(ItemMarkers)) return nullptr;
    XML::Node* element = node->addChild("group");
    element->setProperty("id", Variant(group->key()));
    element->setProperty("label", group->label());
    return element;
}

XML::Node* WorkspaceStore::writeMarker(XML::Node* node, const std::shared_ptr<MarkerBase>& marker) {
    if (!node || !marker || !allows(ItemMarkers)) return nullptr;
    XML::Node* element = node->addChild("marker");
    element->setProperty("id", Variant(marker->key()));
    if (const std::shared_ptr<Sensor> sensor = marker->sensor())
        element->setProperty("sensor_id", Variant(sensor->key()));
    element->setProperty("label", marker->label());
    const int type = marker->markerType();
    if (type == MarkerBase::kInternal) {
        element->setProperty("type", "internal");
    } else if (type == MarkerBase::kFiducial) {
        element->setProperty("type", "fiducial");
    }
    if (const std::shared_ptr<MetaData> meta = marker->meta()) writeMeta(element, *meta);
    const MarkerBase::Reference reference = marker->reference();
    if (reference.location_set) writeMarkerReference(element, reference);
    return element;
}

std::vector<std::shared_ptr<MarkerBase>> WorkspaceStore::readMarkers(
    const XML::Node* node, const std::shared_ptr<Chunk>& chunk) {
    std::vector<std::shared_ptr<MarkerBase>> result;
    if (!chunk || !allows(ItemMarkers)) return result;
    if (!node) {
        // Scale bars that end at these markers go with them.
        const KeySet keys = chunk->markerKeys(0);
        if (!keys.empty()) chunk->removeMarkers(keys);
        return result;
    }
    marker_keys.clear();
    marker_group_keys.clear();

    // A negative next key would hand out keys that mean "none" elsewhere; it counts as absent.
    const int next_key = detail::countAttribute(node, "next_id");
    if (next_key >= 0) chunk->setNextElementKey(MarkerBase::kType, next_key);
    const int next_group_key = detail::countAttribute(node, "next_group_id");
    if (next_group_key >= 0) chunk->setNextElementKey(MarkerGroup::kType, next_group_key);

    std::vector<const XML::Node*> containers{node};
    for (const XML::Node* group : node->children("group")) containers.push_back(group);
    for (const XML::Node* container : containers) {
        std::shared_ptr<MarkerGroup> group;
        if (container != node) {
            group = readMarkerGroup(container, chunk);
            if (!group) throw std::runtime_error("Can't load marker group");
        }
        for (const XML::Node* element : container->children("marker")) {
            std::shared_ptr<MarkerBase> marker = readMarker(element, chunk);
            if (!marker) throw std::runtime_error("Can't load marker");
            marker->setGroup(group);
            result.push_back(marker);
        }
    }
    const KeySet stale_markers = keyDifference(chunk->markerKeys(0), marker_keys);
    if (!stale_markers.empty()) chunk->removeMarkers(stale_markers);
    const KeySet stale_groups = keyDifference(chunk->markerGroupKeys(), marker_group_keys);
    if (!stale_groups.empty()) chunk->removeMarkerGroups(stale_groups);
    // Again now that stale elements are gone, so that their keys no longer hold the values up.
    if (next_key >= 0) chunk->setNextElementKey(MarkerBase::kType, next_key);
    if (next_group_key >= 0) chunk->setNextElementKey(MarkerGroup::kType, next_group_key);
    return result;
}

std::shared_ptr<MarkerGroup> WorkspaceStore::readMarkerGroup(const XML::Node* node,
                                                             const std::shared_ptr<Chunk>& chunk) {
    if (!node || !chunk || !allows(ItemMarkers)) return nullptr;
    const int key =
        detail::requiredKey(node, "id", "Missing marker group id", "Invalid marker group id");
    std::shared_ptr<MarkerGroup> group = chunk->markerGroup(key);
    if (!group) group = chunk->addMarkerGroup(key, nullptr);
    group->setLabel(node->property("label", ""));
    marker_group_keys.insert(static_cast<uint32_t>(key));
    return group;
}

std::shared_ptr<MarkerBase> WorkspaceStore::readMarker(const XML::Node* node,
                                                       const std::shared_ptr<Chunk>& chunk) {
    if (!node || !chunk || !allows(ItemMarkers)) return nullptr;
    const int key = detail::requiredKey(node, "id", "Missing marker id", "Invalid marker id");
    const int sensor_key = detail::keyAttribute(node, "sensor_id", "Invalid sensor id");
    std::shared_ptr<Sensor> sensor;
    if (sensor_key >= 0) {
        sensor = chunk->sensor(sensor_key);
        if (!sensor) throw std::runtime_error("Invalid sensor id");
    }
    std::shared_ptr<MarkerBase> marker = chunk->marker(key);
    if (!marker) marker = chunk->addMarker(key, nullptr);
    {
        SignalBlock blocked(*marker);
        marker->setSensor(sensor);
        marker->setLabel(node->property("label", ""));
        const std::string type = node->property("type", "");
        if (type == "fiducial") {
            marker->setType(MarkerBase::kFiducial);
        } else if (type == "internal" || parseBool(node->property("internal", ""))) {
            marker->setType(MarkerBase::kInternal);
        } else {
            marker->setType(MarkerBase::kOrdinary);
        }
        for (size_t i = 0; i < node->childCount(); ++i) {
            const XML::Node* child = node->child(i);
            if (child->name == "meta") {
                marker->setMeta(std::make_shared<MetaData>(readMeta(child)));
            } else if (child->name == "reference") {
                marker->setReference(usableReference(readMarkerReference(child)));
            }
        }
    }
    marker_keys.insert(static_cast<uint32_t>(key));
    return marker;
}

void WorkspaceStore::applyPendingFiducials(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk) return;
    // Taken out first, so that a failure cannot leave them to be applied twice.
    std::map<int, std::vector<Fiducial>> pending;
    pending.swap(fiducials);
    for (const auto& [sensor_key, list] : pending) {
        if (const std::shared_ptr<Sensor> sensor = chunk->sensor(sensor_key))
            addSensorFiducials(sensor, list);
    }
}

void WorkspaceStore::addSensorFiducials(const std::shared_ptr<Sensor>& sensor,
                                        const std::vector<Fiducial>& list) {
    if (!sensor) return;
    const std::shared_ptr<Chunk> chunk = sensor->chunk();
    if (!chunk) throw null_chunk();
    for (const Fiducial& fiducial : list) {
        std::shared_ptr<MarkerBase> marker = chunk->addFiducial();
        marker->setLabel(fiducial.label);
        // The mark's position on the film, with 1 as the third coordinate.
        MarkerBase::Reference reference;
        reference.location = vector3<double>(fiducial.x, fiducial.y, 1.0);
        reference.location_set = true;
        reference.accuracy_set = false;
        reference.enabled = true;
        marker->setReference(reference);
        marker->setSensor(sensor);
    }
}

}  // namespace quarvel
