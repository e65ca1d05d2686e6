#pragma once

#include "core/version.h"
#include "core/xml_document.h"
#include "project/workspace_store.h"

#include <functional>
#include <memory>
#include <string>

namespace quarvel::test {

// The project writer's XML of one part of a chunk or frame, as text. Comparing the texts of two
// documents compares every field the project stores for that part: whatever a reader lost, the
// text lacks. Test programs above the project layer reach the writer through these; their
// programs link quarvel_project.
inline std::string storedXml(const std::function<void(WorkspaceStore&, XML::Node*)>& write) {
    XML::Document document("part");
    WorkspaceStore store;
    write(store, document.root.get());
    return document.toString();
}

inline std::string chunkSettingsXml(const std::shared_ptr<Chunk>& chunk) {
    return storedXml([&](WorkspaceStore& store, XML::Node* node) {
        store.writeChunkSettings(node, chunk, Version());
    });
}

inline std::string sensorsXml(const std::shared_ptr<Chunk>& chunk) {
    return storedXml(
        [&](WorkspaceStore& store, XML::Node* node) { store.writeSensors(node, chunk); });
}

inline std::string camerasXml(const std::shared_ptr<Chunk>& chunk) {
    return storedXml(
        [&](WorkspaceStore& store, XML::Node* node) { store.writeCameras(node, chunk); });
}

inline std::string markersXml(const std::shared_ptr<Chunk>& chunk) {
    return storedXml(
        [&](WorkspaceStore& store, XML::Node* node) { store.writeMarkers(node, chunk); });
}

inline std::string scalebarsXml(const std::shared_ptr<Chunk>& chunk) {
    return storedXml(
        [&](WorkspaceStore& store, XML::Node* node) { store.writeScalebars(node, chunk); });
}

inline std::string frameMarkersXml(const std::shared_ptr<Frame>& frame) {
    return storedXml(
        [&](WorkspaceStore& store, XML::Node* node) { store.writeFrameMarkers(node, frame); });
}

}  // namespace quarvel::test
