// The "scalebars" element of a chunk document: scale bar groups and the scale bars between two
// markers or two cameras, with their measured distances.

#include "core/variant.h"
#include "core/xml_document.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/group.h"
#include "document/marker.h"
#include "document/meta_data.h"
#include "document/scalebar.h"
#include "project/detail/document_archive.h"
#include "project/detail/element_key.h"
#include "project/workspace_store.h"
#include "project/xml/meta_data_xml.h"
#include "project/xml/reference_xml.h"

#include <cmath>
#include <map>
#include <stdexcept>
#include <vector>

namespace quarvel {

namespace {

// A distance that is no finite number would scale the whole chunk to NaN in the adjustment, so
// it reads as no distance; such an accuracy reads as none.
ScalebarBase::Reference usableReference(ScalebarBase::Reference reference) {
    if (reference.distance_set && !std::isfinite(reference.distance)) {
        reference.distance = 0;
        reference.distance_set = false;
    }
    if (reference.accuracy_set && !std::isfinite(reference.accuracy)) {
        reference.accuracy = 0;
        reference.accuracy_set = false;
    }
    return reference;
}

void addEndpoint(XML::Node* element, const char* name, int key) {
    element->addChild("endpoint")->setProperty(name, Variant(key));
}

}  // namespace

XML::Node* WorkspaceStore::writeScalebars(XML::Node* node, const std::shared_ptr<Chunk>& chunk) {
    if (!node || !chunk || !allows(ItemScalebars)) return nullptr;
    const std::vector<std::shared_ptr<ScalebarGroup>> groups = chunk->scalebarGroups();
    const std::vector<std::shared_ptr<ScalebarBase>> scalebars = chunk->scalebars(0);
    if (scalebars.empty()) return nullptr;
    XML::Node* element = node->addChild("scalebars");
    element->setProperty("next_id", Variant(chunk->nextElementKey(ScalebarBase::kType)));
    element->setProperty("next_group_id", Variant(chunk->nextElementKey(ScalebarGroup::kType)));

    std::map<int, XML::Node*> group_elements;
    for (const auto& group : groups) {
        XML::Node* group_element = writeScalebarGroup(element, group);
        if (!group_element) throw std::runtime_error("Can't save scalebar group");
        group_elements[group->key()] = group_element;
    }
    for (const auto& scalebar : scalebars) {
        XML::Node* parent = element;
        if (const std::shared_ptr<ScalebarGroup> group = scalebar->group()) {
            auto found = group_elements.find(group->key());
            parent = found == group_elements.end() ? nullptr : found->second;
        }
        if (!writeScalebar(parent, scalebar)) throw std::runtime_error("Can't save scalebar");
    }
    return element;
}

XML::Node* WorkspaceStore::writeScalebarGroup(XML::Node* node,
                                              const std::shared_ptr<ScalebarGroup>& group) {
    if (!node || !group || !allows(ItemScalebars)) return nullptr;
    XML::Node* element = node->addChild("group");
    element->setProperty("id", Variant(group->key()));
    element->setProperty("label", group->label());
    return element;
}

XML::Node* WorkspaceStore::writeScalebar(XML::Node* node,
                                         const std::shared_ptr<ScalebarBase>& scalebar) {
    if (!node || !scalebar || !allows(ItemScalebars)) return nullptr;
    XML::Node* element = node->addChild("scalebar");
    element->setProperty("id", Variant(scalebar->key()));
    element->setProperty("label", scalebar->label());
    if (const auto camera = scalebar->camera1()) addEndpoint(element, "camera_id", camera->key());
    if (const auto marker = scalebar->marker1()) addEndpoint(element, "marker_id", marker->key());
    if (const auto camera = scalebar->camera2()) addEndpoint(element, "camera_id", camera->key());
    if (const auto marker = scalebar->marker2()) addEndpoint(element, "marker_id", marker->key());
    if (const std::shared_ptr<MetaData> meta = scalebar->meta()) writeMeta(element, *meta);
    const ScalebarBase::Reference reference = scalebar->reference();
    if (reference.distance_set) writeScalebarReference(element, reference);
    return element;
}

std::vector<std::shared_ptr<ScalebarBase>> WorkspaceStore::readScalebars(
    const XML::Node* node, const std::shared_ptr<Chunk>& chunk) {
    std::vector<std::shared_ptr<ScalebarBase>> result;
    if (!chunk || !allows(ItemScalebars)) return result;
    if (!node) {
        const KeySet keys = chunk->scalebarKeys(0);
        if (!keys.empty()) chunk->removeScalebars(keys);
        return result;
    }
    scalebar_keys.clear();
    scalebar_group_keys.clear();

    const int next_key = detail::countAttribute(node, "next_id");
    if (next_key >= 0) chunk->setNextElementKey(ScalebarBase::kType, next_key);
    const int next_group_key = detail::countAttribute(node, "next_group_id");
    if (next_group_key >= 0) chunk->setNextElementKey(ScalebarGroup::kType, next_group_key);

    std::vector<const XML::Node*> containers{node};
    for (const XML::Node* group : node->children("group")) containers.push_back(group);
    for (const XML::Node* container : containers) {
        std::shared_ptr<ScalebarGroup> group;
        if (container != node) {
            group = readScalebarGroup(container, chunk);
            if (!group) throw std::runtime_error("Can't load scalebar group");
        }
        for (const XML::Node* element : container->children("scalebar")) {
            std::shared_ptr<ScalebarBase> scalebar = readScalebar(element, chunk);
            if (!scalebar) throw std::runtime_error("Can't load scalebar");
            scalebar->setGroup(group);
            result.push_back(scalebar);
        }
    }
    const KeySet stale = keyDifference(chunk->scalebarKeys(0), scalebar_keys);
    if (!stale.empty()) chunk->removeScalebars(stale);
    const KeySet stale_groups = keyDifference(chunk->scalebarGroupKeys(), scalebar_group_keys);
    if (!stale_groups.empty()) chunk->removeScalebarGroups(stale_groups);
    if (next_key >= 0) chunk->setNextElementKey(ScalebarBase::kType, next_key);
    if (next_group_key >= 0) chunk->setNextElementKey(ScalebarGroup::kType, next_group_key);
    return result;
}

std::shared_ptr<ScalebarGroup> WorkspaceStore::readScalebarGroup(
    const XML::Node* node, const std::shared_ptr<Chunk>& chunk) {
    if (!node || !chunk || !allows(ItemScalebars)) return nullptr;
    const int key =
        detail::requiredKey(node, "id", "Missing scalebar group id", "Invalid scalebar group id");
    std::shared_ptr<ScalebarGroup> group = chunk->scalebarGroup(key);
    if (!group) group = chunk->addScalebarGroup(key, nullptr);
    group->setLabel(node->property("label", ""));
    scalebar_group_keys.insert(static_cast<uint32_t>(key));
    return group;
}

std::shared_ptr<ScalebarBase> WorkspaceStore::readScalebar(const XML::Node* node,
                                                           const std::shared_ptr<Chunk>& chunk) {
    if (!node || !chunk || !allows(ItemScalebars)) return nullptr;
    const int key = detail::requiredKey(node, "id", "Missing scalebar id", "Invalid scalebar id");
    std::vector<int> marker_ends;
    std::vector<int> camera_ends;
    MetaData meta;
    ScalebarBase::Reference reference;
    for (size_t i = 0; i < node->childCount(); ++i) {
        const XML::Node* child = node->child(i);
        if (child->name == "endpoint") {
            const int marker = detail::keyAttribute(child, "marker_id", "Invalid marker id");
            const int camera = detail::keyAttribute(child, "camera_id", "Invalid camera id");
            if (marker >= 0) marker_ends.push_back(marker);
            if (camera >= 0) camera_ends.push_back(camera);
        } else if (child->name == "meta") {
            meta = readMeta(child);
        } else if (child->name == "reference") {
            reference = usableReference(readScalebarReference(child));
        }
    }
    if (marker_ends.size() != 2 && camera_ends.size() != 2)
        throw std::runtime_error("Wrong scalebar endpoints");

    std::shared_ptr<ScalebarBase> scalebar = chunk->scalebar(key);
    if (!scalebar) {
        // A scale bar with an end that names nothing would measure nothing and could never be
        // placed in a frame, so the document is refused rather than holding a broken bar.
        if (marker_ends.size() == 2) {
            const std::shared_ptr<MarkerBase> a = chunk->marker(marker_ends[0]);
            const std::shared_ptr<MarkerBase> b = chunk->marker(marker_ends[1]);
            if (!a || !b) throw std::runtime_error("Invalid marker id");
            scalebar = chunk->addMarkerScalebar(key, a, b);
        } else {
            const std::shared_ptr<CameraBase> a = chunk->camera(camera_ends[0]);
            const std::shared_ptr<CameraBase> b = chunk->camera(camera_ends[1]);
            if (!a || !b) throw std::runtime_error("Invalid camera id");
            scalebar = chunk->addCameraScalebar(key, a, b);
        }
    }
    {
        SignalBlock blocked(*scalebar);
        scalebar->setLabel(node->property("label", ""));
        scalebar->setMeta(std::make_shared<MetaData>(meta));
        scalebar->setReference(reference);
    }
    scalebar_keys.insert(static_cast<uint32_t>(key));
    return scalebar;
}

}  // namespace quarvel
