// Aligning chunks to a reference chunk through points they share by label.
#include "tasks/chunk_aligner.h"

#include "align/sfm_assembler.h"
#include "core/progress.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/chunk_transform.h"
#include "document/frame.h"
#include "document/marker.h"

#include <string>
#include <utility>

namespace quarvel {
namespace {

vector3<double> mapped(const matrix4x4<double>& m, const vector3<double>& p) {
    double r[4];
    for (int i = 0; i < 4; ++i) r[i] = m(i, 0) * p[0] + m(i, 1) * p[1] + m(i, 2) * p[2] + m(i, 3);
    return vector3<double>(r[0] / r[3], r[1] / r[3], r[2] / r[3]);
}

// Ids in order of first occurrence.
template <class Key>
std::size_t idOf(std::map<Key, std::size_t>& table, const Key& key) {
    return table.emplace(key, table.size()).first->second;
}

using MarkerKey = std::pair<std::string, std::uint64_t>;

// The chunk's ordinary markers with a position, frame by frame, with their keys.
template <class Visit>
void forEachMarker(const Chunk& chunk, Visit visit) {
    const std::uint64_t frames = chunk.frameCount();
    for (std::uint64_t f = 0; f < frames; ++f) {
        const std::shared_ptr<Frame> frame = chunk.frameAt(f);
        if (!frame) continue;
        for (const std::shared_ptr<Marker>& marker : frame->markers(1)) {
            if (!marker || !marker->hasPosition(false)) continue;
            const std::shared_ptr<MarkerBase> base = marker->base();
            visit(MarkerKey(base ? base->label() : std::string(), f), *marker);
        }
    }
}

}  // namespace

bool ChunkAligner::transform(std::uint32_t chunk_key, matrix4x4<double>& out) const {
    const auto it = transforms.find(chunk_key);
    if (it == transforms.end()) return false;
    out = it->second;
    return true;
}

std::size_t ChunkAligner::referenceIndex(const Chunks& chunks) const {
    std::size_t index = 0;
    if (!reference) return 0;
    for (std::size_t i = 0; i < chunks.size(); ++i)
        if (chunks[i] == reference) index = i;
    return index;
}

void ChunkAligner::alignByMarkers(const Chunks& chunks, const ProgressCallback& /*progress*/) {
    std::map<MarkerKey, std::size_t> table;
    for (const auto& chunk : chunks)
        if (chunk) forEachMarker(*chunk, [&](const MarkerKey& key, const Marker&) { idOf(table, key); });
    SFMAssembler assembler(chunks.size(), table.size());
    assembler.fitScale = fitScale;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (!chunks[i]) continue;
        const matrix4x4<double> m = chunks[i]->transform().matrix();
        forEachMarker(*chunks[i], [&](const MarkerKey& key, const Marker& marker) {
            const vector4<double> x = marker.position(false);
            vector3<double> p(x[0], x[1], x[2]);
            // A position at infinity is a direction: used as it stands.
            if (x[3] != 0) p = p * (1.0 / x[3]);
            assembler.parts[i].points.emplace_back(table.at(key), mapped(m, p));
        });
    }
    if (chunks.empty()) return;
    assembler.assemble(referenceIndex(chunks));
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (!chunks[i] || !assembler.parts[i].aligned) continue;
        transforms[static_cast<std::uint32_t>(chunks[i]->key())] =
            assembler.parts[i].transform * chunks[i]->transform().matrix();
    }
}

void ChunkAligner::alignByCameras(const Chunks& chunks, const ProgressCallback& /*progress*/) {
    std::map<std::string, std::size_t> table;
    for (const auto& chunk : chunks) {
        if (!chunk) continue;
        for (const auto& camera : chunk->cameras(0))
            if (camera) idOf(table, camera->label());
    }
    SFMAssembler assembler(chunks.size(), table.size());
    assembler.fitScale = fitScale;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (!chunks[i]) continue;
        const matrix4x4<double> m = chunks[i]->transform().matrix();
        for (const auto& camera : chunks[i]->cameras(0)) {
            if (!camera || !camera->isAligned() || !camera->enabled()) continue;
            assembler.parts[i].points.emplace_back(table.at(camera->label()),
                                                   mapped(m, camera->center()));
        }
    }
    if (chunks.empty()) return;
    assembler.assemble(referenceIndex(chunks));
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (!chunks[i] || !assembler.parts[i].aligned) continue;
        transforms[static_cast<std::uint32_t>(chunks[i]->key())] =
            assembler.parts[i].transform * chunks[i]->transform().matrix();
    }
}

}  // namespace quarvel
