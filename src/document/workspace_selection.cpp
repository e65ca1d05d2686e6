#include "core/progress.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/group.h"
#include "document/marker.h"
#include "document/scalebar.h"
#include "document/workspace.h"

namespace quarvel {

namespace {

// Filter bits of the selected elements.
constexpr uint32_t kSelectedCameras = 0x4;
constexpr uint32_t kSelectedMarkers = 0x8;
constexpr uint32_t kSelectedScalebars = 0x1;

}  // namespace

void Workspace::moveSelectedChunks(const std::shared_ptr<Chunk>& target) {
    std::vector<uint32_t> selected;
    std::vector<uint32_t> others;
    bool met = false;
    std::size_t position = 0;
    for (const auto& c : chunks()) {
        const uint32_t key = static_cast<uint32_t>(c->key());
        if (c->selected())
            selected.push_back(key);
        else
            others.push_back(key);
        if (c != target) continue;
        met = true;
        // An unselected target: the block lands after it when a selected chunk lies above it,
        // before it when the block comes from below.
        if (c->selected())
            position = others.size();
        else
            position = others.size() - (selected.empty() ? 1 : 0);
    }
    if (selected.empty()) return;
    if (!met) position = others.size();
    others.insert(
        others.begin() + static_cast<std::ptrdiff_t>(position), selected.begin(), selected.end());
    reorderChunks(others);
}

uint64_t Workspace::selectedCameraCount() const {
    uint64_t n = 0;
    for (const auto& c : chunks()) n += c->cameraCount(kSelectedCameras);
    return n;
}

uint64_t Workspace::selectedMarkerCount() const {
    uint64_t n = 0;
    for (const auto& c : chunks()) n += c->markerCount(kSelectedMarkers);
    return n;
}

void Workspace::removeSelectedCameras() {
    for (const auto& c : chunks())
        c->removeCameras(c->cameraKeys(kSelectedCameras), ProgressCallback());
}

void Workspace::removeSelectedMarkers() {
    for (const auto& c : chunks()) c->removeMarkers(c->markerKeys(kSelectedMarkers));
}

void Workspace::removeSelectedScalebars() {
    for (const auto& c : chunks()) c->removeScalebars(c->scalebarKeys(kSelectedScalebars));
}

void Workspace::setSelectedCamerasEnabled(bool enabled) {
    if (selectedCameraCount() == 0) return;
    for (const auto& c : chunks()) c->setCamerasEnabled(c->cameraKeys(kSelectedCameras), enabled);
}

void Workspace::setChunksEnabled(const KeySet& keys, bool enabled) {
    for (const auto& c : chunks())
        if (keys.count(static_cast<uint32_t>(c->key()))) c->setEnabled(enabled);
}

void Workspace::resetSelectedChunkTransforms() {
    for (const auto& c : chunksByKeys(selectedChunkKeys())) c->resetTransform();
}

void Workspace::resetSelectedCameraAlignment(const ProgressCallback& progress) {
    std::vector<std::shared_ptr<Chunk>> affected;
    for (const auto& c : chunksByKeys(chunkKeys()))
        if (c->cameraCount(kSelectedCameras) != 0) affected.push_back(c);
    const double n = static_cast<double>(affected.size());
    for (std::size_t j = 0; j < affected.size(); ++j) {
        ProgressAdaptor part(progress, 100.0 * j / n, 100.0 * (j + 1) / n);
        affected[j]->resetCameraAlignment(affected[j]->cameraKeys(kSelectedCameras), part);
    }
}

void Workspace::setSelectedMarkersGroup(const std::shared_ptr<MarkerGroup>& group) {
    std::shared_ptr<Chunk> active = activeChunk();
    if (!active) return;
    for (const auto& m : active->markers(kSelectedMarkers)) m->setGroup(group);
}

void Workspace::setSelectedScalebarsGroup(const std::shared_ptr<ScalebarGroup>& group) {
    std::shared_ptr<Chunk> active = activeChunk();
    if (!active) return;
    for (const auto& s : active->scalebars(kSelectedScalebars)) s->setGroup(group);
}

void Workspace::moveSelectedCameras(const std::shared_ptr<Chunk>& target,
                                    const std::shared_ptr<CameraGroup>& group) {
    for (const auto& c : chunks()) {
        KeySet keys = c->cameraKeys(kSelectedCameras);
        const KeySet groups = c->selectedCameraGroupKeys();
        if (keys.empty() && groups.empty()) continue;
        if (c == target) {
            for (const auto& camera : c->camerasByKeys(keys)) camera->setGroup(group);
            continue;
        }
        // A rig moves whole: every plane of a selected multi-plane camera goes with it.
        if (std::shared_ptr<Frame> current = c->currentFrame())
            keys = Camera::planeKeys(current, keys);
        c->moveCameraGroups(groups, target);
        c->removeCameraGroups(groups);
        c->moveCameras(keys, target, group);
        c->removeCameras(keys, ProgressCallback());
    }
}

}  // namespace quarvel
